// Re-sharing on btrfs: a file whose data snapshots or reflinked copies also hold is compressed,
// then each of those holders is made to share the new compressed extents (FIDEDUPERANGE, the
// kernel compares the bytes first), so that the old extents are freed everywhere. Finding the
// holders needs CAP_SYS_ADMIN (the extent back references).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/unique_fd.h"

namespace vorlane::platform {

// A range of the file (`start`, `length`) and where one holder has the same data.
struct HolderRange {
  uint64_t start = 0;
  uint64_t length = 0;
  uint64_t holderStart = 0;
};

// One other file (in any subvolume) that holds some of the file's extents, open read-only.
struct DataHolder {
  UniqueFd fd;
  std::string path;
  std::vector<HolderRange> ranges;
  uint64_t tree = 0;   // its subvolume
  uint64_t inode = 0;  // its inode there
  // Its subvolume was being sent (btrfs send) when it was to share the data: the kernel changes
  // no extent of a subvolume while a send reads it.
  bool beingSent = false;
  // The tree leaves of its subvolume that held its items and were still shared with a snapshot
  // when it was first changed (ProbeSends); -1: not changed before the sharing.
  int64_t sharedLeaves = -1;
};

struct HolderSearch {
  enum class Found {
    Every,       // every holder of every shared extent is open in `holders`
    OutOfReach,  // a holder lies in a subvolume not mounted anywhere this process can see
    Unknown,     // the extents or their references could not be read, or a holder keeps
                 // using a part of them that the file no longer uses
    AlreadyCompressed,  // every shared extent is compressed already: nothing to free
    BeingSent,   // a holder's subvolume is being sent: its extents cannot change until it ends
  };
  Found found = Found::Unknown;
  std::vector<DataHolder> holders;
};

// The holders of the shared extents of the open regular file `fd` (status `st`), read after its
// pending data is written. Snapshots and reflinked copies alike; the file's own other
// references are no holders.
HolderSearch FindDataHolders(int fd, const struct stat& st);

// Whether a holder's subvolume is being sent. Only a read-only subvolume can be, and nothing
// tells it but a change refused: so one block of each such holder is shared with the file, whose
// data it holds the same (the kernel compares it, and refuses with EAGAIN while a send runs).
// `beforeEach` (when given) is called with each holder right before it is changed. True when
// one is being sent (it is marked).
bool AnyHolderBeingSent(int fd, std::vector<DataHolder>& holders,
                        const std::function<void(DataHolder&)>& beforeEach = {});

struct ReshareOutcome {
  int64_t holdersShared = 0;  // holders that now share the file's data in every range
  int64_t holdersLeft = 0;    // holders that keep their own extents (their data differs, or
                              // their subvolume is being sent: those are marked)
  // The bytes of the holders' own old data that no holder uses any more: freed with the sharing
  // when nothing else held it. Counted only when asked (it lists the extents of the file and of
  // each holder).
  int64_t oldBytesReleased = 0;
};
// Makes each holder share the file's (rewritten) extents over its ranges, at most 16 MiB per
// call; the file's data is written first. `beforeEach` (when given) is called with each holder
// right before it is changed. `countReleased`: fill in oldBytesReleased.
ReshareOutcome ReshareWithHolders(int fd, std::vector<DataHolder>& holders,
                                  const std::function<void(const DataHolder&)>& beforeEach = {},
                                  bool countReleased = false);

// A run cut short between a file's rewrite and the sharing (a process killed) loses nothing: the
// holders keep their old extents. But the space stays taken, and the file, compressed now,
// shares nothing any more. So before the rewrite the holders are written down, with their
// ranges, in a record of the user's (apart from the volume, whose tree leaves a snapshot
// shares); they are taken out once the holders share the file's data, and a later run finishes
// what the record still names.
// Writes the holders of the open file down; false when that cannot be done.
bool RecordHolders(int fd, const std::vector<DataHolder>& holders);
// Takes the open file out of the record.
void ForgetHolders(int fd);
// Whether the record names anything at all (read without opening any file).
bool AnyRecordedHolders();
// Whether the record may name a file with this inode number (on some volume): a file whose
// number it does not hold need not be opened to be asked.
bool MayBeRecorded(ino_t inode);
// The holders recorded for the open file, open as FindDataHolders leaves them: Every with none
// when nothing is recorded, OutOfReach when a holder cannot be opened now.
HolderSearch RecordedHolders(int fd);

}  // namespace vorlane::platform
