// A tree on a btrfs volume holding every way a node can be stored, for the tests that compare
// the engine's measuring walks with the plain rules.
#pragma once

#include <string>

#include "tests/support/btrfs_volume.h"

namespace vorlane::test {

// A text of `size` bytes that compresses well; `seed` varies it.
std::string Text(size_t size, int seed);

// Under `root` (on `volume`): thousands of small files stored inline, runs of files with other
// files' inodes between them, large, incompressible, sparse, preallocated and fragmented files,
// files compressed by the compression property, by the flag, by a rewrite with neither and by
// the mount's own compression (inline ones too), hard and symbolic links, a fifo, a subvolume,
// and chains of folders past the depth limits (a compressed file at depth 12 and at 13, plain
// ones at 64 and 65). Everything is on disk and readable by every user afterwards.
void MakeStorageZoo(const BtrfsVolume& volume, const std::string& root);

}  // namespace vorlane::test
