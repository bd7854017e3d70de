// What both compressing workers do with one item: back it up when asked, compress it in place,
// measure it again and record the operation in the history.
#pragma once

#include <cstdint>
#include <string>

#include "app/state/jobs.h"
#include "engine/settings.h"

namespace vorlane {

struct CompressionResult {
  bool succeeded = false;
  int64_t originalSize = 0;          // the item's, or as measured again (measureBefore)
  int64_t compressedSize = 0;        // physical bytes after, or originalSize
  double savedPct = 0.0;
  std::string backupPath;            // the backup made, or empty
  const char* status = nullptr;      // "Compressed" or "Failed"; "Skipped" when left as shared
  bool leftAsShared = false;         // a file the compression left whole for the data it shares
  SharedDataTally shared;            // what was done with shared data
  std::string error;                 // why the compression failed (may be empty)
  bool recorded = false;             // its history row was written
};

// The words shown beside "Compressed" when the compression succeeded but its history row could
// not be written: the History window cannot roll it back, so the backup is named for the user.
std::string NotRecordedNote(const std::string& backupPath);

// A failed backup leaves the backup path empty and does not stop the compression. A failed
// measurement after a successful compression keeps the original size and 0 %. The size after
// counts the metadata the compression copied, so the saving is what was freed. The history row
// is written in every case but one; `recorded` tells whether that worked. That one: a file that
// the compression left whole because a holder of its data could not be reached (it changed since
// the inspection) is no operation: it is "Skipped" with the text why, and not recorded.
CompressionResult CompressAndRecord(const ItemToCompress& item, const EngineSettings& settings);

}  // namespace vorlane
