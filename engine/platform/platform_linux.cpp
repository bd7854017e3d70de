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
#include "engine/base/text.h"
#include "engine/base/unique_fd.h"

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
  const bool btrfs = static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
  std::lock_guard<std::mutex> lock(DeviceMutex());
  DeviceTable().try_emplace(dev).first->second.isBtrfs = btrfs;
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

std::string TrimmedValue(const char* data, size_t size) {
  std::string v(data, size);
  while (!v.empty() && (v.back() == '\0' || v.back() == ' ' || v.back() == '\n')) v.pop_back();
  return AsciiLower(v);
}

}  // namespace

namespace {

// The extent items of one file, added up as the extent tree holds them.
struct ExtentSum {
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // disk_bytenr, disk_num_bytes
  int64_t inlineBytes = 0;
  bool compressed = false;
  // File bytes that the found extents hold, to tell what is still waiting for writeback.
  uint64_t referencedBytes = 0;

  void Add(const unsigned char* item, uint32_t length) {
    // Item layout: generation(8) ram_bytes(8) compression(1) encryption(1)
    // other_encoding(2) type(1), then inline data or disk_bytenr(8) disk_num_bytes(8)...
    constexpr uint32_t kHeader = 21;
    if (length < kHeader) return;
    // FIEMAP reports an extent as encoded exactly when this byte names a compression.
    if (item[16] != 0) compressed = true;
    if (item[20] == BTRFS_FILE_EXTENT_INLINE) {
      inlineBytes += length - kHeader;
      referencedBytes += LittleEndian64(item + 8);  // ram_bytes
    } else if (length >= kHeader + 32) {
      const uint64_t bytenr = LittleEndian64(item + 21);
      if (bytenr != 0) {
        extents.emplace_back(bytenr, LittleEndian64(item + 29));
        referencedBytes += LittleEndian64(item + 45);  // num_bytes
      }
    }
  }

  // Bytes on disk of the file whose status is `st`: each extent once, however often the file
  // refers to it.
  int64_t Total(const struct stat& st) {
    std::sort(extents.begin(), extents.end());
    extents.erase(std::unique(extents.begin(), extents.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  extents.end());
    int64_t total = inlineBytes;
    for (const auto& e : extents) total += static_cast<int64_t>(e.second);
    // Data written but not yet flushed has no extent yet; btrfs counts it in st_blocks beside
    // the extents' bytes. Until writeback decides its compression it is taken at full length.
    const uint64_t block = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
    const uint64_t settled = (referencedBytes + block - 1) / block * block;
    const uint64_t counted = static_cast<uint64_t>(st.st_blocks) * 512;
    if (counted > settled) total += static_cast<int64_t>(counted - settled);
    return total;
  }
};

// Calls visit(inode, item, length) for every extent item of the inodes `first` to `last` in the
// subvolume that `fd` belongs to (any file or folder of it will do), in inode order. The search
// returns keys in order, so items of other kinds (and of inodes in between that were not asked
// for) come along and are passed over.
template <typename Visit>
bool ForEachExtentItem(int fd, uint64_t first, uint64_t last, Visit visit, int* errorNumber) {
  constexpr size_t kLargestItem = sizeof(btrfs_ioctl_search_header) + 64 * 1024;
  constexpr size_t kBufferSize = 2 * kLargestItem;
  constexpr uint32_t kItemsPerSearch = 4096;
  // One buffer per thread: this runs for every file of a walk.
  thread_local std::vector<uint64_t> storage(
      (sizeof(btrfs_ioctl_search_args_v2) + kBufferSize) / 8 + 1);
  auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.data());
  struct btrfs_key from = {first, BTRFS_EXTENT_DATA_KEY, 0};
  for (;;) {
    std::memset(&args->key, 0, sizeof args->key);
    args->key.tree_id = 0;  // the subvolume holding fd
    args->key.min_objectid = from.objectid;
    args->key.min_type = from.type;
    args->key.min_offset = from.offset;
    args->key.max_objectid = last;
    args->key.max_type = BTRFS_EXTENT_DATA_KEY;
    args->key.max_offset = UINT64_MAX;
    args->key.max_transid = UINT64_MAX;
    args->key.nr_items = kItemsPerSearch;
    args->buf_size = kBufferSize;
    if (ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) != 0) {
      *errorNumber = errno;
      return false;
    }
    if (args->key.nr_items == 0) return true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(args->buf);
    const unsigned char* const end = p + kBufferSize;
    btrfs_ioctl_search_header header{};
    for (uint32_t i = 0; i < args->key.nr_items; ++i) {
      if (end - p < static_cast<ptrdiff_t>(sizeof header)) break;
      std::memcpy(&header, p, sizeof header);
      const unsigned char* item = p + sizeof header;
      if (end - item < static_cast<ptrdiff_t>(header.len)) break;
      p = item + header.len;
      if (header.type == BTRFS_EXTENT_DATA_KEY && header.objectid >= first &&
          header.objectid <= last)
        visit(header.objectid, item, header.len);
    }
    if (header.objectid >= last && header.type >= BTRFS_EXTENT_DATA_KEY &&
        header.offset == UINT64_MAX)
      return true;
    // The kernel stops early only when the next item does not fit; with room left for the
    // largest possible item (no item outgrows a 64 KiB tree leaf) every item was returned,
    // and one more search would only come back empty.
    const size_t used = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(args->buf));
    if (args->key.nr_items < kItemsPerSearch && kBufferSize - used > kLargestItem) return true;
    // Go on after the last key returned.
    from = {header.objectid, static_cast<uint8_t>(header.type), header.offset};
    if (from.offset != UINT64_MAX) {
      ++from.offset;
    } else if (from.type != UINT8_MAX) {
      ++from.type;
      from.offset = 0;
    } else {
      ++from.objectid;
      from.type = 0;
      from.offset = 0;
    }
  }
}

// The extent search for inode `st.st_ino`: the bytes on disk and whether any extent is stored
// compressed.
bool SearchExtents(int fd, const struct stat& st, int64_t* bytes, bool* compressed,
                   int* errorNumber) {
  ExtentSum sum;
  if (!ForEachExtentItem(
          fd, st.st_ino, st.st_ino,
          [&](uint64_t, const unsigned char* item, uint32_t length) { sum.Add(item, length); },
          errorNumber))
    return false;
  *bytes = sum.Total(st);
  *compressed = sum.compressed;
  return true;
}

}  // namespace

bool IsOnBtrfs(const std::string& path, dev_t dev) {
  return IsBtrfsDevice(dev, [&](struct statfs* fs) { return statfs(path.c_str(), fs); });
}

bool BtrfsSearchAllocatedBytes(int fd, int64_t* bytes, int* errorNumber) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *errorNumber = errno;
    return false;
  }
  bool compressed = false;
  return SearchExtents(fd, st, bytes, &compressed, errorNumber);
}

namespace {

// Adds one open file's extents as FIEMAP reports them: what has no place on disk yet is
// settled at its length, and located extents go to the tally, where the compressed ones are
// bounded by their neighbours on disk.
bool TallyFiemap(int fd, AllocationTally& tally, bool* encodedSeen) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const uint64_t fileSize = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::vector<TalliedExtent> located;
  int64_t settled = 0;
  bool encoded = false;
  const bool ok = ForEachFiemapExtent(fd, [&](const struct fiemap_extent& e) {
    encoded = encoded || (e.fe_flags & FIEMAP_EXTENT_ENCODED) != 0;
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
  if (encodedSeen) *encodedSeen = encoded;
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
  if (!TallyFiemap(fd, tally, nullptr)) return false;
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
                                 size_t count) {
  // Files of the folder's own subvolume can be searched together; the others go one by one.
  std::vector<StorageRequest*> batch;
  const bool searchable =
      folderFd >= 0 && SearchState(folderDevice) != DeviceFacts::Search::Denied &&
      IsBtrfsDevice(folderDevice, [&](struct statfs* fs) { return fstatfs(folderFd, fs); });
  for (size_t i = 0; i < count; ++i) {
    StorageRequest& r = requests[i];
    r.dataCompressed = false;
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
  size_t first = 0;
  while (first < batch.size()) {
    size_t end = first + 1;
    while (end < batch.size() && batch[end]->st.st_ino - batch[end - 1]->st.st_ino <= kLargestGap)
      ++end;
    std::vector<ExtentSum> sums(end - first);
    size_t at = first;
    int error = 0;
    const bool searched = ForEachExtentItem(
        folderFd, batch[first]->st.st_ino, batch[end - 1]->st.st_ino,
        [&](uint64_t inode, const unsigned char* item, uint32_t length) {
          while (at < end && batch[at]->st.st_ino < inode) ++at;
          if (at < end && batch[at]->st.st_ino == inode) sums[at - first].Add(item, length);
        },
        &error);
    if (!searched) {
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
      // Two names of one file (hard links) share the first one's items.
      size_t owner = i;
      while (owner > first && batch[owner - 1]->st.st_ino == batch[i]->st.st_ino) --owner;
      StorageRequest& r = *batch[i];
      ExtentSum& sum = sums[owner - first];
      r.tally->settledBytes += AllocatedOrLength(sum.Total(r.st), r.st);
      r.dataCompressed = sum.compressed;
    }
    first = end;
  }
}

int64_t AllocatedBytes(const std::string& path, const struct stat& st) {
  AllocationTally tally;
  TallyAllocatedBytesAt(tally, AT_FDCWD, 0, path.c_str(), st, nullptr);
  return TallyTotal(tally);
}

bool ReadNodeStatus(int folderFd, const char* name, struct stat* st, bool* compressionMark) {
  struct statx sx;
  if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0)
    return false;
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = sx.stx_blksize;
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  // btrfs sets the compression property and the inode's compressed flag together (setting one
  // sets the other, clearing the flag drops the property), and statx reports that flag; other
  // file systems have no such property. So the flag alone answers for both, without a second
  // query per node.
  *compressionMark = (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
                     (sx.stx_attributes & STATX_ATTR_COMPRESSED);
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

bool ReadSharedExtents(int fd, std::vector<OwnRange>* own, int64_t* sharedBytes) {
  own->clear();
  *sharedBytes = 0;
  return ForEachFiemapExtent(fd, [&](const struct fiemap_extent& e) {
    if (e.fe_flags & FIEMAP_EXTENT_SHARED) {
      *sharedBytes += static_cast<int64_t>(e.fe_length);
    } else if (!own->empty() && own->back().start + own->back().length == e.fe_logical) {
      own->back().length += e.fe_length;
    } else {
      own->push_back({e.fe_logical, e.fe_length});
    }
    return true;
  });
}

bool ReadDataSharing(int folderFd, const char* name, DataSharing* sharing) {
  *sharing = DataSharing{};
  const UniqueFd fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  std::vector<OwnRange> own;
  if (!ReadSharedExtents(fd.get(), &own, &sharing->sharedBytes)) return false;
  sharing->dataBytes = sharing->sharedBytes;
  for (const OwnRange& r : own) sharing->dataBytes += static_cast<int64_t>(r.length);
  return true;
}

}  // namespace vorlane::platform
