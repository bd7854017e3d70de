#include "engine/temporary_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/base/folder_listing.h"
#include "engine/base/node_open.h"
#include "engine/base/stat_times.h"
#include "engine/base/tree_walk.h"
#include "engine/base/unique_fd.h"

namespace vorlane {

namespace {

// Prefixes of both programs: a run of either cleans up after the other.
constexpr const char* kItemPrefixes[] = {".vorlane_tmp_", ".vorlane_rb_", ".vorlane_cli_tmp_",
                                         ".vorlane_cli_rb_"};
constexpr const char* kBackupStagingPrefix = ".vorlane_backup_tmp_";
// Written into a working folder before the item may be removed: from then on the folder may hold
// the only full copy of the item's data.
constexpr const char* kOnlyCopyMarker = ".vorlane_only_copy";

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool HasTemporarySuffix(std::string_view rest) {
  const size_t underscore = rest.find('_');
  return underscore != std::string_view::npos && AllDigits(rest.substr(0, underscore)) &&
         AllDigits(rest.substr(underscore + 1));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsItemWorkingDirectoryName(std::string_view name) {
  for (const char* prefix : kItemPrefixes) {
    if (StartsWith(name, prefix)) return HasTemporarySuffix(name.substr(std::string_view(prefix).size()));
  }
  return false;
}

bool IsDirectoryNode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens a temporary folder and takes its lock without waiting: -1 while an operation works in it.
UniqueFd LockIdleAt(int parentFd, const char* name) {
  UniqueFd fd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.ok() && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.Reset();
  return fd;
}
UniqueFd LockIdle(const std::string& path) { return LockIdleAt(AT_FDCWD, path.c_str()); }

// The names in the open folder, read through a descriptor of their own (the folder's may be
// shared with a walk).
bool ListNamesAt(int folderFd, std::vector<std::string>* names) {
  const UniqueFd listing(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<platform::FolderEntry> entries;
  if (!listing.ok() || !platform::ReadFolderEntries(listing.get(), &entries)) return false;
  for (platform::FolderEntry& entry : entries) names->push_back(std::move(entry.name));
  return true;
}

// The working folders in the open folder `parentFd` (names only).
std::vector<std::string> WorkingDirectoriesIn(int parentFd) {
  std::vector<std::string> names, found;
  if (!ListNamesAt(parentFd, &names)) return found;
  for (const std::string& name : names) {
    struct stat st;
    if (IsItemWorkingDirectoryName(name) &&
        fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      found.push_back(name);
  }
  return found;
}

// The status of `relative` below the open folder `rootFd`, not followed, reached without
// following a link on the way.
bool StatBeneath(int rootFd, const std::string& relative, struct stat* st) {
  const size_t slash = relative.rfind('/');
  if (slash == std::string::npos)
    return fstatat(rootFd, relative.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  struct stat folder;
  const UniqueFd parent =
      OpenNodeBeneath(rootFd, relative.substr(0, slash), O_RDONLY | O_DIRECTORY, &folder);
  return parent.ok() &&
         fstatat(parent.get(), relative.c_str() + slash + 1, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every node of the copy `copyName` in the open folder `copyFd` is in the item `name` of the
// open folder `itemFolderFd` too, of the same type, and no file there is shorter: the copy holds
// nothing the item lacks. Files are only ever removed whole, never cut short, so a partial copy,
// or an old item swapped out and half removed, passes; a complete copy of an item that was partly
// removed does not.
bool HoldsNothingMore(int copyFd, const std::string& copyName, const std::string& copyPath,
                      int itemFolderFd, const std::string& name) {
  std::string error;
  return WalkTreeAt(
      copyFd, copyName.c_str(), copyPath, true,
      [&](const TreeNode& node) {
        struct stat st;
        if (!StatBeneath(itemFolderFd, name + node.path.substr(copyPath.size()), &st) ||
            (st.st_mode & S_IFMT) != (node.st.st_mode & S_IFMT) ||
            (S_ISREG(st.st_mode) && st.st_size < node.st.st_size))
          return WalkStep::Stop;
        return WalkStep::Continue;
      },
      nullptr, &error);
}

// Folders known to hold no working folder, by their state when they were listed: a folder
// listed once is not listed again for each item of a walk while it does not change.
struct FolderState {
  dev_t device;
  ino_t inode;
  int64_t mtimeNs;
  int64_t ctimeNs;
  bool operator==(const FolderState&) const = default;
};

bool ReadFolderState(int parentFd, FolderState* out) {
  struct stat st;
  if (fstat(parentFd, &st) != 0) return false;
  *out = {st.st_dev, st.st_ino, ModificationTimeNs(st), ChangeTimeNs(st)};
  return true;
}

std::mutex& CleanFoldersMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, FolderState>& CleanFolders() {
  static std::map<std::string, FolderState> folders;
  return folders;
}

}  // namespace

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
  RemoveItemAt(AT_FDCWD, path.c_str(), path);
  return !PathExists(path);
}

bool RemoveItemAt(int parentFd, const char* name, const std::string& path,
                  const struct stat* expected) {
  struct stat root;
  if (fstatat(parentFd, name, &root, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISLNK(root.st_mode) || (expected && !SameNodeOfType(root, *expected))) return false;
  std::string error;
  WalkTreeAt(
      parentFd, name, path, false,
      [&](const TreeNode& node) {
        // The node removed is the one looked at: another renamed into its place meanwhile stays.
        if (node.depth == 0 && !SameNodeOfType(node.st, root)) return WalkStep::Stop;
        if (!S_ISDIR(node.st.st_mode))
          return unlinkat(node.parentFd, node.name, 0) == 0 || errno == ENOENT ? WalkStep::Continue
                                                                                : WalkStep::Stop;
        // Copies keep the modes of their folders, so an old item replaced by its copy can hold
        // read-only folders. Their owner may open them up; without that the deletion would stop
        // inside and leave the old data behind in the temporary directory.
        if ((node.st.st_mode & S_IRWXU) != S_IRWXU && node.st.st_uid == geteuid())
          fchmodat(node.parentFd, node.name, (node.st.st_mode & 07777) | S_IRWXU, 0);
        // Nothing mounted inside is entered: its files are not the item's to delete.
        return node.sameMount ? WalkStep::Continue : WalkStep::Stop;
      },
      [](const TreeNode& node) {
        return unlinkat(node.parentFd, node.name, AT_REMOVEDIR) == 0 ? WalkStep::Continue
                                                                      : WalkStep::Stop;
      },
      &error);
  struct stat now;
  return fstatat(parentFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool IsTemporaryDirectoryName(std::string_view name) {
  if (StartsWith(name, kBackupStagingPrefix))
    return HasTemporarySuffix(name.substr(std::string_view(kBackupStagingPrefix).size()));
  return IsItemWorkingDirectoryName(name);
}

WorkingDirectory::~WorkingDirectory() {
  if (fd_.ok() && !keep_ && PathExists(path_)) RemoveItem(path_);
  // fd_ closes after the removal: the lock keeps other runs away until the folder is gone.
}

bool WorkingDirectory::Create(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    // A leftover by this very name (same second and number); never one in use.
    if (!S_ISDIR(st.st_mode) || !LockIdle(path).ok() || !RemoveItem(path)) return false;
  }
  if (!platform::CreatePrivateDirectory(path) || !IsUsablePath(path)) return false;
  fd_.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_.ok() || flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    fd_.Reset();
    rmdir(path.c_str());
    return false;
  }
  path_ = path;
  return true;
}

bool WorkingDirectory::MarkOnlyCopy() {
  if (!fd_.ok()) return false;
  const UniqueFd marker(openat(fd_.get(), kOnlyCopyMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!marker.ok()) return false;
  // Syncing is for a crash, which some file systems cannot be asked about: not a refusal.
  fsync(marker.get());
  fsync(fd_.get());
  return true;
}

bool CleanLeftoversOf(const std::string& item, std::string* error) {
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const UniqueFd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be read holds no leftover this process could clean.
  return !folder.ok() || CleanLeftoversAt(folder.get(), item, error);
}

bool CleanLeftoversAt(int parentFd, const std::string& item, std::string* error) {
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const std::string name = FileNameOf(item);
  FolderState state{};
  const bool known = ReadFolderState(parentFd, &state);
  {
    std::lock_guard<std::mutex> lock(CleanFoldersMutex());
    auto it = CleanFolders().find(parent);
    if (known && it != CleanFolders().end() && it->second == state) return true;
  }
  bool anyLeft = false;
  for (const std::string& entry : WorkingDirectoriesIn(parentFd)) {
    const std::string folder = parent + "/" + entry;
    const UniqueFd held = LockIdleAt(parentFd, entry.c_str());
    struct stat heldStatus;
    if (!held.ok() || fstat(held.get(), &heldStatus) != 0) {
      anyLeft = true;  // an operation is working in it now
      continue;
    }
    std::vector<std::string> names;
    if (!ListNamesAt(held.get(), &names)) {  // what it holds is unknown: it stays
      anyLeft = true;
      continue;
    }
    bool holdsItem = false, marked = false, other = false;
    for (const std::string& n : names) {
      if (n == name) holdsItem = true;
      else if (n == kOnlyCopyMarker) marked = true;
      else other = true;
    }
    if (other) {  // another item's: its own next run decides
      anyLeft = true;
      continue;
    }
    if (holdsItem &&
        (marked || !HoldsNothingMore(held.get(), name, folder + "/" + name, parentFd, name))) {
      if (error) {
        *error = "An interrupted operation left what may be the only full copy of this item at: " +
                 folder + "/" + name + "; nothing was changed: " + item;
      }
      return false;
    }
    RemoveItemAt(parentFd, entry.c_str(), folder, &heldStatus);
  }
  if (!anyLeft && ReadFolderState(parentFd, &state)) {
    std::lock_guard<std::mutex> lock(CleanFoldersMutex());
    CleanFolders()[parent] = state;
  }
  return true;
}

std::string KeptCopyOf(const std::string& item) {
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(item));
  const std::string name = FileNameOf(item);
  if (parent.empty() || name.empty()) return {};
  const UniqueFd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return {};
  for (const std::string& entry : WorkingDirectoriesIn(folder.get())) {
    const std::string copy = parent + "/" + entry + "/" + name;
    struct stat st;
    if (lstat(copy.c_str(), &st) == 0) return copy;
  }
  return {};
}

namespace {

// The staging folders found in a backup folder when this process first looked, less those it
// removed since: the backup folder holds every copy, so listing it again for each item of a run
// would make a run over many items slow down with every copy it adds. A staging folder that
// another run leaves behind later is removed by a later run.
struct StagingLeftovers {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;
};

std::mutex& StagingMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, StagingLeftovers>& StagingByDirectory() {
  static std::map<std::string, StagingLeftovers> leftovers;
  return leftovers;
}

// The staging folders to look at in `directory`; listed once per folder (by its identity).
std::vector<std::string> StagingCandidates(const std::string& directory) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return {};
  std::lock_guard<std::mutex> lock(StagingMutex());
  StagingLeftovers& known = StagingByDirectory()[directory];
  if (known.device != st.st_dev || known.inode != st.st_ino) {
    std::vector<std::string> names;
    if (!ListDirectoryNames(directory, &names)) {  // listed again next time
      known = {};
      return {};
    }
    known = {st.st_dev, st.st_ino, {}};
    for (std::string& name : names) {
      if (StartsWith(name, kBackupStagingPrefix) && IsTemporaryDirectoryName(name))
        known.names.push_back(std::move(name));
    }
  }
  return known.names;
}

void ForgetStaging(const std::string& directory, const std::string& name) {
  std::lock_guard<std::mutex> lock(StagingMutex());
  std::vector<std::string>& names = StagingByDirectory()[directory].names;
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

}  // namespace

void CleanBackupStaging(const std::string& backupDirectory, const std::string& source) {
  const std::string directory = StripTrailingSlashes(backupDirectory);
  for (const std::string& name : StagingCandidates(directory)) {
    const std::string staging = directory + "/" + name;
    if (!IsDirectoryNode(staging)) {
      ForgetStaging(directory, name);
      continue;
    }
    if (platform::BackupOrigin(staging) != source) continue;
    const UniqueFd held = LockIdle(staging);
    if (held.ok() && RemoveItem(staging)) ForgetStaging(directory, name);
  }
}

bool MarkBackupStaging(const std::string& staging, const std::string& source) {
  return platform::SetBackupOrigin(staging, source);
}

}  // namespace vorlane
