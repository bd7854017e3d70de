// Where a rollback of the History window reaches the restore worker.
#pragma once

#include <pthread.h>

#include <functional>

#include "app/state/app_state.h"

namespace vorlane {

// Creates the restore worker thread on `job`; true when a thread was created, its handle then in
// `*thread`. The caller has marked the program busy before and clears that itself on false.
using RestoreThreadStarter = std::function<bool(RestoreJob& job, pthread_t* thread)>;

// The program's own starter of the restore worker thread, on the program's `state`.
bool StartRestoreWorkerThread(AppState& state, RestoreJob& job, pthread_t* thread);

}  // namespace vorlane
