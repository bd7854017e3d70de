// "Reset Vorlane": after a confirmation, the whole history and every setting go, the window
// returns to its first-start state, the user reads the outcome, the program shuts down in order
// and a fresh instance starts.
#pragma once

#include <functional>

#include "app/common/alerts.h"
#include "app/state/app_state.h"

namespace vorlane {

class MainWindow;

// Every preference key of the program removed, then the whole preference domain.
void RemoveAllPreferences(AppState& state);

// The reset; `relaunch` starts the new instance. Ends with the window's endProcess(0) unless the
// user answers "No", which changes nothing.
void ResetEverything(MainWindow& window, AppState& state, Alerts& alerts,
                     const std::function<void()>& relaunch);

}  // namespace vorlane
