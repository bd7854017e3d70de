#include "cli/item_jobs.h"

#include <system_error>


namespace vorlane::cli {

// Here, where the jobs are a complete type.
CliRun::CliRun(const CliOptions& runOptions)
    : options(runOptions), engine(EngineSettingsOf(runOptions)) {}
CliRun::~CliRun() = default;

ItemJobs::ItemJobs(int workers, std::function<void(ItemJob&)> run) : run_(std::move(run)) {
  for (int i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the threads there are do the work
    }
  }
  // As many again as are running wait in the queue, so a worker that finishes a file finds the
  // next one without waiting for the walk.
  mostUnfinished_ = 2 * workers_.size();
}

ItemJobs::~ItemJobs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ItemJobs::Start(std::shared_ptr<ItemJob> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] {
    if (unfinished_ >= mostUnfinished_) return false;
    for (const std::string& key : job->keys)
      if (keys_.count(key)) return false;
    return true;
  });
  ++unfinished_;
  keys_.insert(job->keys.begin(), job->keys.end());
  job->order = nextOrder_++;
  unfinishedInOrder_[job->order] = job.get();
  queue_.push_back(std::move(job));
  queued_.notify_one();
}

void ItemJobs::TakeTurn(ItemJob& job, platform::DiskPlaces places) {
  std::unique_lock<std::mutex> lock(mutex_);
  job.sharedPlaces = std::move(places.shared);
  job.turnTaken = true;
  finished_.notify_all();
  if (places.all.empty()) return;
  // Every earlier job was taken from the queue before this one, so each says where its shared
  // data lies without waiting for a later one.
  finished_.wait(lock, [&] {
    for (const auto& [order, earlier] : unfinishedInOrder_) {
      if (order >= job.order) break;
      if (!earlier->turnTaken || platform::PlacesMeet(earlier->sharedPlaces, places.all))
        return false;
    }
    return true;
  });
}

bool ItemJobs::Finished(const ItemJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return job.finished;
}

void ItemJobs::WaitFor(const ItemJob& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return job.finished; });
}

// Takes jobs until told to stop and none is left.
void ItemJobs::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const std::shared_ptr<ItemJob> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_(*job);
    lock.lock();
    job->finished = true;
    --unfinished_;
    unfinishedInOrder_.erase(job->order);
    for (const std::string& key : job->keys) keys_.erase(key);
    finished_.notify_all();
  }
}

}  // namespace vorlane::cli
