// What each of the two modes works with: the detail area (single item or queue table, status line
// and progress bar), the progress timer of a running worker, the alerts and the program's state.
#pragma once

#include <QObject>

#include "app/common/alerts.h"
#include "app/state/app_state.h"

namespace vorlane {

class DetailArea;
class ProgressTimer;

class ModeController : public QObject {
 public:
  ModeController(AppState& state, Alerts& alerts, DetailArea& detail, ProgressTimer& progressTimer,
                 QObject* parent)
      : QObject(parent),
        state_(state),
        alerts_(alerts),
        detail_(detail),
        progressTimer_(progressTimer) {}

 protected:
  bool Busy() { return IsWorkerBusy(state_); }
  void ShowError(const std::string& text) { ShowErrorAlert(alerts_, text); }

  AppState& state_;
  Alerts& alerts_;
  DetailArea& detail_;
  ProgressTimer& progressTimer_;
};

}  // namespace vorlane
