#include "app/workers/restore_worker.h"

#include "app/workers/worker_threads.h"
#include "engine/backup.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "history/history_store.h"

namespace vorlane {

void RestoreWorker(AppState& state, RestoreJob& job) {
  // The exact name recorded: a trailing space is part of a name.
  const std::string item = ExactItemPath(job.itemPath);
  // The backup folder cannot change while the program is busy.
  const std::string backup = ResolveBackupPath(item, job.backupPath, state.backupFolder);
  const bool restored = RestoreItemFromBackup(item, backup, state.engineSettings);

  bool historyOk = false;
  int64_t sizeAfter = 0;
  if (restored) {
    ItemSizes sizes;
    if (MeasureItemSize(job.itemPath, &sizes)) sizeAfter = sizes.physicalBytes;
    historyOk = job.historyId <= 0 ? MarkRolledBackByPath(job.itemPath, sizeAfter)
                                   : MarkRolledBackById(job.historyId, sizeAfter);
  }
  job.succeeded = restored && historyOk;
  job.sizeAfter = sizeAfter;

  FinishWorker(state, kRestoreDone);
}

bool StartRestoreWorker(AppState& state, RestoreJob* job) {
  return StartWorkerThread(state, [&state, job] { RestoreWorker(state, *job); });
}

}  // namespace vorlane
