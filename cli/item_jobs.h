// The files of a walk worked on at once: the walk takes every entry in order and makes every
// decision about folders itself, and hands each file's whole processing (lock, checks,
// compression or restore, verification) to one of a few worker threads. What a file's
// processing reports is kept with its job, and the walk prints it in the file's place, so the
// output is what one thread would print.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.h"
#include "engine/platform/platform.h"

namespace vorlane::cli {

class ItemJobs {
 public:
  // Up to `workers` threads (fewer when the system refuses more), each running a job's work
  // through `run`.
  ItemJobs(int workers, std::function<void(ItemJob&)> run);
  // Finishes every job started.
  ~ItemJobs();
  ItemJobs(const ItemJobs&) = delete;
  ItemJobs& operator=(const ItemJobs&) = delete;

  // False when no worker thread could be had: the walk then processes each file itself.
  bool usable() const { return !workers_.empty(); }
  // Queues the job, first waiting while enough are unfinished to keep every worker busy, and
  // while an unfinished job shares one of its keys.
  void Start(std::shared_ptr<ItemJob> job);
  // Called by a job's work before it reads or changes anything of its file, with where the file
  // keeps its data (ReadDiskPlaces): waits while a job earlier in the walk has not said where
  // its file's shared data lies, or is unfinished and its file shared data that this file still
  // holds. Re-sharing one file's compressed data changes every file that held its old data, so
  // such files are worked on in walk order, one after the other, as with one job.
  void TakeTurn(ItemJob& job, platform::DiskPlaces places);
  bool Finished(const ItemJob& job);
  void WaitFor(const ItemJob& job);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;    // a job was queued, or the workers are to stop
  std::condition_variable finished_;  // a job finished
  std::deque<std::shared_ptr<ItemJob>> queue_;
  std::set<std::string> keys_;  // of the unfinished jobs
  std::map<uint64_t, ItemJob*> unfinishedInOrder_;  // by ItemJob::order
  uint64_t nextOrder_ = 0;
  size_t unfinished_ = 0;
  size_t mostUnfinished_ = 0;
  bool stop_ = false;
  std::function<void(ItemJob&)> run_;
  std::vector<std::thread> workers_;
};

}  // namespace vorlane::cli
