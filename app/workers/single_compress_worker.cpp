#include "app/workers/single_compress_worker.h"

#include "app/status_texts.h"
#include "app/workers/worker_threads.h"
#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/format.h"
#include "engine/item.h"
#include "history/history_store.h"

namespace vorlane {

void SingleCompressWorker(AppState& state, SingleCompressJob& job) {
  std::string backupPath;
  if (job.backupEnabled != 0 && !job.backupFolder.empty()) {
    backupPath = BackupItem(job.path, job.backupFolder);
  }

  const bool ok = CompressItemInPlace(job.path);
  int64_t compressedSize = job.originalSize;
  double savedPct = 0.0;
  if (ok) {
    ItemSizes after;
    if (MeasureItemSize(job.path, &after)) {
      compressedSize = after.physicalBytes;
      savedPct = SavingsPercent(job.originalSize, compressedSize);
    }
  }
  const char* status = ok ? kStatusCompressed : kStatusFailed;

  RecordHistoryEntry(job.path, job.name, job.creationDate, job.originalSize, compressedSize,
                     job.fileType, backupPath, status, savedPct);

  job.succeeded = ok;
  job.compressedSize = compressedSize;
  job.savedPct = savedPct;
  job.backupPath = backupPath;
  job.status = status;

  FinishWorker(state, kSingleCompressDone);
}

bool StartSingleCompressWorker(AppState& state, SingleCompressJob* job) {
  return StartWorkerThread(state, [&state, job] { SingleCompressWorker(state, *job); });
}

}  // namespace vorlane
