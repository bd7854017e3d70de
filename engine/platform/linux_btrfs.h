// What the Linux platform files share about btrfs transparent compression.
#pragma once

#include <linux/btrfs.h>

#include <cstdint>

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

}  // namespace vorlane::platform
