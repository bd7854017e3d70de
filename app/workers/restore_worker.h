// Restoring an item from its backup copy on the worker thread: a revert of the main window or a
// rollback of the History window.
#pragma once

#include "app/state/app_state.h"

namespace vorlane {

// The worker procedure: looks the backup up again (a copy that vanished since the start is
// replaced by the item's own copy in the backup folder, if any), restores the item from it,
// measures it and marks the history: every "Compressed" row of the path when job.historyId <= 0,
// else that one row. succeeded = restored and marked. Then it leaves the busy state and posts
// RestoreDone.
void RestoreWorker(AppState& state, RestoreJob& job);

// Runs RestoreWorker on `job` on the worker thread; the job must live until RestoreDone has been
// handled. The caller has filled the job (itemPath, backupPath, historyId, fromHistoryWindow;
// outputs cleared) and marked the program busy with MarkWorkerBusy(state, kWorkerRestore). True
// when the thread was created; false when it could not be: the program is idle again and the
// caller reports the failure.
//
// The History window's rollback: fill state.rollbackJob with fromHistoryWindow = true and the
// row's id, MarkWorkerBusy(state, kWorkerRestore), then StartRestoreWorker(state,
// &state.rollbackJob); its RestoreDone reaches the main window, which hands it to that window.
bool StartRestoreWorker(AppState& state, RestoreJob* job);

}  // namespace vorlane
