#include "app/startup.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/common/drops.h"
#include "app/open_documents.h"
#include "app/state/preference_values.h"
#include "app/state/preferences.h"
#include "app/window_hooks.h"
#include "engine/backup.h"
#include "engine/platform/platform.h"
#include "history/history_store.h"

namespace vorlane {

namespace {

#if defined(__APPLE__)
constexpr bool kIsMacOS = true;
#else
constexpr bool kIsMacOS = false;
#endif

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(signalPipe[0], &byte, 1);
}

}  // namespace

void TellHistoryOpenReport(Alerts& alerts, const HistoryOpenReport& report) {
  using Outcome = HistoryOpenReport::Outcome;
  if (report.outcome == Outcome::Opened) return;
  const std::string kept =
      report.keptAs.empty() ? std::string()
                            : "The damaged history file was kept as:\n" + report.keptAs + "\n";
  std::string title;
  std::string text;
  if (report.outcome == Outcome::Recovered) {
    title = "History Damaged";
    text = "The compression history could not be read, so a new, empty history was started.\n\n" +
           kept;
  } else {
    title = report.outcome == Outcome::NotWritable ? "History Not Writable" : "History Unavailable";
    text = (kept.empty() ? kept : kept + "\n") +
           "The compression history cannot be written this session (" + report.reason + "):\n" +
           report.path +
           "\n\nCompressions still work, but they are not recorded, so the History window cannot "
           "roll them back.\n";
  }
  alerts.ActivateApplication();
  alerts.Beep();
  alerts.ShowMessage(title, text, AlertIcon::Caution);
}

bool PassesOperatingSystemCheck(bool isMacOS, int majorVersion) {
  return !isMacOS || platform::MeetsMinimumOsVersion(majorVersion);
}

std::unique_ptr<MainWindow> StartUp(AppState& state, Alerts& alerts) {
  ResetAppStateToStart(state);
  // Read now, before anything is written into it.
  const std::string unreadableSettings = UnreadableSettingsText(UserDefaults(state));

  if (!PassesOperatingSystemCheck(kIsMacOS, platform::OsMajorVersion())) {
    alerts.ActivateApplication();
    alerts.Beep();
    alerts.ShowMessage("Vorlane", "Sorry, Vorlane requires macOS Ventura or later.\n",
                       AlertIcon::Stop);
    return nullptr;
  }

  LoadPreferences(state);
  if (!unreadableSettings.empty()) {
    alerts.ActivateApplication();
    alerts.Beep();
    alerts.ShowMessage("Settings Unreadable", unreadableSettings, AlertIcon::Caution);
  }
  // Without a writable history every compression of this session would go unrecorded (and so
  // could not be rolled back from the History window): the user is told once, here.
  TellHistoryOpenReport(alerts, OpenHistoryStore());
  // Prepared again before every compression, so a failure here is not reported.
  if (state.backupEnabled && !state.backupFolder.empty()) PrepareBackupDirectory(state.backupFolder);

  auto window = std::make_unique<MainWindow>(state, alerts);
  ConnectWindowHooks(*window, state, alerts);
  window->SetMenuCheckMarks();
  window->RefreshExclusionList();
  window->RefreshSidebarStatistics();
  if (state.sidebarHidden) window->ApplyNarrowBounds();
  window->LayoutMainWindow();
  window->RefreshDetailArea();
  // With the sidebar hidden the button is put back in the title bar; otherwise it keeps the place
  // it was created at until the first toggle.
  if (state.sidebarHidden) window->PlaceSidebarButton();
  window->RunPass();
  return window;
}

void RouteTerminationSignals(MainWindow* window) {
  if (signalPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char byte;
    [[maybe_unused]] ssize_t n = read(signalPipe[1], &byte, 1);
    window->RequestQuit();
  });
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void OpenCommandLinePaths(MainWindow* window, const QStringList& arguments) {
  std::vector<std::string> bytes;
  for (const QString& argument : arguments) bytes.push_back(argument.toStdString());
  OpenCommandLineArguments(window, bytes);
}

void OpenCommandLineArguments(MainWindow* window, const std::vector<std::string>& arguments) {
  const std::string dropped = CommandLinePathBytes(arguments);
  if (dropped.empty()) return;
  // One path is an item to inspect; several (a selection opened with the program) are a queue.
  const bool queue = dropped.find('\n') != std::string::npos;
  QTimer::singleShot(0, window, [window, dropped, queue] {
    if (queue) window->SetQueueMode(true);
    window->HandleDroppedPathText(dropped);
  });
}

int RunVorlane(int argc, char** argv) {
  // The window's output (Qt's warnings) may go to a pipe that nobody reads any more: a launcher
  // that has gone, or the program before a reset, whose output a relaunched instance inherits.
  // A write there must fail, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vorlane");
  QApplication::setApplicationName("Vorlane");
  // The installed desktop entry, whose icon the desktop shows for the window.
  QGuiApplication::setDesktopFileName("vorlane");
  // Only the quit paths end the program, never the last window closing.
  QApplication::setQuitOnLastWindowClosed(false);

  AppState& state = App();
  MessageBoxAlerts alerts;
  std::unique_ptr<MainWindow> window = StartUp(state, alerts);
  if (!window) return 1;
  alerts.SetMainWindow(window.get());
  RouteTerminationSignals(window.get());
  RouteOpenDocuments(window.get());

  alerts.ActivateApplication();
  window->show();
  window->KeepSidebarButtonInPlace();
  window->BringToFront();

  // argv, not QApplication::arguments(): those are decoded, and a name that is not UTF-8 would not
  // survive it. QApplication took its own options out of argv already.
  OpenCommandLineArguments(window.get(), std::vector<std::string>(argv + 1, argv + argc));
  const int code = app.exec();
  window.reset();
  state.userDefaults.reset();  // flushed while the application object still exists
  return code;
}

}  // namespace vorlane
