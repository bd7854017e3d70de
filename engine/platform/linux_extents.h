// Extent queries behind the Linux inspection services, exposed for tests and benchmarks.
#pragma once

#include <cstdint>

namespace vorlane::platform {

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

}  // namespace vorlane::platform
