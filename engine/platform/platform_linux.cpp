// Inspection services on Linux, with btrfs transparent compression as the compressing file
// system. The copying half lives in copy_linux.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/platform/linux_btrfs.h"
#include "engine/platform/linux_extents.h"
#include "engine/platform/platform.h"
#include "engine/base/folder_listing.h"
#include "engine/base/text.h"
#include "engine/base/unique_fd.h"

namespace vorlane::platform {

namespace {

// What is known about one file system (by st_dev). Filled lazily; read from worker threads.
struct DeviceFacts {
  bool isBtrfs = false;
  bool mayShare = true;  // false: the file system never shares data between files
  enum class Search { Unknown, Permitted, Denied } search = Search::Unknown;
  // Read once a run asks about shared data (SubvolumeSharing).
  bool sharingRead = false;
  bool sharingKnown = false;
  uint64_t lastSnapshot = 0;
};

std::mutex& DeviceMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<dev_t, DeviceFacts>& DeviceTable() {
  static std::unordered_map<dev_t, DeviceFacts> table;
  return table;
}

// The facts of the device a thread met last, once all of them are known: a walk asks for every
// node, nearly always about the same device, and two walking threads would otherwise meet at
// the table's lock for each one.
struct LastDevice {
  dev_t device = 0;
  DeviceFacts facts;
  bool valid = false;
};
thread_local LastDevice lastDevice;

bool KnownDevice(dev_t dev, DeviceFacts* facts) {
  if (lastDevice.valid && lastDevice.device == dev) {
    *facts = lastDevice.facts;
    return true;
  }
  std::lock_guard<std::mutex> lock(DeviceMutex());
  auto it = DeviceTable().find(dev);
  if (it == DeviceTable().end()) return false;
  *facts = it->second;
  if (facts->search != DeviceFacts::Search::Unknown || !facts->isBtrfs)
    lastDevice = {dev, *facts, true};
  return true;
}

// Whether the device `dev` holds a btrfs file system; `ask` fills a statfs of a node on it (0 on
// success) when the device is not known yet.
template <typename Ask>
bool IsBtrfsDevice(dev_t dev, Ask ask) {
  DeviceFacts facts;
  if (KnownDevice(dev, &facts)) return facts.isBtrfs;
  struct statfs fs;
  if (ask(&fs) != 0) return false;  // not cached: may be a passing failure
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  const bool btrfs = type == BTRFS_SUPER_MAGIC;
  std::lock_guard<std::mutex> lock(DeviceMutex());
  DeviceFacts& known = DeviceTable().try_emplace(dev).first->second;
  known.isBtrfs = btrfs;
  // ext2/3/4 and tmpfs have no reflinks, clones or snapshots.
  known.mayShare = type != EXT4_SUPER_MAGIC && type != TMPFS_MAGIC;
  return btrfs;
}

DeviceFacts::Search SearchState(dev_t dev) {
  DeviceFacts facts;
  return KnownDevice(dev, &facts) ? facts.search : DeviceFacts::Search::Unknown;
}

void SetSearchState(dev_t dev, DeviceFacts::Search state) {
  std::lock_guard<std::mutex> lock(DeviceMutex());
  DeviceTable()[dev].search = state;
}

// What telling shared data from the extent tree needs of the subvolume `dev` (each has a device
// number of its own), read the first time this process asks: every reference made until then
// committed to the extent tree, and the generation of the subvolume's last snapshot. A process
// asks for one run; what changes during the run races with the walk, as any other change to the
// tree being walked does. False when they cannot be had.
bool SubvolumeSharing(int fd, dev_t dev, uint64_t* lastSnapshot) {
  std::lock_guard<std::mutex> lock(DeviceMutex());
  DeviceFacts& known = DeviceTable()[dev];
  if (!known.sharingRead) {
    known.sharingRead = true;
    // The snapshot generation first: its search needs the capability the commit would be for,
    // so a run that cannot search commits nothing.
    known.sharingKnown =
        LastSnapshotOfSubvolume(fd, &known.lastSnapshot) && CommitPendingReferences(fd);
  }
  *lastSnapshot = known.lastSnapshot;
  return known.sharingKnown;
}

int64_t BlocksRule(const struct stat& st) {
  return AllocatedOrLength(static_cast<int64_t>(st.st_blocks) * 512, st);
}

// Opens a regular file for extent queries without following links or blocking on a node that
// was swapped for a fifo since it was examined.
int OpenForExtents(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}


std::string TrimmedValue(const char* data, size_t size) {
  std::string v(data, size);
  while (!v.empty() && (v.back() == '\0' || v.back() == ' ' || v.back() == '\n')) v.pop_back();
  return AsciiLower(v);
}

}  // namespace

bool IsOnBtrfs(const std::string& path, dev_t dev) {
  return IsBtrfsDevice(dev, [&](struct statfs* fs) { return statfs(path.c_str(), fs); });
}

bool NodeHasCompressedFlag(const std::string& path, const struct stat& st) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
            &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
      (sx.stx_attributes & STATX_ATTR_COMPRESSED))
    return true;
  // Data compressed by a mount option carries no flag; only its extents tell.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || !IsOnBtrfs(path, st.st_dev)) return false;
  const int fd = OpenForExtents(path);
  if (fd < 0) return false;
  UniqueFd closer(fd);
  return FiemapHasEncodedExtent(fd);
}

bool NodeHasCompressionAttribute(const std::string& path) {
  char value[64];
  const ssize_t n = lgetxattr(path.c_str(), "btrfs.compression", value, sizeof value);
  if (n <= 0) return false;
  const std::string algorithm = TrimmedValue(value, static_cast<size_t>(n));
  return !algorithm.empty() && algorithm != "no" && algorithm != "none";
}

namespace {

// The exact figure when this file system lets us search; remembers a refusal.
bool TrySearch(int fd, const struct stat& st, int64_t* bytes, bool* compressed) {
  if (SearchState(st.st_dev) == DeviceFacts::Search::Denied) return false;
  int error = 0;
  if (SearchExtents(fd, st, bytes, compressed, &error)) {
    if (SearchState(st.st_dev) != DeviceFacts::Search::Permitted)
      SetSearchState(st.st_dev, DeviceFacts::Search::Permitted);
    return true;
  }
  // Refused without CAP_SYS_ADMIN; unknown to kernels before 3.16.
  if (error == EPERM || error == EACCES || error == ENOTTY)
    SetSearchState(st.st_dev, DeviceFacts::Search::Denied);
  return false;
}

// Opens a regular file of a folder for extent queries, like OpenForExtents.
int OpenForExtentsAt(int folderFd, const char* name) {
  return openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

void TallyAllocatedBytesAt(AllocationTally& tally, int folderFd, dev_t folderDevice,
                           const char* name, const struct stat& st, bool* dataCompressed) {
  if (dataCompressed) *dataCompressed = false;
  const bool sameDevice = folderFd >= 0 && folderDevice == st.st_dev;
  // Links, fifos and devices: their blocks are what they hold.
  if (!S_ISREG(st.st_mode) || !IsBtrfsDevice(st.st_dev, [&](struct statfs* fs) {
        if (sameDevice) return fstatfs(folderFd, fs);
        if (folderFd == AT_FDCWD) return statfs(name, fs);
        const UniqueFd file(OpenForExtentsAt(folderFd, name));  // a file mounted on its own
        return file.ok() ? fstatfs(file.get(), fs) : -1;
      })) {
    tally.settledBytes += BlocksRule(st);
    return;
  }
  // Nothing allocated: no extent to read (a hole or an empty file; pending data counts here).
  if (st.st_blocks == 0) {
    tally.settledBytes += AllocatedOrLength(0, st);
    return;
  }
  int64_t bytes = 0;
  bool compressed = false;
  // Each btrfs subvolume has a device number of its own, so an entry on the folder's device is in
  // the folder's subvolume and can be looked up from the folder by inode number. Sizes of a file
  // this process is rewriting are final once its data is on disk.
  if (sameDevice && SearchState(st.st_dev) != DeviceFacts::Search::Denied) {
    SettlePendingRewrite(st.st_dev, st.st_ino, -1);
    if (TrySearch(folderFd, st, &bytes, &compressed)) {
      tally.settledBytes += AllocatedOrLength(bytes, st);
      if (dataCompressed) *dataCompressed = compressed;
      return;
    }
  }
  const UniqueFd fd(OpenForExtentsAt(folderFd, name));
  if (!fd.ok()) {
    tally.settledBytes += BlocksRule(st);
    return;
  }
  SettlePendingRewrite(st.st_dev, st.st_ino, fd.get());
  // What was opened may have replaced what was examined, and a rewrite that was waited for
  // has changed the count of blocks: ask about the open file now.
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) opened = st;
  if (TrySearch(fd.get(), opened, &bytes, &compressed)) {
    tally.settledBytes += AllocatedOrLength(bytes, opened);
  } else if (!TallyFiemap(fd.get(), tally, &compressed)) {
    tally.settledBytes += BlocksRule(opened);
  }
  if (dataCompressed) *dataCompressed = compressed;
}

void TallyAllocatedBytesInFolder(int folderFd, dev_t folderDevice, StorageRequest* requests,
                                 size_t count, bool askSharing) {
  // Files of the folder's own subvolume can be searched together; the others go one by one.
  std::vector<StorageRequest*> batch;
  const bool searchable =
      folderFd >= 0 && SearchState(folderDevice) != DeviceFacts::Search::Denied &&
      IsBtrfsDevice(folderDevice, [&](struct statfs* fs) { return fstatfs(folderFd, fs); });
  for (size_t i = 0; i < count; ++i) {
    StorageRequest& r = requests[i];
    r.dataCompressed = false;
    r.sharesNoData = false;
    if (searchable && S_ISREG(r.st.st_mode) && r.st.st_dev == folderDevice && r.st.st_blocks > 0) {
      SettlePendingRewrite(r.st.st_dev, r.st.st_ino, -1);
      batch.push_back(&r);
    } else {
      TallyAllocatedBytesAt(*r.tally, folderFd, folderDevice, r.name, r.st, &r.dataCompressed);
    }
  }
  std::sort(batch.begin(), batch.end(),
            [](const StorageRequest* a, const StorageRequest* b) { return a->st.st_ino < b->st.st_ino; });
  // Files made together have neighbouring inode numbers: one search covers a run of them. What
  // lies between two of them (other files' items) comes along and is passed over, so a wide gap
  // starts a new search.
  constexpr uint64_t kLargestGap = 64;
  uint64_t lastSnapshot = 0;
  const bool sharing =
      askSharing && !batch.empty() && SubvolumeSharing(folderFd, folderDevice, &lastSnapshot);
  size_t first = 0;
  while (first < batch.size()) {
    size_t end = first + 1;
    while (end < batch.size() && batch[end]->st.st_ino - batch[end - 1]->st.st_ino <= kLargestGap)
      ++end;
    std::vector<SearchedFile> files;
    for (size_t i = first; i < end; ++i) files.push_back({&batch[i]->st});
    int error = 0;
    if (!SearchExtentsOfFiles(folderFd, files.data(), files.size(),
                              sharing ? &lastSnapshot : nullptr, &error)) {
      if (error == EPERM || error == EACCES || error == ENOTTY)
        SetSearchState(folderDevice, DeviceFacts::Search::Denied);
      for (size_t i = first; i < batch.size(); ++i) {
        StorageRequest& r = *batch[i];
        TallyAllocatedBytesAt(*r.tally, folderFd, folderDevice, r.name, r.st, &r.dataCompressed);
      }
      return;
    }
    if (SearchState(folderDevice) != DeviceFacts::Search::Permitted)
      SetSearchState(folderDevice, DeviceFacts::Search::Permitted);
    for (size_t i = first; i < end; ++i) {
      StorageRequest& r = *batch[i];
      r.tally->settledBytes += AllocatedOrLength(files[i - first].bytes, r.st);
      r.dataCompressed = files[i - first].compressed;
      r.sharesNoData = files[i - first].sharesNoData;
    }
    first = end;
  }
}

int64_t AllocatedBytes(const std::string& path, const struct stat& st) {
  AllocationTally tally;
  TallyAllocatedBytesAt(tally, AT_FDCWD, 0, path.c_str(), st, nullptr);
  return TallyTotal(tally);
}

namespace {

// The status statx gave, in the form of stat, and the compression mark it carries.
void FromStatx(const struct statx& sx, struct stat* st, bool* compressionMark) {
  StatOfStatx(sx, st);
  // btrfs sets the compression property and the inode's compressed flag together (setting one
  // sets the other, clearing the flag drops the property), and statx reports that flag; other
  // file systems have no such property. So the flag alone answers for both, without a second
  // query per node.
  *compressionMark = (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
                     (sx.stx_attributes & STATX_ATTR_COMPRESSED);
}

}  // namespace

bool ReadNodeStatus(int folderFd, const char* name, struct stat* st, bool* compressionMark) {
  struct statx sx;
  if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0)
    return false;
  FromStatx(sx, st, compressionMark);
  return true;
}

bool ReadOpenFolderStatus(int fd, struct stat* st, bool* compressionMark, uint64_t* mountId) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
    return false;
  FromStatx(sx, st, compressionMark);
  *mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : static_cast<uint64_t>(st->st_dev);
  return true;
}

WriterWatch WatchForWriters(int fd) {
  // A read lease is granted only while nobody has the file open for writing, and an open for
  // writing (or a truncation) then waits for the lease holder. The kernel tells of such an
  // open by a signal: SIGURG, whose default is to be ignored, instead of SIGIO, whose default
  // ends the process; F_GETLEASE shows the pending break.
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return WriterWatch::Unavailable;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return WriterWatch::Watching;
  return errno == EAGAIN ? WriterWatch::InUse : WriterWatch::Unavailable;
}

bool WritersStayedAway(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

void EndWriterWatch(int fd) { fcntl(fd, F_SETLEASE, F_UNLCK); }

std::string ApplicationsDirectory() { return {}; }

bool IsPackage(const std::string&) { return false; }

// The version that matters is macOS's; Linux has none.
int OsMajorVersion() { return 0; }

bool IsUnsupportedOperatingSystem() { return false; }

std::string ApplicationSupportDirectory() {
  std::string dir;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    dir = xdg;
  } else {
    std::string home;
    const char* env = std::getenv("HOME");
    if (env && env[0] == '/') {
      home = env;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
      home = pw->pw_dir;
    }
    if (home.empty()) return {};
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    dir = (home == "/" ? "" : home) + "/.local/share";
  }
  if (dir.back() != '/') dir.push_back('/');
  // Create each missing component, private to the user as data folders are.
  for (size_t pos = 1; pos < dir.size(); ++pos) {
    if (dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

static struct timespec TimespecOf(const struct statx_timestamp& t) {
  struct timespec ts;
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_nsec;
  return ts;
}

bool BirthTime(const std::string& path, struct timespec* out) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_BTIME | STATX_MTIME, &sx) != 0)
    return false;
  // A file system that stores no birth time may still report one of zero (the epoch): that is
  // no date, and the modification time stands in for it as where none is reported.
  const bool born = (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
  if (out) *out = TimespecOf(born ? sx.stx_btime : sx.stx_mtime);
  return true;
}

bool MayShareData(int folderFd, dev_t device) {
  DeviceFacts facts;
  if (!KnownDevice(device, &facts)) {
    IsBtrfsDevice(device, [&](struct statfs* fs) { return fstatfs(folderFd, fs); });
    if (!KnownDevice(device, &facts)) return true;
  }
  return facts.mayShare;
}

bool ReadDataSharing(int folderFd, const char* name, DataSharing* sharing) {
  *sharing = DataSharing{};
  const UniqueFd fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  return fd.ok() && fstat(fd.get(), &st) == 0 && ReadOpenFileSharing(fd.get(), st, sharing);
}

bool ReadOpenFileSharing(int fd, const struct stat& st, DataSharing* sharing) {
  *sharing = DataSharing{};
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  std::vector<OwnRange> own;
  if (!ReadSharedExtents(fd, &own, &sharing->sharedBytes)) return false;
  sharing->dataBytes = sharing->sharedBytes;
  for (const OwnRange& r : own) sharing->dataBytes += static_cast<int64_t>(r.length);
  return true;
}

DiskPlaces ReadDiskPlaces(int fd) {
  DiskPlaces places;
  constexpr uint32_t kNoPlace =
      FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE;
  ForEachFiemapExtent(fd, [&](const struct fiemap_extent& e) {
    if ((e.fe_flags & kNoPlace) || e.fe_length == 0) return true;
    const std::pair<uint64_t, uint64_t> range{e.fe_physical, e.fe_physical + e.fe_length};
    places.all.push_back(range);
    if (e.fe_flags & FIEMAP_EXTENT_SHARED) places.shared.push_back(range);
    return true;
  });
  std::sort(places.all.begin(), places.all.end());
  std::sort(places.shared.begin(), places.shared.end());
  return places;
}

}  // namespace vorlane::platform
