// Extent queries behind the Linux inspection services (extents_linux.cpp), for those services
// and for tests and benchmarks.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/platform/allocation_tally.h"

namespace vorlane::platform {

// A non-empty file with nothing allocated counts its length, on every file system alike.
inline int64_t AllocatedOrLength(int64_t allocated, const struct stat& st) {
  if (allocated >= 1) return allocated;
  return st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Exact bytes on disk of the open regular file `fd` from the btrfs subvolume tree (needs
// CAP_SYS_ADMIN): disk_num_bytes once per distinct disk_bytenr, holes skipped, inline extents
// as their item length minus the 21-byte item header, and data still waiting for writeback at
// its full length. False with *errorNumber set on failure (EPERM without the capability).
bool BtrfsSearchAllocatedBytes(int fd, int64_t* bytes, int* errorNumber);
// Estimate from FIEMAP that any user can read, for one file alone: an upper bound of the exact
// figure, off by at most one compressed extent (128 KiB). A walk bounds each file by its
// neighbours on disk instead (AllocationTally). A non-empty file of holes only counts its
// length. False when FIEMAP fails.
bool FiemapAllocatedBytes(int fd, int64_t* bytes);
// Any extent of `fd` is stored encoded (compressed).
bool FiemapHasEncodedExtent(int fd);

// The extent-tree search for the open file `fd` whose status is `st` (same needs and figure as
// BtrfsSearchAllocatedBytes), and whether any of its extents is stored compressed.
bool SearchExtents(int fd, const struct stat& st, int64_t* bytes, bool* compressed,
                   int* errorNumber);

// One file of a batch searched together: its status in, its figures out.
struct SearchedFile {
  const struct stat* st = nullptr;
  int64_t bytes = 0;
  bool compressed = false;
  bool sharesNoData = false;  // with lastSnapshot: known to share no data with others
};
// SearchExtents for `count` files of the subvolume that `fd` (any node of it) belongs to, sorted
// by inode number, in one pass over the tree: files made together have neighbouring inode
// numbers. With `lastSnapshot` (LastSnapshotOfSubvolume), the files known to share no data with
// other files or snapshots are marked, so that FIEMAP need not be asked about each (the others
// may share data or not); the references made before CommitPendingReferences are all seen.
// False with *errorNumber set when the search fails.
bool SearchExtentsOfFiles(int fd, SearchedFile* files, size_t count, const uint64_t* lastSnapshot,
                          int* errorNumber);

// The path of the subvolume `root` from the top of the btrfs volume holding fd, without a
// leading "/" (empty for the top itself). Needs CAP_SYS_ADMIN.
bool SubvolumePathOf(int fd, uint64_t root, std::string* path);

// Commits the running transaction of the btrfs volume holding fd, so that the extent tree holds
// every reference made until now. Metadata only: data waiting for writeback stays waiting.
bool CommitPendingReferences(int fd);
// The generation of the last snapshot of (or from) the subvolume holding fd (needs
// CAP_SYS_ADMIN): data written after it is in no snapshot.
bool LastSnapshotOfSubvolume(int fd, uint64_t* generation);

// Calls visit(inode, bytes) for each item of the inodes `first` to `last` in the tree `tree` (0:
// the subvolume holding fd) that lies in a tree leaf written at `generation` or before, in key
// order; bytes count the item's header in the leaf. Such leaves are still shared with every
// snapshot taken since. Needs CAP_SYS_ADMIN.
bool ForEachItemInOldLeaves(int fd, uint64_t tree, uint64_t first, uint64_t last,
                            uint64_t generation,
                            const std::function<void(uint64_t inode, uint32_t bytes)>& visit);

// Adds the open file `fd`'s extents to `tally` as FIEMAP reports them; *encodedSeen (optional)
// tells whether any is stored compressed. False when FIEMAP fails.
bool TallyFiemap(int fd, AllocationTally& tally, bool* encodedSeen);

}  // namespace vorlane::platform
