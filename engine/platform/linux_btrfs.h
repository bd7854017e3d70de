// What the Linux platform files share about btrfs transparent compression.
#pragma once

#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Rewrites a range uncompressed (kernel 6.17 and later); older kernels answer EOPNOTSUPP.
#ifndef BTRFS_DEFRAG_RANGE_NOCOMPRESS
#define BTRFS_DEFRAG_RANGE_NOCOMPRESS 8
#endif

// Takes the compression level from the record's compress union (kernel 6.15 and later); older
// kernels answer EOPNOTSUPP (the flag) or EINVAL (the union read as a type).
#ifndef BTRFS_DEFRAG_RANGE_COMPRESS_LEVEL
#define BTRFS_DEFRAG_RANGE_COMPRESS_LEVEL 4
#endif

namespace vorlane::platform {

// The per-inode compression property, and the algorithm Vorlane stores with: zstd compresses
// about as well as zlib at about three times the speed.
inline constexpr const char* kCompressionAttribute = "btrfs.compression";
inline constexpr const char* kCompressionAlgorithm = "zstd";
inline constexpr uint32_t kCompressZstd = 3;  // BTRFS_COMPRESS_ZSTD

// A file whose data fits in one sector is kept inline, or in that one sector, whether compressed
// or not: its rewrite frees next to nothing, and where a snapshot holds the metadata around it,
// every tree leaf it touches is copied for the subvolume (16 KiB, twice with DUP metadata).
inline constexpr off_t kSmallestFreeing = 4096;

// The node at `path` (not a symbolic link) on device `dev` lies on btrfs; remembered per device.
bool IsOnBtrfs(const std::string& path, dev_t dev);

// Files whose compression in place this process started and did not wait for (see
// DeferRewriteWaits): waits until the data of the file (device, inode) is on disk, when it is
// one of them (through `fd` when the caller has it open, else by its name); or for all of them.
void SettlePendingRewrite(dev_t device, ino_t inode, int fd);
void SettleAllPendingRewrites();

// Walks the file's extents with FIEMAP; `visit` gets each extent and returns false to stop.
// `firstFlags` go with the first query (FIEMAP_FLAG_SYNC: the file's pending data is written
// first, so that its extents are the final ones).
template <typename Visit>
inline bool ForEachFiemapExtent(int fd, Visit visit, uint32_t firstFlags = 0) {
  constexpr unsigned kBatch = 256;
  std::vector<unsigned char> buffer(sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  uint64_t start = 0;
  for (;;) {
    std::memset(buffer.data(), 0, buffer.size());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = kBatch;
    map->fm_flags = start == 0 ? firstFlags : 0;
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

// The byte ranges of an open file whose data it holds alone, and the logical bytes of its data
// that other files or snapshots share (FIEMAP_EXTENT_SHARED: a reflinked copy, a snapshot).
// Adjacent ranges are merged. False when the extents cannot be read. With `writeFirst` the
// file's pending data is written before its extents are read, by the same query.
struct OwnRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
bool ReadSharedExtents(int fd, std::vector<OwnRange>* own, int64_t* sharedBytes,
                       bool writeFirst = false);

}  // namespace vorlane::platform
