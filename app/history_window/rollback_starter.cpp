#include "app/history_window/rollback_starter.h"

#include "app/workers/restore_worker.h"

namespace vorlane {

bool StartRestoreWorkerThread(AppState& state, RestoreJob& job, pthread_t* thread) {
  if (!StartRestoreWorker(state, &job)) return false;
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  *thread = state.workerThread;
  return true;
}

}  // namespace vorlane
