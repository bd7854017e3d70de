#include "engine/backup.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "engine/compress.h"
#include "engine/compress_internal.h"
#include "engine/config.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"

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

// Puts the complete staged copy at `destination`, replacing the item's earlier copy there.
bool PlaceBackup(const std::string& staged, const std::string& destination) {
  if (NodeExists(destination)) return ReplaceItemKeepingCopy(destination, staged) == ReplaceOutcome::Replaced;
  return rename(staged.c_str(), destination.c_str()) == 0;
}

// Restore and in-place decompression: copies `source` uncompressed next to the item and puts
// the copy in its place.
bool RestoreFrom(const std::string& item, const std::string& source) {
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const std::string name = FileNameOf(item);
  if (!IsUsablePath(parent) || name.empty()) {
    SetCommandLineText("Invalid parent directory.");
    return false;
  }
  // A locked item cannot be replaced whole: the swap or the removal of the old item would stop
  // half way, and the restored copy would not carry the lock.
  std::string locked;
  if (platform::TreeHasLockedNode(item, &locked)) {
    if (CurrentEngineConfig().commandLineTexts) {
      SetLastEngineError("The item may not be modified (immutable): " + locked);
    }
    return false;
  }
  const std::string otherFileSystem = OtherFileSystemText(item, parent);
  if (!otherFileSystem.empty()) {
    if (CurrentEngineConfig().commandLineTexts) SetLastEngineError(otherFileSystem);
    return false;
  }
  const std::string tempDir = TemporaryDirectoryPath(parent, CurrentEngineConfig().restorePrefix);
  const std::string workingCopy = tempDir + "/" + name;
  if (NodeExists(tempDir) && !RemoveItem(tempDir)) return false;
  if (mkdir(tempDir.c_str(), 0700) != 0 || !IsUsablePath(tempDir)) {
    SetCommandLineText("Unable to create temporary restore directory.");
    return false;
  }

  bool ok = false;
  bool keepTempDir = false;
  std::string copyError;
  if (!platform::CopyUncompressed(source, workingCopy, &copyError)) {
    if (CurrentEngineConfig().commandLineTexts) SetLastEngineError(copyError);
  } else if (IsUsablePath(workingCopy) && PathExists(workingCopy)) {
    // The record of where a backup copy came from does not belong to the restored item.
    platform::RemoveBackupOrigin(workingCopy);
    const ReplaceOutcome outcome = ReplaceItemKeepingCopy(item, workingCopy);
    ok = outcome == ReplaceOutcome::Replaced;
    if (ok) {
      ClearCompressionMarks(item);
    } else if (outcome == ReplaceOutcome::FailedCopyKept) {
      // Named in both programs: this copy may be the only one of the item's data.
      keepTempDir = true;
      SetLastEngineError("Unable to replace target with restored item. " + KeptCopyText(workingCopy));
    } else {
      SetCommandLineText("Unable to replace target with restored item.");
    }
  }
  if (!keepTempDir && PathExists(tempDir)) RemoveItem(tempDir);
  return ok;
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
  const std::string source = StripTrailingSlashes(item);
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

  const std::string staging = TemporaryDirectoryPath(directory, kBackupStagingPrefix);
  if (NodeExists(staging) || mkdir(staging.c_str(), 0700) != 0) return {};
  const std::string staged = staging + "/" + name;
  std::string error;
  bool ok = platform::CopyUncompressed(source, staged, &error) && IsUsablePath(staged) &&
            platform::SetBackupOrigin(staged, source) && PlaceBackup(staged, destination);
  ok = ok && IsUsablePath(destination) && PathExists(destination);
  // The staging folder holds nothing the item does not still have.
  RemoveItem(staging);
  return ok ? destination : std::string();
}

std::string BackupOriginOf(const std::string& backupPath) {
  return platform::BackupOrigin(StripTrailingSlashes(backupPath));
}

std::string ResolveOwnBackupPath(const std::string& item, const std::string& backupDirectory) {
  const std::string source = StripTrailingSlashes(item);
  const std::string name = FileNameOf(source);
  const std::string directoryWithSlash = EnsureTrailingSlash(backupDirectory);
  if (name.empty() || directoryWithSlash.empty() || directoryWithSlash == "/") return {};
  const std::string own = FindBackupSlots(directoryWithSlash, name, source).own;
  return PathExists(own) ? own : std::string();
}

std::string ResolveBackupPath(const std::string& item, const std::string& recorded,
                              const std::string& backupDirectory) {
  // A recorded path is the copy made for this very item.
  const std::string recordedPath = StripTrailingSlashes(recorded);
  if (!recordedPath.empty() && PathExists(recordedPath)) return recordedPath;
  // By name, only a copy made from this item: never another item's content.
  return ResolveOwnBackupPath(item, backupDirectory);
}

RestoreOutcome RestoreItemFromBackup(const std::string& itemPath, const std::string& backup) {
  SetLastEngineError("");
  RestoreOutcome outcome;
  const std::string item = StripTrailingSlashes(itemPath);
  if (!IsUsablePath(item) || !PathExists(item)) {
    SetCommandLineText("Invalid or missing target path.");
    return outcome;
  }
  const std::string backupPath = StripTrailingSlashes(backup);
  const bool usable = !backupPath.empty() && IsUsablePath(backupPath) && PathExists(backupPath);
  if (!usable && !CurrentEngineConfig().restoreFallbackInPlace) {
    // Checked before the parent, like the item: the windowed program never restores without
    // a usable backup.
    return outcome;
  }
  outcome.usedBackup = usable;
  outcome.ok = RestoreFrom(item, usable ? backupPath : item);
  return outcome;
}

void ClearCompressionMarks(const std::string& item) {
  const std::string path = StripTrailingSlashes(item);
  if (IsUsablePath(path)) platform::ClearCompressionMarks(path);
}

bool DecompressItemInPlace(const std::string& itemPath) {
  SetLastEngineError("");
  const std::string item = StripTrailingSlashes(itemPath);
  if (!IsUsablePath(item) || !PathExists(item)) {
    SetCommandLineText("Invalid or missing target path.");
    return false;
  }
  return RestoreFrom(item, item);
}

}  // namespace vorlane
