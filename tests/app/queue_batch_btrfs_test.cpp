// The batch of queue mode on a real btrfs volume: which rows it compresses, the events it posts
// for each, the cancel between rows, and a batch with backups of a file, a folder, an item
// another process is writing, an item on a file system without compression and an already
// compressed item, checked on the disk and in the history.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>
#include <utility>

#include "app/state/worker_events.h"
#include "app/queue/queue_drop.h"
#include "app_test_support.h"
#include "engine/compress.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "item_test_support.h"
#include "tests/support/background_process.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// The workers' events as the main window receives them: (identifier, row).
class WorkerEventLog : public QObject {
 public:
  std::vector<std::pair<int, int>> events;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == WorkerEvent::RegisteredType()) {
      const auto* worker = static_cast<WorkerEvent*>(event);
      events.emplace_back(worker->identifier, worker->row);
    }
    return false;
  }
  // Rows of the QueueRowChanged events, in order; BatchDone must be the last event.
  QList<int> RowEvents() const {
    QList<int> rows;
    for (const auto& [identifier, row] : events) {
      if (identifier == kQueueRowChanged) rows << row;
    }
    return rows;
  }
  bool EndsWithBatchDone() const {
    return !events.empty() && events.back().first == kBatchDone &&
           std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.first == kBatchDone; }) == 1;
  }
};

// Names starting with "z" are compressed before they are dropped, so their rows are "Skipped".
QStringList MakeItems(const std::string& dir, const QStringList& names) {
  QStringList paths;
  int seed = 0;
  for (const QString& name : names) {
    const std::string path = dir + "/" + name.toStdString();
    WriteFile(path, CompressibleText(++seed, 256 << 10));
    if (name.startsWith('z')) CompressItemInPlace(path);
    paths << QString::fromStdString(path);
  }
  return paths;
}

}  // namespace

class QueueBatchBtrfsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    const std::string skip = StartAppOnBtrfs(volume_, app_);
    if (!skip.empty()) QSKIP(skip.c_str());
    QVERIFY(app_->window);
    App().backupFolder = *volume_ / "backups/";
    app_->window->SetQueueMode(true);
    app_->window->installEventFilter(&log_);
    log_.events.clear();
  }
  void cleanup() { QVERIFY(StopAppOnBtrfs(volume_, app_)); }

  // Five rows of which two are "Skipped": three are compressed, the batch counts five rows and
  // three processed, and no event names a skipped row.
  void skippedRowsArePassedOver() {
    MainWindow& w = *app_->window;
    const QStringList paths = MakeItems(volume_->mountPoint(),
                                        {"a.txt", "b.txt", "z1.txt", "c.txt", "z2.txt"});
    volume_->Sync();
    w.HandleDroppedPaths(paths.join('\n'));
    QCOMPARE(QueueRowStatuses(), QStringList({"a.txt:Queued", "b.txt:Queued", "z1.txt:Skipped",
                                              "c.txt:Queued", "z2.txt:Skipped"}));
    const int entriesBefore = LabelText(w, "StatisticValue1").toInt();
    QSignalSpy progress(Control<QProgressBar>(w, "ProgressBar"), &QProgressBar::valueChanged);

    QVERIFY(ButtonEnabled(w, "CompressButton"));
    const std::string forecast = QueueForecastLine(QueueStats(App()));
    QVERIFY(!forecast.empty());
    Control<QPushButton>(w, "CompressButton")->click();
    QCOMPARE(LabelText(w, "StatusLine"), QString("Starting batch compression (3 queued items)..."));
    QVERIFY(w.HasProgressTimer());
    w.RunPass();
    QVERIFY(Control(w, "CancelButton")->isVisible());
    QVERIFY(!Control(w, "RevertButton")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);

    QCOMPARE(log_.RowEvents(), QList<int>({0, 0, 1, 1, 3, 3}));
    QVERIFY(log_.EndsWithBatchDone());
    const BatchJob& job = App().batchJob;
    QCOMPARE(job.total, int64_t(5));
    QCOMPARE(job.processed, int64_t(3));
    QCOMPARE(job.succeeded, int64_t(3));
    QCOMPARE(job.failed, int64_t(0));
    QVERIFY(!job.canceled);
    QList<int> values;
    for (const QList<QVariant>& signal : progress) values << signal[0].toInt();
    // The rows are read as the events arrive, so a row may already be further on: the bar only
    // moves forward, to 60 (three of five rows) and then 100.
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QCOMPARE(values.mid(values.size() - 2), QList<int>({60, 100}));

    const auto& shown = app_->alerts.shown[0];
    QCOMPARE(shown.kind, std::string("sheet"));
    QCOMPARE(shown.title, std::string("Batch Complete!"));
    QCOMPARE(shown.text, WithForecast("Batch compression complete:\n\nCompressed: 3\nFailed: 0\n\n",
                                      forecast));
    QCOMPARE(shown.buttons, std::vector<std::string>({"Ok"}));
    QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"9", "22"}));
    QCOMPARE(LabelText(w, "StatusLine"), QString("Batch complete: 3 compressed, 0 failed"));
    QVERIFY(!w.HasProgressTimer());
    QCOMPARE(QueueRowStatuses(), QStringList({"a.txt:Compressed", "b.txt:Compressed",
                                              "z1.txt:Skipped", "c.txt:Compressed",
                                              "z2.txt:Skipped"}));
    QCOMPARE(LabelText(w, "StatisticValue1"), QString::number(entriesBefore + 3));
    for (const QString& path : paths) {
      QCOMPARE(HistoryRowsOf(path.toStdString()).size(), size_t(path.contains("/z") ? 0 : 1));
    }
    // Nothing is left to compress: a second batch cannot start.
    QVERIFY(!ButtonEnabled(w, "CompressButton"));
    QVERIFY(Control(w, "RevertButton")->isVisible());
  }

  // The history refuses one row's insert: that row is compressed all the same, and the end of
  // the batch names it with its backup.
  void unrecordedRowIsNamedWithItsBackup() {
    MainWindow& w = *app_->window;
    const QStringList paths = MakeItems(volume_->mountPoint(), {"a.txt", "b.txt"});
    volume_->Sync();
    w.HandleDroppedPaths(paths.join('\n'));
    const std::string db = HistoryStorePath();
    QVERIFY(RawExec(db, "CREATE TRIGGER refuse BEFORE INSERT ON compression_history WHEN "
                        "NEW.file_name = 'b.txt' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    const std::string forecast = QueueForecastLine(QueueStats(App()));
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    QVERIFY(RawExec(db, "DROP TRIGGER refuse;"));

    QCOMPARE(app_->alerts.shown[0].text,
             WithForecast("Batch compression complete:\n\nCompressed: 2\nFailed: 0\nNot recorded in "
                          "the history: 1\nb.txt: not recorded in the history; backup: " +
                              App().backupFolder + "b.txt\n\n",
                          forecast));
    QCOMPARE(LabelText(w, "StatusLine"),
             QString("Batch complete: 2 compressed, 0 failed, 1 not recorded in the history"));
    QVERIFY(IsItemCompressed(paths[1].toStdString()));
    QCOMPARE(HistoryRowsOf(paths[0].toStdString()).size(), size_t(1));
    QVERIFY(HistoryRowsOf(paths[1].toStdString()).empty());
  }

  // Cancel pressed while row `cancelAt` compresses (the worker is held at its history write):
  // that row finishes; each later row that was "Queued" becomes "Canceled", and each later row
  // gets one event whatever its status.
  void cancelBetweenRows_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QList<int>>("rowEvents");
    QTest::addColumn<std::string>("title");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("during row 1 of six")
        << QStringList{"z0.txt", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"} << 1
        << QStringList{"Skipped", "Compressed", "Canceled", "Canceled", "Canceled", "Canceled"}
        << QList<int>{1, 1, 2, 3, 4, 5} << std::string("Batch Canceled")
        << std::string("Batch compression stopped between items:\n\nCompressed: 1\nFailed: 0\n"
                       "Canceled before start: 4\n\n")
        << "Canceled (1 compressed, 4 canceled)";
    QTest::newRow("during row 1: a later skipped row still gets its event")
        << QStringList{"z0.txt", "a.txt", "b.txt", "z3.txt", "d.txt", "e.txt"} << 1
        << QStringList{"Skipped", "Compressed", "Canceled", "Skipped", "Canceled", "Canceled"}
        << QList<int>{1, 1, 2, 3, 4, 5} << std::string("Batch Canceled")
        << std::string("Batch compression stopped between items:\n\nCompressed: 1\nFailed: 0\n"
                       "Canceled before start: 3\n\n")
        << "Canceled (1 compressed, 3 canceled)";
    QTest::newRow("after the last row started")
        << QStringList{"z0.txt", "z1.txt", "a.txt"} << 2
        << QStringList{"Skipped", "Skipped", "Compressed"} << QList<int>{2, 2}
        << std::string("Batch Complete!")
        << std::string("Batch compression complete:\n\nCompressed: 1\nFailed: 0\n\n")
        << "Batch complete: 1 compressed, 0 failed";
  }
  void cancelBetweenRows() {
    QFETCH(QStringList, names);
    QFETCH(int, cancelAt);
    QFETCH(QStringList, statuses);
    QFETCH(QList<int>, rowEvents);
    QFETCH(std::string, title);
    QFETCH(std::string, text);
    QFETCH(QString, statusLine);
    MainWindow& w = *app_->window;
    const QStringList paths = MakeItems(volume_->mountPoint(), names);
    volume_->Sync();
    w.HandleDroppedPaths(paths.join('\n'));
    auto* cancel = Control<QPushButton>(w, "CancelButton");
    const std::string forecast = QueueForecastLine(QueueStats(App()));
    {
      std::unique_lock<std::recursive_mutex> holdHistory(HistoryLock());
      QVERIFY(ButtonEnabled(w, "CompressButton"));
      Control<QPushButton>(w, "CompressButton")->click();
      QTRY_VERIFY(QueueRows()[size_t(cancelAt)].status == "Compressing...");
      QVERIFY(ButtonEnabled(w, "CancelButton"));
      cancel->click();
      QCOMPARE(LabelText(w, "StatusLine"), QString("Canceling after current item finishes..."));
      QVERIFY(!cancel->isEnabled());
      w.RunPass();
      QVERIFY(cancel->isVisible() && !cancel->isEnabled());
      // Pressing it again changes nothing.
      cancel->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);

    QStringList expected;
    for (int i = 0; i < names.size(); ++i) expected << names[i] + ":" + statuses[i];
    QCOMPARE(QueueRowStatuses(), expected);
    QCOMPARE(log_.RowEvents(), rowEvents);
    QVERIFY(log_.EndsWithBatchDone());
    const bool canceled = title == "Batch Canceled";
    QCOMPARE(App().batchJob.canceled, canceled);
    QCOMPARE(App().batchJob.canceledBeforeStart, int64_t(statuses.count("Canceled")));
    const auto& shown = app_->alerts.shown[0];
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, WithForecast(text, forecast));
    QCOMPARE(shown.kind, std::string(canceled ? "message" : "sheet"));
    if (canceled) QCOMPARE(shown.icon, AlertIcon::Caution);
    QCOMPARE(app_->alerts.sounds.back(), std::string(canceled ? "beep" : "22"));
    QCOMPARE(LabelText(w, "StatusLine"), statusLine);
    // A cancelled batch leaves the bar where the last row took it.
    QCOMPARE(Control<QProgressBar>(w, "ProgressBar")->value(),
             canceled ? 100 / names.size() : 100);
    // The controls follow in the pass after the event, which may come after the alert was seen.
    QTRY_VERIFY(!Control(w, "CancelButton")->isVisible());
    QVERIFY(!App().cancelRequested);
    QCOMPARE(ButtonEnabled(w, "CompressButton"), false);
  }

  // A batch with backups of a file, a folder, a file that another process appends to all the
  // while, a file on a file system without compression and an already compressed file.
  void compressesWithBackupsEndToEnd() {
    MainWindow& w = *app_->window;
    const std::string dir = volume_->mountPoint();
    const std::string report = dir + "/report.txt", folder = dir + "/reports",
                      log = dir + "/app.log", packed = dir + "/packed.txt";
    QVERIFY(WriteFile(report, CompressibleText(1, 4 << 20)));
    QVERIFY(MakeDirs(folder + "/2024"));
    QVERIFY(WriteFile(folder + "/a.csv", CompressibleText(2, 3 << 20)));
    QVERIFY(WriteFile(folder + "/2024/b.log", CompressibleText(3, 2 << 20)));
    QVERIFY(WriteFile(log, CompressibleText(4, 4 << 20)));
    QVERIFY(WriteFile(packed, CompressibleText(5, 1 << 20)));
    QVERIFY(CompressItemInPlace(packed));
    TempDir plain;  // no transparent compression there
    const std::string elsewhere = plain / "elsewhere.txt";
    QVERIFY(WriteFile(elsewhere, CompressibleText(6, 1 << 20)));
    volume_->Sync();
    const std::string reportContent = TreeContent(report), folderContent = TreeContent(folder),
                      logContent = TreeContent(log), elsewhereContent = TreeContent(elsewhere);

    // The tests' own writer appends to the log through one descriptor while the batch runs.
    TempDir scratch;
    BackgroundProcess writer({VORLANE_WRITER_PATH, "append-fd", log, scratch / "expected"},
                             scratch / "writer.log");
    QVERIFY(WaitForFile(scratch / "expected.ready", 20));

    DropFiles(w, "DropZone", {QString::fromStdString(report), QString::fromStdString(folder),
                              QString::fromStdString(log), QString::fromStdString(elsewhere),
                              QString::fromStdString(packed)});
    QVERIFY(WaitUntilIdle());  // a folder is measured on the worker thread
    QCOMPARE(QueueRowStatuses(), QStringList({"report.txt:Queued", "reports:Queued",
                                              "app.log:Queued", "elsewhere.txt:Queued",
                                              "packed.txt:Skipped"}));
    const std::vector<QueueEntry> dropped = QueueRows();
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    const std::string forecast = QueueForecastLine(QueueStats(App()));
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 120000);
    writer.Signal(SIGTERM);
    QCOMPARE(writer.Wait(), 0);

    QCOMPARE(app_->alerts.shown[0].text,
             WithForecast("Batch compression complete:\n\nCompressed: 3\nFailed: 1\n\n", forecast));
    QCOMPARE(LabelText(w, "StatusLine"), QString("Batch complete: 3 compressed, 1 failed"));
    QCOMPARE(QueueRowStatuses(), QStringList({"report.txt:Compressed", "reports:Compressed",
                                              "app.log:Compressed", "elsewhere.txt:Failed",
                                              "packed.txt:Skipped"}));
    const std::vector<QueueEntry> rows = QueueRows();
    const char* types[] = {"txt", "folder", "log", "txt", "txt"};
    for (size_t i = 0; i < 4; ++i) {
      const QueueEntry& row = rows[i];
      const bool compressed = row.status == "Compressed";
      QCOMPARE(row.originalSize, dropped[i].originalSize);
      // The log changes all the while it is read, and a torn copy is no backup: it is
      // compressed without one.
      QCOMPARE(row.backupPath, row.name == "app.log" ? std::string() : App().backupFolder + row.name);
      if (compressed) {
        QVERIFY2(row.compressedSize < row.originalSize / 2, row.name.c_str());
        QCOMPARE(row.savedPct, SavingsPercent(row.originalSize, row.compressedSize));
      } else {
        QCOMPARE(row.compressedSize, row.originalSize);
        QCOMPARE(row.savedPct, 0.0);
      }
      QCOMPARE(QueueTableCell(w, int(i), 1), QString(types[i]));
      QCOMPARE(QueueTableCell(w, int(i), 2), QString::fromStdString(FormatByteCount(row.originalSize)));
      QCOMPARE(QueueTableCell(w, int(i), 3), compressed ? QString::fromStdString(FormatByteCount(row.compressedSize))
                                             : QString(QChar(0x2014)));
      QCOMPARE(QueueTableCell(w, int(i), 4), compressed ? QString::fromStdString(FormatFixed(row.savedPct, 1) + "%")
                                             : QString(QChar(0x2014)));

      const std::vector<HistoryRecord> history = HistoryRowsOf(row.path);
      QCOMPARE(history.size(), size_t(1));
      QCOMPARE(history[0].fileName, row.name);
      QCOMPARE(history[0].fileType, std::string(types[i]));
      QCOMPARE(history[0].status, row.status);
      QCOMPARE(history[0].originalSize, row.originalSize);
      QCOMPARE(history[0].compressedSize, row.compressedSize);
      QCOMPARE(history[0].backupPath, row.backupPath);
      QCOMPARE(FormatFixed(history[0].compressionPct, 3), FormatFixed(row.savedPct, 3));
      if (!row.backupPath.empty()) QVERIFY(!IsItemCompressed(row.backupPath));
    }
    QVERIFY(HistoryRowsOf(packed).empty());

    // Every item holds what it held, the log every line its writer wrote; the backups are the
    // items as they were, and no half-made copy of the log is left.
    QVERIFY(IsItemCompressed(report) && IsItemCompressed(folder) && IsItemCompressed(log));
    QCOMPARE(TreeContent(report), reportContent);
    QCOMPARE(TreeContent(folder), folderContent);
    QCOMPARE(TreeContent(elsewhere), elsewhereContent);
    QVERIFY(SameContent(log, scratch / "expected"));
    QCOMPARE(TreeContent(App().backupFolder + "report.txt"), reportContent);
    QCOMPARE(TreeContent(App().backupFolder + "reports"), folderContent);
    QCOMPARE(TreeContent(App().backupFolder + "elsewhere.txt"), elsewhereContent);
    QVERIFY(ReadFile(log).compare(0, logContent.size(), logContent) == 0);
    std::vector<std::string> backups;
    QVERIFY(ListDirectoryNames(App().backupFolder, &backups));
    std::sort(backups.begin(), backups.end());
    QCOMPARE(backups, std::vector<std::string>({"elsewhere.txt", "report.txt", "reports"}));

    // With VORLANE_SCREENSHOTS set to a folder, the finished batch is saved for a human check.
    const QString shots = qEnvironmentVariable("VORLANE_SCREENSHOTS");
    w.RunPass();
    if (!shots.isEmpty()) QVERIFY(w.grab().save(shots + "/queue_batch_done.png"));
  }

 private:
  std::unique_ptr<BtrfsVolume> volume_;
  std::unique_ptr<StartedApp> app_;
  WorkerEventLog log_;
};

VORLANE_APP_TEST(QueueBatchBtrfsTest);
#include "queue_batch_btrfs_test.moc"
