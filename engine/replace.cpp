#include "engine/replace.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "engine/content_check.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/replace_guard.h"
#include "engine/temporary_directory.h"
#include "engine/base/tree_walk.h"

namespace vorlane {

namespace {

bool Swap(const EngineSettings& settings, const std::string& item,
          const std::string& replacement, bool* itemRefused = nullptr) {
  // The swap's text is not shown: a failed swap leads on to the fallback, whose failure is the
  // one reported.
  if (settings.swap) return settings.swap(item, replacement, itemRefused, nullptr);
  return platform::SwapInReplacement(item, replacement, itemRefused, nullptr);
}

bool RenameItem(const EngineSettings& settings, const std::string& from, const std::string& to) {
  if (settings.move) return settings.move(from, to);
  return rename(from.c_str(), to.c_str()) == 0;
}

// Moves the replacement to the (now free) item path: rename, else copy and delete.
bool MoveReplacement(const EngineSettings& settings, const std::string& replacement,
                     const std::string& item) {
  if (RenameItem(settings, replacement, item)) return true;
  // A scripted rename failure stands for the whole move, unless it says "another device".
  if (settings.move && errno != EXDEV) return false;
  std::string error;
  const bool copied = platform::NodeHasCompressionAttribute(replacement)
                          ? platform::CopyCompressed(replacement, item, &error)
                          : platform::CopyUncompressed(replacement, item, &error);
  if (!copied || !SameContent(replacement, item)) {
    RemoveItem(item);  // a partial or damaged copy; the replacement is still whole
    return false;
  }
  // The item path now holds a complete copy and the item itself is gone: that copy is kept even
  // when the replacement cannot be deleted (a half-deleted replacement is no copy to fall back
  // on). What is left of the replacement goes with its temporary directory.
  RemoveItem(replacement);
  return true;
}

// An item is replaced as a whole inside its parent's file system. A mount point, a btrfs
// subvolume or anything mounted inside the item cannot be replaced that way: the copy would
// turn it into a plain folder and the old one could not be removed. False, naming the first
// such node, when the item does not lie whole on its parent's file system.
bool OnParentFileSystem(const std::string& item, const std::string& parent, std::string* error) {
  struct stat home;
  if (stat(parent.c_str(), &home) != 0) return true;  // the copy reports what cannot be read
  uint64_t homeMount = 0;
  const bool hasMount = platform::MountIdentity(parent, &homeMount);
  std::string found;
  std::string walkError;
  WalkTree(
      item, false,
      [&](const TreeNode& node) {
        uint64_t mount = 0;
        const bool elsewhere =
            node.st.st_dev != home.st_dev || !node.sameMount ||
            (node.depth == 0 && hasMount && platform::MountIdentity(item, &mount) &&
             mount != homeMount);
        if (!elsewhere) return WalkStep::Continue;
        found = node.path;
        return WalkStep::Stop;
      },
      &walkError);
  if (found.empty()) return true;
  *error = "A mount point or subvolume cannot be replaced by a copy: " + found;
  return false;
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

// False, saying why, when the item cannot be replaced by a copy at all.
bool MayBeReplaced(const std::string& item, const std::string& parent, std::string* error) {
  std::string locked;
  // A locked item cannot be replaced whole: the swap or the removal of the old item would stop
  // half way, and the copy would not carry the lock.
  if (platform::TreeHasLockedNode(item, &locked)) {
    *error = "The item may not be modified (immutable): " + locked;
    return false;
  }
  return OnParentFileSystem(item, parent, error) && CanBeKeptWhole(item, error);
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

}  // namespace

std::string KeptCopyText(const std::string& workingCopy) {
  return "The item could not be put back in place; its data is kept at: " + workingCopy;
}

ReplaceOutcome ReplaceItemKeepingCopy(const std::string& item, const std::string& replacement,
                                      const EngineSettings& settings, const ReplaceHooks& hooks) {
  if (!IsUsablePath(item) || !IsUsablePath(replacement)) return ReplaceOutcome::FailedItemIntact;
  bool itemRefused = false;
  if (Swap(settings, item, replacement, &itemRefused)) {
    if (hooks.keepSwap && !hooks.keepSwap()) {
      // The old item comes back; if it cannot, it stays whole at the replacement path.
      return Swap(settings, item, replacement) ? ReplaceOutcome::Undone
                                               : ReplaceOutcome::FailedCopyKept;
    }
    if (IsUsablePath(item) && PathExists(item)) {
      // The old item now lies at the replacement path, inside the temporary directory.
      RemoveItem(replacement);
      return ReplaceOutcome::Replaced;
    }
  } else if (itemRefused) {
    // The item may not be changed: the fallback would fail too, possibly half way through
    // removing a folder.
    return ReplaceOutcome::FailedItemIntact;
  }
  // Fallback: remove the item, then move the replacement into its place. From here on the
  // replacement may be the only copy of the item's data, so every failure keeps it.
  if (hooks.beforeRemovingItem && !hooks.beforeRemovingItem()) return ReplaceOutcome::FailedItemIntact;
  if (!RemoveItem(item)) {
    // A file that could not be unlinked is intact; a folder may have lost part of its contents.
    struct stat st;
    const bool folder = lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return folder ? ReplaceOutcome::FailedCopyKept : ReplaceOutcome::FailedItemIntact;
  }
  if (MoveReplacement(settings, replacement, item) && IsUsablePath(item) && PathExists(item)) {
    return ReplaceOutcome::Replaced;
  }
  return ReplaceOutcome::FailedCopyKept;
}

bool ReplaceItem(const std::string& item, const std::string& replacement,
                 const EngineSettings& settings, std::string* error) {
  const ReplaceOutcome outcome = ReplaceItemKeepingCopy(item, replacement, settings);
  if (outcome == ReplaceOutcome::FailedCopyKept) *error = KeptCopyText(replacement);
  return outcome == ReplaceOutcome::Replaced;
}

bool ReplaceWithCopy(const CopyReplacement& job, const EngineSettings& settings, int lockedFd,
                     std::string* error) {
  const std::string& item = job.item;
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const std::string name = FileNameOf(item);
  if (!IsUsablePath(parent) || name.empty()) return Fail(error, kInvalidParentText);
  if (!MayBeReplaced(item, parent, error)) return false;
  // A program writing to the old file after the swap would write into the removed old item.
  bool watching = false;
  if (IsRegularFile(lockedFd)) {
    const platform::WriterWatch watch = platform::WatchForWriters(lockedFd);
    if (watch == platform::WriterWatch::InUse) {
      return Fail(error,
                  "The item is open for writing in another program; nothing was changed: " + item);
    }
    watching = watch == platform::WriterWatch::Watching;
  }
  WriterWatchScope writers(lockedFd, watching);

  TreeState before;
  if (!ReadTreeState(item, &before, error)) return false;
  WorkingDirectory workDir;
  if (!workDir.Create(TemporaryDirectoryPath(parent, job.prefix)))
    return Fail(error, job.noWorkingDirectoryText);
  const std::string workingCopy = workDir.path() + "/" + name;
  const bool copied = job.compressed ? platform::CopyCompressed(job.source, workingCopy, error)
                                     : platform::CopyUncompressed(job.source, workingCopy, error);
  if (!copied) return false;
  if (!IsUsablePath(workingCopy) || !PathExists(workingCopy)) return Fail(error, "");
  // The record of where a backup copy came from does not belong to the restored item.
  if (!job.compressed) platform::RemoveBackupOrigin(workingCopy);
  // The copy's shape was checked as it was made; its content is compared here, before it can
  // take the item's place.
  if (settings.afterWrite) settings.afterWrite(workingCopy);
  if (!SameContent(job.source, workingCopy)) return Fail(error, CopyDiffersText(item));

  TreeState after;
  std::string readError;
  if (!ReadTreeState(item, &after, &readError) || after != before || !writers.WritersStayedAway())
    return Fail(error, ItemChangedText(job.verb, item));
  ReplaceHooks hooks;
  hooks.keepSwap = [&] { return writers.WritersStayedAway(); };
  hooks.beforeRemovingItem = [&] { return workDir.MarkOnlyCopy(); };
  switch (ReplaceItemKeepingCopy(item, workingCopy, settings, hooks)) {
    case ReplaceOutcome::Replaced:
      if (!job.compressed) platform::ClearCompressionMarks(item);
      return true;
    case ReplaceOutcome::Undone:
      return Fail(error, ItemChangedText(job.verb, item));
    case ReplaceOutcome::FailedCopyKept:
      // This copy may be the only one of the item's data.
      workDir.Keep();
      return Fail(error, job.notReplacedText + " " + KeptCopyText(workingCopy));
    case ReplaceOutcome::FailedItemIntact:
      break;
  }
  return Fail(error, job.notReplacedText);
}

}  // namespace vorlane
