// Single mode's answers to the final events of a single compression and of a revert: the
// shown item takes the job's results, the progress timer goes, and the user hears and reads the
// outcome.
#include <QLabel>
#include <QtTest>

#include <thread>

#include "app/state/preferences.h"
#include "app_test_support.h"
#include "engine/settings.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Feeds the main window the final events of jobs on one file and checks what the user then sees
// and hears. A case puts an item on display with LoadItem, fills the job record by hand and posts
// the event from a second thread, so no compression or restore is really run. The window's answer
// is read from the recorded alerts, from the copy of the shown item that Shown takes, and from the
// detail labels. The record must be complete before the event is posted, because the event itself
// carries only an identifier and -1.
void LoadItem(const std::string& path, const std::string& typeLabel) {
  std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
  CurrentItemRecord& item = App().currentItem;
  // Starting from a default record leaves hasResult and backupPath at their defaults. The row that
  // shows another item relies on that when it expects both to be untouched.
  item = CurrentItemRecord{};
  item.loaded = true;
  item.compressible = true;
  item.path = path;
  // Keeps what follows the last slash, so "/data/notes.txt" gives "notes.txt". A path without a
  // slash would be kept whole, since npos + 1 wraps round to 0.
  item.name = path.substr(path.rfind('/') + 1);
  item.typeLabel = typeLabel;
  item.originalSize = 8192;
  // This text doubles as a marker: if it is still there after an event, the window has left the
  // item alone.
  item.status = "Compressing...";
}

// The copy is made while the lock is held, so callers can compare its fields afterwards without
// holding it.
CurrentItemRecord Shown() {
  std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
  return App().currentItem;
}

// Posted from another thread, as a worker does.
void PostFromWorker(int identifier) {
  // After the join the event has been posted but perhaps not yet handled, so callers wait with
  // QTRY_COMPARE, which keeps the event loop running.
  std::thread([identifier] { PostWorkerEvent(identifier, -1); }).join();
}

}  // namespace

class WorkerResultsTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before each data row. Preferences are cleared before the app starts, so a setting stored
  // by an earlier run cannot reach it.
  void init() {
    ClearStoredPreferences();
    app_ = StartApp();
    QVERIFY(app_->window);
  }
  void cleanup() {
    // Dropping the app also drops its recorded alerts. The checks for exactly one alert need that
    // fresh count in each row.
    app_.reset();
  }

  void singleCompressDone_data() {
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("shownPath");  // the item shown when the event arrives
    QTest::addColumn<QString>("engineError");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sounds");
    QTest::addColumn<QString>("status");  // of the shown item afterwards

    // The whole list is compared, so both the order and the number of sounds matter; the outcome
    // decides only the second entry.
    const QStringList success{"22", "22"};
    const QStringList failure{"22", "beep"};
    QTest::newRow("success") << true << "/data/notes.txt" << ""
                             << "sheet" << "Success!"
                             << "Compressed the file 'notes.txt' (37.5% saved).\n" << success
                             << "Compressed";
    QTest::newRow("failure without detail")
        << false << "/data/notes.txt" << "" << "message" << "Error!"
        << "Compression failed for 'notes.txt'.\n" << failure << "Failed";
    // The engine did give an error here, yet the expected text is the one used when there is no
    // detail.
    QTest::newRow("failure with a text shown only by the command-line tool")
        << false << "/data/notes.txt" << kInvalidParentText << "message" << "Error!"
        << "Compression failed for 'notes.txt'.\n" << failure << "Failed";
    QTest::newRow("failure with detail")
        << false << "/data/notes.txt" << "Transparent compression is not supported" << "message"
        << "Error!"
        << "Compression failed for 'notes.txt':\n\nTransparent compression is not supported\n"
        << failure << "Failed";
    // The job is still for notes.txt, so the alert names that file while the shown item keeps the
    // status LoadItem gave it.
    QTest::newRow("another item shown meanwhile")
        << true << "/data/other.bin" << "" << "sheet" << "Success!"
        << "Compressed the file 'notes.txt' (37.5% saved).\n" << success << "Compressing...";
  }

  void singleCompressDone() {
    QFETCH(bool, succeeded);
    QFETCH(QString, shownPath);
    QFETCH(QString, engineError);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, sounds);
    QFETCH(QString, status);

    MainWindow& w = *app_->window;
    LoadItem(shownPath.toStdString(), "txt");
    // This is a reference into the app state, so the window reads the very record that is filled
    // here.
    SingleCompressJob& job = App().singleCompressJob;
    job = SingleCompressJob{};
    job.path = "/data/notes.txt";
    job.name = "notes.txt";
    job.originalSize = 8192;
    job.succeeded = succeeded;
    // On success 8192 - 5120 = 3072 bytes are saved, and 3072 / 8192 is the 37.5 % of the next
    // line. A failure keeps the full 8192.
    job.compressedSize = succeeded ? 5120 : 8192;
    job.savedPct = succeeded ? 37.5 : 0.0;
    job.backupPath = "/backups/notes.txt";
    job.status = succeeded ? "Compressed" : "Failed";
    job.error = engineError.toStdString();
    // No job was started through the window, so the timer is added by hand; without it the check
    // that it goes would prove nothing.
    w.AddProgressTimer();

    PostFromWorker(kSingleCompressDone);
    QTRY_COMPARE(app_->alerts.shown.size(), size_t(1));
    QVERIFY(!w.HasProgressTimer());
    const auto& alert = app_->alerts.shown[0];
    QCOMPARE(QString::fromStdString(alert.kind), kind);
    QCOMPARE(QString::fromStdString(alert.title), title);
    QCOMPARE(QString::fromStdString(alert.text), text);
    if (kind == "sheet") QCOMPARE(alert.buttons, std::vector<std::string>({"Ok"}));
    else QVERIFY(alert.icon == AlertIcon::Stop);
    QStringList heard;
    for (const std::string& s : app_->alerts.sounds) heard << QString::fromStdString(s);
    QCOMPARE(heard, sounds);
    QVERIFY(app_->alerts.activations >= 1);

    const CurrentItemRecord item = Shown();
    QCOMPARE(QString::fromStdString(item.status), status);
    // Results belong in the shown item only if its path is the job's path.
    const bool current = shownPath == "/data/notes.txt";
    QCOMPARE(item.hasResult, current && succeeded);
    QCOMPARE(item.alreadyCompressed, current && succeeded);
    QCOMPARE(item.compressible, !(current && succeeded));
    if (current) {
      // Holds for a failure too: the item then takes the unchanged size of 8192 and the path of
      // the backup.
      QCOMPARE(item.compressedSize, job.compressedSize);
      QCOMPARE(item.backupPath, std::string("/backups/notes.txt"));
      QCOMPARE(Control<QLabel>(w, "DetailValue5")->text(), status);
    } else {
      QVERIFY(item.backupPath.empty());
    }
    if (current && succeeded) {
      QCOMPARE(Control<QLabel>(w, "DetailValue4")->text(), QString("37.5%"));
    }
  }

  void restoreDone_data() {
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<qint64>("sizeAfter");
    QTest::addColumn<qint64>("originalAfter");
    QTest::newRow("success, measured") << true << qint64(12288) << qint64(12288);
    // A size of 0 stands for "not measured" and must not replace the known original size, so 8192
    // stays. A measured 12288 does replace it.
    QTest::newRow("success, not measured") << true << qint64(0) << qint64(8192);
    QTest::newRow("failure") << false << qint64(0) << qint64(8192);
  }

  void restoreDone() {
    QFETCH(bool, succeeded);
    QFETCH(qint64, sizeAfter);
    QFETCH(qint64, originalAfter);

    MainWindow& w = *app_->window;
    LoadItem("/data/notes.txt", "txt");
    {
      // Puts the item into its compressed state, 4096 of 8192 bytes or 50 % saved, so that both a
      // reset on success and the lack of one on failure can be seen.
      std::lock_guard<std::recursive_mutex> lock(App().uiStateLock);
      App().currentItem.hasResult = true;
      App().currentItem.alreadyCompressed = true;
      App().currentItem.compressible = false;
      App().currentItem.compressedSize = 4096;
      App().currentItem.savedPct = 50.0;
    }
    RestoreJob& job = App().restoreJob;
    job = RestoreJob{};
    job.itemPath = "/data/notes.txt";
    job.backupPath = "/backups/notes.txt";
    job.succeeded = succeeded;
    job.sizeAfter = sizeAfter;
    w.AddProgressTimer();

    PostFromWorker(kRestoreDone);
    QTRY_COMPARE(app_->alerts.shown.size(), size_t(1));
    QVERIFY(!w.HasProgressTimer());
    const auto& alert = app_->alerts.shown[0];
    const CurrentItemRecord item = Shown();
    QCOMPARE(item.originalSize, originalAfter);
    if (succeeded) {
      QCOMPARE(alert.kind, std::string("sheet"));
      QCOMPARE(alert.title, std::string("Success!"));
      QCOMPARE(alert.text, std::string("Reverted to uncompressed state:\n/data/notes.txt\n"));
      QCOMPARE(alert.buttons, std::vector<std::string>({"Ok"}));
      QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"22"}));
      QCOMPARE(item.status, std::string("Reverted"));
      QVERIFY(!item.hasResult && !item.alreadyCompressed && item.compressible);
      QCOMPARE(item.compressedSize, int64_t(0));
      QCOMPARE(item.savedPct, 0.0);
    } else {
      QCOMPARE(alert.kind, std::string("message"));
      QCOMPARE(alert.title, std::string("Error!"));
      QCOMPARE(alert.text, std::string("Revert failed For:\n/data/notes.txt\n"));
      QVERIFY(alert.icon == AlertIcon::Stop);
      QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"beep"}));
      QCOMPARE(item.status, std::string("Revert Failed"));
      // A failed revert leaves the item compressed, so these flags keep the values set before the
      // event.
      QVERIFY(item.hasResult && item.alreadyCompressed && !item.compressible);
    }
    QCOMPARE(Control<QLabel>(w, "DetailValue5")->text(), QString::fromStdString(item.status));
  }

  // The History window's rollback is answered by that window, not by single mode.
  void restoreDoneOfTheHistoryWindow() {
    MainWindow& w = *app_->window;
    LoadItem("/data/notes.txt", "txt");
    App().restoreJob = RestoreJob{};
    int taken = 0;
    // Added last, as the History window adds itself while it is open: asked first.
    const int key = w.WorkerReceivers().Add([&](int identifier, int) {
      // Counts and claims in one step: for kRestoreDone the incremented count is above 0, so the
      // result is true. For other identifiers the && stops early and the count stays as it is.
      return identifier == kRestoreDone && ++taken > 0;
    });
    PostFromWorker(kRestoreDone);
    QTRY_COMPARE(taken, 1);
    w.WorkerReceivers().Remove(key);
    QVERIFY(app_->alerts.shown.empty());
    QCOMPARE(Shown().status, std::string("Compressing..."));
  }

 private:
  std::unique_ptr<StartedApp> app_;
};

VORLANE_APP_TEST(WorkerResultsTest);
#include "worker_results_test.moc"
