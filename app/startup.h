// Start-up of the windowed program, in its fixed order.
#pragma once

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/common/alerts.h"
#include "app/state/app_state.h"
#include "app/main/main_window.h"
#include "history/history_store.h"

namespace vorlane {

// The operating-system rule: macOS 13 (Ventura) or later; every other system passes. Pure.
bool PassesOperatingSystemCheck(bool isMacOS, int majorVersion);

// What opening the history found, told once in a caution message; nothing when it opened as it
// should. The message names where a damaged file was kept, or why rows cannot be written.
void TellHistoryOpenReport(Alerts& alerts, const HistoryOpenReport& report);

// Start-up after the application object exists: state at its start values, the
// operating-system check (message and nullptr when it fails), preferences, history store, backup
// folder, the window with its check marks, refreshes and layout. The window is not yet shown.
std::unique_ptr<MainWindow> StartUp(AppState& state, Alerts& alerts);

// Routes SIGTERM and SIGINT to the window's Quit command (ignored while busy, like every quit).
void RouteTerminationSignals(MainWindow* window);

// Paths named on the command line (relative ones taken from the current folder) are opened like
// a drop on the window, once the event loop runs: one path in single mode, two or more in queue
// mode.
void OpenCommandLinePaths(MainWindow* window, const QStringList& arguments);
// The same for the arguments as the program got them, byte for byte.
void OpenCommandLineArguments(MainWindow* window, const std::vector<std::string>& arguments);

// The program: start-up, then the event loop until a quit path ends it.
int RunVorlane(int argc, char** argv);

}  // namespace vorlane
