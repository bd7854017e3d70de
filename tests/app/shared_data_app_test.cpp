// Data shared with reflinked copies, in the desktop program on a real btrfs volume: single mode
// tells it from the inspection and refuses to spend space on it, the setting lets the user
// compress it all the same, and queue mode skips such files and tells how much shared data a
// batch left alone. The volume's used bytes are checked against what the history records.
#include <unistd.h>
#include <QAction>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "app/state/preferences.h"
#include "app/queue/queue_drop.h"
#include "app_test_support.h"
#include "engine/item.h"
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

}  // namespace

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

  void singleModeLeavesASharedFileUnlessAsked() {
    MainWindow& w = *app_->window;
    const std::string original = *volume_ / "a.txt", copy = *volume_ / "copy.txt";
    QVERIFY(WriteFile(original, CompressibleText(1, 3 << 20)));
    volume_->Sync();
    QVERIFY(ReflinkCopy(original, copy));

    w.HandleDroppedPaths(QString::fromStdString(copy));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(LabelText(w, "SharedDataNote"), QString(kSharedFileText));
    const int64_t usedBefore = volume_->UsedBytes();
    Control<QPushButton>(w, "CompressButton")->click();
    QVERIFY(WaitUntilIdle());
    QCOMPARE(app_->alerts.shown.size(), size_t(1));
    QCOMPARE(app_->alerts.shown[0].text, std::string(kSharedFileText) + ".\n");
    QVERIFY(!IsItemCompressed(copy));
    QVERIFY(volume_->UsedBytes() <= usedBefore + 64 * 1024);

    // Asked to, the program compresses it and says when its space comes back; the setting is
    // kept with the others.
    w.IncludeSharedAction()->trigger();
    QVERIFY(App().includeShared);
    QCOMPARE(QSettings("Vorlane", "Vorlane").value(kKeyIncludeShared).toInt(), 1);
    Control<QPushButton>(w, "CompressButton")->click();
    QVERIFY(WaitUntilIdle());
    QTRY_COMPARE(app_->alerts.shown.size(), size_t(2));
    QVERIFY2(app_->alerts.shown[1].text.find(SharedDataNote(1, SharedDataFate::Compressed)) !=
                 std::string::npos,
             app_->alerts.shown[1].text.c_str());
    QVERIFY(IsItemCompressed(copy));

    w.IncludeSharedAction()->trigger();
    QVERIFY(!App().includeShared);
    QVERIFY(!QSettings("Vorlane", "Vorlane").contains(kKeyIncludeShared));
  }

  // A batch of a shared file, a file of its own and a folder holding both kinds: the shared
  // file is skipped when dropped; the one in the folder is compressed and its holders share the
  // compressed data (as root); what the history records as saved is what the volume freed.
  void queueSkipsSharedFilesAndSavingsAreFreedSpace() {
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
    QCOMPARE(QueueRowStatuses(),
             QStringList({"copy.txt:Skipped", "own.txt:Queued", "mix:Queued"}));

    const int64_t usedBefore = volume_->UsedBytes();
    app_->alerts.shown.clear();
    const std::string forecast = QueueForecastLine(QueueStats(App()));
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    // As root the folder's copy leaves nothing shared behind.
    QCOMPARE(app_->alerts.shown[0].text,
             WithForecast("Batch compression complete:\n\nCompressed: 2\nFailed: 0\n" +
                              (geteuid() == 0 ? std::string()
                                              : SharedDataNote(1, SharedDataFate::Left) + ".\n") +
                              "\n",
                          forecast));
    const int64_t freed = usedBefore - volume_->UsedBytes();
    int64_t saved = 0;
    for (const QueueEntry& row : QueueRows()) {
      if (row.status == "Compressed") saved += row.originalSize - row.compressedSize;
    }
    QVERIFY2(saved > 1 << 20, qPrintable(QString::number(saved)));
    QVERIFY2(std::abs(freed - saved) < 192 * 1024,
             qPrintable(QString("saved %1, freed %2").arg(saved).arg(freed)));
    QCOMPARE(IsItemCompressed(dir + "/mix/copy.txt"), geteuid() == 0);
  }

 private:
  std::unique_ptr<BtrfsVolume> volume_;
  std::unique_ptr<StartedApp> app_;
};

VORLANE_APP_TEST(SharedDataAppTest);
#include "shared_data_app_test.moc"
