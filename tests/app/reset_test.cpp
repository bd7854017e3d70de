// "Reset Vorlane": the answer "No", the full reset from queue mode with the sidebar hidden, its
// three history outcomes, the relaunch command with a hostile path, and the real program that
// resets itself and comes up again as a new process with fresh settings.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QTableView>
#include <QtTest>

#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include "app/state/preferences.h"
#include "app/queue/queue_mode.h"
#include "app/reset/relaunch.h"
#include "app/reset/reset_everything.h"
#include "app_test_support.h"
#include "history/history_store.h"
#include "history_rows.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

QStringList StoredKeys() {
  QSettings settings("Vorlane", "Vorlane");
  QStringList keys = settings.allKeys();
  keys.sort();
  return keys;
}

// Settings of a user who changed everything.
void StoreChangedSettings() {
  QSettings settings("Vorlane", "Vorlane");
  settings.setValue(kKeyBackupDefaultApplied, 1);
  settings.setValue(kKeyBackupEnabled, 0);
  settings.setValue(kKeyLargeFileAlertDefaultApplied, 1);
  settings.setValue(kKeyLargeFileAlertEnabled, 0);
  settings.setValue(kKeySidebarHidden, 1);
  settings.setValue(kKeyBackupFolder, "/elsewhere/Vorlane_Backups/");
  settings.setValue(kKeyExcludedExts, "txt,log");
  settings.setValue(kKeyExcludedExtsOld, "old");
  settings.setValue(kKeyCompressionLevel, 15);
  settings.sync();
}

// Processes whose executable is `program` and whose environment holds `tag`.
QList<pid_t> ProcessesOf(const QString& program, const QByteArray& tag) {
  QList<pid_t> found;
  const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const pid_t pid = entry.toInt(&numeric);
    if (!numeric || QFileInfo("/proc/" + entry + "/exe").symLinkTarget() != program) continue;
    QFile environ("/proc/" + entry + "/environ");
    if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(tag)) {
      found << pid;
    }
  }
  return found;
}

}  // namespace

class ResetTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    ClearStoredPreferences();
    relaunches_ = 0;
  }
  void cleanup() {
    app_.reset();
    CloseHistoryStore();
  }

  void answeredNoChangesNothing() {
    StoreChangedSettings();
    Start();
    QVERIFY(AddHistoryRows({{"a.txt", "txt"}}));
    const QStringList keys = StoredKeys();
    app_->alerts.answers = {2};
    Reset();

    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    const ScriptedAlerts::Shown& asked = app_->alerts.shown.front();
    QCOMPARE(asked.kind, std::string("sheet"));
    QCOMPARE(asked.title, std::string("Confirmation"));
    QCOMPARE(asked.text, std::string("This will permanently delete all compression history stats "
                                     "and reset all preferences to their defaults.\n\nDo you want "
                                     "to proceed?"));
    QCOMPARE(asked.buttons, (std::vector<std::string>{"Yes", "No"}));
    QCOMPARE(asked.defaultButton, 2);
    QCOMPARE(app_->alerts.sounds, std::vector<std::string>{"beep"});
    QCOMPARE(StoredKeys(), keys);
    QCOMPARE(QueryHistoryFile("SELECT COUNT(*) FROM compression_history;"), std::string("1"));
    QVERIFY(App().sidebarHidden);
    QCOMPARE(app_->endedWith, -1);
    QCOMPARE(relaunches_, 0);
    QVERIFY(IsHistoryStoreOpen());
  }

  // From queue mode with the sidebar hidden and every setting changed: single mode, an empty
  // queue, the wide window, first-start settings; then the shutdown, the relaunch and the end.
  // The next instance's first history row gets id 1.
  void fullReset() {
    StoreChangedSettings();
    Start();
    MainWindow& w = *app_->window;
    QCOMPARE(w.ContentSize().width(), 676);
    QVERIFY(AddHistoryRows({{"a.txt", "txt"}, {"b.txt", "txt"}}));
    w.ToggleQueueMode();
    App().queue = {QueueEntry{}, QueueEntry{}};
    w.Queue()->RefreshQueueTable();
    {
      std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
      App().currentItem.loaded = true;
      App().currentItem.path = "/data/a.txt";
      App().currentItem.name = "a.txt";
    }
    bool storeOpenAtRelaunch = true;
    int endedAtRelaunch = 0;
    ResetEverything(w, App(), app_->alerts, [&] {
      ++relaunches_;
      storeOpenAtRelaunch = IsHistoryStoreOpen();
      endedAtRelaunch = app_->endedWith;
    });

    QVERIFY(!App().queueMode);
    QVERIFY(App().queue.empty());
    QCOMPARE(Control<QTableView>(w, "QueueTable")->model()->rowCount(), 0);
    QVERIFY(!Control(w, "QueueTable")->isVisible());
    QVERIFY(!App().currentItem.loaded);
    QCOMPARE(Control<QLabel>(w, "ItemNameLabel")->text(), QString("No file selected"));
    QVERIFY(!App().sidebarHidden);
    QCOMPARE(w.ContentSize().width(), 980);
    QCOMPARE(w.MinimumContentSize(), QSize(760, 620));
    QVERIFY(!w.HideSidebarAction()->isChecked());
    QVERIFY(w.LargeFileAction()->isChecked());
    QVERIFY(w.CompressionLevelAction(0)->isChecked());
    QCOMPARE(App().engineSettings.compressionLevel, 0);
    QVERIFY(Control<QCheckBox>(w, "BackupCheckbox")->isChecked());
    QCOMPARE(Control<QLabel>(w, "BackupFolderLabel")->toolTip(),
             QString::fromStdString(ApplicationSupportPath() + "Vorlane_Backups/"));
    QCOMPARE(Control<QListWidget>(w, "ExclusionListView")->count(), 6);
    QVERIFY(App().backupEnabled);
    QVERIFY(App().largeFileAlertEnabled);
    QCOMPARE(App().backupFolder, ApplicationSupportPath() + "Vorlane_Backups/");
    QCOMPARE(JoinedExclusions(App()), std::string("png,jpg,jpeg,webp,zip,mp4"));
    // Only what a first start writes is stored.
    QCOMPARE(StoredKeys(), QStringList({kKeyBackupDefaultApplied, kKeyBackupEnabled,
                                        kKeyLargeFileAlertDefaultApplied,
                                        kKeyLargeFileAlertEnabled}));

    QCOMPARE(app_->alerts.shown.size(), size_t(2));
    QCOMPARE(app_->alerts.shown[1].title, std::string("Success!"));
    QCOMPARE(app_->alerts.shown[1].text, std::string("Reset Complete!\n"));
    QCOMPARE(app_->alerts.sounds, (std::vector<std::string>{"beep", "22"}));
    QCOMPARE(relaunches_, 1);
    QVERIFY(!storeOpenAtRelaunch);  // shut down first
    QCOMPARE(endedAtRelaunch, -1);  // and the process ends after the relaunch
    QCOMPARE(app_->endedWith, 0);

    app_.reset();
    app_ = StartApp();
    RecordHistoryEntry("/data/c.txt", "c.txt", "Unknown", 10, 5, "txt", "", "Compressed", 50.0);
    QCOMPARE(QueryHistoryFile("SELECT MAX(id) FROM compression_history;"), std::string("1"));
  }

  void historyOutcomes_data() {
    QTest::addColumn<QString>("schema");  // "" for the program's own store
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sounds");
    const QString columns =
        "full_path TEXT NOT NULL, file_name TEXT NOT NULL, creation_date TEXT, compression_date "
        "TEXT, original_size INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct "
        "REAL, backup_path TEXT, status TEXT";
    QTest::newRow("cleared") << "" << "sheet" << "Success!" << "Reset Complete!\n"
                             << QStringList{"beep", "22"};
    QTest::newRow("ids not reset")
        << "CREATE TABLE compression_history (id INTEGER PRIMARY KEY, " + columns + ");"
        << "sheet" << "Reset Complete!"
        << "Compression history rows were cleared, though sequence reset reported a warning.\n"
        << QStringList{"beep", "22"};
    QTest::newRow("rows kept")
        << "CREATE TABLE compression_history (id INTEGER PRIMARY KEY AUTOINCREMENT, " + columns +
               "); CREATE TRIGGER keep BEFORE DELETE ON compression_history BEGIN SELECT "
               "RAISE(ABORT, 'kept'); END;"
        << "message" << "Partial Reset"
        << "Preferences were reset, but history records could not be cleared.\n"
        << QStringList{"beep", "beep"};
  }
  void historyOutcomes() {
    QFETCH(QString, schema);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, sounds);
    TempDir dir;
    Start();
    if (!schema.isEmpty()) {
      CloseHistoryStore();
      // A file whose table the store did not create.
      QVERIFY(RawExec(dir / "odd.db", schema.toStdString()));
      OpenHistoryStoreAt(dir / "odd.db");
    }
    RecordHistoryEntry("/data/a.txt", "a.txt", "Unknown", 10, 5, "txt", "", "Compressed", 50.0);
    Reset();

    QCOMPARE(app_->alerts.shown.size(), size_t(2));
    const ScriptedAlerts::Shown& outcome = app_->alerts.shown[1];
    QCOMPARE(QString::fromStdString(outcome.kind), kind);
    QCOMPARE(QString::fromStdString(outcome.title), title);
    QCOMPARE(QString::fromStdString(outcome.text), text);
    QStringList heard;
    for (const std::string& s : app_->alerts.sounds) heard << QString::fromStdString(s);
    QCOMPARE(heard, sounds);
    // Settings are reset whatever happened to the history, and the program ends.
    QCOMPARE(StoredKeys().size(), 4);
    QCOMPARE(relaunches_, 1);
    QCOMPARE(app_->endedWith, 0);
  }

  void relaunchCommandKeepsThePathOutOfTheText() {
    const QString path = "/tmp/it's a \"dir\" $(touch pwned)/run `id` me";
    // The program itself, or (an application bundle) through the system's open command.
    for (const bool throughOpen : {false, true}) {
      const RelaunchCommand command = BuildRelaunchCommand(path, 4242, throughOpen);
      QCOMPARE(command.program, QString("/bin/sh"));
      QCOMPARE(command.arguments.size(), 4);
      QCOMPARE(command.arguments[0], QString("-c"));
      QVERIFY(!command.arguments[1].contains("pwned"));
      QVERIFY(!command.arguments[1].contains("4242"));
      QCOMPARE(command.arguments[1].endsWith("exec /usr/bin/open \"$0\""), throughOpen);
      QCOMPARE(command.arguments[2], path);
      QCOMPARE(command.arguments[3], QString("4242"));
    }
  }

  // The command run for real: it waits for the process to end, then starts the program at a
  // path full of shell syntax, and nothing in that path is executed.
  void relaunchCommandStartsTheProgramAfterTheEnd() {
    TempDir dir;
    const std::string folder = dir / "it's a \"dir\" $(touch pwned) `touch pwned2`";
    QVERIFY(MakeDirs(folder));
    const std::string program = folder + "/run $(touch pwned3) me";
    const std::string marker = dir / "marker";
    QVERIFY(WriteFile(program, "#!/bin/sh\nif kill -0 \"$WATCHED\" 2>/dev/null; then echo running; "
                               "else echo ended; fi > " + ShellQuote(marker) + "\n"));
    QVERIFY(Shell("chmod +x " + ShellQuote(program)) == 0);

    QProcess watched;
    watched.start("sleep", {"2"});
    QVERIFY(watched.waitForStarted());
    const RelaunchCommand command =
        BuildRelaunchCommand(QString::fromStdString(program), watched.processId());
    QProcess relaunch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WATCHED", QString::number(watched.processId()));
    relaunch.setProcessEnvironment(environment);
    relaunch.setWorkingDirectory(QString::fromStdString(dir.path()));
    relaunch.start(command.program, command.arguments);
    QVERIFY(watched.waitForFinished(5000));
    QVERIFY(relaunch.waitForFinished(15000));
    QCOMPARE(relaunch.exitCode(), 0);
    QCOMPARE(ReadFile(marker), std::string("ended\n"));
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
      QVERIFY2(!QFileInfo::exists(QString::fromStdString(dir / name)), name);
    }
  }

  // The real program (with alerts that say "Yes") resets itself; a new process of the same
  // executable comes up with first-start settings and an empty history.
  void realProgramResetsAndComesBack() {
    TempDir home;
    const std::string config = home / "config/Vorlane/Vorlane.conf";
    QVERIFY(MakeDirs(home / "config/Vorlane"));
    QVERIFY(MakeDirs(home / "data"));
    QVERIFY(WriteFile(config, "[General]\nVorlaneBackupDefaultApplied=1\nVorlaneBackupEnabled=0\n"
                              "VorlaneSidebarHidden=1\nVorlaneExcludedExts_v2=txt\n"));
    const std::string db = home / "data/Vorlane_history.db";
    CloseHistoryStore();
    OpenHistoryStoreAt(db);
    RecordHistoryEntry("/data/a.txt", "a.txt", "Unknown", 10, 5, "txt", "", "Compressed", 50.0);
    CloseHistoryStore();

    const QByteArray tag = "VORLANE_RESET_PROBE_TAG=" + QByteArray::number(getpid());
    const QString program = QFileInfo(VORLANE_RESET_PROBE).canonicalFilePath();
    struct EndLeftovers {  // whatever happens below, no instance outlives the test
      QString program;
      QByteArray tag;
      ~EndLeftovers() {
        for (pid_t pid : ProcessesOf(program, tag)) kill(pid, SIGKILL);
      }
    } leftovers{program, tag};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.path()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home / "config"));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home / "data"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert(QString(tag.split('=')[0]), QString(tag.split('=')[1]));
    // The program's output goes to a pipe of this test's, read until the program ends.
    int output[2];
    QCOMPARE(pipe2(output, O_CLOEXEC), 0);
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setChildProcessModifier([&output] {
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
    });
    first.start(VORLANE_RESET_PROBE, {"--reset"});
    close(output[1]);
    QVERIFY(first.waitForStarted());
    const pid_t firstPid = static_cast<pid_t>(first.processId());
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    // The new instance writes where the old one wrote, and nobody reads that any more (as when
    // the launcher that read it has gone): the writes fail, the program stays.
    close(output[0]);

    QList<pid_t> next;
    QTRY_VERIFY_WITH_TIMEOUT(!(next = ProcessesOf(program, tag)).isEmpty(), 20000);
    QCOMPARE(next.size(), 1);
    QVERIFY(next.front() != firstPid);
    // The new instance is up: first-start settings written, the old choices gone.
    const auto fresh = [&] {
      QSettings settings(QString::fromStdString(config), QSettings::IniFormat);
      return settings.value(kKeyBackupEnabled).toInt() == 1 &&
             settings.value(kKeyLargeFileAlertDefaultApplied).toInt() == 1 &&
             !settings.contains(kKeySidebarHidden) && !settings.contains(kKeyExcludedExts);
    };
    QTRY_VERIFY_WITH_TIMEOUT(fresh(), 20000);
    kill(next.front(), SIGTERM);  // the program's own quit path while idle
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString("/proc/%1/exe").arg(next.front())) ||
                                 ProcessesOf(program, tag).isEmpty(),
                             20000);
    OpenHistoryStoreAt(db);
    QCOMPARE(QueryHistoryFile("SELECT COUNT(*) FROM compression_history;"), std::string("0"));
    RecordHistoryEntry("/data/b.txt", "b.txt", "Unknown", 10, 5, "txt", "", "Compressed", 50.0);
    QCOMPARE(QueryHistoryFile("SELECT MAX(id) FROM compression_history;"), std::string("1"));
  }

 private:
  void Start() {
    app_ = StartApp();
    QVERIFY(app_->window);
    QVERIFY(EmptyHistory());
  }
  void Reset() {
    ResetEverything(*app_->window, App(), app_->alerts, [this] { ++relaunches_; });
  }

  std::unique_ptr<StartedApp> app_;
  int relaunches_ = 0;
};

VORLANE_APP_TEST(ResetTest);
#include "reset_test.moc"
