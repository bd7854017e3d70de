// Compressing an item in place through a working copy in a hidden directory beside it.
#pragma once

#include <string>

#include "engine/shared_data.h"

namespace vorlane {

// parent + "/" + prefix + local seconds + "_" + random(0..999999)
std::string TemporaryDirectoryPath(const std::string& parent, const std::string& prefix);

// True when the path no longer exists afterwards. Never follows or removes a symlink given as
// the path; links inside a folder are unlinked, not followed.
bool RemoveItem(const std::string& path);
// True when the item path now holds the replacement. The platform swap is atomic; when the
// platform cannot swap, the item is removed and the replacement moved into its place. If that
// move fails the replacement is left where it is (it may be the only copy of the data) and
// LastEngineError() names its location. A swap refused because the item may not be changed
// (permission, read-only, immutable) is not followed by the removal.
bool ReplaceItem(const std::string& item, const std::string& replacement);
// On failure LastEngineError() may hold a text. On Linux the compressed copy's own error (for
// example "Transparent compression is not supported on this file system: " + item) becomes it.
// A crash at any point leaves at most a hidden temporary directory beside the item.
bool CompressItemInPlace(const std::string& item);

// How a compression treats data the item shares with other files or snapshots.
struct CompressChoices {
  bool includeShared = false;  // compress it too (its space is freed once the others go)
};
// The same, with *shared telling what was done with shared data: by default shared files are
// left as they are (a file item all of whose data is shared is left whole, with success).
bool CompressItemInPlace(const std::string& item, const CompressChoices& choices,
                         SharedDataTally* shared);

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
