// Compressing the item shown in single mode, on the worker thread.
#pragma once

#include "app/state/app_state.h"

namespace vorlane {

// The worker procedure: backs the item up when asked (a failed backup does not stop the
// compression), compresses it in place, measures it again, records the operation in the history,
// writes the results (with the failure's text) into `job`, leaves the busy state and posts
// SingleCompressDone.
void SingleCompressWorker(AppState& state, SingleCompressJob& job);

// Runs SingleCompressWorker on `job` on the worker thread. The caller has filled the job and
// marked the program busy (MarkWorkerBusy, kWorkerSingleCompress). False when no thread could be
// created; the program is then idle again and the caller reports it.
bool StartSingleCompressWorker(AppState& state, SingleCompressJob* job);

}  // namespace vorlane
