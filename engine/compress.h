// Compressing an item where it lies: in place by the file system where it can, else through a
// working copy in a hidden directory beside the item that then takes the item's place.
#pragma once

#include <sys/stat.h>

#include <string>

#include "engine/item_lock.h"
#include "engine/settings.h"
#include "engine/shared_data.h"

namespace vorlane {

// False with a text in *error (when given; it may be empty) when the item was not compressed.
// On Linux the compressed copy's own error (for example "Transparent compression is not
// supported on this file system: " + item) is the text. A crash at any point leaves at most a
// hidden temporary directory beside the item.
bool CompressItemInPlace(const std::string& item, const EngineSettings& settings = {},
                         std::string* error = nullptr);

// How a compression treats data the item shares with other files or snapshots.
struct CompressChoices {
  bool includeShared = false;  // compress it too (its space is freed once the others go)
};
// The same, with *shared telling what was done with shared data: by default shared files are
// left as they are (a file item all of whose data is shared is left whole, with success).
bool CompressItemInPlace(const std::string& item, const EngineSettings& settings,
                         const CompressChoices& choices, SharedDataTally* shared,
                         std::string* error);

// Where a caller that walks folders met the item: its name in the folder it holds open, the
// item's own status (not followed) as it read it there, and whether it found that folder usable
// as the item's parent (HasUsableParent, asked once for all the folder's entries).
struct ItemPlace {
  int folderFd = -1;
  const char* name = nullptr;
  const struct stat* seen = nullptr;
  bool parentUsable = false;
};

// A file or folder met by a walk, taken for compressing: reached only through its open folder
// (never through a link), locked against other operations (waiting for one, as a path would),
// and checked under the lock to be the node the walk saw and still the one at that name. Nothing
// of it is looked up by its path again: a user who swaps their folders around meanwhile cannot
// lead the compression anywhere else.
class PlacedItem {
 public:
  enum class Outcome {
    Taken,
    Changed,  // another node has its name now (or none): kItemChangedText
    Refused,  // *error says why (the texts CompressItemInPlace gives by a path)
  };
  Outcome Take(const std::string& item, const ItemPlace& place, int lockWaitMilliseconds,
               std::string* error);
  bool taken() const { return lock_.fd() >= 0; }
  // The open file or folder and its status read under the lock; the folder holding it (open as
  // long as the caller's walk holds it) and its name there.
  int fd() const { return lock_.fd(); }
  const struct stat& status() const { return held_; }
  int folderFd() const { return folderFd_; }
  const std::string& name() const { return name_; }

 private:
  ItemLock lock_;
  struct stat held_ {};
  int folderFd_ = -1;
  std::string name_;
};
// Said of an item that another node replaced since it was seen.
inline constexpr const char* kItemChangedText =
    "Another item has taken its place since it was inspected.";
// CompressItemInPlace of a taken item (`item` is its path), through its descriptor.
bool CompressItemInPlace(const std::string& item, const PlacedItem& placed,
                         const EngineSettings& settings, const CompressChoices& choices,
                         SharedDataTally* shared, std::string* error);

// While one lives, compressing a single file returns as soon as the file system is at work on
// its data, instead of once the data is on disk: a run over many small files keeps the disk
// busy rather than waiting for each file in turn. Measuring such a file (MeasureItemSize) or
// working on it again waits for its data first, and so does the end of the batch, so every
// size read is the final one. Batches may nest.
class CompressionBatch {
 public:
  CompressionBatch();
  ~CompressionBatch();
  CompressionBatch(const CompressionBatch&) = delete;
  CompressionBatch& operator=(const CompressionBatch&) = delete;
};

}  // namespace vorlane
