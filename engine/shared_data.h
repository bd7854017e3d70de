// Data that an item shares with other files or snapshots: a reflinked copy (what `cp` makes on
// btrfs by default), a clone, a snapshot of its subvolume. Compressing such data gives the item
// new blocks while the old ones stay in use by the others, so the volume would hold both and
// the space reported saved would not be freed. Compression leaves shared data alone unless the
// caller asks otherwise, and says what it left.
#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/platform.h"

namespace vorlane {

struct SharedData {
  int64_t files = 0;       // regular files with some shared data
  int64_t wholeFiles = 0;  // of those, the files whose data is all shared
  int64_t bytes = 0;       // the shared bytes
  bool Any() const { return files > 0; }
};

// FindSharedData (measure.h) walks a whole item.
// The same for one regular file, the entry `name` of the open folder `folderFd` whose device is
// `folderDevice`, as `st` (its status, not followed) shows it.
SharedData FindSharedDataAt(int folderFd, dev_t folderDevice, const char* name,
                            const struct stat& st);
// The same for a regular file open as `fd`, whose status is `st`.
SharedData FindSharedDataOfOpenFile(int fd, const struct stat& st);

// What a compression did with shared data.
using SharedDataTally = platform::SharedDataTally;

// The words both programs use for it.
inline constexpr const char* kSharedFileText =
    "Shares its data with a snapshot or another file; compressing it would use more space";
// Notes on shared data for a line or an alert: "N files share data with a snapshot or another
// file" followed by what happened to it.
enum class SharedDataFate {
  Left,          // left as it was
  WouldBeLeft,   // a dry run: would be left as it is
  Compressed,    // compressed all the same: its space is freed once the others are removed
  AddsSpace,     // restored or decompressed: the item needs more space
};
std::string SharedDataNote(int64_t files, SharedDataFate fate);
// The note for what a compression did with shared data; empty when it met none.
std::string SharedDataNote(const SharedDataTally& tally);
// The text of a file left because of the data it shares, with why the space could not be
// freed by sharing the compressed data again: as the reach says, or as a compression's tally.
std::string SharedFileText(platform::SharedDataReach reach);
std::string SharedFileText(const SharedDataTally& tally);
// A dry run's note on a file whose shared data would be shared again once compressed.
inline constexpr const char* kWouldReshareText =
    "shares data with snapshots or copies; they would share its compressed data";
// Said of a file whose compression cannot free any space.
inline constexpr const char* kTooSmallText = "Too small for compression to free space";

}  // namespace vorlane
