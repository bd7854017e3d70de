/*
 * Starts the program under prepared conditions and checks how it opens and how it ends. On the way
 * in, the history store and the backup folder are created, and a damaged or unwritable history or
 * an unreadable settings file leads to one alert while the program still runs. On the way out, the
 * quit action, Qt's quit event, SIGTERM and the window's close button lead to the same end and are
 * refused while busy. StartApp's result records alerts, sounds and the exit code, where -1 in
 * endedWith means still running. The history store and the preferences outlive a single window, so
 * tests that damage them close or reset them first and tidy up afterwards.
 */
#include <QLabel>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "app/state/preferences.h"
#include "app/startup.h"
#include "engine/settings.h"
#include "app_test_support.h"
#include "history/history_store.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

class QuitAndStartupTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { ClearStoredPreferences(); }
  // A test that fails between SetBusy(true) and SetBusy(false) returns early; this keeps its busy
  // state from blocking the tests that follow.
  void cleanup() { SetBusy(false); }

  void operatingSystemRule_data() {
    QTest::addColumn<bool>("macOS");
    QTest::addColumn<int>("major");
    QTest::addColumn<bool>("passes");
    // The lowest macOS that passes is 13, and an unknown version, given as 0, is refused. Off
    // macOS the number has no effect, so 0 passes there.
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
    // Removed first, so that finding the folder later proves this start created it. The support
    // path ends in a slash, which is why names are appended directly.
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

  // A damaged history file: moved aside, a new history started, and the user told once where
  // the old file is.
  void damagedHistoryIsKeptAsideAndReported_data() {
    QTest::addColumn<bool>("directory");
    QTest::newRow("not a database") << false;
    QTest::newRow("directory in its place") << true;
  }
  void damagedHistoryIsKeptAsideAndReported() {
    QFETCH(bool, directory);
    // The store may still be open from an earlier test; it is closed before its file is replaced
    // underneath it.
    CloseHistoryStore();
    const QString support = QString::fromStdString(ApplicationSupportPath());
    const QString db = support + "Vorlane_history.db";
    // The old file has to go in both cases, since mkpath cannot make a folder where a file already
    // stands.
    QFile::remove(db);
    if (directory) {
      QVERIFY(QDir().mkpath(db));
    } else {
      QFile file(db);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(8192, 'x'));
    }
    auto app = StartApp();
    QVERIFY(app->window);
    QVERIFY(IsHistoryStoreOpen());
    // AllEntries is needed because the kept item may be a folder. Exactly one match is expected,
    // so a leftover from an earlier row would fail the count.
    const QStringList kept =
        QDir(support).entryList({"Vorlane_history.damaged-*.db"}, QDir::AllEntries);
    QCOMPARE(kept.size(), 1);
    const QString keptPath = support + kept[0];
    QCOMPARE(QFileInfo(keptPath).isDir(), directory);
    // The size still being 8192 bytes shows that the file was moved as it was, not rewritten or
    // cut short.
    if (!directory) QCOMPARE(QFileInfo(keptPath).size(), qint64(8192));
    QCOMPARE(app->alerts.shown.size(), size_t(1));
    QCOMPARE(app->alerts.shown[0].title, std::string("History Damaged"));
    QCOMPARE(app->alerts.shown[0].text,
             "The compression history could not be read, so a new, empty history was "
             "started.\n\nThe damaged history file was kept as:\n" +
                 keptPath.toStdString() + "\n");
    QCOMPARE(app->alerts.shown[0].icon, AlertIcon::Caution);
    QCOMPARE(Control<QLabel>(*app->window, "StatisticValue1")->text(), QString("0"));
    app.reset();
    // The kept item is removed after the program has gone, so the next data row again finds only
    // its own.
    QVERIFY(directory ? QDir(keptPath).removeRecursively() : QFile::remove(keptPath));
  }

  // A history that cannot be written: kept as it is, read, and reported once.
  void readOnlyHistoryIsReported() {
    // Root ignores ordinary permission bits, so a read-only mode would not stop it from writing;
    // the immutable flag does, and setting it takes root.
    if (geteuid() != 0) QSKIP("needs root for the immutable flag");
    CloseHistoryStore();
    const std::string db = ApplicationSupportPath() + "Vorlane_history.db";
    OpenHistoryStoreAt(db);  // a sound history, made when missing
    CloseHistoryStore();
    QVERIFY(Shell("chattr +i " + ShellQuote(db)) == 0);
    auto app = StartApp();
    // Cleared right after the start and before the first check, because a failing check returns at
    // once and would leave a file that nobody can change or delete.
    Shell("chattr -i " + ShellQuote(db));
    QVERIFY(app->window);
    QVERIFY(IsHistoryStoreOpen());
    QCOMPARE(app->alerts.shown.size(), size_t(1));
    QCOMPARE(app->alerts.shown[0].title, std::string("History Not Writable"));
    QCOMPARE(app->alerts.shown[0].text,
             "The compression history cannot be written this session (the file is read-only):\n" +
                 db +
                 "\n\nCompressions still work, but they are not recorded, so the History window "
                 "cannot roll them back.\n");
  }

  // A settings file that cannot be read: the program starts on the defaults and says so once.
  void unreadableSettingsAreReportedOnce() {
    const QString conf = TestHome() + "/config/Vorlane/Vorlane.conf";
    QFile::remove(conf);
    // A folder in place of the settings file cannot be read as a file, whatever rights the user
    // has.
    QVERIFY(QDir().mkpath(conf));
    // Dropping the settings object makes the start open the file anew; an object loaded earlier
    // would hide the damage.
    App().userDefaults.reset();
    auto app = StartApp();
    QVERIFY(app->window);
    QCOMPARE(app->alerts.shown.size(), size_t(1));
    QCOMPARE(app->alerts.shown[0].title, std::string("Settings Unreadable"));
    QCOMPARE(app->alerts.shown[0].text,
             "The settings file could not be read, so the default settings are used this "
             "session:\n" + conf.toStdString() + "\n");
    QVERIFY(App().backupEnabled);
    app.reset();
    // Reset again so that no later test goes on with settings tied to the unreadable path.
    App().userDefaults.reset();
    QVERIFY(QDir(conf).removeRecursively());
  }

  void quitWhileIdleEndsAtOnce() {
    auto app = StartApp();
    // A running timer is added first so that its absence later shows that quitting stopped it.
    app->window->AddProgressTimer();
    app->window->QuitAction()->trigger();
    QCOMPARE(app->endedWith, 0);
    QVERIFY(app->alerts.shown.empty());
    QVERIFY(!app->window->HasProgressTimer());
    QVERIFY(!IsHistoryStoreOpen());
    // Quitting removes the controls, while the window object itself stays valid until `app` is
    // destroyed.
    QVERIFY(!Control(*app->window, "SidebarButton"));
  }

  void systemTerminationIsTheQuitCommand() {
    auto app = StartApp();
    // Qt sends this event to the application object when the system asks the program to end, so it
    // is sent there and not to the window.
    QEvent quit(QEvent::Quit);
    QApplication::sendEvent(qApp, &quit);
    QCOMPARE(app->endedWith, 0);
  }

  void terminationSignalIsTheQuitCommand() {
    auto app = StartApp();
    // Without this routing the SIGTERM below would end the test program itself.
    RouteTerminationSignals(app->window.get());
    SetBusy(true);
    kill(getpid(), SIGTERM);
    // A refusal leaves nothing to wait for, so the event loop simply runs for 50 ms, time enough
    // for the signal to arrive. The accepted signal further down can be polled for instead.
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
    // Answers are button positions counted from 1: 1 is Yes, 2 is No.
    QTest::newRow("Yes") << 1 << true;
    QTest::newRow("No") << 2 << false;
  }
  void closeButtonAsks() {
    QFETCH(int, answer);
    QFETCH(bool, ends);
    auto app = StartApp();
    // The answer is laid ready before close(), because the question is asked and answered within
    // that call.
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
    // The history is closed exactly when the program ends; after No it must stay open for further
    // work.
    QCOMPARE(IsHistoryStoreOpen(), !ends);
    QVERIFY(app->window->isVisible());  // the window itself never just closes
  }

  void progressTimerRefreshesSingleMode() {
    auto app = StartApp();
    app->window->AddProgressTimer();
    {
      // The item is filled in under the lock, as a worker would do it, and nothing tells the
      // window, so only the running timer can bring the name into the label.
      std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
      App().currentItem.loaded = true;
      App().currentItem.name = "report.pdf";
      App().currentItem.path = "/tmp/report.pdf";
      App().currentItem.status = "Compressing...";
    }
    QTRY_COMPARE(Control<QLabel>(*app->window, "ItemNameLabel")->text(), QString("report.pdf"));
    // postEvent takes ownership of the event, so it must be made with new and not deleted here. It
    // is delivered once the event loop runs, hence the polling below.
    QCoreApplication::postEvent(app->window.get(), new WorkerEvent(kSingleCompressDone, -1));
    QTRY_VERIFY(!app->window->HasProgressTimer());
  }
};

VORLANE_APP_TEST(QuitAndStartupTest);
#include "quit_and_startup_test.moc"
