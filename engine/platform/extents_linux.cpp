// Reading where a file's data lies on Linux: the btrfs extent tree (exact, needs CAP_SYS_ADMIN)
// and FIEMAP (any user). The inspection services in platform_linux.cpp choose between them.
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "engine/platform/linux_btrfs.h"
#include "engine/platform/linux_extents.h"

namespace vorlane::platform {

namespace {

uint64_t LittleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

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

// A key of a btrfs tree; keys sort by objectid, then type, then offset.
struct TreeKey {
  uint64_t objectid = 0;
  uint8_t type = 0;
  uint64_t offset = 0;
  auto operator<=>(const TreeKey&) const = default;
};

TreeKey KeyAfter(TreeKey key) {
  if (key.offset != UINT64_MAX) {
    ++key.offset;
  } else if (key.type != UINT8_MAX) {
    ++key.type;
    key.offset = 0;
  } else {
    ++key.objectid;
    key.type = 0;
    key.offset = 0;
  }
  return key;
}

// One search of the tree `tree` (0: the subvolume holding fd) for the items whose keys lie from
// `from` to `to`, at most `items` of them, in key order: visit(key, item, length) for each.
// *next is where a further search would go on; *more is false when the range holds no more.
// With `newest`, only items in tree leaves written at that generation or before are visited.
template <typename Visit>
bool SearchTreeOnce(int fd, uint64_t tree, const TreeKey& from, const TreeKey& to, uint32_t items,
                    Visit visit, TreeKey* next, bool* more, int* errorNumber,
                    uint64_t newest = UINT64_MAX) {
  constexpr size_t kLargestItem = sizeof(btrfs_ioctl_search_header) + 64 * 1024;
  constexpr size_t kBufferSize = 2 * kLargestItem;
  // One buffer per thread: this runs for every file of a walk.
  thread_local std::vector<uint64_t> storage(
      (sizeof(btrfs_ioctl_search_args_v2) + kBufferSize) / 8 + 1);
  auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.data());
  std::memset(&args->key, 0, sizeof args->key);
  args->key.tree_id = tree;
  args->key.min_objectid = from.objectid;
  args->key.min_type = from.type;
  args->key.min_offset = from.offset;
  args->key.max_objectid = to.objectid;
  args->key.max_type = to.type;
  args->key.max_offset = to.offset;
  args->key.max_transid = newest;
  args->key.nr_items = items;
  args->buf_size = kBufferSize;
  *more = false;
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
    visit(TreeKey{header.objectid, static_cast<uint8_t>(header.type), header.offset}, item,
          header.len);
  }
  const TreeKey last{header.objectid, static_cast<uint8_t>(header.type), header.offset};
  // The kernel stops early only when the next item does not fit; with room left for the
  // largest possible item (no item outgrows a 64 KiB tree leaf) every item was returned.
  const size_t used = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(args->buf));
  const bool allReturned = args->key.nr_items < items && kBufferSize - used > kLargestItem;
  *more = !allReturned && last < to;
  *next = KeyAfter(last);
  return true;
}

// Calls visit(inode, item, length) for every extent item of the inodes `first` to `last` in the
// subvolume that `fd` belongs to (any file or folder of it will do), in inode order. The search
// returns keys in order, so items of other kinds (and of inodes in between that were not asked
// for) come along and are passed over.
template <typename Visit>
bool ForEachExtentItem(int fd, uint64_t first, uint64_t last, Visit visit, int* errorNumber) {
  constexpr uint32_t kItemsPerSearch = 4096;
  const TreeKey to{last, BTRFS_EXTENT_DATA_KEY, UINT64_MAX};
  TreeKey from{first, BTRFS_EXTENT_DATA_KEY, 0};
  for (bool more = true; more;) {
    const bool searched = SearchTreeOnce(
        fd, 0, from, to, kItemsPerSearch,
        [&](const TreeKey& key, const unsigned char* item, uint32_t length) {
          if (key.type == BTRFS_EXTENT_DATA_KEY && key.objectid >= first)
            visit(key.objectid, item, length);
        },
        &from, &more, errorNumber);
    if (!searched) return false;
  }
  return true;
}

// A field of a root item of the root tree: the tree `tree`'s (generation, last_snapshot...).
bool ReadRootItemField(int fd, uint64_t tree, size_t fieldOffset, uint64_t* value) {
  bool found = false;
  TreeKey next;
  bool more = false;
  int error = 0;
  const bool searched = SearchTreeOnce(
      fd, BTRFS_ROOT_TREE_OBJECTID, {tree, BTRFS_ROOT_ITEM_KEY, 0},
      {tree, BTRFS_ROOT_ITEM_KEY, UINT64_MAX}, 1,
      [&](const TreeKey& key, const unsigned char* item, uint32_t length) {
        if (key.type != BTRFS_ROOT_ITEM_KEY || length < fieldOffset + 8) return;
        *value = LittleEndian64(item + fieldOffset);
        found = true;
      },
      &next, &more, &error);
  return searched && found;
}

// Of the data extents `bytenrs` (sorted, without repeats) of files in the subvolume holding fd,
// whose last snapshot has the generation `lastSnapshot`,
// marks those that no other file and no snapshot can share: the extent tree counts one reference
// to it, and it was written after the subvolume's last snapshot, so the tree leaf that refers to
// it is the subvolume's own. The others may be shared; FIEMAP tells. References that a running
// transaction adds (a copy reflinked a moment ago) are in the tree only once it commits: the
// caller commits first (CommitPendingReferences).
void FindUnsharedExtents(int fd, uint64_t lastSnapshot, const std::vector<uint64_t>& bytenrs,
                         std::vector<bool>* unshared) {
  unshared->assign(bytenrs.size(), false);
  if (bytenrs.empty()) return;
  // Extents of one folder's files lie mostly together, among other files' extents: each search
  // starts at the next extent still unanswered and reads a few items from there.
  constexpr uint32_t kItemsPerSearch = 64;
  const TreeKey to{bytenrs.back(), BTRFS_EXTENT_ITEM_KEY, UINT64_MAX};
  size_t at = 0;
  TreeKey from{bytenrs[0], BTRFS_EXTENT_ITEM_KEY, 0};
  for (bool more = true; more && at < bytenrs.size();) {
    int error = 0;
    const bool searched = SearchTreeOnce(
        fd, BTRFS_EXTENT_TREE_OBJECTID, from, to, kItemsPerSearch,
        [&](const TreeKey& key, const unsigned char* item, uint32_t length) {
          if (key.type != BTRFS_EXTENT_ITEM_KEY || length < sizeof(btrfs_extent_item)) return;
          while (at < bytenrs.size() && bytenrs[at] < key.objectid) ++at;
          if (at == bytenrs.size() || bytenrs[at] != key.objectid) return;
          const uint64_t refs = LittleEndian64(item + offsetof(btrfs_extent_item, refs));
          const uint64_t made = LittleEndian64(item + offsetof(btrfs_extent_item, generation));
          (*unshared)[at++] = refs == 1 && made > lastSnapshot;
        },
        &from, &more, &error);
    if (!searched) return;
    if (at < bytenrs.size()) from = std::max(from, TreeKey{bytenrs[at], BTRFS_EXTENT_ITEM_KEY, 0});
  }
}

}  // namespace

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

namespace {

// Two names of one file (hard links) share the first one's items.
size_t OwnerOf(const SearchedFile* files, size_t i) {
  size_t owner = i;
  while (owner > 0 && files[owner - 1].st->st_ino == files[i].st->st_ino) --owner;
  return owner;
}

// Marks the files of a searched batch known to share no data: those with no extent of their own
// on disk (inline data, holes and data still waiting for writeback are never shared), and those
// whose every extent FindUnsharedExtents clears.
void FindFilesSharingNoData(int fd, uint64_t lastSnapshot, const std::vector<ExtentSum>& sums,
                            SearchedFile* files, size_t count) {
  std::vector<uint64_t> bytenrs;
  for (const ExtentSum& sum : sums)
    for (const auto& extent : sum.extents) bytenrs.push_back(extent.first);
  std::sort(bytenrs.begin(), bytenrs.end());
  bytenrs.erase(std::unique(bytenrs.begin(), bytenrs.end()), bytenrs.end());
  std::vector<bool> unshared;
  FindUnsharedExtents(fd, lastSnapshot, bytenrs, &unshared);
  for (size_t i = 0; i < count; ++i) {
    const ExtentSum& sum = sums[OwnerOf(files, i)];
    files[i].sharesNoData =
        std::all_of(sum.extents.begin(), sum.extents.end(), [&](const auto& extent) {
          const auto at = std::lower_bound(bytenrs.begin(), bytenrs.end(), extent.first);
          return unshared[static_cast<size_t>(at - bytenrs.begin())];
        });
  }
}

}  // namespace

bool SearchExtentsOfFiles(int fd, SearchedFile* files, size_t count, const uint64_t* lastSnapshot,
                          int* errorNumber) {
  if (count == 0) return true;
  std::vector<ExtentSum> sums(count);
  size_t at = 0;
  const bool searched = ForEachExtentItem(
      fd, files[0].st->st_ino, files[count - 1].st->st_ino,
      [&](uint64_t inode, const unsigned char* item, uint32_t length) {
        while (at < count && files[at].st->st_ino < inode) ++at;
        if (at < count && files[at].st->st_ino == inode) sums[at].Add(item, length);
      },
      errorNumber);
  if (!searched) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t owner = OwnerOf(files, i);
    files[i].bytes = sums[owner].Total(*files[i].st);
    files[i].compressed = sums[owner].compressed;
  }
  if (lastSnapshot) FindFilesSharingNoData(fd, *lastSnapshot, sums, files, count);
  return true;
}

bool ForEachItemInOldLeaves(int fd, uint64_t tree, uint64_t first, uint64_t last,
                            uint64_t generation,
                            const std::function<void(uint64_t inode, uint32_t bytes)>& visit) {
  constexpr uint32_t kItemsPerSearch = 4096;
  constexpr uint32_t kItemHeader = 25;  // a leaf's item header: key (17), offset, size
  const TreeKey to{last, UINT8_MAX, UINT64_MAX};
  TreeKey from{first, 0, 0};
  for (bool more = true; more;) {
    int error = 0;
    const bool searched = SearchTreeOnce(
        fd, tree, from, to, kItemsPerSearch,
        [&](const TreeKey& key, const unsigned char*, uint32_t length) {
          visit(key.objectid, length + kItemHeader);
        },
        &from, &more, &error, generation);
    if (!searched) return false;
  }
  return true;
}

bool LastSnapshotOfSubvolume(int fd, uint64_t* generation) {
  btrfs_ioctl_ino_lookup_args lookup{};
  lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
  return ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) == 0 &&
         ReadRootItemField(fd, lookup.treeid, offsetof(struct btrfs_root_item, last_snapshot),
                           generation);
}

bool SubvolumePathOf(int fd, uint64_t root, std::string* path) {
  path->clear();
  // Each subvolume but the top one has one back reference in the root tree: the subvolume that
  // holds it, the folder there, and its name in that folder.
  for (int depth = 0; root != BTRFS_FS_TREE_OBJECTID; ++depth) {
    if (depth > 4096) return false;
    uint64_t parent = 0, folder = 0;
    std::string name;
    TreeKey next;
    bool more = false;
    int error = 0;
    const bool searched = SearchTreeOnce(
        fd, BTRFS_ROOT_TREE_OBJECTID, {root, BTRFS_ROOT_BACKREF_KEY, 0},
        {root, BTRFS_ROOT_BACKREF_KEY, UINT64_MAX}, 1,
        [&](const TreeKey& key, const unsigned char* item, uint32_t length) {
          constexpr size_t kRefHeader = 18;  // dirid, sequence, name_len
          if (key.type != BTRFS_ROOT_BACKREF_KEY || length < kRefHeader) return;
          const size_t nameLength = item[16] | (size_t{item[17]} << 8);
          if (length < kRefHeader + nameLength) return;
          parent = key.offset;
          folder = LittleEndian64(item);
          name.assign(reinterpret_cast<const char*>(item + kRefHeader), nameLength);
        },
        &next, &more, &error);
    if (!searched || parent == 0) return false;
    struct btrfs_ioctl_ino_lookup_args lookup;
    std::memset(&lookup, 0, sizeof lookup);
    lookup.treeid = parent;
    lookup.objectid = folder;
    if (ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) != 0) return false;
    // The folder's path inside its subvolume ends with "/" (empty for the subvolume's top).
    *path = std::string(lookup.name) + name + (path->empty() ? "" : "/" + *path);
    root = parent;
  }
  return true;
}

bool CommitPendingReferences(int fd) {
  __u64 transaction = 0;
  return ioctl(fd, BTRFS_IOC_START_SYNC, &transaction) == 0 &&
         ioctl(fd, BTRFS_IOC_WAIT_SYNC, &transaction) == 0;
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

bool ReadSharedExtents(int fd, std::vector<OwnRange>* own, int64_t* sharedBytes,
                       bool writeFirst) {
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
  }, writeFirst ? FIEMAP_FLAG_SYNC : 0);
}

}  // namespace vorlane::platform
