#include "app/workers/compress_and_record.h"

#include "app/state/status_texts.h"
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
  // Without a copy the item is compressed all the same, recorded with no backup path.
  CompressSteps steps;
  if (item.backupEnabled) steps.backupDirectory = item.backupFolder;
  steps.isFolder = item.isFolder;
  steps.choices.includeShared = item.includeShared;
  CompressOutcome outcome = BackUpAndCompress(item.path, item.identity, nullptr, settings, steps);
  result.backupPath = std::move(outcome.backupPath);
  result.succeeded = outcome.Succeeded();
  result.shared = outcome.shared;
  result.error = std::move(outcome.text);
  if (result.succeeded)
    result.originalSize = SizeBeforeCompression(result.originalSize, outcome.shared);
  result.compressedSize = result.originalSize;
  if (outcome.result == CompressOutcome::Result::LeftAsShared) {
    result.leftAsShared = true;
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
