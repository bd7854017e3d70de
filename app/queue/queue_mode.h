// Queue mode: drops add rows to the queue, Compress runs them as one batch on the worker thread,
// Cancel stops it between rows, Clear empties the queue. The batch reports back row by row
// (QueueRowChanged) and once at its end (BatchDone). The switch between the modes belongs to the
// main window, whose controls it changes.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "app/common/alerts.h"
#include "app/common/background_forecast.h"
#include "app/state/app_state.h"
#include "app/common/mode_controller.h"

namespace vorlane {

class QueuePanel;

class QueueMode : public ModeController {
  Q_OBJECT
 public:
  // `table`: the queue table in the detail area.
  QueueMode(AppState& state, Alerts& alerts, DetailArea& detail, ProgressTimer& progressTimer,
            QueuePanel& table, QObject* parent)
      : ModeController(state, alerts, detail, progressTimer, parent), table_(table) {}
  ~QueueMode() override { forecast_.Stop(); }

  // The queue as queue mode begins: the table, the progress bar at 0 and the queue's status.
  void ShowQueue();
  // `RefreshQueueTable`: every row of the table anew from the queue.
  void RefreshQueueTable();

  // A queue drop: the dropped path text, one path per line. Ignored while busy. Many items, or
  // any folder, are measured on the worker thread; the drop then ends in ContinueQueueDrop
  // (kQueueDropMeasured) and the program is busy meanwhile.
  void QueueDrop(const std::string& dropped);
  void ContinueQueueDrop();

  // CompressButton in queue mode.
  void StartBatch();
  // CancelButton: true when the request was taken (a batch runs in queue mode).
  bool RequestCancel();
  // ClearButton in queue mode.
  void ClearQueue();
  // Every row gone from the queue and the table, without a word (shutdown and reset).
  void EmptyQueue();

  // A worker event of queue mode's own work (QueueRowChanged, BatchDone, kQueueDropMeasured):
  // handled here, true; any other event, false.
  bool TakeWorkerEvent(int identifier, int row);
  void UpdateRow(int row);
  void FinishBatch();

 signals:
  // The history changed: the statistic cards are to be refreshed now.
  void statisticsChanged();

 private:
  // A queued row whose forecast is still to be made, from the files its inspection gathered.
  struct PendingForecast {
    std::string path;
    ItemIdentity identity;
    std::shared_ptr<const ItemStorage> gathered;
  };

  void ShowQueueStatus();
  std::string UnrecordedRowsText(int64_t count);
  // The forecasts of the rows a drop measured on the worker thread, made one row after the other
  // on a thread of their own once the rows are shown, with those of earlier drops still to be
  // made. A result is taken only by the same row (path and identity), still queued, at the same
  // level; the table and the status line follow at most every 100 ms.
  void StartForecasts();
  void StopForecasts();
  void ShowForecasts();
  void TakeRowForecast(const std::string& path, const ItemIdentity& identity, int level,
                       int64_t bytes);

  QueuePanel& table_;
  bool measuring_ = false;         // a queue drop is being measured
  QElapsedTimer statisticsShown_;  // since the batch last refreshed the statistic cards
  std::vector<PendingForecast> pendingForecasts_;
  bool forecastShowScheduled_ = false;
  int forecastRound_ = 0;          // results and showings of another round are dropped
  BackgroundForecast forecast_;
};

}  // namespace vorlane
