// Inspection services on Linux, with btrfs transparent compression as the compressing file
// system. The copying half lives in copy_linux.cpp.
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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/platform/linux_extents.h"
#include "engine/platform/platform.h"
#include "engine/unique_fd.h"

namespace vorlane::platform {

namespace {

// What is known about one file system (by st_dev). Filled lazily; read from worker threads.
struct DeviceFacts {
  bool isBtrfs = false;
  enum class Search { Unknown, Permitted, Denied } search = Search::Unknown;
};

std::mutex& DeviceMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<dev_t, DeviceFacts>& DeviceTable() {
  static std::unordered_map<dev_t, DeviceFacts> table;
  return table;
}

// `path` must not be a symbolic link (statfs follows it).
bool IsOnBtrfs(const std::string& path, dev_t dev) {
  {
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto it = DeviceTable().find(dev);
    if (it != DeviceTable().end()) return it->second.isBtrfs;
  }
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return false;  // not cached: may be a passing failure
  const bool btrfs = static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
  std::lock_guard<std::mutex> lock(DeviceMutex());
  DeviceTable().try_emplace(dev).first->second.isBtrfs = btrfs;
  return btrfs;
}

DeviceFacts::Search SearchState(dev_t dev) {
  std::lock_guard<std::mutex> lock(DeviceMutex());
  auto it = DeviceTable().find(dev);
  return it == DeviceTable().end() ? DeviceFacts::Search::Unknown : it->second.search;
}

void SetSearchState(dev_t dev, DeviceFacts::Search state) {
  std::lock_guard<std::mutex> lock(DeviceMutex());
  DeviceTable()[dev].search = state;
}

// A non-empty file with nothing allocated counts its length, on every file system alike.
int64_t AllocatedOrLength(int64_t allocated, const struct stat& st) {
  if (allocated >= 1) return allocated;
  return st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t BlocksRule(const struct stat& st) {
  return AllocatedOrLength(static_cast<int64_t>(st.st_blocks) * 512, st);
}

// Opens a regular file for extent queries without following links or blocking on a node that
// was swapped for a fifo since it was examined.
int OpenForExtents(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}


uint64_t LittleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Walks the file's extents with FIEMAP; `visit` gets each extent and returns false to stop.
template <typename Visit>
bool ForEachFiemapExtent(int fd, Visit visit) {
  constexpr unsigned kBatch = 256;
  std::vector<unsigned char> buffer(sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  uint64_t start = 0;
  for (;;) {
    std::memset(buffer.data(), 0, buffer.size());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = kBatch;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
    if (map->fm_mapped_extents == 0) return true;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      if (!visit(e)) return true;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return true;
    }
    const struct fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
    const uint64_t next = last.fe_logical + last.fe_length;
    if (next <= start) return true;  // no progress: stop rather than loop
    start = next;
  }
}

std::string TrimmedValue(const char* data, size_t size) {
  std::string v(data, size);
  while (!v.empty() && (v.back() == '\0' || v.back() == ' ' || v.back() == '\n')) v.pop_back();
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v;
}

}  // namespace

namespace {

// The extent search for inode `st.st_ino` of the subvolume that `fd` belongs to (any file or
// directory of it will do).
bool SearchExtents(int fd, const struct stat& st, int64_t* bytes, int* errorNumber) {
  constexpr size_t kLargestItem = sizeof(btrfs_ioctl_search_header) + 64 * 1024;
  constexpr size_t kBufferSize = 2 * kLargestItem;
  constexpr uint32_t kItemsPerSearch = 4096;
  // One buffer per thread: this runs once per file of a walk.
  thread_local std::vector<uint64_t> storage(
      (sizeof(btrfs_ioctl_search_args_v2) + kBufferSize) / 8 + 1);
  auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.data());
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // disk_bytenr, disk_num_bytes
  int64_t inlineBytes = 0;
  // File bytes that the found extents hold, to tell what is still waiting for writeback.
  uint64_t referencedBytes = 0;
  uint64_t minOffset = 0;
  for (;;) {
    std::memset(&args->key, 0, sizeof args->key);
    args->key.tree_id = 0;  // the subvolume holding fd
    args->key.min_objectid = args->key.max_objectid = st.st_ino;
    args->key.min_type = args->key.max_type = BTRFS_EXTENT_DATA_KEY;
    args->key.min_offset = minOffset;
    args->key.max_offset = UINT64_MAX;
    args->key.max_transid = UINT64_MAX;
    args->key.nr_items = kItemsPerSearch;
    args->buf_size = kBufferSize;
    if (ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) != 0) {
      *errorNumber = errno;
      return false;
    }
    if (args->key.nr_items == 0) break;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(args->buf);
    const unsigned char* const end = p + kBufferSize;
    uint64_t lastOffset = 0;
    for (uint32_t i = 0; i < args->key.nr_items; ++i) {
      btrfs_ioctl_search_header header;
      if (end - p < static_cast<ptrdiff_t>(sizeof header)) break;
      std::memcpy(&header, p, sizeof header);
      const unsigned char* item = p + sizeof header;
      if (end - item < static_cast<ptrdiff_t>(header.len)) break;
      p = item + header.len;
      lastOffset = header.offset;
      if (header.type != BTRFS_EXTENT_DATA_KEY || header.objectid != st.st_ino) continue;
      // Item layout: generation(8) ram_bytes(8) compression(1) encryption(1)
      // other_encoding(2) type(1), then inline data or disk_bytenr(8) disk_num_bytes(8)...
      constexpr uint32_t kHeader = 21;
      if (header.len < kHeader) continue;
      const unsigned type = item[20];
      if (type == BTRFS_FILE_EXTENT_INLINE) {
        inlineBytes += header.len - kHeader;
        referencedBytes += LittleEndian64(item + 8);  // ram_bytes
      } else if (header.len >= kHeader + 32) {
        const uint64_t bytenr = LittleEndian64(item + 21);
        if (bytenr != 0) {
          extents.emplace_back(bytenr, LittleEndian64(item + 29));
          referencedBytes += LittleEndian64(item + 45);  // num_bytes
        }
      }
    }
    if (lastOffset == UINT64_MAX) break;
    // The kernel stops early only when the next item does not fit; with room left for the
    // largest possible item (no item outgrows a 64 KiB tree leaf) every item was returned,
    // and one more search per file would only come back empty.
    const size_t used = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(args->buf));
    if (args->key.nr_items < kItemsPerSearch && kBufferSize - used > kLargestItem) break;
    minOffset = lastOffset + 1;
  }
  std::sort(extents.begin(), extents.end());
  extents.erase(std::unique(extents.begin(), extents.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                extents.end());
  int64_t total = inlineBytes;
  for (const auto& e : extents) total += static_cast<int64_t>(e.second);
  // Data written but not yet flushed has no extent yet; btrfs counts it in st_blocks beside the
  // extents' bytes. Until writeback decides its compression it is taken at full length.
  const uint64_t block = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
  const uint64_t settled = (referencedBytes + block - 1) / block * block;
  const uint64_t counted = static_cast<uint64_t>(st.st_blocks) * 512;
  if (counted > settled) total += static_cast<int64_t>(counted - settled);
  *bytes = total;
  return true;
}

}  // namespace

bool BtrfsSearchAllocatedBytes(int fd, int64_t* bytes, int* errorNumber) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *errorNumber = errno;
    return false;
  }
  return SearchExtents(fd, st, bytes, errorNumber);
}

namespace {

// Adds one open file's extents as FIEMAP reports them: what has no place on disk yet is
// settled at its length, and located extents go to the tally, where the compressed ones are
// bounded by their neighbours on disk.
bool TallyFiemap(int fd, AllocationTally& tally) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const uint64_t fileSize = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::vector<TalliedExtent> located;
  int64_t settled = 0;
  const bool ok = ForEachFiemapExtent(fd, [&](const struct fiemap_extent& e) {
    if (e.fe_flags & FIEMAP_EXTENT_DATA_INLINE) {
      // Stored in metadata and reported as a whole block; it holds at most the rest of the file.
      const uint64_t rest = fileSize > e.fe_logical ? fileSize - e.fe_logical : 0;
      settled += static_cast<int64_t>(std::min<uint64_t>(e.fe_length, rest));
    } else if (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) {
      // Not yet written back: no place on disk and no compressed size yet.
      settled += static_cast<int64_t>(e.fe_length);
    } else {
      located.push_back(
          {st.st_dev, e.fe_physical, e.fe_length, (e.fe_flags & FIEMAP_EXTENT_ENCODED) != 0});
    }
    return true;
  });
  if (!ok) return false;
  if (located.empty() && settled == 0) {
    tally.settledBytes += AllocatedOrLength(0, st);
    return true;
  }
  // A compressed extent that one file references twice reports the same start: count it once.
  std::sort(located.begin(), located.end(), [](const TalliedExtent& x, const TalliedExtent& y) {
    return x.physical != y.physical ? x.physical < y.physical : x.encoded < y.encoded;
  });
  located.erase(std::unique(located.begin(), located.end(),
                            [](const TalliedExtent& x, const TalliedExtent& y) {
                              return x.encoded && y.encoded && x.physical == y.physical;
                            }),
                located.end());
  for (const TalliedExtent& e : located) {
    if (!e.encoded) settled += static_cast<int64_t>(e.length);
  }
  tally.settledBytes += settled;
  tally.extents.insert(tally.extents.end(), located.begin(), located.end());
  return true;
}

}  // namespace

int64_t TallyTotal(const AllocationTally& tally) {
  std::vector<TalliedExtent> sorted = tally.extents;
  std::sort(sorted.begin(), sorted.end(), [](const TalliedExtent& x, const TalliedExtent& y) {
    return x.device != y.device ? x.device < y.device : x.physical < y.physical;
  });
  int64_t total = tally.settledBytes;
  size_t next = 0;  // first extent starting after the current one on the same device
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (!sorted[i].encoded) continue;
    next = std::max(next, i + 1);
    while (next < sorted.size() && sorted[next].device == sorted[i].device &&
           sorted[next].physical == sorted[i].physical)
      ++next;
    // Extents do not overlap on disk, so the next one's start bounds this one's compressed size.
    uint64_t size = sorted[i].length;
    if (next < sorted.size() && sorted[next].device == sorted[i].device)
      size = std::min(size, sorted[next].physical - sorted[i].physical);
    total += static_cast<int64_t>(size);
  }
  return total;
}

bool FiemapAllocatedBytes(int fd, int64_t* bytes) {
  AllocationTally tally;
  if (!TallyFiemap(fd, tally)) return false;
  *bytes = TallyTotal(tally);
  return true;
}

bool FiemapHasEncodedExtent(int fd) {
  bool encoded = false;
  ForEachFiemapExtent(fd, [&](const struct fiemap_extent& e) {
    encoded = (e.fe_flags & FIEMAP_EXTENT_ENCODED) != 0;
    return !encoded;
  });
  return encoded;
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
bool TrySearch(int fd, const struct stat& st, int64_t* bytes) {
  if (SearchState(st.st_dev) == DeviceFacts::Search::Denied) return false;
  int error = 0;
  if (SearchExtents(fd, st, bytes, &error)) {
    SetSearchState(st.st_dev, DeviceFacts::Search::Permitted);
    return true;
  }
  // Refused without CAP_SYS_ADMIN; unknown to kernels before 3.16.
  if (error == EPERM || error == EACCES || error == ENOTTY)
    SetSearchState(st.st_dev, DeviceFacts::Search::Denied);
  return false;
}

}  // namespace

void TallyAllocatedBytes(AllocationTally& tally, int directoryFd, dev_t directoryDevice,
                         const std::string& path, const struct stat& st) {
  // Links, fifos and devices: their blocks are what they hold.
  if (!S_ISREG(st.st_mode) || !IsOnBtrfs(path, st.st_dev)) {
    tally.settledBytes += BlocksRule(st);
    return;
  }
  // Each btrfs subvolume has a device number of its own, so an entry on the directory's device
  // is in the directory's subvolume and can be looked up from the directory by inode number.
  int64_t bytes = 0;
  if (directoryFd >= 0 && directoryDevice == st.st_dev && TrySearch(directoryFd, st, &bytes)) {
    tally.settledBytes += AllocatedOrLength(bytes, st);
    return;
  }
  const int fd = OpenForExtents(path);
  if (fd < 0) {
    tally.settledBytes += BlocksRule(st);
    return;
  }
  UniqueFd closer(fd);
  // What was opened may have replaced what was examined: ask about the open file.
  struct stat opened;
  if (fstat(fd, &opened) != 0) opened = st;
  if (TrySearch(fd, opened, &bytes)) {
    tally.settledBytes += AllocatedOrLength(bytes, opened);
  } else if (!TallyFiemap(fd, tally)) {
    tally.settledBytes += BlocksRule(opened);
  }
}

int64_t AllocatedBytes(const std::string& path, const struct stat& st) {
  AllocationTally tally;
  TallyAllocatedBytes(tally, -1, 0, path, st);
  return TallyTotal(tally);
}

bool MountIdentityAt(int directoryFd, const char* name, uint64_t* mountId) {
  struct statx sx;
  if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID))
    return false;
  *mountId = sx.stx_mnt_id;
  return true;
}

bool MountIdentity(const std::string& path, uint64_t* mountId) {
  return MountIdentityAt(AT_FDCWD, path.c_str(), mountId);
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

bool BirthTime(const std::string& path, struct timespec* out) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_BTIME | STATX_MTIME, &sx) != 0)
    return false;
  const struct statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (out) {
    out->tv_sec = t.tv_sec;
    out->tv_nsec = t.tv_nsec;
  }
  return true;
}

}  // namespace vorlane::platform
