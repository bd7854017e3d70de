#include "cli/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/config.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/temporary_directory.h"

namespace vorlane::cli {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The folders being walked right now, outermost first. A symbolic link (or bind mount) that
// leads back to one of them would otherwise make the walk list the same files again at every
// level, and two such links in one folder would double the work at each level.
struct WalkedFolder {
  dev_t device;
  ino_t inode;
  std::string path;
};
std::vector<WalkedFolder>& WalkStack() {
  static std::vector<WalkedFolder> stack;
  return stack;
}

const WalkedFolder* FindWalkedFolder(const struct stat& st) {
  for (const WalkedFolder& f : WalkStack()) {
    if (f.device == st.st_dev && f.inode == st.st_ino) return &f;
  }
  return nullptr;
}

// A backup directory inside the tree being walked is not entered: its copies would be
// compressed (a backup must stay uncompressed) and backed up again as copies of copies, run
// after run. It matters whenever the run uses the folder: compressing with backups, restoring;
// and it holds for the folder given as a target too, not only one met inside a walk.
bool IsBackupDirectoryOfRun(const struct stat& folder) {
  const CliOptions& o = Options();
  if (!o.restore && !o.backupsEnabled) return false;
  const std::string directory = StripTrailingSlashes(o.backupDirectory);
  struct stat st;
  if (directory.empty() || stat(directory.c_str(), &st) != 0) return false;
  return st.st_dev == folder.st_dev && st.st_ino == folder.st_ino;
}

// Physical size, or false when the item cannot be measured.
bool MeasurePhysical(const std::string& path, int64_t* bytes) {
  ItemSizes sizes;
  if (!MeasureItemSize(path, &sizes)) return false;
  *bytes = sizes.physicalBytes;
  return true;
}

int64_t MeasureAfter(const std::string& path, int64_t before) {
  int64_t after = before;
  return MeasurePhysical(path, &after) ? after : before;
}

// The copy in the backup directory that was made from this item, or empty. Copies are kept by
// item name, so a copy under this name may come from another item of the same name: the engine
// checks the copy's recorded origin. The root folder (or no folder) never holds a usable copy.
std::string OwnBackupCopy(const std::string& item) {
  const std::string directory = EnsureTrailingSlash(Options().backupDirectory);
  if (directory.empty() || directory == "/" || FileNameOf(item).empty()) return {};
  return ResolveOwnBackupPath(item, directory);
}

bool Restore(const std::string& path) {
  const CliOptions& o = Options();
  const std::string copy = OwnBackupCopy(path);
  if (copy.empty() && !IsItemCompressed(path)) {
    ReportItem("skip", "restore", path, 0, 0, "No backup found and item is not compressed",
               "backup_dir=" + o.backupDirectory);
    return false;
  }
  int64_t before = 0;
  if (!MeasurePhysical(path, &before)) {
    ReportItem("fail", "restore", path, 0, 0, "Unable to measure size", "");
    return true;
  }
  if (o.dryRun) {
    if (copy.empty()) {
      ReportItem("dry_run", "restore", path, before, before, "(in-place decompression)",
                 "mode=in-place-decompress");
    } else {
      ReportItem("dry_run", "restore", path, before, before, "(from backup: " + copy + ")",
                 "backup=" + copy);
    }
    return false;
  }
  SetLastEngineError("");
  const RestoreOutcome outcome = RestoreItemFromBackup(path, copy);
  if (!outcome.ok) {
    const std::string error = LastEngineError();
    ReportItem("fail", "restore", path, before, before, error.empty() ? "Restore failed" : error,
               "");
    return true;
  }
  const int64_t after = MeasureAfter(path, before);
  if (outcome.usedBackup) {
    ReportItem("ok", "restore", path, before, after, "(from backup)", "backup=" + copy);
  } else {
    ReportItem("ok", "restore", path, before, after, "(in-place)", "mode=in-place-decompress");
  }
  return false;
}

bool Compress(const std::string& path, bool isDirectory, const std::string& label) {
  const CliOptions& o = Options();
  if (!isDirectory && IsExcludedExtension(path, o.excludedExtensions)) {
    ReportItem("skip", "filter", path, 0, 0, "Excluded type '." + label + "'",
               "matched --exclude");
    return false;
  }
  if (IsItemCompressed(path)) {
    ReportItem("skip", "compress", path, 0, 0, "Already compressed",
               "UF_COMPRESSED or com.apple.decmpfs set");
    return false;
  }
  int64_t before = 0;
  if (!MeasurePhysical(path, &before)) {
    ReportItem("fail", "compress", path, 0, 0, "Unable to measure size", "");
    return true;
  }
  if (o.dryRun) {
    if (o.backupsEnabled) {
      const std::string destination = EnsureTrailingSlash(o.backupDirectory) + FileNameOf(path);
      ReportItem("dry_run", "compress", path, before, before,
                 "(with backup to " + destination + ")", "backup_dest=" + destination);
    } else {
      ReportItem("dry_run", "compress", path, before, before, "(without backup)",
                 "backup=disabled");
    }
    return false;
  }
  std::string verboseDetail = "backup=disabled";
  if (o.backupsEnabled) {
    const std::string copy = BackupItem(path, o.backupDirectory);
    if (copy.empty()) {
      ReportItem("fail", "backup", path, before, before, "Backup failed to " + o.backupDirectory,
                 "");
      return true;
    }
    verboseDetail = "backup_dest=" + copy;
  }
  SetLastEngineError("");
  if (!CompressItemInPlace(path)) {
    const std::string error = LastEngineError();
    ReportItem("fail", "compress", path, before, before,
               error.empty() ? "Compression failed" : error, "");
    return true;
  }
  ReportItem("ok", "compress", path, before, MeasureAfter(path, before), "", verboseDetail);
  return false;
}

}  // namespace

bool IsExcludedDirectory(const std::string& path) {
  const std::string name = Lower(FileNameOf(StripTrailingSlashes(path)));
  const std::vector<std::string>& list = Options().excludedDirectories;
  return !name.empty() && std::find(list.begin(), list.end(), name) != list.end();
}

namespace {

// One item by its exact path: from the command line once the argument is resolved, or met by
// the walk.
bool ProcessPath(const std::string& path, int depth) {
  const CliOptions& o = Options();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENAMETOOLONG) {
      ReportItem("fail", "validate", path, 0, 0, "Path too long", "");
      return true;
    }
    const std::string kept = KeptCopyOf(path);
    ReportItem("fail", "validate", path, 0, 0,
               kept.empty() ? "Path does not exist or is inaccessible"
                            : "Path does not exist; an interrupted run kept its data at: " + kept,
               "");
    return true;
  }
  const bool isDirectory = S_ISDIR(st.st_mode);
  const std::string label = ItemTypeLabel(path, isDirectory);
  if (isDirectory) {
    if (label != "app" && IsExcludedDirectory(path)) {
      ReportItem("skip", "filter", path, 0, 0, "Excluded directory", "matched --exclude-dir");
      return false;
    }
    const bool unsupported = IsUnsupportedBundle(path);
    if (o.recursive && label != "app" && !unsupported) return WalkDirectory(path, depth);
    if (unsupported) {
      ReportItem("skip", "filter", path, 0, 0, "Unsupported bundle type", "type=" + label);
      return false;
    }
  }
  if (label == "app" && !CheckApplicationsAccess(path)) {
    ReportItem("fail", "permission", path, 0, 0, "Permission denied for .app bundle", "");
    return true;
  }
  return o.restore ? Restore(path) : Compress(path, isDirectory, label);
}

bool SameItem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool ProcessTarget(const std::string& argument, int depth) {
  // A target is taken without surrounding spaces (a pasted path), unless something has the
  // exact name given: a trailing space is part of a file name. When both exist they are
  // different items, and guessing could compress the wrong one.
  std::string path = MakeAbsolutePath(argument);
  const std::string exact = MakeExactAbsolutePath(argument);
  struct stat st;
  if (exact != path && !exact.empty() && exact[0] == '/' && lstat(exact.c_str(), &st) == 0) {
    if (lstat(path.c_str(), &st) == 0 && !SameItem(exact, path)) {
      ReportItem("fail", "validate", exact, 0, 0,
                 "Ambiguous path: another item has this name without the surrounding spaces", "");
      return true;
    }
    path = exact;
  }
  if (path.empty() || path[0] != '/') {
    ReportItem("fail", "validate", argument, 0, 0, "Invalid path", "");
    return true;
  }
  return ProcessPath(path, depth);
}

bool WalkDirectory(const std::string& folder, int depth) {
  const CliOptions& o = Options();
  if (depth > kMaxWalkDepth) {
    ReportItem("fail", "walk", folder, 0, 0, "Maximum recursion depth exceeded",
               "depth=" + std::to_string(depth));
    return true;
  }
  struct stat st = {};
  if (stat(folder.c_str(), &st) == 0) {
    if (const WalkedFolder* ancestor = FindWalkedFolder(st)) {
      ReportItem("fail", "walk", folder, 0, 0, "Directory cycle", "same_as=" + ancestor->path);
      return true;
    }
    if (IsBackupDirectoryOfRun(st)) {
      ReportItem("skip", "walk", folder, 0, 0, "Backup directory",
                 "backup_dir=" + o.backupDirectory);
      return false;
    }
  }
  if (o.verbose && !o.json && !o.quiet) {
    PrintLine("[VERBOSE] Walking directory (depth=" + std::to_string(depth) + "): " + folder);
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    ReportItem("fail", "walk", folder, 0, 0,
               errno == ENAMETOOLONG ? "Path too long" : "Unable to read directory", "");
    return true;
  }
  fstat(dirfd(dir), &st);
  WalkStack().push_back({st.st_dev, st.st_ino, folder});
  const std::string prefix = EnsureTrailingSlash(folder);
  bool failed = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string entryPath = prefix + name;
    // Read relative to the open folder: a path too long for the system is still examined, and
    // then reported as such rather than left out.
    struct stat own;
    if (fstatat(dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Vorlane's own working folders are no part of the tree.
    if (S_ISDIR(own.st_mode) && IsTemporaryDirectoryName(name)) continue;
    if (S_ISDIR(own.st_mode) && Lower(PathExtension(name)) != "app" &&
        IsExcludedDirectory(entryPath)) {
      ReportItem("skip", "walk", entryPath, 0, 0, "Excluded directory", "matched --exclude-dir");
      continue;
    }
    if (ProcessPath(entryPath, depth + 1)) failed = true;
  }
  WalkStack().pop_back();
  closedir(dir);
  return failed;
}

}  // namespace vorlane::cli
