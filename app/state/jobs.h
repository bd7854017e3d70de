// The records a worker thread works on. A starter on the main thread fills a record's input
// fields before the worker thread exists, the worker writes the results, and the main thread
// reads them only after the worker's final event; no lock guards them, the busy rule keeps a
// second worker away.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/examine_item.h"
#include "engine/item.h"
#include "engine/shared_data.h"

namespace vorlane {

// What a worker runs (`workerKind`).
// 4: dropped items are being walked for the window: a folder of single mode (measured when
// dropped, tested for compression when Compress is pressed) or the items of a queue drop.
enum WorkerKindValue : int { kWorkerNone = 0, kWorkerSingleCompress = 1, kWorkerRestore = 2,
                             kWorkerBatch = 3, kWorkerInspect = 4 };

// One item as the window took it from its inspection, carried from the drop to the result: the
// item shown in single mode and each queue row are one, and a compressing worker gets a copy of
// it, taken under the lock that guards the one it comes from.
struct ItemRecord {
  std::string path;
  std::string name;
  std::string creationDate;
  std::string typeLabel;             // ItemTypeLabel: the type the window and the history show
  bool isFolder = false;
  int64_t originalSize = 0;          // its bytes on disk as inspected
  ItemIdentity identity;             // the node inspected (unknown: by path)
};

// The record of an item its inspection found (ItemInspection::Found::Item).
inline ItemRecord RecordOfInspection(const ItemInspection& item, std::string creationDate) {
  return {item.path,     item.name,        std::move(creationDate), item.typeLabel,
          item.isFolder, item.sizes.physicalBytes, item.identity};
}

// One row of the queue (`QueueEntry`), guarded by queueLock.
struct QueueEntry : ItemRecord {
  bool eligible = false;
  int64_t compressedSize = 0;
  double savedPct = 0.0;
  std::string backupPath;
  std::string status;
  bool recorded = true;              // false: compressed, but its history row was not written
  int64_t forecastBytes = -1;        // the forecast of its size once compressed; -1: none
};

// One item as a compressing worker gets it (the shown item, or a queue row), with the settings it
// is compressed with.
struct ItemToCompress : ItemRecord {
  bool backupEnabled = false;
  std::string backupFolder;
  bool includeShared = false;        // compress data shared with snapshots or copies too
  // Measure the size before again first: an item compressed earlier in the batch may have made
  // this one's data shared with it, or freed what this one held.
  bool measureBefore = false;
};

// The job record of a single compression: the item, then the results (the worker writes the
// size before too, as the result counts it).
struct SingleCompressJob : ItemToCompress {
  bool succeeded = false;            // results, written by the worker
  int64_t compressedSize = 0;
  double savedPct = 0.0;
  std::string backupPath;
  std::string status;                // "Compressed", "Failed" or "Skipped"
  bool leftAsShared = false;         // left as it was for the data it shares (error says why)
  SharedDataTally shared;            // what was done with shared data
  std::string error;                 // why it failed (may be empty)
  bool recorded = true;              // false: its history row could not be written
};

// The job record of a restore: a revert of the main window or a rollback of the History window,
// each with a record of its own.
struct RestoreJob {
  std::string itemPath;
  std::string backupPath;
  int64_t historyId = 0;             // 0 from the main window
  bool fromHistoryWindow = false;    // not read by the worker
  bool succeeded = false;            // results, written by the worker
  int64_t sizeAfter = 0;             // 0 when not measured
};

// The batch of queue mode. The row updates read the counters while the batch runs, so the worker
// writes total, processed, succeeded and failed under queueLock and the main thread reads them
// under it; canceledBeforeStart and canceled are read only after BatchDone.
struct BatchJob {
  bool backupEnabled = false;
  std::string backupFolder;
  bool includeShared = false;
  int64_t sharedFilesLeft = 0;       // result: files whose shared data was left as it was
  SharedDataTally reshared;          // result: files shared again with their holders
  int64_t total = 0;                 // the starter's "Queued" rows, then the worker's all rows
  int64_t processed = 0;             // results, written by the worker
  int64_t succeeded = 0;
  int64_t failed = 0;
  int64_t unrecorded = 0;            // compressed, but their history rows were not written
  int64_t canceledBeforeStart = 0;
  bool canceled = false;
  std::string forecastLine;          // the forecast total of the rows queued at the start
};

// The inspection of a queue drop: the dropped paths in order, and what was found for each, in
// the same order. Inspected on the worker thread when the drop may take long.
struct QueueDropJob {
  std::vector<std::string> paths;
  // The exclusion list as it was when the drop was taken: the worker reads this copy, never the
  // list the preferences change.
  ExclusionList exclusions;
  int level = 0;                     // the compression level the forecasts are made for
  // The forecasts are made once the rows are shown (a drop measured on the worker thread: its
  // files may be many), not by the walk.
  bool forecastLater = false;
  std::vector<ItemInspection> items;
};

// The inspection of a dropped item for the detail area: one walk, with the large-file warning
// after it. For a folder it runs on the worker thread, so that the window keeps answering while
// a large tree is walked.
struct InspectionJob {
  ItemInspection item;               // looked up before the walk, examined by it
  std::string backupFolder;
  int level = 0;                     // the compression level the forecast is made for
  std::string backupPath;            // results besides the item's own
  std::string creationDate;
};

// The check of a shown folder when Compress is pressed: whether any part of it was compressed
// since its inspection. The folder is walked on the worker thread, up to its first compressed
// file, so that the window keeps answering meanwhile.
struct CompressCheckJob {
  std::string path;
  bool compressed = false;           // result (NothingLeftToCompress), written by the worker
};

}  // namespace vorlane
