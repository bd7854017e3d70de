/*
 * Runs the window's queue mode: drops are measured, become rows, get forecasts in the background
 * and are compressed as one batch. QueueDrop measures on the spot or on a worker thread, and both
 * ways end in ContinueQueueDrop. StartBatch fills state_.batchJob and starts the worker, whose
 * events come in through TakeWorkerEvent to UpdateRow and FinishBatch. Rows are shared under
 * queueLock, the cancel and busy flags under workerStateLock. Forecast results are posted to this
 * object's thread and dropped when their round is no longer the current one.
 */
#include "app/queue/queue_mode.h"

#include <QTimer>

#include <algorithm>

#include "app/common/backup_folder_check.h"
#include "app/common/detail_area.h"
#include "app/common/drops.h"
#include "app/common/progress_timer.h"
#include "app/common/ui_helpers.h"
#include "app/queue/queue_drop.h"
#include "app/queue/queue_model.h"
#include "app/queue/queue_panel.h"
#include "app/state/status_texts.h"
#include "app/workers/batch_compress_worker.h"
#include "app/workers/compress_and_record.h"
#include "app/state/worker_events.h"
#include "app/workers/worker_threads.h"
#include "engine/paths.h"
#include "engine/shared_data.h"

namespace vorlane {

namespace {

// How often a running batch refreshes the statistic cards.
constexpr qint64 kStatisticsRefreshMs = 250;

std::string Count(int64_t value) { return LocaleFormatCount(value); }

std::string MeasuringText(const QueueDropJob& job) {
  if (job.paths.size() == 1) return "Measuring " + FileNameOf(job.paths[0]) + "...";
  return "Measuring " + Count(static_cast<int64_t>(job.paths.size())) + " dropped items...";
}

// The counters of a running batch, read under queueLock (the worker writes them under it).
BatchJob BatchProgress(AppState& state) {
  // Returns a copy, so the numbers shown together belong to the same moment.
  std::lock_guard<std::recursive_mutex> lock(state.queueLock);
  return state.batchJob;
}

}  // namespace

// Compressed rows whose history rows could not be written, each with the backup it can be
// restored from; empty when every row was recorded.
std::string QueueMode::UnrecordedRowsText(int64_t count) {
  // The number in the heading is the caller's count, while the lines below it come from the rows
  // whose `recorded` flag is false.
  if (count == 0) return {};
  std::string text = "Not recorded in the history: " + Count(count) + "\n";
  std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
  for (const QueueEntry& row : state_.queue) {
    if (!row.recorded) text += row.name + ": " + NotRecordedNote(row.backupPath) + "\n";
  }
  return text;
}

// --- the table and the status line -------------------------------------------------------------

void QueueMode::RefreshQueueTable() {
  // The rows are copied under the lock and given to the model after its release, so a worker does
  // not wait while the table is rebuilt.
  std::vector<QueueEntry> rows;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
    rows = state_.queue;
  }
  table_.Model()->SetRows(rows);
}

void QueueMode::ShowQueueStatus() {
  const QueueCounts counts = QueueStats(state_);
  const std::string forecast = QueueForecastLine(counts);
  detail_.SetStatusLine(Q(QueueStatusText(counts, LocaleFormatCount) +
                          (forecast.empty() ? "" : "   \u2022   " + forecast)));
}

void QueueMode::ShowQueue() {
  RefreshQueueTable();
  const QueueCounts counts = QueueStats(state_);
  detail_.SetProgress(0);
  // Zero queued rows does not mean an empty table: rows that were skipped or already processed may
  // still be listed under this hint.
  if (counts.queued == 0) detail_.SetStatusLine("Queue mode active. Drop items on the table.");
  else ShowQueueStatus();
}

// --- drops ---------------------------------------------------------------------------------------

void QueueMode::QueueDrop(const std::string& dropped) {
  if (Busy()) return;
  // The job lives in the shared state because the worker reaches it through the state pointer.
  // Resetting it is allowed only after the Busy check above, as a running measurement would be
  // writing to it.
  QueueDropJob& job = state_.queueDropJob;
  job = QueueDropJob{};
  // Fields that are empty or not absolute paths are neither added nor counted.
  job.paths = AbsoluteDroppedPaths(dropped);
  if (job.paths.empty()) return;
  // The exclusions and the level are fixed in the job here, so all its items are measured by the
  // same rules.
  job.exclusions = ExclusionsSnapshot(state_);
  job.level = state_.engineSettings.compressionLevel;
  // Set before a walk can start, since ContinueQueueDrop does nothing without it.
  measuring_ = true;
  if (!MeasureAtOnce(job.paths)) {
    job.forecastLater = true;
    detail_.SetStatusLine(Q(MeasuringText(job)));
    detail_.SetBusyIndicator(true);
    AppState* state = &state_;
    // Once the thread has started, the drop goes on when kQueueDropMeasured reaches
    // TakeWorkerEvent, and `job` must be left alone until then.
    if (StartWindowWalk(
            state_, [state] { MeasureQueueDrop(state->queueDropJob); },
            kQueueDropMeasured, 0)) {
      return;
    }
    // Without a thread the items are measured here, and the window waits for them.
  }
  // The few small files measured here may share data: the search for its holders is left to
  // the worker thread.
  MeasureQueueDrop(job, false);
  if (QueueDropWantsReach(job)) {
    AppState* state = &state_;
    if (StartWindowWalk(
            state_, [state] { GatherQueueDropReach(state->queueDropJob); }, kQueueDropMeasured, 0))
      return;
    GatherQueueDropReach(job);
  }
  ContinueQueueDrop();
}

void QueueMode::ContinueQueueDrop() {
  // Makes the rest run once per drop; an event that finds no measurement open is ignored.
  if (!measuring_) return;
  measuring_ = false;
  EndWindowWalk(state_);
  detail_.SetBusyIndicator(false);
  const QueueDropTally tally = AddToQueue(state_, state_.queueDropJob.items);
  for (ItemInspection& item : state_.queueDropJob.items) {
    // Items are kept here even when AddToQueue skipped them. That is harmless to the rows, because
    // TakeRowForecast ignores a result that has no matching queued row.
    if (item.gathered)
      pendingForecasts_.push_back({item.path, item.identity, std::move(item.gathered)});
  }
  state_.queueDropJob = QueueDropJob{};
  StartForecasts();
  if (tally.added == 0 && tally.skipped == 0) return;

  RefreshQueueTable();
  ShowQueueStatus();
  // One added item is enough to leave out the message: of three dropped items with one queued, the
  // two skips are not explained.
  if (tally.added > 0) {
    alerts_.PlaySystemSound(9);
    return;
  }
  alerts_.PlaySystemSound(3);
  alerts_.ActivateApplication();
  alerts_.Beep();
  alerts_.ShowMessage("Items Skipped", ItemsSkippedText(tally), AlertIcon::Caution);
}

// --- the batch -----------------------------------------------------------------------------------

void QueueMode::StartForecasts() {
  if (pendingForecasts_.empty()) return;
  std::vector<std::shared_ptr<const ItemStorage>> items;
  // Takes in the rows still pending from earlier drops too, because stopping the running round
  // below would otherwise lose their forecasts.
  for (const PendingForecast& row : pendingForecasts_) items.push_back(row.gathered);
  const int level = state_.engineSettings.compressionLevel;
  // The forecast before has ended (and said so) before this one is said to run; what it made
  // and has not been taken yet is made again.
  forecast_.Stop();
  forecastShowScheduled_ = false;
  // The callbacks capture this number. A result posted by an earlier round no longer matches it
  // and is dropped.
  const int round = ++forecastRound_;
  // Raised before Start, because the finishing callback that lowers it may run before Start
  // returns.
  ++state_.forecastsRunning;
  const bool started = forecast_.Start(
      std::move(items), level,
      [this, rows = pendingForecasts_, level, round](size_t index, int64_t bytes) {
        const PendingForecast& row = rows[index];
        // Posted instead of called directly, because TakeRowForecast changes the pending list and
        // sets a timer, which belong to this object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, path = row.path, identity = row.identity, level, round, bytes] {
              if (round == forecastRound_) TakeRowForecast(path, identity, level, bytes);
            },
            Qt::QueuedConnection);
      },
      [this, round] {
        // The rows are shown with every forecast made, before the forecast is said to be over.
        QMetaObject::invokeMethod(
            this, [this, round] { if (round == forecastRound_) ShowForecasts(); },
            Qt::QueuedConnection);
        --state_.forecastsRunning;
      });
  if (!started) --state_.forecastsRunning;
}

void QueueMode::ShowForecasts() {
  forecastShowScheduled_ = false;
  // Nothing is lost by returning here: the forecasts already stand in the rows and appear at the
  // next refresh of the table.
  if (Busy()) return;
  RefreshQueueTable();
  ShowQueueStatus();
}

void QueueMode::StopForecasts() {
  forecast_.Stop();
  // Unlike StartForecasts, which keeps the list for its new round, this gives up the forecasts not
  // yet made; the rows concerned stay without one.
  pendingForecasts_.clear();
  // Results already on their way, and a showing of them, are dropped.
  ++forecastRound_;
  forecastShowScheduled_ = false;
}

void QueueMode::TakeRowForecast(const std::string& path, const ItemIdentity& identity, int level,
                                int64_t bytes) {
  // Erased before the tests below, so a later round does not repeat a forecast whose result was
  // refused. Path and identity must both match, which keeps a result for a replaced file away from
  // the new one.
  std::erase_if(pendingForecasts_, [&](const PendingForecast& row) {
    return row.path == path && row.identity == identity;
  });
  // A forecast for another compression level would not describe what a batch does now.
  if (level != state_.engineSettings.compressionLevel) return;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
    const auto row =
        std::find_if(state_.queue.begin(), state_.queue.end(), [&](const QueueEntry& r) {
          return r.path == path && r.identity == identity;
        });
    // By now the row may be gone, no longer waiting, or already have a forecast, and in these
    // cases the result is dropped.
    if (row == state_.queue.end() || row->status != kStatusQueued || row->forecastBytes >= 0)
      return;
    row->forecastBytes = bytes;
  }
  if (forecastShowScheduled_) return;
  forecastShowScheduled_ = true;
  // Results that arrive within 100 ms share one refresh: the first sets the timer and the others
  // return above, so twenty of them redraw the table once. Round and flag are tested again when
  // the timer fires, since a stop, a new round or an earlier showing may have come between.
  QTimer::singleShot(100, this, [this, round = forecastRound_] {
    if (round == forecastRound_ && forecastShowScheduled_) ShowForecasts();
  });
}

void QueueMode::StartBatch() {
  if (Busy()) return;
  const QueueCounts counts = QueueStats(state_);
  if (counts.queued == 0) {
    alerts_.ActivateApplication();
    alerts_.Beep();
    alerts_.ShowMessage("Empty Queue", "There are no 'Queued' items to compress.\n",
                        AlertIcon::Caution);
    return;
  }
  std::string backupFolder;
  // No batch state has been changed up to here, so a refusal leaves the previous job and the
  // running forecasts as they were.
  if (!CheckBackupFolderBeforeCompressing(state_, alerts_, &backupFolder)) return;
  // Forecasts still being made are of no more use, and would compete for the disk.
  StopForecasts();

  BatchJob& job = state_.batchJob;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
    job = BatchJob{};
    job.backupEnabled = state_.backupEnabled;
    job.backupFolder = backupFolder;
    job.includeShared = state_.includeShared;
    job.total = counts.queued;
    // Kept as text now, because QueueStats counts only rows still marked as queued and could not
    // give this sum once the batch has worked through them.
    job.forecastLine = QueueForecastLine(counts);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(state_.workerStateLock);
    // A request left from an earlier batch must be cleared before the worker starts, or the new
    // batch would find itself canceled.
    state_.cancelRequested = false;
    MarkWorkerBusy(state_, kWorkerBatch);
  }

  detail_.SetProgress(0);
  detail_.SetStatusLine(
      Q("Starting batch compression (" + Count(counts.queued) + " queued items)..."));
  // Paired with the Remove in FinishBatch, or with the one below when no worker starts.
  progressTimer_.Add();
  if (StartBatchCompressWorker(state_, &job)) return;

  progressTimer_.Remove();
  ShowError("Unable to start the batch compression worker thread.\n");
}

// Only sets the flag, and returns false with nothing changed when no worker runs or the window is
// not in queue mode. The outcome is reported later by FinishBatch, from job.canceled.
bool QueueMode::RequestCancel() {
  {
    std::lock_guard<std::recursive_mutex> lock(state_.workerStateLock);
    if (!state_.workerBusy || !state_.queueMode) return false;
    state_.cancelRequested = true;
  }
  detail_.SetStatusLine("Canceling after current item finishes...");
  return true;
}

void QueueMode::UpdateRow(int row) {
  QueuePanel* table = &table_;
  // A negative row skips the table and refreshes just the cards and the progress.
  if (row >= 0) {
    QueueEntry entry;
    bool exists = false;
    {
      std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
      // The index comes from an event and is tested against the queue as it is now, then against
      // the model below, whose row count may differ.
      exists = static_cast<size_t>(row) < state_.queue.size();
      if (exists) entry = state_.queue[static_cast<size_t>(row)];
    }
    if (exists) table->Model()->UpdateRow(row, entry);
    if (row < table->Model()->RowCount()) table->ScrollRowToVisible(row);
  }
  // The cards are read from the whole history under the history lock, which the worker holds
  // through each row's write and its wait for the disk. So a batch refreshes them at most every
  // quarter second, only when the lock is free (else at a later row), and once more at its end.
  if (!statisticsShown_.isValid() || statisticsShown_.hasExpired(kStatisticsRefreshMs)) {
    std::unique_lock<std::recursive_mutex> history(state_.historyLock, std::try_to_lock);
    if (history.owns_lock()) {
      // Emitted while the history lock is held. The lock is recursive, so a slot called directly
      // on this thread can take it again.
      emit statisticsChanged();
      statisticsShown_.start();
    }
  }

  const BatchJob progress = BatchProgress(state_);
  // Guards the division. The percentage is rounded down: 1 of 3 shows 33, 2 of 3 shows 66.
  if (progress.total > 0) {
    detail_.SetProgress(static_cast<int>(
        std::clamp<int64_t>(progress.processed * 100 / progress.total, 0, 100)));
  }
  bool canceling;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.workerStateLock);
    canceling = state_.cancelRequested;
  }
  const std::string done = Count(progress.processed) + "/" + Count(progress.total);
  detail_.SetStatusLine(Q(canceling ? "Canceling after current item (" + done + " done)..."
                                    : "Batch progress: " + done + " (" +
                                          Count(progress.succeeded) + " compressed, " +
                                          Count(progress.failed) + " failed)"));
}

void QueueMode::FinishBatch() {
  progressTimer_.Remove();
  RefreshQueueTable();
  // Sent regardless of the interval, as the last rows may have fallen within it and not reached
  // the cards.
  emit statisticsChanged();
  statisticsShown_.invalidate();

  const BatchJob& job = state_.batchJob;
  // A canceled batch leaves the bar where the last update put it.
  if (!job.canceled && job.total > 0) detail_.SetProgress(100);
  // This text serves both the canceled and the completed message; the optional lines are added
  // only when they have something to say.
  std::string compressed = "Compressed: " + Count(job.succeeded) + "\nFailed: " +
                           Count(job.failed) + "\n";
  if (!job.forecastLine.empty()) compressed += job.forecastLine + "\n";
  if (const std::string reshared = ReshareNote(job.reshared); !reshared.empty())
    compressed += reshared + ".\n";
  if (job.sharedFilesLeft > 0)
    compressed += SharedDataNote(job.sharedFilesLeft, SharedDataFate::Left) + ".\n";
  compressed += UnrecordedRowsText(job.unrecorded);
  if (job.canceled) {
    detail_.SetStatusLine(Q("Canceled (" + Count(job.succeeded) + " compressed, " +
                            Count(job.canceledBeforeStart) + " canceled)"));
    alerts_.ActivateApplication();
    alerts_.Beep();
    alerts_.ShowMessage("Batch Canceled",
                        "Batch compression stopped between items:\n\n" + compressed +
                            "Canceled before start: " + Count(job.canceledBeforeStart) + "\n\n",
                        AlertIcon::Caution);
    return;
  }
  detail_.SetStatusLine(Q("Batch complete: " + Count(job.succeeded) + " compressed, " +
                          Count(job.failed) + " failed" +
                          (job.unrecorded > 0 ? ", " + Count(job.unrecorded) +
                                                    " not recorded in the history"
                                              : std::string())));
  alerts_.ActivateApplication();
  alerts_.PlaySystemSound(22);
  alerts_.ShowSheetAlert("Batch Complete!", "Batch compression complete:\n\n" + compressed + "\n",
                         1, "Ok", "");
}

// --- clearing ------------------------------------------------------------------------------------

void QueueMode::EmptyQueue() {
  StopForecasts();
  std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
  state_.queue.clear();
  table_.Model()->SetRows({});
}

void QueueMode::ClearQueue() {
  if (Busy()) return;
  EmptyQueue();
  detail_.SetProgress(0);
  detail_.SetStatusLine("Queue cleared. Drop files, folders, or .apps to add.");
}

// Returns true for the three events handled here and false for others, so the caller can tell
// whether the event was taken. `row` is used by kQueueRowChanged alone.
bool QueueMode::TakeWorkerEvent(int identifier, int row) {
  switch (identifier) {
    case kQueueRowChanged:
      UpdateRow(row);
      return true;
    case kBatchDone:
      FinishBatch();
      return true;
    case kQueueDropMeasured:
      ContinueQueueDrop();
      return true;
    default:
      return false;
  }
}

}  // namespace vorlane
