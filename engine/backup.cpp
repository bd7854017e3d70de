#include "engine/backup.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "engine/item_lock.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/replace.h"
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

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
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
bool PlaceBackup(const std::string& staged, const std::string& destination,
                 const EngineSettings& settings, std::string* error) {
  if (!NodeExists(destination)) {
    if (rename(staged.c_str(), destination.c_str()) == 0) return true;
    return Fail(error, "Cannot put the copy in place: " + destination);
  }
  ItemLock lock;
  if (!lock.Take(destination, ItemLock::Mode::Exclusive, settings.lockWaitMilliseconds, error))
    return false;
  if (ReplaceItemKeepingCopy(destination, staged, settings) == ReplaceOutcome::Replaced) return true;
  return Fail(error, "Cannot replace the earlier copy: " + destination);
}

// Restore and in-place decompression by a copy: copies `source` uncompressed next to the item
// and puts the copy in its place. The caller holds the item's lock.
bool RestoreFrom(const std::string& item, const std::string& source,
                 const EngineSettings& settings, int lockedFd, std::string* error) {
  CopyReplacement job;
  job.item = item;
  job.source = source;
  job.compressed = false;
  job.prefix = settings.restorePrefix;
  job.verb = source == item ? "decompressed" : "restored";
  job.noWorkingDirectoryText = kNoRestoreDirectoryText;
  job.notReplacedText = kNotRestoredText;
  return ReplaceWithCopy(job, settings, lockedFd, error);
}

// Decompresses where the data lies when the platform can, else by a copy. The caller holds the
// item's lock.
bool DecompressLocked(const std::string& item, const EngineSettings& settings, int lockedFd,
                      std::string* error) {
  const platform::InPlaceOutcome inPlace =
      settings.inPlace ? platform::DecompressTreeInPlace(item, lockedFd, error)
                       : platform::InPlaceOutcome::Unsupported;
  switch (inPlace) {
    case platform::InPlaceOutcome::Done:
      // The data is uncompressed by now; marks left behind only make later writes compressed.
      platform::ClearCompressionMarks(item);
      return true;
    case platform::InPlaceOutcome::Failed:
      return false;
    case platform::InPlaceOutcome::Unsupported:
      break;
  }
  return RestoreFrom(item, item, settings, lockedFd, error);
}

// Takes the item's exclusive lock and clears what an interrupted run left beside it.
bool LockForChange(const std::string& item, const EngineSettings& settings, ItemLock& lock,
                   std::string* error) {
  return lock.Take(item, ItemLock::Mode::Exclusive, settings.lockWaitMilliseconds, error) &&
         CleanLeftoversOf(item, error);
}

// The item (exact, usable and existing) and its parent, or false with a text.
bool CheckItemAndParent(const std::string& item, std::string* error) {
  if (!IsUsablePath(item) || !PathExists(item)) return Fail(error, kMissingTargetText);
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  if (!IsUsablePath(parent) || FileNameOf(item).empty()) return Fail(error, kInvalidParentText);
  return true;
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

bool BackupItem(const std::string& item, const std::string& backupDirectory,
                const EngineSettings& settings, std::string* copyPath, std::string* error) {
  std::string text;
  if (!error) error = &text;
  error->clear();
  copyPath->clear();
  const std::string source = ExactItemPath(item);
  const std::string name = FileNameOf(source);
  const std::string directoryWithSlash = EnsureTrailingSlash(backupDirectory);
  const std::string directory = StripTrailingSlashes(directoryWithSlash);
  if (!IsUsablePath(source) || name.empty()) return Fail(error, kInvalidTargetText);
  if (directory.empty() ||
      (settings.refuseQuotedBackupFolder && HasQuoteOrLineBreak(directoryWithSlash)) ||
      !PrepareBackupDirectory(directory) || !IsUsablePath(directory))
    return Fail(error, "Cannot use the backup folder: " + directoryWithSlash);
  // A folder cannot hold its own backup: the copy would copy itself.
  if (directory == source || directory.rfind(source + "/", 0) == 0)
    return Fail(error, "The backup folder lies inside the item: " + directory);

  const BackupSlots slots = FindBackupSlots(directoryWithSlash, name, source);
  const std::string destination = slots.own.empty() ? slots.firstFree : slots.own;
  if (destination.empty()) return Fail(error, "No free name for the copy of " + source);

  // The item is read whole under a shared lock: nothing replaces it meanwhile, and a copy of an
  // item that changed while it was read is no backup.
  ItemLock lock;
  if (!lock.Take(source, ItemLock::Mode::Shared, settings.lockWaitMilliseconds, error)) return false;
  CleanBackupStaging(directory, source);
  TreeState before, after;
  if (!ReadTreeState(source, &before, error)) return false;
  WorkingDirectory staging;
  if (!staging.Create(TemporaryDirectoryPath(directory, kBackupStagingPrefix)) ||
      !MarkBackupStaging(staging.path(), source))
    return Fail(error, "Cannot make a working folder in " + directory);
  const std::string staged = staging.path() + "/" + name;
  if (!platform::CopyUncompressed(source, staged, error) || !IsUsablePath(staged) ||
      !ReadTreeState(source, &after, error))
    return false;
  if (after != before) return Fail(error, ItemChangedText("backed up", source));
  if (!platform::SetBackupOrigin(staged, source))
    return Fail(error, "Cannot record where the copy came from: " + staged);
  if (!PlaceBackup(staged, destination, settings, error)) return false;
  if (!IsUsablePath(destination) || !PathExists(destination))
    return Fail(error, "The copy is missing: " + destination);
  // The staging folder goes with `staging`: it holds nothing the item does not still have.
  *copyPath = destination;
  return true;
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

bool RestoreItemFromBackup(const std::string& itemPath, const std::string& backup,
                           const EngineSettings& settings, bool* usedBackup, std::string* error) {
  std::string text;
  if (!error) error = &text;
  error->clear();
  bool used = false;
  if (!usedBackup) usedBackup = &used;
  *usedBackup = false;
  const std::string item = ExactItemPath(itemPath);
  if (!IsUsablePath(item) || !PathExists(item)) return Fail(error, kMissingTargetText);
  const std::string backupPath = ExactItemPath(backup);
  const bool usable = !backupPath.empty() && IsUsablePath(backupPath) && PathExists(backupPath);
  // Checked before the parent, like the item: without the fallback there is no restore
  // without a usable backup.
  if (!usable && !settings.restoreFallbackInPlace) return false;
  if (!CheckItemAndParent(item, error)) return false;
  *usedBackup = usable;
  ItemLock lock;
  if (!LockForChange(item, settings, lock, error)) return false;
  if (!usable) return DecompressLocked(item, settings, lock.fd(), error);
  // The copy being read is not replaced by a new backup meanwhile.
  ItemLock backupLock;
  return backupLock.Take(backupPath, ItemLock::Mode::Shared, settings.lockWaitMilliseconds,
                         error) &&
         RestoreFrom(item, backupPath, settings, lock.fd(), error);
}

bool ClearCompressionMarks(const std::string& item, std::string* error) {
  const std::string path = ExactItemPath(item);
  if (!IsUsablePath(path)) {
    if (error) *error = kInvalidTargetText;
    return false;
  }
  return platform::ClearCompressionMarks(path, error);
}

bool DecompressItemInPlace(const std::string& itemPath, const EngineSettings& settings,
                           std::string* error) {
  std::string text;
  if (!error) error = &text;
  error->clear();
  const std::string item = ExactItemPath(itemPath);
  ItemLock lock;
  return CheckItemAndParent(item, error) && LockForChange(item, settings, lock, error) &&
         DecompressLocked(item, settings, lock.fd(), error);
}

}  // namespace vorlane
