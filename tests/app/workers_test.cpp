// The worker procedures on their own thread, without the window: what they write into the job
// record and the history, the busy state they leave and the one event they post.
#include <QtTest>

#include <memory>
#include <random>

#include "app/workers/restore_worker.h"
#include "app/workers/single_compress_worker.h"
#include "app/state/worker_events.h"
#include "app/workers/worker_threads.h"
#include "app_test_support.h"
#include "item_test_support.h"
#include "engine/backup.h"
#include "engine/item.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// Receives the workers' events in place of the main window.
class EventRecorder : public QObject {
 public:
  // Tests compare the whole list with a single expected identifier, so an event of another kind
  // arriving first makes them time out.
  std::vector<int> identifiers;
  bool event(QEvent* event) override {
    // The type is checked before the cast below, which is valid only for a WorkerEvent. Other
    // events go to QObject as usual.
    if (event->type() != WorkerEvent::RegisteredType()) return QObject::event(event);
    identifiers.push_back(static_cast<WorkerEvent*>(event)->identifier);
    return true;
  }
};

// The fixed seed gives the same bytes in each run. They have no pattern to exploit, so compressing
// them saves nothing.
std::string RandomBytes(size_t count) {
  std::mt19937 random(7);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace

class WorkersTest : public QObject {
  Q_OBJECT
 private slots:
  // The recorder lives as long as the test object, so the identifiers of the row before have to be
  // cleared here.
  void init() {
    ResetAppStateToStart(App());
    OpenHistoryStore();
    SetWorkerEventReceiver(&recorder_);
    recorder_.identifiers.clear();
  }
  void cleanup() {
    ClearWorkerEventReceiver(&recorder_);
  }

  // The single compression: a backup failure does not stop it, a refused compression is
  // recorded as "Failed" with the size unchanged, and data that does not shrink saves 0 %.
  void singleCompressWorker_data() {
    QTest::addColumn<QString>("place");      // "btrfs" or "plain" (no compression there)
    QTest::addColumn<QString>("content");    // "text" or "random"
    QTest::addColumn<bool>("backupFails");
    QTest::addColumn<bool>("succeeded");
    QTest::newRow("backup fails, compression goes on") << "btrfs" << "text" << true << true;
    QTest::newRow("item that does not shrink") << "btrfs" << "random" << false << true;
    QTest::newRow("file system without compression") << "plain" << "text" << false << false;
  }
  void singleCompressWorker() {
    QFETCH(QString, place);
    QFETCH(QString, content);
    QFETCH(bool, backupFails);
    QFETCH(bool, succeeded);
    // Both holders are declared outside the branches, so the chosen directory exists until the end
    // of the test, after the worker is done with it.
    std::unique_ptr<BtrfsVolume> volume;
    std::unique_ptr<TempDir> plain;
    std::string dir;
    if (place == "btrfs") {
      volume = std::make_unique<BtrfsVolume>();
      if (!volume->usable()) QSKIP(volume->skipReason().c_str());
      dir = volume->mountPoint();
    } else {
      plain = std::make_unique<TempDir>();
      dir = plain->path();
    }
    const std::string path = dir + "/item.dat";
    QVERIFY(WriteFile(path, content == "text" ? std::string(1 << 20, 't') : RandomBytes(1 << 20)));
    // Btrfs allocates blocks when data is written out, so the file is synced before its physical
    // size is measured.
    Shell("sync -f " + ShellQuote(path));
    ItemSizes before;
    QVERIFY(MeasureItemSize(path, &before));

    SingleCompressJob& job = App().singleCompressJob;
    job = SingleCompressJob{};
    job.path = path;
    job.name = "item.dat";
    job.creationDate = "2024-03-05 14:07";
    job.typeLabel = "dat";
    job.originalSize = before.physicalBytes;
    job.backupEnabled = true;
    // In the failing case the folder would lie below item.dat, which is a regular file, so no
    // directory can be created there.
    job.backupFolder = backupFails ? path + "/backups/" : dir + "/backups/";
    QVERIFY(PrepareBackupDirectory(dir + "/backups/"));
    // Marked busy before the start, as the checks after the event are only meaningful if the state
    // was set.
    MarkWorkerBusy(App(), kWorkerSingleCompress);
    QVERIFY(StartSingleCompressWorker(App(), &job));
    QTRY_COMPARE_WITH_TIMEOUT(recorder_.identifiers, std::vector<int>({kSingleCompressDone}),
                              30000);
    // Checked without waiting: the busy state must already be cleared when the event is seen.
    QVERIFY(!IsWorkerBusy(App()));
    QCOMPARE(App().workerKind, int(kWorkerNone));
    QVERIFY(!App().hasWorkerThread);

    QCOMPARE(job.succeeded, succeeded);
    QCOMPARE(job.status, std::string(succeeded ? "Compressed" : "Failed"));
    // Only a failed backup leaves the path empty. On the plain file system the copy is made and
    // recorded even though the compression then fails.
    QCOMPARE(job.backupPath, backupFails ? std::string() : dir + "/backups/item.dat");
    if (!succeeded) {
      QCOMPARE(job.compressedSize, job.originalSize);
      QVERIFY(job.error.find("not supported") != std::string::npos);
    }
    if (content == "random") QCOMPARE(job.savedPct, 0.0);
    // A megabyte of one repeated letter shrinks far beyond the 50 % asked for here, while a
    // refused compression must report exactly 0.
    if (content == "text") QVERIFY(succeeded ? job.savedPct > 50.0 : job.savedPct == 0.0);
    const auto rows = HistoryRowsOf(path);
    // One job writes one history row, whose values must agree with the job record.
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].status, job.status);
    QCOMPARE(rows[0].backupPath, job.backupPath);
    QCOMPARE(rows[0].originalSize, job.originalSize);
    QCOMPARE(rows[0].compressedSize, job.compressedSize);
  }

  // A revert of the main window marks every "Compressed" row of the path; a rollback of the
  // History window (its own job record) marks only its row.
  void restoreWorkerMarksRows_data() {
    QTest::addColumn<bool>("byId");
    QTest::newRow("revert: every row of the path") << false;
    QTest::newRow("rollback: its own row") << true;
  }
  void restoreWorkerMarksRows() {
    QFETCH(bool, byId);
    TempDir dir;
    const std::string path = dir / "item.txt";
    QVERIFY(WriteFile(path, "original"));
    App().backupFolder = dir / "backups/";
    const std::string backup = BackupCopyOf(path, App().backupFolder);
    QVERIFY(!backup.empty());
    for (int i = 0; i < 2; ++i) {
      RecordHistoryEntry(path, "item.txt", "2024-03-05 14:07", 100, 50, "txt", backup,
                         "Compressed", 50.0);
    }
    // The item now differs from its copy, so reading "original" at the end proves that the content
    // came from the backup.
    QVERIFY(WriteFile(path, "changed"));
    // The rollback targets the first row listed; the checks of rows[0] and rows[1] below depend on
    // the same order.
    const int64_t newest = HistoryRowsOf(path)[0].id;

    RestoreJob& job = byId ? App().rollbackJob : App().restoreJob;
    job = RestoreJob{};
    job.itemPath = path;
    job.backupPath = backup;
    // An id of 0 names no single row, and the revert then marks the rows by path.
    job.historyId = byId ? newest : 0;
    job.fromHistoryWindow = byId;
    MarkWorkerBusy(App(), kWorkerRestore);
    QVERIFY(StartRestoreWorker(App(), &job));
    QTRY_COMPARE_WITH_TIMEOUT(recorder_.identifiers, std::vector<int>({kRestoreDone}), 30000);
    QVERIFY(!IsWorkerBusy(App()));
    QVERIFY(job.succeeded);
    QVERIFY(job.sizeAfter > 0);
    QCOMPARE(ReadFile(path), std::string("original"));
    const auto rows = HistoryRowsOf(path);
    QCOMPARE(rows[0].status, std::string("Rolled Back"));
    // The measured size replaces the 50 recorded above, so the row no longer shows the compressed
    // size.
    QCOMPARE(rows[0].compressedSize, job.sizeAfter);
    // The second row tells the two modes apart: a rollback by id leaves it "Compressed".
    QCOMPARE(rows[1].status, std::string(byId ? "Compressed" : "Rolled Back"));
  }

 private:
  EventRecorder recorder_;
};

VORLANE_APP_TEST(WorkersTest);
#include "workers_test.moc"
