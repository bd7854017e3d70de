// Data shared with reflinked copies and snapshots, in the desktop program on a real btrfs
// volume. As root without backups both modes compress such a file and make its holders share the
// compressed data, and the history records what the volume freed; with backups a wholly shared
// file is left (its backup would be a full copy) unless the user asks for shared files too.
#include <fcntl.h>
#include <unistd.h>
#include <QAction>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include "app/state/preferences.h"
#include "app/queue/queue_drop.h"
#include "app_test_support.h"
#include "engine/base/unique_fd.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/platform/platform.h"
#include "engine/shared_data.h"
#include "item_test_support.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

// A copy sharing all its data with its original (what `cp` makes on btrfs by default).
bool ReflinkCopy(const std::string& from, const std::string& to) {
  return Shell("cp --reflink=always " + ShellQuote(from) + " " + ShellQuote(to)) == 0;
}

// Where on the device the file keeps its data (FIEMAP), as ranges of disk addresses.
std::vector<std::pair<uint64_t, uint64_t>> DiskPlacesOf(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.ok() ? platform::ReadDiskPlaces(fd.get()).all
                 : std::vector<std::pair<uint64_t, uint64_t>>{};
}

// Who else holds the data of the file that is compressed.
enum class Holder { ReflinkedCopy, ReadOnlySnapshot };

}  // namespace

Q_DECLARE_METATYPE(Holder)

class SharedDataAppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    const std::string skip = StartAppOnBtrfs(volume_, app_);
    if (!skip.empty()) QSKIP(skip.c_str());
    QVERIFY(app_->window);
    App().backupEnabled = false;
  }
  void cleanup() { QVERIFY(StopAppOnBtrfs(volume_, app_)); }

  // A file whose whole data a reflinked copy or a read-only snapshot holds, dropped in single
  // mode or in the queue and compressed, under each setting that decides about shared data.
  void sharedFileIsCompressedWhereItsHoldersCanShareIt_data() {
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("queue");
    QTest::addColumn<bool>("backups");
    QTest::addColumn<bool>("includeShared");
    const Holder copy = Holder::ReflinkedCopy, snapshot = Holder::ReadOnlySnapshot;
    QTest::newRow("copy, single") << copy << false << false << false;
    QTest::newRow("snapshot, single") << snapshot << false << false << false;
    QTest::newRow("copy, queue") << copy << true << false << false;
    QTest::newRow("snapshot, queue") << snapshot << true << false << false;
    QTest::newRow("copy, single, backups") << copy << false << true << false;
    QTest::newRow("snapshot, single, backups") << snapshot << false << true << false;
    QTest::newRow("snapshot, queue, backups") << snapshot << true << true << false;
    QTest::newRow("copy, single, backups, shared asked for") << copy << false << true << true;
  }
  void sharedFileIsCompressedWhereItsHoldersCanShareIt() {
    QFETCH(Holder, holder);
    QFETCH(bool, queue);
    QFETCH(bool, backups);
    QFETCH(bool, includeShared);
    MainWindow& w = *app_->window;
    const std::string text = CompressibleText(1, 3 << 20);
    const std::string target = *volume_ / "sv/a.txt";
    QVERIFY(WriteInNewSubvolume(target, text));
    std::string holderPath = *volume_ / "sv/copy.txt";
    if (holder == Holder::ReflinkedCopy) {
      QVERIFY(ReflinkCopy(target, holderPath));
    } else {
      QVERIFY(SnapshotSubvolume());
      holderPath = *volume_ / "snap/a.txt";
    }
    volume_->Sync();
    App().backupEnabled = backups;
    App().backupFolder = *volume_ / "backups/";
    if (includeShared) {
      // The setting is kept with the others.
      w.IncludeSharedAction()->trigger();
      QCOMPARE(QSettings("Vorlane", "Vorlane").value(kKeyIncludeShared).toInt(), 1);
    }
    const bool reshared = geteuid() == 0 && !backups && !includeShared;
    const bool compressed = reshared || includeShared;

    if (queue) {
      w.SetQueueMode(true);
      DropFiles(w, "DropZone", {QString::fromStdString(target)});
      QVERIFY(WaitUntilIdle());
      QCOMPARE(QueueRowStatuses(),
               QStringList({compressed ? "a.txt:Queued" : "a.txt:Skipped"}));
      if (!compressed) return;
    } else {
      w.HandleDroppedPaths(QString::fromStdString(target));
      QVERIFY(WaitUntilIdle());
      QCOMPARE(LabelText(w, "SharedDataNote"),
               QString(reshared ? kWouldReshareText : kSharedFileText));
    }
    const int64_t usedBefore = volume_->UsedBytes();
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    QVERIFY(WaitUntilIdle());
    const std::string& said = app_->alerts.shown[0].text;
    QCOMPARE(IsItemCompressed(target), compressed);
    if (!compressed) {
      QCOMPARE(said, std::string(kSharedFileText) + ".\n");
      QVERIFY(HistoryRowsOf(target).empty());
      return;
    }
    SharedDataTally tally;
    tally.filesReshared = tally.holdersReshared = 1;
    const std::string note =
        reshared ? ReshareNote(tally) : SharedDataNote(1, SharedDataFate::Compressed);
    QVERIFY2(said.find(note) != std::string::npos, said.c_str());
    if (queue) QCOMPARE(QueueRowStatuses(), QStringList({"a.txt:Compressed"}));
    QCOMPARE(ReadFile(target), text);
    QCOMPARE(ReadFile(holderPath), text);

    // The history records what was freed: the data's saving less the metadata the change copied.
    const std::vector<HistoryRecord> rows = HistoryRowsOf(target);
    QCOMPARE(rows.size(), size_t(1));
    const HistoryRecord& row = rows[0];
    QCOMPARE(row.status, std::string("Compressed"));
    QVERIFY(std::abs(row.compressionPct - SavingsPercent(row.originalSize, row.compressedSize)) <
            0.01);
    if (!reshared) return;
    // The holder shares the compressed data, so the old data is gone from the volume.
    QCOMPARE(DiskPlacesOf(holderPath), DiskPlacesOf(target));
    const int64_t freed = usedBefore - volume_->UsedBytes();
    const int64_t saved = row.originalSize - row.compressedSize;
    QVERIFY2(saved > 1 << 20 && std::abs(freed - saved) < 192 * 1024,
             qPrintable(QString("saved %1, freed %2").arg(saved).arg(freed)));
  }

  // A batch of a shared file, a file of its own and a folder holding both kinds: as root the
  // shared file is queued, compressed, and its holders (the original and the folder's copy)
  // share the compressed data; without root it is skipped when dropped. What the history
  // records as saved is what the volume freed.
  void queueResharesSharedFilesAndSavingsAreFreedSpace() {
    MainWindow& w = *app_->window;
    const std::string dir = volume_->mountPoint();
    QVERIFY(WriteFile(dir + "/a.txt", CompressibleText(1, 2 << 20)));
    QVERIFY(WriteFile(dir + "/own.txt", CompressibleText(2, 2 << 20)));
    QVERIFY(MakeDirs(dir + "/mix"));
    QVERIFY(WriteFile(dir + "/mix/new.txt", CompressibleText(3, 2 << 20)));
    volume_->Sync();
    QVERIFY(ReflinkCopy(dir + "/a.txt", dir + "/copy.txt"));
    QVERIFY(ReflinkCopy(dir + "/a.txt", dir + "/mix/copy.txt"));
    volume_->Sync();

    w.SetQueueMode(true);
    DropFiles(w, "DropZone", {QString::fromStdString(dir + "/copy.txt"),
                              QString::fromStdString(dir + "/own.txt"),
                              QString::fromStdString(dir + "/mix")});
    QVERIFY(WaitUntilIdle());
    const bool root = geteuid() == 0;
    QCOMPARE(QueueRowStatuses(),
             QStringList({root ? "copy.txt:Queued" : "copy.txt:Skipped", "own.txt:Queued",
                          "mix:Queued"}));

    const int64_t usedBefore = volume_->UsedBytes();
    app_->alerts.shown.clear();
    const std::string forecast = QueueForecastLine(QueueStats(App()));
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    // As root the shared file's holders share its compressed data, and nothing shared is left.
    SharedDataTally reshared;
    reshared.filesReshared = 1;
    reshared.holdersReshared = 2;
    QCOMPARE(app_->alerts.shown[0].text,
             WithForecast(std::string("Batch compression complete:\n\n") +
                              (root ? "Compressed: 3\nFailed: 0\n" + ReshareNote(reshared)
                                    : "Compressed: 2\nFailed: 0\n" +
                                          SharedDataNote(1, SharedDataFate::Left)) +
                              ".\n\n",
                          forecast));
    const int64_t freed = usedBefore - volume_->UsedBytes();
    int64_t saved = 0;
    for (const QueueEntry& row : QueueRows()) {
      if (row.status == "Compressed") saved += row.originalSize - row.compressedSize;
    }
    QVERIFY2(saved > 1 << 20, qPrintable(QString::number(saved)));
    QVERIFY2(std::abs(freed - saved) < 192 * 1024,
             qPrintable(QString("saved %1, freed %2").arg(saved).arg(freed)));
    QCOMPARE(IsItemCompressed(dir + "/copy.txt"), root);
    QCOMPARE(IsItemCompressed(dir + "/mix/copy.txt"), root);
  }

  // A run cut short between a file's rewrite and the sharing (the command-line tool, killed
  // there) leaves the file compressed and its snapshot's old data beside it. Dropped on the
  // window, the file is ready to be compressed again, which finishes the sharing: the space is
  // freed, and the history's saving is what the volume freed. After that it is compressed.
  void resharingCutShortIsFinishedInTheWindow() {
    if (geteuid() != 0) QSKIP("sharing data again with a snapshot needs root");
    MainWindow& w = *app_->window;
    const std::string text = CompressibleText(4, 3 << 20);
    const std::string target = *volume_ / "sv/a.txt";
    QVERIFY(WriteInNewSubvolume(target, text));
    QVERIFY(SnapshotSubvolume());
    volume_->Sync();
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VORLANE_TEST_KILL_BEFORE_RESHARE", "1");
    cli.setProcessEnvironment(environment);
    cli.start(VORLANE_CLI_PATH, {"--json", "--no-backup", QString::fromStdString(target)});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    QVERIFY(IsItemCompressed(target));
    const int64_t usedKilled = volume_->UsedBytes();
    // What another program wrote down is read again within a second.
    QTest::qWait(1100);

    w.HandleDroppedPaths(QString::fromStdString(target));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(ShownItem().status, std::string("Ready"));
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    QVERIFY(WaitUntilIdle());
    QCOMPARE(app_->alerts.shown[0].title, std::string("Success!"));
    QCOMPARE(ReadFile(target), text);
    QCOMPARE(ReadFile(*volume_ / "snap/a.txt"), text);
    const std::vector<HistoryRecord> rows = HistoryRowsOf(target);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(ShownItem().originalSize, rows[0].originalSize);
    const int64_t saved = rows[0].originalSize - rows[0].compressedSize;
    const int64_t freed = usedKilled - volume_->UsedBytes();
    QVERIFY2(saved > 1 << 20 && std::abs(freed - saved) < 192 * 1024,
             qPrintable(QString("saved %1, freed %2").arg(saved).arg(freed)));

    w.HandleDroppedPaths(QString::fromStdString(target));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(ShownItem().status, std::string("Already Compressed!"));
  }

 private:
  // The subvolume "sv" made, holding `text` at `target` (inside it), written to disk.
  bool WriteInNewSubvolume(const std::string& target, const std::string& text) {
    if (Shell("btrfs subvolume create " + ShellQuote(*volume_ / "sv") + " >/dev/null") != 0 ||
        !WriteFile(target, text))
      return false;
    volume_->Sync();
    return true;
  }
  // A read-only snapshot of "sv" at "snap".
  bool SnapshotSubvolume() {
    return Shell("btrfs subvolume snapshot -r " + ShellQuote(*volume_ / "sv") + " " +
                 ShellQuote(*volume_ / "snap") + " >/dev/null") == 0;
  }

  std::unique_ptr<BtrfsVolume> volume_;
  std::unique_ptr<StartedApp> app_;
};

VORLANE_APP_TEST(SharedDataAppTest);
#include "shared_data_app_test.moc"
