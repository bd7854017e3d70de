// What the Linux platform files share about btrfs transparent compression.
#pragma once

#include <linux/btrfs.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// Rewrites a range uncompressed (kernel 6.17 and later); older kernels answer EOPNOTSUPP.
#ifndef BTRFS_DEFRAG_RANGE_NOCOMPRESS
#define BTRFS_DEFRAG_RANGE_NOCOMPRESS 8
#endif

namespace vorlane::platform {

// The per-inode compression property, and the algorithm Vorlane stores with: zstd compresses
// about as well as zlib at about three times the speed.
inline constexpr const char* kCompressionAttribute = "btrfs.compression";
inline constexpr const char* kCompressionAlgorithm = "zstd";
inline constexpr uint32_t kCompressZstd = 3;  // BTRFS_COMPRESS_ZSTD

// The node at `path` (not a symbolic link) on device `dev` lies on btrfs; remembered per device.
bool IsOnBtrfs(const std::string& path, dev_t dev);

// Files whose compression in place this process started and did not wait for (see
// DeferRewriteWaits): waits until the data of the file (device, inode) is on disk, when it is
// one of them (through `fd` when the caller has it open, else by its name); or for all of them.
void SettlePendingRewrite(dev_t device, ino_t inode, int fd);
void SettleAllPendingRewrites();

}  // namespace vorlane::platform
