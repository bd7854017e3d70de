#include "app/window_hooks.h"

#include "app/analytics/analytics_window.h"
#include "app/history_window/history_window.h"
#include "app/main/main_window.h"
#include "app/reset/relaunch.h"
#include "app/reset/reset_everything.h"

namespace vorlane {

void ConnectWindowHooks(MainWindow& window, AppState& state, Alerts& alerts) {
  MainWindow* w = &window;
  AppState* s = &state;
  Alerts* a = &alerts;
  window.openHistoryWindow = [w, s, a] { OpenHistoryWindow(*w, *s, *a); };
  window.openAnalyticsWindow = [w, s] { OpenAnalyticsWindow(*w, *s); };
  window.resetEverything = [w, s, a] { ResetEverything(*w, *s, *a, [] { StartRelaunch(); }); };
  window.detachHistorySearch = DetachHistorySearch;
}

}  // namespace vorlane
