// Shared pieces of the app tests: the registry that lets each *_test.cpp file add its Qt Test
// class to the one test program, and the start of a window with scripted alerts.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/alerts.h"
#include "app/state/app_state.h"
#include "app/main/main_window.h"

namespace vorlane::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<TestFactory>& RegisteredTests();

struct TestRegistration {
  explicit TestRegistration(TestFactory factory) { RegisteredTests().push_back(std::move(factory)); }
};

#define VORLANE_APP_TEST(Class) \
  static ::vorlane::test::TestRegistration registration_##Class( \
      [] { return std::unique_ptr<QObject>(new Class); })

// The temporary home of the whole test run ($HOME, $XDG_CONFIG_HOME and $XDG_DATA_HOME point
// into it, so nothing touches the real home).
QString TestHome();
std::string ApplicationSupportPath();  // $XDG_DATA_HOME/ with a trailing "/"

// Forgets every stored preference (a machine where the program never ran).
void ClearStoredPreferences();

// The program started as at launch, with scripted alerts; the window is shown when `show`.
struct StartedApp {
  ScriptedAlerts alerts;
  std::unique_ptr<MainWindow> window;
  int endedWith = -1;  // the exit code passed to the end of the process, -1 while running
  std::vector<QUrl> openedUrls;
};
std::unique_ptr<StartedApp> StartApp(bool show = true);

// Marks a worker as running (or not) the way a starter does.
void SetBusy(bool busy, int kind = kWorkerSingleCompress);

// A backup copy of the item in the folder, made as the workers make it; "" when none was made.
std::string BackupCopyOf(const std::string& item, const std::string& folder);

// A control of the window by its object name.
template <typename T = QWidget>
T* Control(MainWindow& window, const char* name) {
  return window.findChild<T*>(name);
}

}  // namespace vorlane::test
