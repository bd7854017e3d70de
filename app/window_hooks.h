// Connects the main window's commands to the History window, the Analytics window and the reset.
#pragma once

#include "app/common/alerts.h"
#include "app/state/app_state.h"

namespace vorlane {

class MainWindow;

void ConnectWindowHooks(MainWindow& window, AppState& state, Alerts& alerts);

}  // namespace vorlane
