#include "engine/measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/base/unique_fd.h"

namespace vorlane {

namespace {

// Deepest level still visited: a tree is measured down to depth 64 (65 levels) and searched for
// compressed nodes down to depth 12 (13 levels). Nothing reports what lies below.
constexpr int kMaxMeasureDepth = 64;
constexpr int kMaxCompressedDepth = 12;

// Entries examined as one piece of work, so that both threads find work in a large folder.
constexpr size_t kEntriesPerTask = 256;
// Entries listed before a second thread joins: below it, starting one costs more than it saves.
constexpr size_t kEntriesBeforeHelper = 2048;

// A folder of the item, open and listed.
struct Folder {
  UniqueFd fd;
  dev_t device = 0;
  int depth = 0;
  std::vector<platform::FolderEntry> entries;
};

// Examine entries [begin, end) of the folder, or, with `enter`, open and list entry `begin`.
struct Task {
  std::shared_ptr<Folder> folder;
  size_t begin = 0;
  size_t end = 0;
  bool enter = false;
};

// What one thread has added up.
struct Sums {
  int64_t logical = 0;
  platform::AllocationTally tally;
};

// Opens and lists a folder; null when it cannot be opened. An error while listing keeps what was
// listed before it.
std::shared_ptr<Folder> OpenFolder(int parentFd, const char* name, int depth) {
  auto folder = std::make_shared<Folder>();
  folder->fd.Reset(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!folder->fd.ok()) return nullptr;
  struct stat st;
  folder->device = fstat(folder->fd.get(), &st) == 0 ? st.st_dev : 0;
  folder->depth = depth;
  platform::ReadFolderEntries(folder->fd.get(), &folder->entries);
  return folder;
}

// The walk below the item's own folder. Folders are listed by whichever thread takes them; the
// order of the work does not matter, since every answer is a sum or an "any".
class StorageWalk {
 public:
  explicit StorageWalk(const StorageQuestion& question)
      : question_(question),
        stopAtCompressed_(!question.sizes || question.sizesOnlyWhenUncompressed) {}

  void Run(std::shared_ptr<Folder> root) {
    PushEntries(root);
    Work();
    if (helper_.joinable()) helper_.join();
  }

  bool compressed() const { return found_; }
  bool stopped() const { return stop_; }
  Sums& sums() { return total_; }

 private:
  // A folder at `depth` is entered when something below it is still asked for.
  bool Enterable(int depth) const {
    return (question_.sizes && depth < kMaxMeasureDepth) ||
           (question_.compressed && depth < kMaxCompressedDepth && !found_);
  }

  void PushEntries(const std::shared_ptr<Folder>& folder) {
    std::vector<Task> tasks;
    for (size_t b = 0; b < folder->entries.size(); b += kEntriesPerTask) {
      tasks.push_back({folder, b, std::min(folder->entries.size(), b + kEntriesPerTask), false});
    }
    Push(std::move(tasks), folder->entries.size());
  }

  void Push(std::vector<Task> tasks, size_t listed) {
    if (tasks.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Task& t : tasks) stack_.push_back(std::move(t));
    listed_ += listed;
    if (!helper_.joinable() && !helperRefused_ && listed_ >= kEntriesBeforeHelper) {
      try {
        helper_ = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
        helperRefused_ = true;  // no thread to be had: one walks alone
      }
    }
    wake_.notify_one();
  }

  void Work() {
    Sums sums;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !stack_.empty() || busy_ == 0; });
      if (stop_ || stack_.empty()) break;
      Task task = std::move(stack_.back());
      stack_.pop_back();
      ++busy_;
      lock.unlock();
      if (task.enter) {
        Enter(task);
      } else {
        Examine(task, sums);
      }
      lock.lock();
      if (--busy_ == 0 && stack_.empty()) wake_.notify_all();
    }
    total_.logical += sums.logical;
    total_.tally.settledBytes += sums.tally.settledBytes;
    total_.tally.extents.insert(total_.tally.extents.end(), sums.tally.extents.begin(),
                                sums.tally.extents.end());
    wake_.notify_all();
  }

  void Enter(const Task& task) {
    const Folder& parent = *task.folder;
    if (auto folder = OpenFolder(parent.fd.get(), parent.entries[task.begin].name.c_str(),
                                 parent.depth + 1)) {
      PushEntries(folder);
    }
  }

  void Examine(const Task& task, Sums& sums) {
    const Folder& folder = *task.folder;
    const int depth = folder.depth + 1;
    const bool sizes = question_.sizes && depth <= kMaxMeasureDepth;
    const bool mark = question_.compressed && depth <= kMaxCompressedDepth && !found_;
    std::vector<Task> enter;
    // A folder adds nothing itself: its status is read only for its mark.
    std::vector<size_t> examined;
    std::vector<const char*> names;
    for (size_t i = task.begin; i < task.end; ++i) {
      const platform::FolderEntry& entry = folder.entries[i];
      if (entry.type == S_IFDIR && !mark) {
        if (Enterable(depth)) enter.push_back({task.folder, i, i + 1, true});
        continue;
      }
      examined.push_back(i);
      names.push_back(entry.name.c_str());
    }
    const StorageNeed need = sizes && !(question_.sizesOnlyWhenUncompressed && mark)
                                 ? StorageNeed::Always
                                 : StorageNeed::UnlessMarked;
    std::vector<NodeFacts> facts(names.size());
    std::unique_ptr<bool[]> read(new bool[names.size()]);
    ReadNodesFacts(folder.fd.get(), folder.device, names.data(), names.size(), need,
                   sizes ? &sums.tally : nullptr, facts.data(), read.get());
    for (size_t k = 0; k < names.size(); ++k) {
      if (!read[k]) continue;  // gone or unreadable: adds nothing
      if (mark && IsCompressedNode(facts[k])) {
        found_ = true;
        if (stopAtCompressed_) {
          std::lock_guard<std::mutex> lock(mutex_);
          stop_ = true;
          wake_.notify_all();
          return;
        }
      }
      if (S_ISDIR(facts[k].st.st_mode)) {
        if (Enterable(depth)) enter.push_back({task.folder, examined[k], examined[k] + 1, true});
      } else if (sizes) {
        sums.logical += facts[k].st.st_size > 0 ? static_cast<int64_t>(facts[k].st.st_size) : 0;
      }
    }
    Push(std::move(enter), 0);
  }

  const StorageQuestion question_;
  const bool stopAtCompressed_;
  std::atomic<bool> found_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Task> stack_;
  int busy_ = 0;
  size_t listed_ = 0;
  std::thread helper_;
  bool helperRefused_ = false;
  Sums total_;
};

}  // namespace

void ReadNodesFacts(int folderFd, dev_t folderDevice, const char* const* names, size_t count,
                    StorageNeed need, platform::AllocationTally* into, NodeFacts* out, bool* read,
                    bool askSharing) {
  std::vector<platform::StorageRequest> requests;
  std::vector<size_t> requester;
  std::vector<platform::AllocationTally> own(into ? 0 : count);
  for (size_t k = 0; k < count; ++k) {
    NodeFacts& facts = out[k];
    facts = NodeFacts{};
    read[k] = platform::ReadNodeStatus(folderFd, names[k], &facts.st, &facts.compressionMark);
    if (!read[k] || S_ISDIR(facts.st.st_mode) || need == StorageNeed::None ||
        (need == StorageNeed::UnlessMarked && facts.compressionMark))
      continue;
    requests.push_back({names[k], facts.st, into ? into : &own[k], false, false});
    requester.push_back(k);
  }
  platform::TallyAllocatedBytesInFolder(folderFd, folderDevice, requests.data(), requests.size(),
                                        askSharing);
  for (size_t j = 0; j < requests.size(); ++j) {
    NodeFacts& facts = out[requester[j]];
    facts.storageRead = true;
    facts.dataCompressed = requests[j].dataCompressed;
    facts.sharesNoData = requests[j].sharesNoData;
    if (!into) facts.physicalBytes = platform::TallyTotal(own[requester[j]]);
  }
}

bool ReadNodeFacts(int folderFd, dev_t folderDevice, const char* name, StorageNeed need,
                   platform::AllocationTally* into, NodeFacts* out) {
  bool read = false;
  ReadNodesFacts(folderFd, folderDevice, &name, 1, need, into, out, &read);
  return read;
}

bool IsCompressedNode(const NodeFacts& facts) {
  return facts.compressionMark || facts.dataCompressed;
}

ItemSizes SizesOfNode(const NodeFacts& facts) {
  return {facts.st.st_size > 0 ? static_cast<int64_t>(facts.st.st_size) : 0, facts.physicalBytes};
}

ItemStorage ExamineItemStorage(const std::string& path, const StorageQuestion& question) {
  ItemStorage result;
  if (path.empty()) return result;
  // The item itself, not followed through a link.
  const StorageNeed need = question.sizes && !question.sizesOnlyWhenUncompressed
                               ? StorageNeed::Always
                               : StorageNeed::UnlessMarked;
  platform::AllocationTally tally;
  NodeFacts facts;
  if (!ReadNodeFacts(AT_FDCWD, 0, path.c_str(), need, &tally, &facts)) return result;
  result.compressed = question.compressed && IsCompressedNode(facts);
  const bool stop = result.compressed && (!question.sizes || question.sizesOnlyWhenUncompressed);
  if (!S_ISDIR(facts.st.st_mode)) {
    if (question.sizes && !stop) {
      result.measured = true;
      result.sizes = {facts.st.st_size > 0 ? static_cast<int64_t>(facts.st.st_size) : 0,
                      platform::TallyTotal(tally)};
    }
    return result;
  }
  if (stop) return result;
  auto root = OpenFolder(AT_FDCWD, path.c_str(), 0);
  if (!root) return result;
  StorageWalk walk(question);
  walk.Run(std::move(root));
  result.compressed = result.compressed || walk.compressed();
  if (question.sizes && !walk.stopped()) {
    result.measured = true;
    result.sizes = {walk.sums().logical, platform::TallyTotal(walk.sums().tally)};
  }
  return result;
}

}  // namespace vorlane
