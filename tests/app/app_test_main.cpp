// One test program for the desktop app: a temporary home first, then the application object, then
// every registered Qt Test class in turn.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

#include "app/state/preferences.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "engine/backup.h"
#include "history/history_store.h"

namespace vorlane::test {

namespace {
QTemporaryDir* home = nullptr;
}

std::vector<TestFactory>& RegisteredTests() {
  static std::vector<TestFactory> tests;
  return tests;
}

// Without links (macOS's temporary folders lie behind /var -> /private/var), so that the folders
// the platform names under it are spelt as the tests expect.
QString TestHome() { return QFileInfo(home->path()).canonicalFilePath(); }

std::string ApplicationSupportPath() {
#ifdef __APPLE__
  return (TestHome() + "/Library/Application Support/").toStdString();
#else
  return (TestHome() + "/data/").toStdString();
#endif
}

void ClearStoredPreferences() {
  QSettings settings("Vorlane", "Vorlane");
  settings.clear();
  settings.sync();
  App().userDefaults.reset();
}

void SetBusy(bool busy, int kind) {
  std::lock_guard<std::recursive_mutex> lock(App().workerStateLock);
  App().workerBusy = busy;
  App().workerKind = busy ? kind : kWorkerNone;
}

std::string BackupCopyOf(const std::string& item, const std::string& folder) {
  std::string copy;
  BackupItem(item, folder, EngineSettings{}, &copy);
  return copy;
}

std::unique_ptr<StartedApp> StartApp(bool show) {
  auto app = std::make_unique<StartedApp>();
  app->window = StartUp(App(), app->alerts);
  if (!app->window) return app;
  StartedApp* raw = app.get();
  app->window->endProcess = [raw](int code) { raw->endedWith = code; };
  app->window->openUrl = [raw](const QUrl& url) {
    raw->openedUrls.push_back(url);
    return true;
  };
  if (show) {
    app->window->show();
    app->window->KeepSidebarButtonInPlace();
  }
  return app;
}

}  // namespace vorlane::test

int main(int argc, char** argv) {
  // Offscreen unless a test program is run on an X server of its own (run_on_xvfb.sh).
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") qputenv("QT_QPA_PLATFORM", "offscreen");
  vorlane::test::home = new QTemporaryDir();
  const QString root = vorlane::test::TestHome();
  QDir().mkpath(root + "/config");
  QDir().mkpath(root + "/data");
  qputenv("HOME", root.toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  qputenv("XDG_RUNTIME_DIR", root.toUtf8());
#ifdef __APPLE__
  // Foundation takes the home folder from the user database, not HOME, unless told so.
  qputenv("CFFIXED_USER_HOME", root.toUtf8());
  QDir().mkpath(root + "/Library/Application Support");
#endif

  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vorlane");
  QApplication::setApplicationName("Vorlane");
  QApplication::setQuitOnLastWindowClosed(false);

  // VORLANE_APP_TEST_CLASS=Name runs only that test class (the arguments then reach it alone).
  const QByteArray only = qgetenv("VORLANE_APP_TEST_CLASS");
  int failures = 0;
  for (const auto& factory : vorlane::test::RegisteredTests()) {
    std::unique_ptr<QObject> test = factory();
    if (!only.isEmpty() && only != test->metaObject()->className()) continue;
    failures += QTest::qExec(test.get(), argc, argv);
  }
  vorlane::CloseHistoryStore();
  delete vorlane::test::home;
  return failures == 0 ? 0 : 1;
}
