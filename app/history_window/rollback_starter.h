// Where a rollback of the History window reaches the restore worker.
#pragma once

#include <functional>

#include "app/state/app_state.h"

namespace vorlane {

// Starts the restore worker on `job` (StartRestoreWorker, which keeps the thread's handle); true
// when a thread was created. The caller has marked the program busy before and clears that
// itself on false.
using RestoreThreadStarter = std::function<bool(RestoreJob& job)>;

// The program's own starter of the restore worker thread, on the program's `state`.
RestoreThreadStarter ProgramRestoreThreadStarter(AppState& state);

}  // namespace vorlane
