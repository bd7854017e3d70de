#include "app/history_window/rollback_starter.h"

namespace vorlane {

bool StartRestoreWorkerThread(RestoreJob& job, pthread_t* thread) {
  // TODO(restore worker): the single call site of the rollback. Create the restore worker
  // thread on `job` here (RestoreWorker, detached, 1 MiB stack) and return its handle. Until
  // then no thread starts and the window reports that the rollback could not be started.
  (void)job;
  (void)thread;
  return false;
}

}  // namespace vorlane
