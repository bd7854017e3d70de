// One item as both programs see it before they compress it: its kind, its sizes, its compressed
// state, the data it shares, whether the user may change it and, when asked, a forecast of its
// size once compressed, all from one walk of the item. The compression then takes that value
// and makes sure the item at the path is still the one that was inspected.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "engine/compress.h"
#include "engine/item.h"
#include "engine/measure.h"
#include "engine/settings.h"
#include "engine/shared_data.h"

namespace vorlane {

// Which node an inspection saw at the path (followed through a link, as the lookup is).
struct ItemIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const ItemIdentity&) const = default;
};

// What is asked of an inspection besides what is always gathered.
struct InspectRequest {
  bool forecast = false;  // forecast the size after compression, for an item that may be compressed
  // With `forecast`: the walk only keeps the files the forecast reads (ItemInspection::gathered)
  // and the caller makes it afterwards (EstimateGatheredFiles), so that the item can be shown and
  // compressed without waiting for its data to be read.
  bool forecastLater = false;
  int level = 0;          // at this compression level (0: the file system's default)
};

struct ItemInspection {
  // What the lookup found, then what the walk found: Item when the item may be shown.
  enum class Found { Item, Missing, UnsupportedBundle, ExcludedType, UnreadableSize };
  Found found = Found::Missing;
  std::string path;            // stripped
  std::string name;
  std::string typeLabel;       // ItemTypeLabel
  bool isFolder = false;
  ItemIdentity identity;
  // Filled by the walk (ExamineItem):
  ItemSizes sizes;             // MeasureItemSize
  bool compressed = false;     // IsItemCompressed, and NothingLeftToCompress
  bool permitted = true;       // CheckApplicationsAccess, asked of applications only
  SharedData shared;           // data shared with snapshots or copies; none for a compressed item
  // Whether the data a file shares could be shared again once compressed
  // (GatherReachOfSharedData; Never until it is gathered).
  platform::SharedDataReach sharedReach = platform::SharedDataReach::Never;
  bool sharedReachGathered = false;
  int64_t forecastBytes = -1;  // the forecast of its bytes on disk once compressed; -1: none
  // The files a forecast asked for later reads; empty when none is to be made.
  std::shared_ptr<const ItemStorage> gathered;
  bool hasBirthTime = false;   // birth time, else modification time
  struct timespec birthTime {};

  // May be compressed as it was found: not compressed, and the user may change it.
  bool Compressible() const { return found == Found::Item && !compressed && permitted; }
};

// Whether an item found compressed (`compressed`, as IsItemCompressed tells) has nothing left
// for a compression to do. A file whose re-sharing with snapshots or copies a run cut short has
// (ResharingLeftUnfinished): compressing it again finishes that and frees their old data.
bool NothingLeftToCompress(const std::string& path, bool compressed);

// Looks the stripped path up (`stat`, following links) and classifies it: Missing when it is
// neither a file nor a directory, UnsupportedBundle for a directory that is a bundle other than
// an application, ExcludedType for a file of an excluded type (a folder is not tested), else
// Item. Nothing below the item is read.
ItemInspection LookUpItem(const std::string& path, const ExclusionList& exclusions);
// The walk of a looked-up Item: everything else, in one pass over the tree; UnreadableSize when
// its size cannot be read.
void ExamineItem(ItemInspection& item, const InspectRequest& request);
// Whether the examined item is a file sharing data whose reach is not gathered yet. Gathering
// it opens the file and, as an administrator, searches for the holders of its data: the
// programs do it where the window does not wait for it.
bool WantsReachOfSharedData(const ItemInspection& item);
void GatherReachOfSharedData(ItemInspection& item);
// What becomes of the examined item's shared data under `rules`.
SharedDataDecision DecideSharedData(const SharedDataRules& rules, const ItemInspection& item);
// Both.
ItemInspection InspectPath(const std::string& path, const ExclusionList& exclusions,
                           const InspectRequest& request);

// The identity of what is at `path` now (known = false when nothing is).
ItemIdentity IdentityAt(const std::string& path);

// What compressing an inspected item came to, with the text of a failure (may be empty).
struct CompressOutcome {
  // BackupFailed: no copy could be made and the item was left as it was (the backup's failure
  // stops the item). LeftAsShared: a file the compression left whole for the data it shares; it
  // is no compression (`text` says why).
  enum class Result { Compressed, Failed, ItemChanged, BackupFailed, LeftAsShared };
  Result result = Result::Failed;
  std::string text;
  SharedDataTally shared;  // what was done with shared data
  std::string backupPath;  // the copy made first, or empty
  bool Succeeded() const { return result == Result::Compressed; }
};

// CompressItemInPlace of the item at `path`, once it is known to be the one inspected as
// `identity` (an unknown identity: the item goes by its path alone).
CompressOutcome CompressInspectedItem(const std::string& path, const ItemIdentity& identity,
                                      const EngineSettings& settings,
                                      const CompressChoices& choices);

// The steps around the compression of one item, the same in both programs but for what a failed
// backup means to them.
struct CompressSteps {
  std::string backupDirectory;     // the item is backed up there first; empty: no backup
  bool failedBackupStops = false;  // else the item is compressed all the same, with no copy
  bool isFolder = false;           // the item is a folder: files left inside it do not stop it
  CompressChoices choices;
};

// Backs the item up when asked, then compresses it: through `placed` when the caller holds the
// file that way, else as CompressInspectedItem does. A file that the compression left whole for
// the data it shares comes back as LeftAsShared.
CompressOutcome BackUpAndCompress(const std::string& path, const ItemIdentity& identity,
                                  const PlacedItem* placed, const EngineSettings& settings,
                                  const CompressSteps& steps);

}  // namespace vorlane
