// Compressing the queue as one batch, on the worker thread.
#pragma once

#include "app/state/app_state.h"

namespace vorlane {

// The worker procedure: walks the queue rows by index and compresses every "Queued" row that was
// eligible when dropped (backup first when asked, history row, QueueRowChanged before and after).
// The cancel request is read between rows; once seen, every later "Queued" row becomes
// "Canceled" and each remaining index still gets its QueueRowChanged. Ends with free memory given
// back to the system, the worker state cleared and BatchDone.
void BatchCompressWorker(AppState& state, BatchJob& job);

// Runs BatchCompressWorker on `job` on the worker thread. The caller has filled the job, cleared
// the cancel request and marked the program busy (kWorkerBatch). False when no thread could be
// created; the program is then idle again and the caller reports it.
bool StartBatchCompressWorker(AppState& state, BatchJob* job);

}  // namespace vorlane
