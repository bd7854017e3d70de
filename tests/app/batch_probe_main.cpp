// The program for the batch kill test: it starts as the program does (history in
// $XDG_DATA_HOME), drops every entry of DIR in queue mode and presses Compress with backups into
// BACKUPS. Each row that reaches its result is printed at once as "STATUS<tab>PATH", so the test
// knows which items had finished when it kills the process.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/main/main_window.h"
#include "app/queue/queue_mode.h"
#include "app/startup.h"
#include "app/state/status_texts.h"

using namespace vorlane;

namespace {

size_t QueueSize() {
  std::lock_guard<std::recursive_mutex> lock(App().queueLock);
  return App().queue.size();
}

// Prints the rows that have reached their result since the last call, in one write: standard
// error goes to the same file, and a message there must not land inside a line.
void PrintFinishedRows(std::vector<bool>& printed) {
  std::string lines;
  {
    std::lock_guard<std::recursive_mutex> lock(App().queueLock);
    printed.resize(App().queue.size(), false);
    for (size_t i = 0; i < App().queue.size(); ++i) {
      const QueueEntry& row = App().queue[i];
      if (printed[i] || row.status == kStatusQueued || row.status == kStatusCompressing) continue;
      lines += row.status + "\t" + row.path + "\n";
      printed[i] = true;
    }
  }
  for (size_t at = 0; at < lines.size();) {
    const ssize_t n = write(STDOUT_FILENO, lines.data() + at, lines.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: batch_probe DIR BACKUPS\n");
    return 2;
  }
  // Settings beside the history, in the home the test gave.
  if (const char* home = std::getenv("HOME")) {
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
  }
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vorlane");
  QApplication::setApplicationName("Vorlane");
  ScriptedAlerts alerts;
  std::unique_ptr<MainWindow> window = StartUp(App(), alerts);
  if (!window) return 1;
  window->show();
  App().largeFileAlertEnabled = false;
  App().backupEnabled = true;
  App().backupFolder = argv[2];

  QStringList paths;
  const QDir dir(argv[1]);
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) paths << dir.filePath(name);
  window->SetQueueMode(true);
  window->HandleDroppedPaths(paths.join('\n'));
  while (QueueSize() != static_cast<size_t>(paths.size()) || IsWorkerBusy(App())) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  window->RunPass();
  std::vector<bool> printed;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] { PrintFinishedRows(printed); });
  poll.start(2);
  const size_t alertsBefore = alerts.shown.size();
  window->findChild<QPushButton*>("CompressButton")->click();
  while (alerts.shown.size() == alertsBefore) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  PrintFinishedRows(printed);
  window->ShutdownCleanup();
  window.reset();
  App().userDefaults.reset();
  return 0;
}
