#include "app/history_window/rollback_starter.h"

#include "app/workers/restore_worker.h"

namespace vorlane {

bool StartRestoreWorkerThread(RestoreJob& job, pthread_t* thread) {
  AppState& state = App();
  if (!StartRestoreWorker(state, &job)) return false;
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  *thread = state.workerThread;
  return true;
}

}  // namespace vorlane
