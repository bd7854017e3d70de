#include "app/workers/batch_compress_worker.h"

#include "app/platform/desktop_services.h"
#include "app/state/status_texts.h"
#include "app/workers/compress_and_record.h"
#include "app/workers/worker_threads.h"

namespace vorlane {

namespace {

bool CancelRequested(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  return state.cancelRequested;
}

// After the cancel request: a row still "Queued" becomes "Canceled". True when it did.
bool CancelRow(AppState& state, size_t i) {
  std::lock_guard<std::recursive_mutex> lock(state.queueLock);
  if (i >= state.queue.size() || state.queue[i].status != kStatusQueued) return false;
  state.queue[i].status = kStatusCanceled;
  return true;
}

// A row that is "Queued" and was eligible when dropped becomes "Compressing..." and is copied
// out; any other row is passed over.
bool TakeRow(AppState& state, size_t i, const BatchJob& job, ItemToCompress* item) {
  std::lock_guard<std::recursive_mutex> lock(state.queueLock);
  if (i >= state.queue.size()) return false;
  QueueEntry& row = state.queue[i];
  if (row.status != kStatusQueued || !row.eligible) return false;
  *item = {row, job.backupEnabled, job.backupFolder, job.includeShared,
           job.reshared.filesReshared > 0};
  row.status = kStatusCompressing;
  return true;
}

void RecordRowResult(AppState& state, size_t i, const CompressionResult& result, BatchJob& job) {
  std::lock_guard<std::recursive_mutex> lock(state.queueLock);
  if (i < state.queue.size()) {
    QueueEntry& row = state.queue[i];
    row.originalSize = result.originalSize;
    row.compressedSize = result.compressedSize;
    row.savedPct = result.savedPct;
    row.backupPath = result.backupPath;
    row.status = result.status;
    row.recorded = result.recorded || !result.succeeded;
  }
  if (result.succeeded && !result.recorded) ++job.unrecorded;
  ++job.processed;
  // A file left for the data it shares neither was compressed nor failed: it counts among the
  // files whose shared data was left.
  if (!result.leftAsShared) ++(result.succeeded ? job.succeeded : job.failed);
  job.sharedFilesLeft += result.shared.filesLeft + result.shared.filesPartlyLeft;
  job.reshared.filesReshared += result.shared.filesReshared;
  job.reshared.holdersReshared += result.shared.holdersReshared;
  job.reshared.holdersLeft += result.shared.holdersLeft;
}

}  // namespace

void BatchCompressWorker(AppState& state, BatchJob& job) {
  size_t rows;
  {
    std::lock_guard<std::recursive_mutex> lock(state.queueLock);
    rows = state.queue.size();
    job.total = static_cast<int64_t>(rows);
    job.processed = job.succeeded = job.failed = job.unrecorded = job.sharedFilesLeft = 0;
    job.reshared = SharedDataTally{};
  }
  job.canceledBeforeStart = 0;
  job.canceled = false;

  for (size_t i = 0; i < rows; ++i) {
    const int row = static_cast<int>(i);
    if (CancelRequested(state)) {
      job.canceled = true;
      if (CancelRow(state, i)) ++job.canceledBeforeStart;
      PostWorkerEvent(kQueueRowChanged, row);
      continue;
    }
    ItemToCompress item;
    if (!TakeRow(state, i, job, &item)) continue;
    PostWorkerEvent(kQueueRowChanged, row);

    // What the row's work allocates is freed as its iteration ends. Handing free pages back to
    // the system costs a walk of the whole heap (0.5 ms a row), so that is done once, below.
    RecordRowResult(state, i, CompressAndRecord(item, state.engineSettings), job);
    PostWorkerEvent(kQueueRowChanged, row);
  }

  desktop::GiveMemoryBack();
  FinishWorker(state, kBatchDone);
}

bool StartBatchCompressWorker(AppState& state, BatchJob* job) {
  return StartWorkerThread(state, [&state, job] { BatchCompressWorker(state, *job); });
}

}  // namespace vorlane
