// The program for the relaunch test. With --reset it starts as the program does, with alerts
// that answer every question with the first button ("Yes"), and chooses "Reset Vorlane" at
// once: the reset ends this process and relaunches the same executable without arguments,
// which is then simply the program.
#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <cstring>

#include "app/startup.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--reset") != 0) return vorlane::RunVorlane(argc, argv);

  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vorlane");
  QApplication::setApplicationName("Vorlane");
  QApplication::setQuitOnLastWindowClosed(false);
  vorlane::ScriptedAlerts alerts;
  std::unique_ptr<vorlane::MainWindow> window = vorlane::StartUp(vorlane::App(), alerts);
  if (!window) return 1;
  window->show();
  QTimer::singleShot(0, window.get(), [w = window.get()] { w->ResetCommand(); });
  const int code = app.exec();
  window.reset();
  vorlane::App().userDefaults.reset();
  return code;
}
