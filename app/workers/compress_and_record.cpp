#include "app/workers/compress_and_record.h"

#include "app/state/status_texts.h"
#include "engine/backup.h"
#include "engine/examine_item.h"
#include "engine/format.h"
#include "engine/item.h"
#include "history/history_store.h"

namespace vorlane {

CompressionResult CompressAndRecord(const ItemToCompress& item, const EngineSettings& settings) {
  CompressionResult result;
  result.originalSize = item.originalSize;
  ItemSizes now;
  if (item.measureBefore && MeasureItemSize(item.path, &now)) result.originalSize = now.physicalBytes;
  if (item.backupEnabled && !item.backupFolder.empty()) {
    // Without a copy the item is compressed all the same, recorded with no backup path.
    BackupItem(item.path, item.backupFolder, settings, &result.backupPath);
  }

  CompressChoices choices;
  choices.includeShared = item.includeShared;
  CompressOutcome outcome = CompressInspectedItem(item.path, item.identity, settings, choices);
  result.succeeded = outcome.Succeeded();
  result.shared = outcome.shared;
  result.error = std::move(outcome.text);
  result.compressedSize = result.originalSize;
  if (result.succeeded && !item.isFolder && LeftWholeAsShared(outcome.shared)) {
    result.succeeded = false;
    result.leftAsShared = true;
    result.error = SharedFileText(outcome.shared);
    result.status = kStatusSkipped;
    result.recorded = true;
    return result;
  }
  if (result.succeeded) {
    ItemSizes after;
    if (MeasureItemSize(item.path, &after)) {
      result.compressedSize = SizeAfterCompression(after.physicalBytes, outcome.shared);
      result.savedPct = SavingsPercent(result.originalSize, result.compressedSize);
    }
  }
  result.status = result.succeeded ? kStatusCompressed : kStatusFailed;

  result.recorded = RecordHistoryEntry(item.path, item.name, item.creationDate, result.originalSize,
                     result.compressedSize, item.typeLabel, result.backupPath, result.status,
                     result.savedPct);
  return result;
}

std::string NotRecordedNote(const std::string& backupPath) {
  return backupPath.empty() ? "not recorded in the history; no backup was made"
                            : "not recorded in the history; backup: " + backupPath;
}

}  // namespace vorlane
