#include <QLabel>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "app/state/preferences.h"
#include "app/startup.h"
#include "engine/settings.h"
#include "app_test_support.h"
#include "history/history_store.h"

using namespace vorlane;
using namespace vorlane::test;

class QuitAndStartupTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { ClearStoredPreferences(); }
  void cleanup() { SetBusy(false); }

  void operatingSystemRule_data() {
    QTest::addColumn<bool>("macOS");
    QTest::addColumn<int>("major");
    QTest::addColumn<bool>("passes");
    QTest::newRow("macOS 12") << true << 12 << false;
    QTest::newRow("macOS 11") << true << 11 << false;
    QTest::newRow("macOS unknown") << true << 0 << false;
    QTest::newRow("macOS 13") << true << 13 << true;
    QTest::newRow("macOS 14") << true << 14 << true;
    QTest::newRow("macOS 26") << true << 26 << true;
    QTest::newRow("Linux, version unknown") << false << 0 << true;
    QTest::newRow("Linux 6") << false << 6 << true;
  }
  void operatingSystemRule() {
    QFETCH(bool, macOS);
    QFETCH(int, major);
    QFETCH(bool, passes);
    QCOMPARE(PassesOperatingSystemCheck(macOS, major), passes);
  }

  void startUpCreatesStoreAndBackupFolder() {
    const std::string support = ApplicationSupportPath();
    QDir(QString::fromStdString(support + "Vorlane_Backups")).removeRecursively();
    auto app = StartApp();
    QVERIFY(app->window);
    // The engine works with the windowed program's own temporary folders.
    QCOMPARE(App().engineSettings.compressPrefix, std::string(".vorlane_tmp_"));
    QVERIFY(!App().engineSettings.restoreFallbackInPlace);
    QVERIFY(IsHistoryStoreOpen());
    QCOMPARE(HistoryStorePath(), support + "Vorlane_history.db");
    QVERIFY(QFileInfo(QString::fromStdString(support + "Vorlane_history.db")).isFile());
    QVERIFY(QFileInfo(QString::fromStdString(support + "Vorlane_Backups")).isDir());
    QCOMPARE(Control<QLabel>(*app->window, "BackupFolderLabel")->toolTip(),
             QString::fromStdString(support + "Vorlane_Backups/"));
    QVERIFY(app->alerts.shown.empty());
  }

  // A directory where the history file belongs: the program starts, shows zeros, says nothing.
  void unopenableHistoryIsSilent() {
    CloseHistoryStore();
    const QString db = QString::fromStdString(ApplicationSupportPath() + "Vorlane_history.db");
    QFile::remove(db);
    QVERIFY(QDir().mkpath(db));
    auto app = StartApp();
    QVERIFY(app->window);
    QVERIFY(!IsHistoryStoreOpen());
    QCOMPARE(Control<QLabel>(*app->window, "StatisticValue1")->text(), QString("0"));
    QCOMPARE(Control<QLabel>(*app->window, "StatisticCaption1")->text(), QString("0 Active Items"));
    QCOMPARE(Control<QLabel>(*app->window, "StatisticValue4")->text(), QString("0.0%"));
    QVERIFY(app->alerts.shown.empty());
    QVERIFY(app->alerts.sounds.empty());
    app.reset();
    QDir(db).removeRecursively();
  }

  void quitWhileIdleEndsAtOnce() {
    auto app = StartApp();
    app->window->AddProgressTimer();
    app->window->QuitAction()->trigger();
    QCOMPARE(app->endedWith, 0);
    QVERIFY(app->alerts.shown.empty());
    QVERIFY(!app->window->HasProgressTimer());
    QVERIFY(!IsHistoryStoreOpen());
    QVERIFY(!Control(*app->window, "SidebarButton"));
  }

  void systemTerminationIsTheQuitCommand() {
    auto app = StartApp();
    QEvent quit(QEvent::Quit);
    QApplication::sendEvent(qApp, &quit);
    QCOMPARE(app->endedWith, 0);
  }

  void terminationSignalIsTheQuitCommand() {
    auto app = StartApp();
    RouteTerminationSignals(app->window.get());
    SetBusy(true);
    kill(getpid(), SIGTERM);
    QTest::qWait(50);
    QCOMPARE(app->endedWith, -1);  // refused while busy
    SetBusy(false);
    kill(getpid(), SIGTERM);
    QTRY_COMPARE(app->endedWith, 0);
  }

  void nothingQuitsWhileBusy() {
    auto app = StartApp();
    SetBusy(true);
    app->window->QuitAction()->trigger();
    app->window->close();
    QEvent quit(QEvent::Quit);
    QApplication::sendEvent(qApp, &quit);
    QCOMPARE(app->endedWith, -1);
    QVERIFY(app->alerts.shown.empty());
    QVERIFY(IsHistoryStoreOpen());
    QVERIFY(app->window->isVisible());
  }

  void closeButtonAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ends");
    QTest::newRow("Yes") << 1 << true;
    QTest::newRow("No") << 2 << false;
  }
  void closeButtonAsks() {
    QFETCH(int, answer);
    QFETCH(bool, ends);
    auto app = StartApp();
    app->alerts.answers = {answer};
    app->window->close();
    QCOMPARE(app->alerts.shown.size(), size_t(1));
    const auto& sheet = app->alerts.shown[0];
    QCOMPARE(sheet.kind, std::string("sheet"));
    QCOMPARE(sheet.title, std::string("Confirmation"));
    QCOMPARE(sheet.text, std::string("Are you sure you want to quit Vorlane?\n"));
    QCOMPARE(sheet.buttons, std::vector<std::string>({"Yes", "No"}));
    QCOMPARE(sheet.defaultButton, 1);
    QCOMPARE(app->alerts.sounds, std::vector<std::string>({"beep"}));
    QVERIFY(app->alerts.activations >= 1);
    QCOMPARE(app->endedWith, ends ? 0 : -1);
    QCOMPARE(IsHistoryStoreOpen(), !ends);
    QVERIFY(app->window->isVisible());  // the window itself never just closes
  }

  void progressTimerRefreshesSingleMode() {
    auto app = StartApp();
    app->window->AddProgressTimer();
    {
      std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
      App().currentItem.loaded = true;
      App().currentItem.name = "report.pdf";
      App().currentItem.path = "/tmp/report.pdf";
      App().currentItem.status = "Compressing...";
    }
    QTRY_COMPARE(Control<QLabel>(*app->window, "ItemNameLabel")->text(), QString("report.pdf"));
    QCoreApplication::postEvent(app->window.get(), new WorkerEvent(kSingleCompressDone, -1));
    QTRY_VERIFY(!app->window->HasProgressTimer());
  }
};

VORLANE_APP_TEST(QuitAndStartupTest);
#include "quit_and_startup_test.moc"
