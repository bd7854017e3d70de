// Single mode: the item dropped on the main window is inspected and shown in the detail area,
// and Compress, Revert and Clear act on it. The worker's results come back here as
// SingleCompressDone and RestoreDone.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>

#include "app/common/alerts.h"
#include "app/common/background_forecast.h"
#include "app/state/app_state.h"
#include "app/common/mode_controller.h"

namespace vorlane {

class InspectorPanel;

class Inspector : public ModeController {
  Q_OBJECT
 public:
  // `panel`: the single item in the detail area.
  Inspector(AppState& state, Alerts& alerts, DetailArea& detail, ProgressTimer& progressTimer,
            InspectorPanel& panel, QObject* parent)
      : ModeController(state, alerts, detail, progressTimer, parent), panel_(panel) {}
  ~Inspector() override { forecast_.Stop(); }

  // A single-mode drop: the dropped path text, one path per line; the first non-empty line is
  // the item. Ignored while busy. A folder is walked on the worker thread, so the inspection
  // may end after this returns (ContinueInspection); meanwhile the program is busy.
  void InspectItem(const std::string& dropped);
  // The walk of InspectItem has ended (kInspectionStepDone): the item is shown.
  void ContinueInspection();

  void RefreshDetailArea();
  void ClearCurrentItem();
  // CompressButton and RevertButton in single mode. The item is checked again first; a folder is
  // walked for that on the worker thread, and the compression then starts once that walk has
  // ended (ContinueCompress); meanwhile the program is busy.
  void StartCompress();
  // The walk of StartCompress has ended (kInspectionStepDone, kCompressCheckStep).
  void ContinueCompress();
  void StartRevert();
  // A worker event of single mode's own work (an inspection step, a compression or a revert):
  // handled here, true; any other event, false.
  bool TakeWorkerEvent(int identifier, int row);

 signals:
  // The history changed: the statistic cards are to be refreshed now.
  void statisticsChanged();

 private:
  // The answers to the worker's final event: the results in the job record.
  void FinishCompress();
  // The rest of StartCompress, once it is known whether the item became compressed since its
  // inspection, with nothing left to compress: the checks of shared data and of the backup
  // folder, then the worker.
  void CompressCheckedItem(bool nothingLeftToCompress);
  void FinishRevert();
  // The detail area as a worker starts, and the progress timer.
  void ShowWorkerStarting(const std::string& statusLine);
  // A copy of the shown item, taken under its lock.
  CurrentItemRecord ShownItem();
  // Shown item's status (only while it is still the item at `path`).
  void SetCurrentStatus(const std::string& path, const char* status);
  // The forecast of the item just shown, made on its own thread; its result is taken on this
  // thread, and only while the same item is shown, uncompressed, at the same level.
  void StartForecast();
  void TakeForecast(const std::string& path, const ItemIdentity& identity, int level,
                    int64_t bytes);

  InspectorPanel& panel_;
  bool inspecting_ = false;    // an inspection's walk has not been taken yet
  bool checkingCompress_ = false;  // the walk of a Compress check has not been taken yet
  BackgroundForecast forecast_;
};

}  // namespace vorlane
