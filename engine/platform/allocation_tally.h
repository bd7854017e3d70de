// The allocated bytes of the non-directories of one walk, summed. Where the platform can only
// bound a node's allocation from above (btrfs without the privilege to read the extent tree),
// the nodes seen together bound each other more tightly than each alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace vorlane::platform {

struct TalliedExtent {
  dev_t device = 0;
  uint64_t physical = 0;  // where the extent starts on disk
  uint64_t length = 0;    // the file bytes it holds
  bool encoded = false;   // compressed: its size on disk is not known, only bounded
};
struct AllocationTally {
  int64_t settledBytes = 0;             // known exactly (or as far as the platform can tell)
  std::vector<TalliedExtent> extents;   // to be bounded by their neighbours on disk
};
// The sum: settled bytes, plus each compressed extent bounded by the next one on its device.
int64_t TallyTotal(const AllocationTally& tally);

}  // namespace vorlane::platform
