// Measuring items. One node is examined relative to its open folder with one status query and at
// most one extent query: its status, its compression mark, its size on disk and whether its data
// is stored compressed. A whole item is walked once for both MeasureItemSize and
// IsItemCompressed, on two threads when the tree is large.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include <utility>
#include <vector>

#include "engine/item_sizes.h"
#include "engine/platform/platform.h"
#include "engine/shared_data.h"

namespace vorlane {

// What the inspection of one node found.
struct NodeFacts {
  struct stat st {};             // the node itself, not followed through a link
  bool compressionMark = false;  // the node carries the compressed flag or attribute
  bool storageRead = false;      // the two below were read (never for a directory)
  bool dataCompressed = false;   // some of its data is stored compressed
  int64_t physicalBytes = 0;     // its bytes on disk, as MeasureItemSize gives them for it alone
  bool sharesNoData = false;     // asked for with the storage: known to share no data
};

enum class StorageNeed {
  None,          // status and mark only
  UnlessMarked,  // the storage too, unless the mark already says the node is compressed
  Always,
};

// Examines the node `name` in the open folder `folderFd`, whose status gave `folderDevice`
// (AT_FDCWD and 0 with a path as `name`). With `into`, the node's bytes on disk are added to
// that tally (nodes measured together bound each other) instead of `physicalBytes`. False when
// the node's status cannot be read.
bool ReadNodeFacts(int folderFd, dev_t folderDevice, const char* name, StorageNeed need,
                   platform::AllocationTally* into, NodeFacts* out);
// ReadNodeFacts for `count` nodes of one open folder, with one extent query for many files
// where the platform allows it. `read[k]` tells whether the status of `names[k]` could be read.
// With `askSharing`, files that the same queries show to share no data are marked.
void ReadNodesFacts(int folderFd, dev_t folderDevice, const char* const* names, size_t count,
                    StorageNeed need, platform::AllocationTally* into, NodeFacts* out, bool* read,
                    bool askSharing = false);
// IsItemCompressed and MeasureItemSize of a node that is not a directory, from its facts (read
// with the storage unless the node is marked).
bool IsCompressedNode(const NodeFacts& facts);
ItemSizes SizesOfNode(const NodeFacts& facts);

// A regular file met by a walk, with what a forecast needs of the status the walk read (not
// followed). Kept small: a forecast of a large tree holds one per file.
struct WalkedFile {
  WalkedFile(std::string filePath, const struct stat& st)
      : path(std::move(filePath)), device(st.st_dev), inode(st.st_ino), links(st.st_nlink),
        size(st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0) {}
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 1;
  int64_t size = 0;
};

// What MeasureItemSize and IsItemCompressed answer for one item, from one walk of it, and what
// the same walk gathers for the other questions asked of an item.
struct ItemStorage {
  bool measured = false;    // MeasureItemSize's success flag, when sizes were asked
  ItemSizes sizes;
  bool compressed = false;  // IsItemCompressed, when asked
  // Some node could not be examined or some folder not opened or listed (on any mount): a
  // "not compressed" or a size may then be short of the truth.
  bool incomplete = false;
  SharedData shared;        // FindSharedData, when asked
  // When asked: every name of a regular file on the item's own mount (the item itself when it
  // is one), and the bytes on disk of its other nodes there that are not folders; what a
  // forecast reads. `unreadable` says why they are incomplete (a folder that could not be
  // listed, a node that could not be examined, a tree nested too deeply); empty when complete.
  std::vector<WalkedFile> files;
  int64_t otherBytes = 0;
  std::string unreadable;
};
struct StorageQuestion {
  bool sizes = true;
  bool compressed = true;
  // The sizes matter only for an item that is not compressed: the walk ends at the first
  // compressed node it meets (and `measured` stays false). A walk for the compressed state
  // alone always ends there.
  bool sizesOnlyWhenUncompressed = false;
  bool sharedData = false;  // gather `shared`
  bool files = false;       // gather `files` and `otherBytes`
};
// Data the regular files of the item (the item itself when it is a file) share with other files
// or snapshots, on the item's own mount. Nothing is counted where the platform cannot tell.
SharedData FindSharedData(const std::string& item);

// `path` is the item's exact path (ExactItemPath).
ItemStorage ExamineItemStorage(const std::string& path, const StorageQuestion& question);

}  // namespace vorlane
