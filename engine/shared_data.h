// Data that an item shares with other files or snapshots: a reflinked copy (what `cp` makes on
// btrfs by default), a clone, a snapshot of its subvolume. Compressing such data gives the item
// new blocks while the old ones stay in use by the others, so the volume would hold both and
// the space reported saved would not be freed. Compression leaves shared data alone unless the
// caller asks otherwise, and says what it left.
#pragma once

#include <sys/types.h>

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
// The settings of a run that decide what becomes of an item's shared data.
struct SharedDataRules {
  bool includeShared = false;  // compress shared data too, without sharing it again
  bool backups = false;        // each item is backed up first
  bool dryRun = false;
  bool administrator = false;  // run as root: only then are the holders found and shared with
};
// Whether the compression itself decides about a file's shared data as it reads the file's
// extents: as an administrator without backups only it can make every holder of the old data
// share the compressed data, and it leaves a file whose holders it cannot all reach as it was
// (SharedDataTally::wholeFilesLeft). A backup of a wholly shared file is a full copy, so with
// backups such a file is left before its backup.
bool CompressionDecidesSharedData(const SharedDataRules& rules, bool isFolder);
// Whether compressing a file all of whose data is shared leaves it as it was, with no mark
// (SharedDataTally::wholeFilesLeft): where the compression decides about shared data, and else
// where it reads the file's extents before its rewrite and nothing can fail the file before
// that, which holds for a run by an administrator or by the file's owner (`user`, `owner`) at
// the file system's default level (`level` 0). Then a caller need not look at the file's shared
// data itself first.
bool CompressionLeavesWhollySharedFile(const SharedDataRules& rules, int level, uid_t user,
                                       uid_t owner);
// Whether deciding about the item needs the reach of its shared data (ReachOfSharedData, which
// opens the file and, as an administrator, searches for the holders).
bool NeedsReachOfSharedData(const SharedDataRules& rules, bool isFolder, const SharedData& shared);
// What becomes of an item's shared data, from what it shares and its reach (Never where it was
// not asked; it counts only where NeedsReachOfSharedData).
struct SharedDataDecision {
  bool left = false;      // a file all of whose data is shared, left as it is before anything
  std::string text;       // why it is left: SharedFileText(reach)
  bool reshared = false;  // its holders would share its compressed data
};
SharedDataDecision DecideSharedData(const SharedDataRules& rules, bool isFolder,
                                    const SharedData& shared, platform::SharedDataReach reach);
// The note on the shared data of an item that goes on: what would become of it (a dry run's
// line); empty when it shares none.
std::string SharedDataForecastNote(const SharedDataRules& rules, const SharedData& shared,
                                   const SharedDataDecision& decision);
// The reach of the shared data of the regular file `name` in the open folder `folderFd`
// (AT_FDCWD: a path), not following a link; OutOfReach when it cannot be opened.
platform::SharedDataReach ReachOfSharedDataAt(int folderFd, const char* name);
// Whether the compression of a file item left the whole file as it was, for its shared data.
inline bool LeftWholeAsShared(const SharedDataTally& tally) { return tally.wholeFilesLeft > 0; }
// The item's size once compressed: its bytes on disk measured after the compression, and the
// metadata the compression copied for it (tree leaves a snapshot shared): what was freed is
// the size before less this.
inline int64_t SizeAfterCompression(int64_t measuredBytes, const SharedDataTally& tally) {
  return measuredBytes + tally.metadataBytes;
}
// The size before a compression that finished the re-sharing an earlier run left: the item's
// measured bytes and the old data its holders kept beside it, which this compression freed.
inline int64_t SizeBeforeCompression(int64_t measuredBytes, const SharedDataTally& tally) {
  return measuredBytes + tally.bytesFreedByFinishing;
}
// The note on files shared again with their holders ("N files share its compressed data again
// with M snapshots or copies", with the holders that kept their own); empty when none were.
std::string ReshareNote(const SharedDataTally& tally);

// Said of a file whose compression cannot free any space.
inline constexpr const char* kTooSmallText = "Too small for compression to free space";

}  // namespace vorlane
