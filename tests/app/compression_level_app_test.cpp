// The "Compression Level" preference on a real btrfs volume: kept with the other settings, used
// by single and queue mode, cleared by the reset; and the forecast single mode shows beside the
// sizes of a dropped item, as a line of its own, in the queue row and in the queue's summaries.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "app/queue/queue_drop.h"
#include "app/single_item/item_checks.h"
#include "app/state/preferences.h"
#include "engine/examine_item.h"
#include "engine/format.h"
#include "app_test_support.h"
#include "engine/item.h"
#include "item_test_support.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"
#include "tests/support/varied_text.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

int64_t Physical(const std::string& path) {
  ItemSizes sizes;
  return MeasureItemSize(path, &sizes) ? sizes.physicalBytes : -1;
}

}  // namespace

class CompressionLevelAppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    const std::string skip = StartAppOnBtrfs(volume_, app_);
    if (!skip.empty()) QSKIP(skip.c_str());
    QVERIFY(app_->window);
    App().backupEnabled = false;
  }
  void cleanup() { QVERIFY(StopAppOnBtrfs(volume_, app_)); }

  void levelIsKeptUsedAndReset() {
    MainWindow& w = *app_->window;
    QVERIFY(w.CompressionLevelAction(0)->isChecked());
    const std::string strong = *volume_ / "strong.c", fast = *volume_ / "fast.c";
    QVERIFY(WriteFile(strong, VariedText(2 << 20, 1)));
    QVERIFY(WriteFile(fast, VariedText(2 << 20, 1)));
    volume_->Sync();

    // Single mode at the strongest level, with the forecast shown before the compression.
    w.CompressionLevelAction(15)->trigger();
    QCOMPARE(App().engineSettings.compressionLevel, 15);
    QCOMPARE(QSettings("Vorlane", "Vorlane").value(kKeyCompressionLevel).toInt(), 15);
    QVERIFY(w.CompressionLevelAction(15)->isChecked() && !w.CompressionLevelAction(0)->isChecked());
    w.HandleDroppedPaths(QString::fromStdString(strong));
    QVERIFY(WaitUntilIdle());
    const QString tip = Control<QLabel>(w, "DetailValue3")->toolTip();
    QVERIFY2(tip.startsWith("Estimated after compression: ") && tip.endsWith(" % saved)"),
             qPrintable(tip));
    const int64_t forecast = ShownItem().forecastBytes;
    // And as a line of its own in the detail area, until the real size replaces it.
    QCOMPARE(Control<QLabel>(w, "ForecastLine")->text(),
             QString::fromStdString(ForecastLine(ShownItem().originalSize, forecast)));
    QVERIFY(Control<QLabel>(w, "ForecastLine")->text().startsWith("Forecast: about "));
    Control<QPushButton>(w, "CompressButton")->click();
    QVERIFY(WaitUntilIdle());
    QVERIFY(IsItemCompressed(strong));
    const int64_t strongBytes = Physical(strong);
    QVERIFY2(std::abs(forecast - strongBytes) <= strongBytes * 3 / 100,
             qPrintable(QString("forecast %1, real %2").arg(forecast).arg(strongBytes)));
    QVERIFY(Control<QLabel>(w, "DetailValue3")->toolTip().isEmpty());
    QCOMPARE(Control<QLabel>(w, "ForecastLine")->text(), QString());

    // Queue mode at the fastest level: the same data takes more room. The row foretells it
    // until another level is chosen.
    w.CompressionLevelAction(1)->trigger();
    w.SetQueueMode(true);
    DropFiles(w, "DropZone", {QString::fromStdString(fast)});
    QVERIFY(WaitUntilIdle());
    const QString rowTip = QueueTableCell(w, 0, 0, Qt::ToolTipRole);
    QVERIFY2(rowTip.contains("\nEstimated after compression: "), qPrintable(rowTip));
    int64_t queued = -1, queuedBefore = -1;
    {
      std::lock_guard<std::recursive_mutex> lock(App().queueLock);
      queued = App().queue.at(0).forecastBytes;
      queuedBefore = App().queue.at(0).originalSize;
    }
    // The row's size text, the drop's summary and then the batch's give the forecast.
    const std::string total = ForecastLine(queuedBefore, queued);
    QCOMPARE(QueueTableCell(w, 0, 3), QString::fromUtf8("\u2014 ~") +
                                          QString::fromStdString(FormatByteCount(queued)));
    QVERIFY2(Control<QLabel>(w, "StatusLine")->text().endsWith(
                 QString::fromUtf8("   \u2022   ") + QString::fromStdString(total)),
             qPrintable(Control<QLabel>(w, "StatusLine")->text()));
    w.CompressionLevelAction(9)->trigger();
    QVERIFY(!QueueTableCell(w, 0, 0, Qt::ToolTipRole).contains("Estimated"));
    w.CompressionLevelAction(1)->trigger();
    app_->alerts.shown.clear();
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    // The level changed since the drop, so the forecast was forgotten and none is claimed.
    QCOMPARE(app_->alerts.shown[0].text,
             std::string("Batch compression complete:\n\nCompressed: 1\nFailed: 0\n\n"));
    QVERIFY(!QueueTableCell(w, 0, 3).contains("~"));
    QVERIFY(IsItemCompressed(fast));
    const int64_t fastBytes = Physical(fast);
    QVERIFY2(fastBytes > strongBytes, qPrintable(QString("%1 vs %2").arg(fastBytes).arg(strongBytes)));
    QVERIFY2(std::abs(queued - fastBytes) <= fastBytes * 3 / 100,
             qPrintable(QString("forecast %1, real %2").arg(queued).arg(fastBytes)));

    // A new start reads the level back (the reset is in the reset test).
    ResetAppStateToStart(App());
    QCOMPARE(App().engineSettings.compressionLevel, 0);
    LoadPreferences(App());
    QCOMPARE(App().engineSettings.compressionLevel, 1);
  }

  // The forecast of a dropped item is made after the item is shown: Compress may be pressed at
  // once, and a forecast lands only on the item it was made for.
  void forecastFollowsTheItemItWasMadeFor() {
    MainWindow& w = *app_->window;
    const std::string folder = *volume_ / "many", file = *volume_ / "one.c";
    QVERIFY(MakeDirs(folder));
    for (int i = 0; i < 400; ++i)
      QVERIFY(WriteFile(folder + "/f" + std::to_string(i) + ".txt", VariedText(64 << 10, i)));
    QVERIFY(WriteFile(file, VariedText(1 << 20, 7)));
    volume_->Sync();
    const auto shown = [](const std::string& path) {
      const CurrentItemRecord item = ShownItem();
      return item.loaded && item.path == path && !IsWorkerBusy(App());
    };
    InspectRequest request;
    request.forecast = true;
    const int64_t fileForecast = InspectPath(file, {}, request).forecastBytes;
    QVERIFY(fileForecast > 0);

    // The folder's forecast is still being made, or stopped, when the file replaces it.
    w.HandleDroppedPaths(QString::fromStdString(folder));
    QTRY_VERIFY_WITH_TIMEOUT(shown(folder), 60000);
    QVERIFY(ButtonEnabled(w, "CompressButton"));
    w.HandleDroppedPaths(QString::fromStdString(file));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(ShownItem().path, file);
    QCOMPARE(ShownItem().forecastBytes, fileForecast);
    QCOMPARE(Control<QLabel>(w, "ForecastLine")->text(),
             QString::fromStdString(ForecastLine(ShownItem().originalSize, fileForecast)));

    // Compress pressed as soon as the folder is shown: the result stands, no forecast beside it.
    w.HandleDroppedPaths(QString::fromStdString(folder));
    QTRY_VERIFY_WITH_TIMEOUT(shown(folder), 60000);
    Control<QPushButton>(w, "CompressButton")->click();
    QVERIFY(WaitUntilIdle());
    QVERIFY(IsItemCompressed(folder));
    QVERIFY(ShownItem().hasResult);
    QCOMPARE(Control<QLabel>(w, "ForecastLine")->text(), QString());
  }

  // In the queue too, a dropped folder's row is shown before its forecast, which follows; a batch
  // started at once stops the forecasts, and none of them changes what the batch shows after.
  void queueRowsComeBeforeTheirForecasts() {
    MainWindow& w = *app_->window;
    const std::string first = *volume_ / "first", second = *volume_ / "second";
    for (const std::string& folder : {first, second}) {
      QVERIFY(MakeDirs(folder));
      for (int i = 0; i < 300; ++i)
        QVERIFY(WriteFile(folder + "/f" + std::to_string(i) + ".txt", VariedText(64 << 10, i)));
    }
    volume_->Sync();
    InspectRequest request;
    request.forecast = true;
    const int64_t firstForecast = InspectPath(first, {}, request).forecastBytes;
    QVERIFY(firstForecast > 0);

    w.SetQueueMode(true);
    w.HandleDroppedPaths(QString::fromStdString(first));
    QVERIFY(WaitUntilIdle());
    QCOMPARE(QueueRowStatuses(), QStringList({"first:Queued"}));
    QCOMPARE(QueueRows()[0].forecastBytes, firstForecast);
    const QueueCounts counts = QueueStats(App());
    QVERIFY(LabelText(w, "StatusLine").endsWith(QString::fromStdString(QueueForecastLine(counts))));

    w.HandleDroppedPaths(QString::fromStdString(second));
    QTRY_VERIFY_WITH_TIMEOUT(QueueRows().size() == 2 && !IsWorkerBusy(App()), 60000);
    Control<QPushButton>(w, "CompressButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(app_->alerts.shown.size(), size_t(1), 60000);
    QVERIFY(WaitUntilIdle());
    QTest::qWait(300);
    QCOMPARE(LabelText(w, "StatusLine"), QString("Batch complete: 2 compressed, 0 failed"));
    QVERIFY(IsItemCompressed(first) && IsItemCompressed(second));
  }

 private:
  std::unique_ptr<BtrfsVolume> volume_;
  std::unique_ptr<StartedApp> app_;
};

VORLANE_APP_TEST(CompressionLevelAppTest);
#include "compression_level_app_test.moc"
