#include "app/workers/single_compress_worker.h"

#include "app/workers/compress_and_record.h"
#include "app/workers/worker_threads.h"

namespace vorlane {

void SingleCompressWorker(AppState& state, SingleCompressJob& job) {
  const CompressionResult result = CompressAndRecord(job, state.engineSettings);
  // The size before, as the result counts it: with what a compression that finished an earlier
  // run's re-sharing freed beside the item.
  job.originalSize = result.originalSize;
  job.succeeded = result.succeeded;
  job.compressedSize = result.compressedSize;
  job.savedPct = result.savedPct;
  job.backupPath = result.backupPath;
  job.status = result.status;
  job.leftAsShared = result.leftAsShared;
  job.shared = result.shared;
  job.error = result.error;
  job.recorded = result.recorded;

  FinishWorker(state, kSingleCompressDone);
}

bool StartSingleCompressWorker(AppState& state, SingleCompressJob* job) {
  return StartWorkerThread(state, [&state, job] { SingleCompressWorker(state, *job); });
}

}  // namespace vorlane
