#include "test_restore_worker.h"

#include "app/main_window.h"
#include "engine/backup.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "history/history_store.h"

namespace vorlane::test {

namespace {

void* RunRestore(void* argument) {
  RestoreJob& job = *static_cast<RestoreJob*>(argument);
  AppState& state = App();
  const std::string item = StripTrailingSlashes(job.itemPath);
  const std::string backup = ResolveBackupPath(item, job.backupPath, state.backupFolder);
  const bool restored = RestoreItemFromBackup(item, backup).ok;
  bool historyOk = false;
  int64_t sizeAfter = 0;
  if (restored) {
    ItemSizes sizes;
    if (MeasureItemSize(job.itemPath, &sizes)) sizeAfter = sizes.physicalBytes;
    historyOk = job.historyId > 0 ? MarkRolledBackById(job.historyId, sizeAfter)
                                  : MarkRolledBackByPath(job.itemPath, sizeAfter);
  }
  job.succeeded = restored && historyOk;
  job.sizeAfter = sizeAfter;
  {
    std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
    state.workerBusy = false;
    state.workerKind = kWorkerNone;
    state.hasWorkerThread = false;
  }
  PostWorkerEvent(kRestoreDone, -1);
  state.workerRunning = false;
  return nullptr;
}

}  // namespace

bool StartTestRestoreWorker(RestoreJob& job, pthread_t* thread) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const bool started = pthread_create(thread, &attributes, RunRestore, &job) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace vorlane::test
