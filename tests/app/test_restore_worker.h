// A restore worker for the rollback tests, started through the History window's starter seam:
// a detached thread that restores the item from its backup, marks the job's history row and
// posts RestoreDone, as the program's restore worker does.
#pragma once

#include <pthread.h>

#include "app/app_state.h"

namespace vorlane::test {

bool StartTestRestoreWorker(RestoreJob& job, pthread_t* thread);

}  // namespace vorlane::test
