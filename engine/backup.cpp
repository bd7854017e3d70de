#include "engine/backup.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "engine/compress.h"
#include "engine/compress_internal.h"
#include "engine/config.h"
#include "engine/item_lock.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/replace_guard.h"
#include "engine/temporary_directory.h"

namespace vorlane {

namespace {

// Hidden folder inside the backup directory where a new copy is written before it takes its
// place, so that an earlier copy is replaced only by a complete one.
constexpr const char* kBackupStagingPrefix = ".vorlane_backup_tmp_";
// Copies of distinct items that share a name: "name (2).ext", "name (3).ext", ...
constexpr int kMaxDistinctNames = 10000;

bool HasQuoteOrLineBreak(const std::string& text) {
  return text.find_first_of("\"\r\n") != std::string::npos;
}

bool NodeExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void SetCommandLineText(const char* text) {
  if (CurrentEngineConfig().commandLineTexts) SetLastEngineError(text);
}

// The n-th name for copies of items called `name` (n = 1: the name itself).
std::string BackupName(const std::string& name, int n) {
  if (n == 1) return name;
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::string ext = PathExtension(name);
  if (ext.empty()) return name + suffix;
  return name.substr(0, name.size() - ext.size() - 1) + suffix + "." + ext;
}

// Looks through the copies named after the item: the one made from `source` (own), and the
// first free name. The plain name is always looked at; after it the numbered names are taken
// in order up to the first one that does not exist.
struct BackupSlots {
  std::string own;
  std::string firstFree;
};

BackupSlots FindBackupSlots(const std::string& directoryWithSlash, const std::string& name,
                            const std::string& source) {
  BackupSlots slots;
  for (int n = 1; n <= kMaxDistinctNames; ++n) {
    const std::string candidate = directoryWithSlash + BackupName(name, n);
    if (!NodeExists(candidate)) {
      if (slots.firstFree.empty()) slots.firstFree = candidate;
      if (n > 1) break;
      continue;
    }
    if (platform::BackupOrigin(candidate) == source) {
      slots.own = candidate;
      break;
    }
  }
  return slots;
}

// Puts the complete staged copy at `destination`, replacing the item's earlier copy there; a
// restore reading that copy right now finishes first.
bool PlaceBackup(const std::string& staged, const std::string& destination) {
  if (!NodeExists(destination)) return rename(staged.c_str(), destination.c_str()) == 0;
  ItemLock lock;
  std::string error;
  if (!lock.Take(destination, ItemLock::Mode::Exclusive, &error)) return false;
  return ReplaceItemKeepingCopy(destination, staged) == ReplaceOutcome::Replaced;
}

// Restore and in-place decompression by a copy: copies `source` uncompressed next to the item
// and puts the copy in its place. The caller holds the item's lock.
bool RestoreFrom(const std::string& item, const std::string& source, int lockedFd) {
  CopyReplacement job;
  job.item = item;
  job.source = source;
  job.compressed = false;
  job.prefix = CurrentEngineConfig().restorePrefix;
  job.verb = source == item ? "decompressed" : "restored";
  job.noWorkingDirectoryText = "Unable to create temporary restore directory.";
  job.notReplacedText = "Unable to replace target with restored item.";
  return ReplaceWithCopy(job, lockedFd);
}

// Decompresses where the data lies when the platform can, else by a copy. The caller holds the
// item's lock.
bool DecompressLocked(const std::string& item, int lockedFd) {
  std::string error;
  const platform::InPlaceOutcome inPlace = InPlaceEnabled()
                                               ? platform::DecompressTreeInPlace(item, &error)
                                               : platform::InPlaceOutcome::Unsupported;
  switch (inPlace) {
    case platform::InPlaceOutcome::Done:
      ClearCompressionMarks(item);
      return true;
    case platform::InPlaceOutcome::Failed:
      SetCommandLineText(error.c_str());
      return false;
    case platform::InPlaceOutcome::Unsupported:
      break;
  }
  return RestoreFrom(item, item, lockedFd);
}

// Takes the item's exclusive lock and clears what an interrupted run left beside it.
bool LockForChange(const std::string& item, ItemLock& lock) {
  std::string error;
  if (lock.Take(item, ItemLock::Mode::Exclusive, &error) && CleanLeftoversOf(item, &error))
    return true;
  SetLastEngineError(error);
  return false;
}

}  // namespace

bool PrepareBackupDirectory(const std::string& directory) {
  const std::string path = StripTrailingSlashes(directory);
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string prefix;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      prefix += "/" + path.substr(start, end - start);
      if (stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
      } else if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
    start = end + 1;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BackupItem(const std::string& item, const std::string& backupDirectory) {
  const std::string source = ExactItemPath(item);
  const std::string name = FileNameOf(source);
  const std::string directoryWithSlash = EnsureTrailingSlash(backupDirectory);
  const std::string directory = StripTrailingSlashes(directoryWithSlash);
  if (!IsUsablePath(source) || name.empty() || directory.empty()) return {};
  if (!CurrentEngineConfig().commandLineTexts && HasQuoteOrLineBreak(directoryWithSlash)) return {};
  if (!PrepareBackupDirectory(directory) || !IsUsablePath(directory)) return {};
  // A folder cannot hold its own backup: the copy would copy itself.
  if (directory == source || directory.rfind(source + "/", 0) == 0) return {};

  const BackupSlots slots = FindBackupSlots(directoryWithSlash, name, source);
  const std::string destination = slots.own.empty() ? slots.firstFree : slots.own;
  if (destination.empty()) return {};

  // The item is read whole under a shared lock: nothing replaces it meanwhile, and a copy of an
  // item that changed while it was read is no backup.
  ItemLock lock;
  std::string error;
  if (!lock.Take(source, ItemLock::Mode::Shared, &error)) return {};
  CleanBackupStaging(directory, source);
  TreeState before, after;
  if (!ReadTreeState(source, &before, &error)) return {};
  WorkingDirectory staging;
  if (!staging.Create(TemporaryDirectoryPath(directory, kBackupStagingPrefix)) ||
      !MarkBackupStaging(staging.path(), source))
    return {};
  const std::string staged = staging.path() + "/" + name;
  bool ok = platform::CopyUncompressed(source, staged, &error) && IsUsablePath(staged) &&
            ReadTreeState(source, &after, &error) && after == before &&
            platform::SetBackupOrigin(staged, source) && PlaceBackup(staged, destination);
  ok = ok && IsUsablePath(destination) && PathExists(destination);
  // The staging folder goes with `staging`: it holds nothing the item does not still have.
  return ok ? destination : std::string();
}

std::string BackupOriginOf(const std::string& backupPath) {
  return platform::BackupOrigin(StripTrailingSlashes(backupPath));
}

std::string ResolveOwnBackupPath(const std::string& item, const std::string& backupDirectory) {
  const std::string source = ExactItemPath(item);
  const std::string name = FileNameOf(source);
  const std::string directoryWithSlash = EnsureTrailingSlash(backupDirectory);
  if (name.empty() || directoryWithSlash.empty() || directoryWithSlash == "/") return {};
  const std::string own = FindBackupSlots(directoryWithSlash, name, source).own;
  return PathExists(own) ? own : std::string();
}

std::string ResolveBackupPath(const std::string& item, const std::string& recorded,
                              const std::string& backupDirectory) {
  // A recorded path is the copy made for this very item.
  const std::string recordedPath = ExactItemPath(recorded);
  if (!recordedPath.empty() && PathExists(recordedPath)) return recordedPath;
  // By name, only a copy made from this item: never another item's content.
  return ResolveOwnBackupPath(item, backupDirectory);
}

RestoreOutcome RestoreItemFromBackup(const std::string& itemPath, const std::string& backup) {
  SetLastEngineError("");
  RestoreOutcome outcome;
  const std::string item = ExactItemPath(itemPath);
  if (!IsUsablePath(item) || !PathExists(item)) {
    SetCommandLineText("Invalid or missing target path.");
    return outcome;
  }
  const std::string backupPath = ExactItemPath(backup);
  const bool usable = !backupPath.empty() && IsUsablePath(backupPath) && PathExists(backupPath);
  if (!usable && !CurrentEngineConfig().restoreFallbackInPlace) {
    // Checked before the parent, like the item: the windowed program never restores without
    // a usable backup.
    return outcome;
  }
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  if (!IsUsablePath(parent) || FileNameOf(item).empty()) {
    SetCommandLineText("Invalid parent directory.");
    return outcome;
  }
  outcome.usedBackup = usable;
  ItemLock lock;
  if (!LockForChange(item, lock)) return outcome;
  if (!usable) {
    outcome.ok = DecompressLocked(item, lock.fd());
    return outcome;
  }
  // The copy being read is not replaced by a new backup meanwhile.
  ItemLock backupLock;
  std::string error;
  if (!backupLock.Take(backupPath, ItemLock::Mode::Shared, &error)) {
    SetCommandLineText(error.c_str());
    return outcome;
  }
  outcome.ok = RestoreFrom(item, backupPath, lock.fd());
  return outcome;
}

void ClearCompressionMarks(const std::string& item) {
  const std::string path = ExactItemPath(item);
  if (IsUsablePath(path)) platform::ClearCompressionMarks(path);
}

bool DecompressItemInPlace(const std::string& itemPath) {
  SetLastEngineError("");
  const std::string item = ExactItemPath(itemPath);
  if (!IsUsablePath(item) || !PathExists(item)) {
    SetCommandLineText("Invalid or missing target path.");
    return false;
  }
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  if (!IsUsablePath(parent) || FileNameOf(item).empty()) {
    SetCommandLineText("Invalid parent directory.");
    return false;
  }
  ItemLock lock;
  return LockForChange(item, lock) && DecompressLocked(item, lock.fd());
}

}  // namespace vorlane
