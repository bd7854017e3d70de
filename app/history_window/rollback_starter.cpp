/*
 * Wraps StartRestoreWorker in a callable that holds `state` by reference, so `state` must outlive
 * it.
 */
#include "app/history_window/rollback_starter.h"

#include "app/workers/restore_worker.h"

namespace vorlane {

RestoreThreadStarter ProgramRestoreThreadStarter(AppState& state) {
  return [&state](RestoreJob& job) { return StartRestoreWorker(state, &job); };
}

}  // namespace vorlane
