#include "engine/compress.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "engine/backup.h"
#include "engine/compress_internal.h"
#include "engine/config.h"
#include "engine/item_lock.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/replace_guard.h"
#include "engine/temporary_directory.h"

namespace vorlane {

namespace {

SwapFunction& SwapSeam() {
  static SwapFunction swap = nullptr;
  return swap;
}

MoveFunction& MoveSeam() {
  static MoveFunction move = nullptr;
  return move;
}

bool Swap(const std::string& item, const std::string& replacement) {
  if (SwapSeam()) return SwapSeam()(item, replacement);
  return platform::SwapInReplacement(item, replacement);
}

bool RenameItem(const std::string& from, const std::string& to) {
  if (MoveSeam()) return MoveSeam()(from, to);
  return rename(from.c_str(), to.c_str()) == 0;
}

// The swap was refused because the item may not be changed; the fallback would then fail
// too, possibly half way through removing a folder.
bool SwapRefusedForItem(int err) {
  return err == EPERM || err == EACCES || err == EROFS || err == EBUSY;
}

// Moves the replacement to the (now free) item path: rename, else copy and delete.
bool MoveReplacement(const std::string& replacement, const std::string& item) {
  if (RenameItem(replacement, item)) return true;
  // A scripted rename failure stands for the whole move, unless it says "another device".
  if (MoveSeam() && errno != EXDEV) return false;
  std::string error;
  const bool copied = platform::NodeHasCompressionAttribute(replacement)
                          ? platform::CopyCompressed(replacement, item, &error)
                          : platform::CopyUncompressed(replacement, item, &error);
  if (!copied) {
    RemoveItem(item);  // a partial copy; the replacement is still whole
    return false;
  }
  // The item path now holds a complete copy and the item itself is gone: that copy is kept even
  // when the replacement cannot be deleted (a half-deleted replacement is no copy to fall back
  // on). What is left of the replacement goes with its temporary directory.
  RemoveItem(replacement);
  return true;
}

// Where the parent lies: its device and, when the platform tells, its mount.
struct Placement {
  dev_t device = 0;
  bool hasMount = false;
  uint64_t mount = 0;
};

// The first node of the tree that lies elsewhere than `home` (another device, or another mount
// of the same device such as a bind mount), or empty.
std::string FindOtherDevice(const std::string& path, const Placement& home, int depth) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  if (st.st_dev != home.device) return path;
  uint64_t mount = 0;
  if (home.hasMount && platform::MountIdentity(path, &mount) && mount != home.mount)
    return path;
  if (!S_ISDIR(st.st_mode) || depth > 256) return {};
  std::vector<std::string> names;
  if (!ListDirectoryNames(path, &names)) return {};  // the copy reports what cannot be read
  for (const std::string& name : names) {
    std::string found = FindOtherDevice(path + "/" + name, home, depth + 1);
    if (!found.empty()) return found;
  }
  return {};
}

bool RemoveTree(const std::string& path, int depth) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  if (depth > 256) return false;
  // Copies keep the modes of their folders, so an old item replaced by its copy can hold
  // read-only folders. Their owner may open them up; without that the deletion would stop
  // inside and leave the old data behind in the temporary directory.
  if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == geteuid())
    chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::vector<std::string> names;
  if (!ListDirectoryNames(path, &names)) return false;
  for (const std::string& name : names) {
    if (!RemoveTree(path + "/" + name, depth + 1)) return false;  // stop at the first refusal
  }
  return rmdir(path.c_str()) == 0;
}

void SetCommandLineText(const char* text) {
  if (CurrentEngineConfig().commandLineTexts) SetLastEngineError(text);
}

// A failure text of a guarded replacement: always for the command-line tool, and for the
// windowed program where the job says so.
void SetJobText(const CopyReplacement& job, const std::string& text) {
  if (job.textsForBothPrograms || CurrentEngineConfig().commandLineTexts) SetLastEngineError(text);
}

// Ends a watch for writers however the replacement ends.
class WriterWatchScope {
 public:
  WriterWatchScope(int fd, bool watching) : fd_(fd), watching_(watching) {}
  ~WriterWatchScope() {
    if (watching_) platform::EndWriterWatch(fd_);
  }
  WriterWatchScope(const WriterWatchScope&) = delete;
  WriterWatchScope& operator=(const WriterWatchScope&) = delete;
  bool WritersStayedAway() const { return !watching_ || platform::WritersStayedAway(fd_); }

 private:
  int fd_;
  bool watching_;
};

// Why the item cannot be replaced by a copy at all, or an empty text.
std::string RefusalText(const std::string& item, const std::string& parent) {
  std::string locked;
  // A locked item cannot be replaced whole: the swap or the removal of the old item would stop
  // half way, and the copy would not carry the lock.
  if (platform::TreeHasLockedNode(item, &locked))
    return "The item may not be modified (immutable): " + locked;
  std::string text = OtherFileSystemText(item, parent);
  if (text.empty()) text = UnkeepableNodeText(item);
  return text;
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool CompressByCopy(const std::string& item, int lockedFd) {
  CopyReplacement job;
  job.item = item;
  job.source = item;
  job.compressed = true;
  job.prefix = CurrentEngineConfig().compressPrefix;
  job.verb = "compressed";
  job.noWorkingDirectoryText = "Unable to create temporary directory.";
  job.notReplacedText = "Unable to replace original item with compressed copy.";
  job.textsForBothPrograms = true;
  return ReplaceWithCopy(job, lockedFd);
}

// A file inside the item that the file system cannot compress where it lies: copied under its
// own lock, like an item of its own.
bool CompressFileByCopy(const std::string& file) {
  ItemLock lock;
  std::string error;
  if (!lock.Take(file, ItemLock::Mode::Exclusive, &error) || !CleanLeftoversOf(file, &error)) {
    SetLastEngineError(error);
    return false;
  }
  return CompressByCopy(file, lock.fd());
}

std::atomic<bool>& InPlaceSeam() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

}  // namespace

void SetInPlaceForTesting(bool enabled) { InPlaceSeam() = enabled; }
bool InPlaceEnabled() { return InPlaceSeam(); }

void SetReplaceSeamsForTesting(SwapFunction swap, MoveFunction move) {
  SwapSeam() = swap;
  MoveSeam() = move;
}

std::string TemporaryDirectoryPath(const std::string& parent, const std::string& prefix) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const long long seconds = static_cast<long long>(now) + local.tm_gmtoff;
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 999999);
  return parent + "/" + prefix + std::to_string(seconds) + "_" + std::to_string(draw(generator));
}

bool RemoveItem(const std::string& path) {
  if (!IsUsablePath(path)) return false;
  RemoveTree(path, 0);
  return !PathExists(path);
}

ReplaceOutcome ReplaceItemKeepingCopy(const std::string& item, const std::string& replacement,
                                      const ReplaceHooks& hooks) {
  if (!IsUsablePath(item) || !IsUsablePath(replacement)) return ReplaceOutcome::FailedItemIntact;
  if (Swap(item, replacement)) {
    if (hooks.keepSwap && !hooks.keepSwap()) {
      // The old item comes back; if it cannot, it stays whole at the replacement path.
      return Swap(item, replacement) ? ReplaceOutcome::Undone : ReplaceOutcome::FailedCopyKept;
    }
    if (IsUsablePath(item) && PathExists(item)) {
      // The old item now lies at the replacement path, inside the temporary directory.
      RemoveItem(replacement);
      return ReplaceOutcome::Replaced;
    }
  } else if (SwapRefusedForItem(errno)) {
    return ReplaceOutcome::FailedItemIntact;
  }
  // Fallback: remove the item, then move the replacement into its place. From here on the
  // replacement may be the only copy of the item's data, so every failure keeps it.
  if (hooks.beforeRemovingItem) hooks.beforeRemovingItem();
  if (!RemoveItem(item)) {
    // A file that could not be unlinked is intact; a folder may have lost part of its contents.
    struct stat st;
    const bool folder = lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return folder ? ReplaceOutcome::FailedCopyKept : ReplaceOutcome::FailedItemIntact;
  }
  if (MoveReplacement(replacement, item) && IsUsablePath(item) && PathExists(item)) {
    return ReplaceOutcome::Replaced;
  }
  return ReplaceOutcome::FailedCopyKept;
}

bool ReplaceItem(const std::string& item, const std::string& replacement) {
  const ReplaceOutcome outcome = ReplaceItemKeepingCopy(item, replacement);
  if (outcome == ReplaceOutcome::FailedCopyKept) SetLastEngineError(KeptCopyText(replacement));
  return outcome == ReplaceOutcome::Replaced;
}

std::string OtherFileSystemText(const std::string& item, const std::string& parent) {
  struct stat st;
  if (stat(parent.c_str(), &st) != 0) return {};
  Placement home;
  home.device = st.st_dev;
  home.hasMount = platform::MountIdentity(parent, &home.mount);
  const std::string found = FindOtherDevice(item, home, 0);
  if (found.empty()) return {};
  return "A mount point or subvolume cannot be replaced by a copy: " + found;
}

std::string KeptCopyText(const std::string& workingCopy) {
  return "The item could not be put back in place; its data is kept at: " + workingCopy;
}

bool ReplaceWithCopy(const CopyReplacement& job, int lockedFd) {
  const std::string& item = job.item;
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const std::string name = FileNameOf(item);
  if (!IsUsablePath(parent) || name.empty()) {
    SetCommandLineText("Invalid parent directory.");
    return false;
  }
  const std::string refusal = RefusalText(item, parent);
  if (!refusal.empty()) {
    SetJobText(job, refusal);
    return false;
  }
  // A program writing to the old file after the swap would write into the removed old item.
  bool watching = false;
  if (IsRegularFile(lockedFd)) {
    const platform::WriterWatch watch = platform::WatchForWriters(lockedFd);
    if (watch == platform::WriterWatch::InUse) {
      SetJobText(job, "The item is open for writing in another program; nothing was changed: " + item);
      return false;
    }
    watching = watch == platform::WriterWatch::Watching;
  }
  WriterWatchScope writers(lockedFd, watching);

  TreeState before;
  std::string error;
  if (!ReadTreeState(item, &before, &error)) {
    SetJobText(job, error);
    return false;
  }
  WorkingDirectory workDir;
  if (!workDir.Create(TemporaryDirectoryPath(parent, job.prefix))) {
    SetCommandLineText(job.noWorkingDirectoryText.c_str());
    return false;
  }
  const std::string workingCopy = workDir.path() + "/" + name;
  const bool copied = job.compressed ? platform::CopyCompressed(job.source, workingCopy, &error)
                                     : platform::CopyUncompressed(job.source, workingCopy, &error);
  if (!copied) {
    SetJobText(job, error);
    return false;
  }
  if (!IsUsablePath(workingCopy) || !PathExists(workingCopy)) return false;
  // The record of where a backup copy came from does not belong to the restored item.
  if (!job.compressed) platform::RemoveBackupOrigin(workingCopy);

  TreeState after;
  if (!ReadTreeState(item, &after, &error) || after != before || !writers.WritersStayedAway()) {
    SetLastEngineError(ItemChangedText(job.verb, item));
    return false;
  }
  ReplaceHooks hooks;
  hooks.keepSwap = [&] { return writers.WritersStayedAway(); };
  hooks.beforeRemovingItem = [&] { workDir.MarkOnlyCopy(); };
  switch (ReplaceItemKeepingCopy(item, workingCopy, hooks)) {
    case ReplaceOutcome::Replaced:
      if (!job.compressed) ClearCompressionMarks(item);
      return true;
    case ReplaceOutcome::Undone:
      SetLastEngineError(ItemChangedText(job.verb, item));
      return false;
    case ReplaceOutcome::FailedCopyKept:
      // Named in both programs: this copy may be the only one of the item's data.
      workDir.Keep();
      SetLastEngineError(job.notReplacedText + " " + KeptCopyText(workingCopy));
      return false;
    case ReplaceOutcome::FailedItemIntact:
      break;
  }
  SetJobText(job, job.notReplacedText);
  return false;
}

bool CompressItemInPlace(const std::string& itemPath) {
  SharedDataTally shared;
  return CompressItemInPlace(itemPath, CompressChoices{}, &shared);
}

namespace {

// The copy path rewrites the whole item: with shared data in it (and not asked to include it)
// the item is left as it is.
bool LeaveSharedItem(const std::string& item, const CompressChoices& choices,
                     SharedDataTally* shared) {
  const SharedData found = FindSharedData(item);
  if (!found.Any()) return false;
  if (choices.includeShared) {
    shared->filesCompressed = found.files;
    return false;
  }
  shared->filesLeft = found.files;
  shared->bytesLeft = found.bytes;
  return true;
}

}  // namespace

bool CompressItemInPlace(const std::string& itemPath, const CompressChoices& choices,
                         SharedDataTally* shared) {
  *shared = SharedDataTally{};
  SetLastEngineError("");
  const std::string item = ExactItemPath(itemPath);
  // A usable path is no link and could be examined, so it exists.
  if (!IsUsablePath(item)) {
    SetCommandLineText("Invalid or inaccessible target path.");
    return false;
  }
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const std::string name = FileNameOf(item);
  if (!IsUsablePath(parent) || name.empty()) {
    SetCommandLineText("Invalid parent directory.");
    return false;
  }
  ItemLock lock;
  std::string error;
  if (!lock.Take(item, ItemLock::Mode::Exclusive, &error) || !CleanLeftoversOf(item, &error)) {
    SetLastEngineError(error);
    return false;
  }
  std::vector<std::string> needCopy;
  const platform::InPlaceOutcome inPlace =
      InPlaceEnabled() ? platform::CompressTreeInPlace(item, lock.fd(), choices.includeShared,
                                                       &needCopy, shared, &error)
                       : platform::InPlaceOutcome::Unsupported;
  switch (inPlace) {
    case platform::InPlaceOutcome::Unsupported:
      if (LeaveSharedItem(item, choices, shared)) return true;
      return CompressByCopy(item, lock.fd());
    case platform::InPlaceOutcome::Failed:
      SetLastEngineError(error);
      return false;
    case platform::InPlaceOutcome::Done:
      break;
  }
  for (const std::string& file : needCopy) {
    if (!(file == item ? CompressByCopy(item, lock.fd()) : CompressFileByCopy(file))) return false;
  }
  return true;
}

CompressionBatch::CompressionBatch() { platform::DeferRewriteWaits(true); }

CompressionBatch::~CompressionBatch() { platform::DeferRewriteWaits(false); }

}  // namespace vorlane
