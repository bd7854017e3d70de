#include "engine/measure.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/base/folder_listing.h"
#include "engine/base/tree_walk.h"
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
  std::string path;        // for the files gathered and for messages
  bool sameMount = true;   // on the item's own mount (what is gathered stays there)
  std::vector<platform::FolderEntry> entries;
};

// Examine entries [begin, end) of the folder, or, with `enter`, open entry `begin` (and list it
// when something below it is asked for); `checkMark`: its compression mark still counts.
struct Task {
  std::shared_ptr<Folder> folder;
  size_t begin = 0;
  size_t end = 0;
  bool enter = false;
  bool checkMark = false;
};

// What one thread has added up.
struct Sums {
  int64_t logical = 0;
  platform::AllocationTally tally;
  SharedData shared;
  std::vector<WalkedFile> files;
  int64_t otherBytes = 0;
};

void AddShared(SharedData& total, const SharedData& more) {
  total.files += more.files;
  total.wholeFiles += more.wholeFiles;
  total.bytes += more.bytes;
}

// Whether a node whose status could not be read has gone since it was listed (asked again only
// then, to tell that from a node that cannot be examined).
bool Gone(int folderFd, const char* name) {
  struct stat st;
  return fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

std::string ChildPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

// Opens a folder and reads its status from the open folder (one query gives its device, its
// compression mark and its mount); null when it cannot be opened or examined. With `list` its
// entries are read too; an error while listing keeps what was listed before it.
std::shared_ptr<Folder> OpenFolder(int parentFd, const char* name, int depth, bool list,
                                   bool* mark, uint64_t* mount, bool* listed) {
  auto folder = std::make_shared<Folder>();
  folder->fd.Reset(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!folder->fd.ok()) return nullptr;
  struct stat st;
  if (!platform::ReadOpenFolderStatus(folder->fd.get(), &st, mark, mount)) return nullptr;
  folder->device = st.st_dev;
  folder->depth = depth;
  *listed = !list || platform::ReadFolderEntries(folder->fd.get(), &folder->entries);
  return folder;
}

// The walk below the item's own folder. Folders are listed by whichever thread takes them; the
// order of the work does not matter, since every answer is a sum, an "any" or a list.
class StorageWalk {
 public:
  StorageWalk(const StorageQuestion& question, bool hasRootMount, uint64_t rootMount)
      : question_(question),
        stopAtCompressed_(!question.sizes || question.sizesOnlyWhenUncompressed),
        gather_(question.sharedData || question.files),
        hasRootMount_(hasRootMount),
        rootMount_(rootMount) {}

  void Run(std::shared_ptr<Folder> root) {
    PushEntries(root);
    Work();
    if (helper_.joinable()) helper_.join();
  }

  bool compressed() const { return found_; }
  bool stopped() const { return stop_; }
  Sums& sums() { return total_; }
  const std::string& unreadable() const { return unreadable_; }
  bool incomplete() const { return incomplete_; }

 private:
  // A folder at `depth` is entered when something below it is still asked for.
  bool Enterable(int depth) const {
    return (question_.sizes && depth < kMaxMeasureDepth) ||
           (question_.compressed && depth < kMaxCompressedDepth && !found_) ||
           (gather_ && depth < kMaxTreeDepth);
  }

  // A compressed node was met. True when that ends the walk.
  bool Found() {
    found_ = true;
    if (!stopAtCompressed_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
    return true;
  }

  // `gathered`: the node was one whose data the walk gathers (on the item's own mount).
  void Unreadable(const std::string& text, bool gathered) {
    incomplete_ = true;
    if (!gather_ || !gathered) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (unreadable_.empty()) unreadable_ = text;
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
    AddShared(total_.shared, sums.shared);
    total_.otherBytes += sums.otherBytes;
    total_.files.insert(total_.files.end(), std::make_move_iterator(sums.files.begin()),
                        std::make_move_iterator(sums.files.end()));
    wake_.notify_all();
  }

  // A folder is examined here, where it is opened, rather than by name beside its siblings.
  void Enter(const Task& task) {
    const Folder& parent = *task.folder;
    const std::string& name = parent.entries[task.begin].name;
    const int depth = parent.depth + 1;
    const bool list = Enterable(depth);
    bool mark = false, listed = true;
    uint64_t mount = 0;
    auto folder = OpenFolder(parent.fd.get(), name.c_str(), depth, list, &mark, &mount, &listed);
    if (!folder) {
      // Not to be opened (no permission): its mark can still be read by name.
      struct stat st;
      const bool read = platform::ReadNodeStatus(parent.fd.get(), name.c_str(), &st, &mark);
      if (task.checkMark && read && mark && Found()) return;
      if (read || errno != ENOENT)
        Unreadable("Cannot open the folder " + ChildPath(parent.path, name), parent.sameMount);
      return;
    }
    if (task.checkMark && mark && Found()) return;
    if (!list) return;
    folder->path = ChildPath(parent.path, name);
    folder->sameMount = parent.sameMount && (!hasRootMount_ || mount == rootMount_);
    if (!listed) Unreadable("Cannot list the folder " + folder->path, folder->sameMount);
    if (depth >= kMaxTreeDepth && !folder->entries.empty())
      Unreadable("The item is nested too deeply: " + folder->path, folder->sameMount);
    PushEntries(folder);
  }

  // What the walk gathers of a node that is not a folder, besides its sizes.
  void Gather(const Folder& folder, const char* name, const NodeFacts& facts, Sums& sums) {
    if (!folder.sameMount) return;
    if (S_ISREG(facts.st.st_mode)) {
      if (question_.sharedData && !facts.sharesNoData)
        AddShared(sums.shared, FindSharedDataAt(folder.fd.get(), folder.device, name, facts.st));
      if (question_.files) sums.files.emplace_back(ChildPath(folder.path, name), facts.st);
    } else if (question_.files) {
      sums.otherBytes += platform::AllocatedBytes(ChildPath(folder.path, name), facts.st);
    }
  }

  void Examine(const Task& task, Sums& sums) {
    const Folder& folder = *task.folder;
    const int depth = folder.depth + 1;
    const bool sizes = question_.sizes && depth <= kMaxMeasureDepth;
    const bool mark = question_.compressed && depth <= kMaxCompressedDepth && !found_;
    std::vector<Task> enter;
    // A folder adds nothing itself: it is examined when it is entered.
    std::vector<size_t> examined;
    std::vector<const char*> names;
    for (size_t i = task.begin; i < task.end; ++i) {
      const platform::FolderEntry& entry = folder.entries[i];
      if (entry.type == S_IFDIR) {
        if (Enterable(depth) || mark) enter.push_back({task.folder, i, i + 1, true, mark});
        continue;
      }
      examined.push_back(i);
      names.push_back(entry.name.c_str());
    }
    const bool gather = gather_ && folder.sameMount;
    const StorageNeed need = (sizes && !(question_.sizesOnlyWhenUncompressed && mark)) ||
                                     (gather && question_.sharedData)
                                 ? StorageNeed::Always
                                 : StorageNeed::UnlessMarked;
    std::vector<NodeFacts> facts(names.size());
    std::unique_ptr<bool[]> read(new bool[names.size()]);
    ReadNodesFacts(folder.fd.get(), folder.device, names.data(), names.size(), need,
                   sizes ? &sums.tally : nullptr, facts.data(), read.get(),
                   gather && question_.sharedData);
    for (size_t k = 0; k < names.size(); ++k) {
      if (!read[k]) {  // gone or unreadable: adds nothing
        if (!Gone(folder.fd.get(), names[k]))
          Unreadable("Cannot examine " + ChildPath(folder.path, names[k]), folder.sameMount);
        continue;
      }
      if (mark && IsCompressedNode(facts[k]) && Found()) return;
      if (S_ISDIR(facts[k].st.st_mode)) {
        if (Enterable(depth)) enter.push_back({task.folder, examined[k], examined[k] + 1, true});
        continue;
      }
      if (sizes) sums.logical += facts[k].st.st_size > 0 ? static_cast<int64_t>(facts[k].st.st_size) : 0;
      if (gather) Gather(folder, names[k], facts[k], sums);
    }
    Push(std::move(enter), 0);
  }

  const StorageQuestion question_;
  const bool stopAtCompressed_;
  const bool gather_;
  const bool hasRootMount_;
  const uint64_t rootMount_;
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
  std::string unreadable_;
  std::atomic<bool> incomplete_{false};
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

namespace {

// What the walk gathers of an item that is one node.
void GatherRootNode(const std::string& path, const NodeFacts& facts, const StorageQuestion& question,
                    ItemStorage& result) {
  if (S_ISREG(facts.st.st_mode)) {
    if (question.sharedData) result.shared = FindSharedDataAt(AT_FDCWD, 0, path.c_str(), facts.st);
    if (question.files) result.files.emplace_back(path, facts.st);
  } else if (question.files) {
    result.otherBytes = platform::AllocatedBytes(path, facts.st);
  }
}

}  // namespace

ItemStorage ExamineItemStorage(const std::string& path, const StorageQuestion& question) {
  ItemStorage result;
  if (path.empty()) return result;
  // The item itself, not followed through a link.
  const StorageNeed need = question.sizes && !question.sizesOnlyWhenUncompressed
                               ? StorageNeed::Always
                               : StorageNeed::UnlessMarked;
  platform::AllocationTally tally;
  NodeFacts facts;
  if (!ReadNodeFacts(AT_FDCWD, 0, path.c_str(), need, &tally, &facts)) {
    result.unreadable = "Cannot read " + path;
    result.incomplete = true;
    return result;
  }
  result.compressed = question.compressed && IsCompressedNode(facts);
  const bool stop = result.compressed && (!question.sizes || question.sizesOnlyWhenUncompressed);
  if (!S_ISDIR(facts.st.st_mode)) {
    if (question.sizes && !stop) {
      result.measured = true;
      result.sizes = {facts.st.st_size > 0 ? static_cast<int64_t>(facts.st.st_size) : 0,
                      platform::TallyTotal(tally)};
    }
    if (!stop) GatherRootNode(path, facts, question, result);
    return result;
  }
  if (stop) return result;
  bool mark = false, listed = true;
  uint64_t mount = 0;
  auto root = OpenFolder(AT_FDCWD, path.c_str(), 0, true, &mark, &mount, &listed);
  if (!root || !listed) {
    result.unreadable = (root ? "Cannot list the folder " : "Cannot open the folder ") + path;
    result.incomplete = true;
    if (!root) return result;
  }
  root->path = path;
  uint64_t rootMount = 0;
  const bool hasRootMount = platform::MountIdentityAt(AT_FDCWD, path.c_str(), &rootMount);
  StorageWalk walk(question, hasRootMount, rootMount);
  walk.Run(std::move(root));
  result.compressed = result.compressed || walk.compressed();
  if (question.sizes && !walk.stopped()) {
    result.measured = true;
    result.sizes = {walk.sums().logical, platform::TallyTotal(walk.sums().tally)};
  }
  if (result.unreadable.empty()) result.unreadable = walk.unreadable();
  result.incomplete = result.incomplete || walk.incomplete();
  result.shared = walk.sums().shared;
  result.files = std::move(walk.sums().files);
  result.otherBytes = walk.sums().otherBytes;
  return result;
}

SharedData FindSharedData(const std::string& item) {
  StorageQuestion question;
  question.sizes = false;
  question.compressed = false;
  question.sharedData = true;
  return ExamineItemStorage(item, question).shared;
}

}  // namespace vorlane
