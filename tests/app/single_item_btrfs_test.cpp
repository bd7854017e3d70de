// Single mode end to end on a real btrfs volume: an item is inspected, compressed with a backup
// on the worker thread and reverted, and every trace is checked on the disk and in the history.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "app/single_item/single_item_mode.h"
#include "app_test_support.h"
#include "engine/compress.h"
#include "engine/format.h"
#include "engine/item.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "item_test_support.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// The creation date recorded for the path (the list of the history does not read it).
std::string RecordedCreationDate(const std::string& path) {
  // The date is read back through the CSV export, where field 2 is the path and field 3 the
  // creation date. Splitting on every comma works only while the fields up to the date contain
  // none, so the path asked for must be free of commas too.
  TempDir dir;
  const std::string csv = dir / "history.csv";
  // Failures come back as words that can't equal a date, so the comparison in the caller fails and
  // its message shows which step went wrong.
  if (ExportHistoryCsv(csv, "").status != CsvExportStatus::Written) return "no export";
  for (const QString& line : QString::fromStdString(ReadFile(csv)).split('\n')) {
    const QStringList fields = line.split(',');
    // The size check keeps index 3 in range for short lines, such as the empty piece that follows
    // a final line break.
    if (fields.size() > 3 && fields[2].toStdString() == path) return fields[3].toStdString();
  }
  return "no row";
}

// With VORLANE_SCREENSHOTS set to a folder, the detail area is saved there for a human check.
void SaveDetailArea(MainWindow& window, const std::string& name) {
  const QString folder = qEnvironmentVariable("VORLANE_SCREENSHOTS");
  if (folder.isEmpty()) return;
  // QVERIFY returns from this helper only: a picture that can't be saved marks the test as failed,
  // but the calling test runs on. The folder must already exist, since saving does not create it.
  QVERIFY(Control(window, "DetailArea")->grab().save(folder + "/" + QString::fromStdString(name)));
}

}  // namespace

// Each test gets its volume and program from init and drives the window by drops and button
// clicks. The list of shown alerts is not cleared within a test, so its size counts the alerts
// since the start and tells when a background operation has finished.
class SingleItemBtrfsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    // A non-empty result is the reason why the volume or the program could not be set up; the test
    // is then skipped, not failed.
    const std::string skip = StartAppOnBtrfs(volume_, app_);
    if (!skip.empty()) QSKIP(skip.c_str());
    QVERIFY(app_->window);
    // The final slash is needed: the checks below form a backup's path by appending the item's
    // name directly to this folder.
    App().backupFolder = *volume_ / "backups/";
  }
  void cleanup() { QVERIFY(StopAppOnBtrfs(volume_, app_)); }

  void compressAndRevert_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
  }
  void compressAndRevert() {
    QFETCH(bool, folder);
    MainWindow& w = *app_->window;
    const std::string name = folder ? "reports" : "report.txt";
    const std::string path = *volume_ / name;
    if (folder) {
      // One file lies in a subfolder, so the folder case also covers nested content. The sizes add
      // up to 3 MiB + 2 MiB = 5 MiB, the lower bound checked after the inspection; the single file
      // has 4 MiB.
      QVERIFY(MakeDirs(path + "/2024"));
      QVERIFY(WriteFile(path + "/a.txt", CompressibleText(1, 3 << 20)));
      QVERIFY(WriteFile(path + "/2024/b.log", CompressibleText(2, 2 << 20)));
    } else {
      QVERIFY(WriteFile(path, CompressibleText(3, 4 << 20)));
    }
    // btrfs allocates space for written data only when it is flushed, so the files are given their
    // places on disk before the program inspects them.
    volume_->Sync();
    // The reference for three later comparisons: the backup, the compressed item and the reverted
    // item must all read the same as this.
    const std::string content = TreeContent(path);
    const QString entriesBefore = LabelText(w, "StatisticValue1");

    DropFiles(w, "DropZone", {QString::fromStdString(path)});
    QVERIFY(WaitUntilIdle());
    // A copy, because the shown record changes during compression; the sizes, type and date in the
    // history are compared with these first values.
    const CurrentItemRecord inspected = ShownItem();
    QCOMPARE(inspected.status, std::string("Ready"));
    QCOMPARE(inspected.isFolder, folder);
    QCOMPARE(inspected.typeLabel, std::string(folder ? "folder" : "txt"));
    QVERIFY(inspected.originalSize >= (folder ? 5 << 20 : 4 << 20));
    QCOMPARE(LabelText(w, "DetailValue2"),
             QString::fromStdString(FormatByteCount(inspected.originalSize)));
    QVERIFY(!ButtonEnabled(w, "RevertButton"));
    const std::string shot = std::string("detail_area_") + (folder ? "folder_" : "file_");
    SaveDetailArea(w, shot + "1_before.png");

    // Compress, with a backup.
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    Control<QPushButton>(w, "CompressButton")->click();
    // A file's compression starts at once; a folder is first walked again on the worker thread
    // for files compressed meanwhile, and the compression starts once that walk has ended.
    QVERIFY(IsWorkerBusy(App()));
    QVERIFY(!ButtonEnabled(w, "ClearButton"));
    if (folder) {
      QCOMPARE(ShownItem().status, std::string("Ready"));
      // Only after this step has the folder reached the state a file is in right after the click,
      // so the checks that follow hold for both.
      QVERIFY(TakeCompressCheck());
    }
    SaveDetailArea(w, shot + "2_during.png");
    QVERIFY(!ButtonEnabled(w, "ClearButton"));
    QCOMPARE(ShownItem().status, std::string("Compressing..."));
    QCOMPARE(ShownItem().backupPath, App().backupFolder + name);
    QCOMPARE(LabelText(w, "StatusLine"), QString::fromStdString("Compressing " + name + "..."));
    QVERIFY(w.HasProgressTimer());
    // Waiting runs the event loop, which lets the worker's result reach the window; the alert
    // marks the end of the compression.
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    QCOMPARE(app_->alerts.shown[0].title, std::string("Success!"));
    QVERIFY(!w.HasProgressTimer());

    const CurrentItemRecord compressed = ShownItem();
    QCOMPARE(compressed.status, std::string("Compressed"));
    QVERIFY(compressed.hasResult && compressed.alreadyCompressed && !compressed.compressible);
    // The two bounds agree: for an original of 4 MiB, a result below 2 MiB means more than 50%
    // saved.
    QVERIFY(compressed.compressedSize < inspected.originalSize / 2);
    QVERIFY(compressed.savedPct > 50.0);
    QCOMPARE(LabelText(w, "DetailValue3"),
             QString::fromStdString(FormatByteCount(compressed.compressedSize)));
    QCOMPARE(LabelText(w, "DetailValue4"),
             QString::fromStdString(FormatFixed(compressed.savedPct, 1) + "%"));
    QCOMPARE(LabelText(w, "StatusLine"), QString("Item status: Compressed"));
    SaveDetailArea(w, shot + "3_after.png");
    QCOMPARE(LabelText(w, "StatisticValue1"), QString::number(entriesBefore.toInt() + 1));

    const std::vector<HistoryRecord> rows = HistoryRowsOf(path);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].fileName, name);
    QCOMPARE(RecordedCreationDate(path), inspected.creationDate);
    QCOMPARE(rows[0].originalSize, inspected.originalSize);
    QCOMPARE(rows[0].compressedSize, compressed.compressedSize);
    QCOMPARE(rows[0].fileType, inspected.typeLabel);
    QCOMPARE(rows[0].backupPath, App().backupFolder + name);
    QCOMPARE(rows[0].status, std::string("Compressed"));
    // Both percentages are compared as rounded text, so a difference in the last bits of the
    // floating-point values does not matter.
    QCOMPARE(FormatFixed(rows[0].compressionPct, 3), FormatFixed(compressed.savedPct, 3));

    // The backup must be a complete and uncompressed copy, as the revert below relies on it.
    QCOMPARE(TreeContent(rows[0].backupPath), content);
    QVERIFY(!IsItemCompressed(rows[0].backupPath));
    QVERIFY(IsItemCompressed(path));
    QCOMPARE(TreeContent(path), content);
    if (HaveCompsize()) {
      // compsize reports the extents on disk, so pending writes are flushed first. Without the
      // tool only this measurement is left out.
      volume_->Sync();
      QVERIFY(CompsizeDiskBytes(path) < inspected.originalSize / 2);
    }

    // Revert from the backup.
    QVERIFY(ButtonEnabled(w, "RevertButton"));
    Control<QPushButton>(w, "RevertButton")->click();
    // Read before the event loop runs again, while the revert can't yet have reported its end.
    QCOMPARE(ShownItem().status, std::string("Reverting..."));
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(2), 60000);
    QCOMPARE(app_->alerts.shown[1].text, "Reverted to uncompressed state:\n" + path + "\n");
    const CurrentItemRecord reverted = ShownItem();
    QCOMPARE(reverted.status, std::string("Reverted"));
    // The exact opposite of the three flags after compression: the item can be compressed again,
    // and the size field shows a dash instead of the old result.
    QVERIFY(!reverted.hasResult && !reverted.alreadyCompressed && reverted.compressible);
    QCOMPARE(LabelText(w, "DetailValue3"), QString(QChar(0x2014)));
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    QVERIFY(!IsItemCompressed(path));
    QCOMPARE(TreeContent(path), content);
    QCOMPARE(HistoryRowsOf(path)[0].status, std::string("Rolled Back"));
  }

  // The history refuses the row: the item is compressed all the same, and the status line and the
  // result say that it is not recorded and where its backup is.
  void compressedButNotRecorded() {
    MainWindow& w = *app_->window;
    const std::string path = *volume_ / "notes.txt";
    QVERIFY(WriteFile(path, CompressibleText(6, 1 << 20)));
    const std::string db = HistoryStorePath();
    // The trigger aborts inserts only, so the history can still be read. It is stored in the
    // database file and stays in force until dropped, which must wait until the compression has
    // tried to record its row.
    QVERIFY(RawExec(db, "CREATE TRIGGER refuse BEFORE INSERT ON compression_history BEGIN "
                        "SELECT RAISE(ABORT, 'refused'); END;"));
    w.HandleDroppedPaths(QString::fromStdString(path));
    QVERIFY(WaitUntilIdle());
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    QVERIFY(RawExec(db, "DROP TRIGGER refuse;"));

    const std::string backup = App().backupFolder + "notes.txt";
    QCOMPARE(app_->alerts.shown[0].title, std::string("Success!"));
    QVERIFY(app_->alerts.shown[0].text.find(
                "It was not recorded in the history; backup: " + backup + ".\n") !=
            std::string::npos);
    QCOMPARE(LabelText(w, "StatusLine"),
             QString::fromStdString("Item status: Compressed (not recorded in the history; "
                                    "backup: " + backup + ")"));
    QVERIFY(IsItemCompressed(path));
    QVERIFY(HistoryRowsOf(path).empty());
  }

  // Already compressed when dropped, or compressed by someone else before Compress is pressed.
  void alreadyCompressed() {
    MainWindow& w = *app_->window;
    const std::string path = *volume_ / "data.txt";
    QVERIFY(WriteFile(path, CompressibleText(4, 1 << 20)));
    QVERIFY(CompressItemInPlace(path));
    w.HandleDroppedPaths(QString::fromStdString(path));
    // There is no wait here: a single file's status is expected as soon as the drop returns,
    // unlike the folder further down.
    QCOMPARE(ShownItem().status, std::string("Already Compressed!"));
    QVERIFY(ShownItem().alreadyCompressed);
    QCOMPARE(app_->alerts.sounds, std::vector<std::string>({"3"}));
    QVERIFY(!ButtonEnabled(w, "CompressButton"));
    QVERIFY(app_->alerts.shown.empty());

    const std::string other = *volume_ / "other.txt";
    QVERIFY(WriteFile(other, CompressibleText(5, 1 << 20)));
    w.HandleDroppedPaths(QString::fromStdString(other));
    QCOMPARE(ShownItem().status, std::string("Ready"));
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    // The window still shows "Ready" from the drop, so only a fresh check at the click can notice
    // this change.
    QVERIFY(CompressItemInPlace(other));
    Control<QPushButton>(w, "CompressButton")->click();
    // The first drop only played a sound, so this is the first alert. It is there without waiting,
    // and the worker was never started.
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(app_->alerts.shown[0].text, std::string("'other.txt' is already compressed.\n"));
    QCOMPARE(ShownItem().status, std::string("Already Compressed"));
    QVERIFY(!ButtonEnabled(w, "CompressButton"));
    QVERIFY(!IsWorkerBusy(App()));

    // A file deep inside a dropped folder compressed by someone else meanwhile.
    const std::string folder = *volume_ / "folder";
    QVERIFY(MakeDirs(folder + "/sub"));
    QVERIFY(WriteFile(folder + "/a.txt", CompressibleText(6, 1 << 20)));
    QVERIFY(WriteFile(folder + "/sub/b.txt", CompressibleText(7, 1 << 20)));
    w.HandleDroppedPaths(QString::fromStdString(folder));
    // The click needs an idle worker, so the test waits for the folder's status and then for the
    // worker itself.
    QTRY_COMPARE_WITH_TIMEOUT(ShownItem().status, std::string("Ready"), 60000);
    QVERIFY(WaitUntilIdle());
    // One compressed file out of two, and not at the top level, is enough for the whole folder to
    // be reported as already compressed.
    QVERIFY(CompressItemInPlace(folder + "/sub/b.txt"));
    // The folder is walked for that on the worker thread: the window does not wait for it.
    Control<QPushButton>(w, "CompressButton")->click();
    QVERIFY(IsWorkerBusy(App()));
    // Still the alert about the single file; the folder's own comes only when the walk has ended.
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(app_->alerts.shown.size(), size_t(2));
    QCOMPARE(app_->alerts.shown[1].text, std::string("'folder' is already compressed.\n"));
    QCOMPARE(ShownItem().status, std::string("Already Compressed"));
    QVERIFY(!IsWorkerBusy(App()));
  }

 private:
  // Members are destroyed in reverse order, so the program goes before the volume its files lie
  // on.
  std::unique_ptr<BtrfsVolume> volume_;
  std::unique_ptr<StartedApp> app_;
};

VORLANE_APP_TEST(SingleItemBtrfsTest);
#include "single_item_btrfs_test.moc"
