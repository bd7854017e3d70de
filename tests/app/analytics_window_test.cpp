// The donut charts' geometry as a plain computation, one chart rendered and sampled, and the
// Analytics window on the program's real history file.
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <cmath>

#include "app/analytics/analytics_window.h"
#include "app/analytics/donut_chart.h"
#include "app/analytics/donut_chart_geometry.h"
#include "app/common/help_popover.h"
#include "app_test_support.h"
#include "engine/format.h"
#include "history_rows.h"

using namespace vorlane;
using namespace vorlane::test;

namespace {

constexpr double kW = 908;
constexpr double kH = 410;

// `count` types t00, t01, ... with distinct values, largest first (t00 = count * 10).
std::map<std::string, int64_t> Types(int count) {
  std::map<std::string, int64_t> values;
  for (int i = 0; i < count; ++i) {
    // Two digits with a leading zero keep the names in the same order as the falling values:
    // Types(3) is t00 = 30, t01 = 20, t02 = 10.
    values[QString("t%1").arg(i, 2, 10, QChar('0')).toStdString()] = (count - i) * 10;
  }
  return values;
}

// The point at an angle and at a share of the outer radius. The hole ends at 0.66, so 0.83 is the
// middle of the coloured band and anything above 1 lies outside the ring. As y grows downward,
// angles run clockwise from the right.
QPointF OnRing(const DonutChartGeometry& g, double degrees, double share) {
  const double a = degrees * M_PI / 180.0;
  const double r = g.radius * share;
  return {g.centre.x() + r * std::cos(a), g.centre.y() + r * std::sin(a)};
}

}  // namespace

class AnalyticsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Slice counts, colours and angles for 0, 1, 3, 10 and 12 entries, and 20 entries, whose
  // six smallest share one grey "OTHERS" slice.
  void geometry_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("slices");
    QTest::addColumn<QString>("firstLegend");
    QTest::addColumn<QString>("lastLegend");
    QTest::newRow("none") << 0 << 0 << "" << "";
    QTest::newRow("one") << 1 << 1 << "t00 (100.0%)" << "t00 (100.0%)";
    // The shares follow from the values: 30, 20 and 10 add up to 60, so t00 has 50.0% and t02 has
    // 16.7%.
    QTest::newRow("three") << 3 << 3 << "t00 (50.0%)" << "t02 (16.7%)";
    QTest::newRow("ten") << 10 << 10 << "t00 (18.2%)" << "t09 (1.8%)";
    QTest::newRow("twelve: the palette starts again") << 12 << 12 << "t00 (15.4%)" << "t11 (1.3%)";
    // Values 200 down to 10 add up to 2100. The six smallest, 60 to 10, make 210 and so 10.0%,
    // which is more than the 9.5% of t00, yet OTHERS stays last.
    QTest::newRow("twenty: fourteen and OTHERS") << 20 << 15 << "t00 (9.5%)" << "OTHERS (10.0%)";
  }
  void geometry() {
    QFETCH(int, entries);
    QFETCH(int, slices);
    QFETCH(QString, firstLegend);
    QFETCH(QString, lastLegend);
    const DonutChartGeometry g = LayoutDonutChart(Types(entries), 0, kW, kH, 1.0, 10);
    QCOMPARE(g.hasData, entries > 0);
    QCOMPARE(int(g.slices.size()), slices);
    QCOMPARE(int(g.legend.size()), slices);
    QCOMPARE(g.centreNumber, int64_t(entries));  // no centre number given: the entry count
    // Stops here because front() and back() below must not be called on an empty legend.
    if (entries == 0) {
      QCOMPARE(g.noDataTopLeft, QPointF(18, kH * 0.48));
      return;
    }
    QCOMPARE(g.centre, QPointF(kW * 0.29, kH * 0.5));
    QCOMPARE(g.radius, kH * 0.43);
    QCOMPARE(g.holeRadius, kH * 0.43 * 0.66);
    QCOMPARE(g.legend.front().text, firstLegend);
    QCOMPARE(g.legend.back().text, lastLegend);
    double start = 0;
    for (int i = 0; i < slices; ++i) {
      const DonutSlice& s = g.slices[i];
      // Each slice has to begin where the one before it ended, which rules out gaps and overlaps;
      // the check after the loop then needs only the last end to be 360, with room for rounding.
      QCOMPARE(s.startDegrees, start);
      start = s.endDegrees;
      const bool others = s.entry.label == "OTHERS";
      QCOMPARE(others, entries == 20 && i == 14);
      // The palette has ten colours, so with twelve entries the slices at index 10 and 11 take
      // colours 0 and 1 again.
      QCOMPARE(s.colour, others ? kChartOthers : ChartPaletteColour(i % 10));
      QCOMPARE(g.legend[i].colour, s.colour);
      QCOMPARE(g.legend[i].swatch, QRectF(kW * 0.58, 36 + 22 * i, 14, 14));
      // The 2 comes from the text height of 10 given to the layout: it centres the text in a
      // swatch 14 high, (14 - 10) / 2.
      QCOMPARE(g.legend[i].textTopLeft, QPointF(kW * 0.58 + 20, 36 + 22 * i + 2));
      QVERIFY(g.legend[i].fits);
    }
    QVERIFY(std::abs(start - 360.0) < 1e-9);
  }

  void othersLabelIsGreyAndKeepsThePalette() {
    // A label "others" in small letters turns grey without using up a palette colour, so png still
    // gets colour 0. The entry with value 0 gets no slice, and the centre number given, 9,
    // replaces the entry count.
    const DonutChartGeometry g =
        LayoutDonutChart({{"others", 50}, {"png", 30}, {"zip", 20}, {"gone", 0}}, 9, kW, kH, 1, 0);
    QCOMPARE(int(g.slices.size()), 3);
    QCOMPARE(g.slices[0].colour, kChartOthers);
    QCOMPARE(g.slices[1].colour, ChartPaletteColour(0));
    QCOMPARE(g.slices[2].colour, ChartPaletteColour(1));
    QCOMPARE(g.centreNumber, int64_t(9));
    QCOMPARE(g.legend[0].textTopLeft.y(), 36.0);  // no "Ag" height: no offset
  }

  void legendLabels_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("text");
    const QString fifty = QString("abcdefghij").repeated(5);
    // The whole text may have 46 characters. The suffix " (12.5%)" takes 8, which leaves 38 for
    // the label, or 35 and three dots; " (100.0%)" takes 9, so only 34 remain before the dots.
    QTest::newRow("50 characters at 12.5%") << fifty << 12.5 << fifty.left(35) + "... (12.5%)";
    QTest::newRow("38 characters fit") << fifty.left(38) << 12.5 << fifty.left(38) + " (12.5%)";
    QTest::newRow("39 are cut") << fifty.left(39) << 12.5 << fifty.left(35) + "... (12.5%)";
    QTest::newRow("100%: one character less") << fifty << 100.0 << fifty.left(34) + "... (100.0%)";
  }
  void legendLabels() {
    QFETCH(QString, label);
    QFETCH(double, percent);
    QFETCH(QString, text);
    QCOMPARE(LegendText(label, percent), text);
  }

  void legendRowsThatDoNotFitAreSkipped() {
    const DonutChartGeometry g = LayoutDonutChart(Types(5), 0, kW, 100, 1, 10);
    QCOMPARE(int(g.slices.size()), 5);
    QList<bool> fits;
    for (const LegendRow& row : g.legend) fits << row.fits;
    // Rows start at 36, 58 and 80, so their swatches end at 50, 72 and 94, and the third is
    // already past 88. The rows stay in the legend, marked as not fitting, and the slices are
    // unaffected.
    QCOMPARE(fits, QList<bool>({true, true, false, false, false}));  // y + 14 <= 88
  }

  void backingScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("small");
    QTest::addColumn<int>("large");
    QTest::addColumn<double>("outline");
    QTest::newRow("unknown") << 0.0 << 10 << 22 << 1.0;
    QTest::newRow("1") << 1.0 << 10 << 22 << 1.0;
    QTest::newRow("below 1 counts as 1") << 0.5 << 10 << 22 << 1.0;
    // The outline is 1 / scale wide, which is one device pixel at scale 2. The fonts grow by less
    // than the scale, from 10 to 14 and not to 20.
    QTest::newRow("2") << 2.0 << 14 << 31 << 0.5;
  }
  void backingScale() {
    QFETCH(double, scale);
    QFETCH(int, small);
    QFETCH(int, large);
    QFETCH(double, outline);
    const DonutChartGeometry g = LayoutDonutChart(Types(2), 0, kW, kH, scale, 10);
    QCOMPARE(g.smallFontSize, small);
    QCOMPARE(g.largeFontSize, large);
    QCOMPARE(g.outlineWidth, outline);
  }

  void sliceOutlineRunsClockwiseInDegreeSteps() {
    const std::vector<QPointF> points = SliceOutline({100, 100}, 50, 0, 2.5);
    QCOMPARE(int(points.size()), 6);  // centre, 0, 1, 2 degrees, the end angle, centre
    QCOMPARE(points[1], QPointF(150, 100));
    QVERIFY(points[2].y() > 100);  // y grows downward: clockwise on screen
    // The last arc point must sit at 2.5 degrees exactly. Stopping at the last whole degree would
    // leave a gap before the next slice.
    QVERIFY(std::abs(points[4].x() - (100 + 50 * std::cos(2.5 * M_PI / 180))) < 1e-9);
    QCOMPARE(points.back(), QPointF(100, 100));
  }

  // One chart drawn into an image: each slice, its legend swatch, the hole and the margin
  // have their colours.
  void renderedChartColours() {
    const std::map<std::string, int64_t> values{{"a", 50}, {"b", 30}, {"c", 20}};
    QImage image(int(kW), int(kH), QImage::Format_ARGB32);
    // Black stands for pixels the chart never painted, so the background checks below also show
    // that the chart fills its own area.
    image.fill(Qt::black);
    {
      // The inner scope ends the painter before the image is read.
      QPainter painter(&image);
      DrawDonutChart(painter, QSizeF(kW, kH), 1.0, values, 7);
    }
    // Laid out again with the same values only to find where to sample. The ring and the swatches
    // are used, not the text positions, so the height of 10 need not match the font that was
    // drawn.
    const DonutChartGeometry g = LayoutDonutChart(values, 7, kW, kH, 1.0, 10);
    const auto at = [&](QPointF p) { return image.pixelColor(p.toPoint()); };
    // Sampled at the middle angle of each slice, far from the outlines: 90 for 0 to 180, 234 for
    // 180 to 288, 324 for 288 to 360.
    QCOMPARE(at(OnRing(g, 90, 0.83)), ChartPaletteColour(0));   // a: 0 to 180 degrees
    QCOMPARE(at(OnRing(g, 234, 0.83)), ChartPaletteColour(1));  // b: 180 to 288
    QCOMPARE(at(OnRing(g, 324, 0.83)), ChartPaletteColour(2));  // c: 288 to 360
    QCOMPARE(at(OnRing(g, 45, 0.45)), kChartBackground);        // the hole
    QCOMPARE(at(OnRing(g, 0, 1.1)), kChartBackground);          // beside the ring
    QCOMPARE(at(QPointF(kW - 4, kH - 4)), kChartBackground);
    for (int i = 0; i < 3; ++i) QCOMPARE(at(g.legend[i].swatch.center()), ChartPaletteColour(i));
  }

  void renderedNoDataPage() {
    QImage image(int(kW), int(kH), QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      // An entry whose value is 0 counts as no data, just like an empty map.
      DrawDonutChart(painter, QSizeF(kW, kH), 1.0, {{"png", 0}}, 0);
    }
    int text = 0, other = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Any pixel that differs from the background is counted, so the blended edges of the
        // glyphs are included and no text colour or font has to be assumed.
        if (c == kChartBackground) continue;
        const bool inMessage = x >= 18 && x < 400 && y >= int(kH * 0.48) && y < int(kH * 0.48) + 16;
        (inMessage ? text : other) += 1;
      }
    }
    QVERIFY(text > 50);  // the message's glyphs, at its place and nowhere else
    QCOMPARE(other, 0);
  }

  // Qt Test runs this before each test function and each data row, the plain geometry ones
  // included. The preferences are cleared before the application starts, and the history is
  // emptied so that the counts below start from 0.
  void init() {
    ClearStoredPreferences();
    app_ = StartApp();
    QVERIFY(app_->window);
    QVERIFY(EmptyHistory());
  }
  void cleanup() {
    // The Analytics window was made on the application's main window, so it has to go first. The
    // busy state is reset here as well because a check that fails in the middle of a test returns
    // before the test's own reset.
    window_.reset();
    SetBusy(false);
    app_.reset();
  }

  void layout() {
    AnalyticsWindow& w = Open();
    QCOMPARE(w.size(), QSize(980, 596));
    QCOMPARE(w.windowModality(), Qt::WindowModal);
    QCOMPARE(w.findChild<QLabel*>("AnalyticsTitle")->text(), QString("Vorlane Analytics"));
    QCOMPARE(w.findChild<QLabel*>("AnalyticsTitle")->geometry(), QRect(16, 16, 948, 24));
    QCOMPARE(w.Tabs()->geometry(), QRect(16, 46, 948, 490));
    QCOMPARE(w.SummaryLine()->geometry(), QRect(16, 554, 948, 22));
    QCOMPARE(w.findChild<QPushButton*>("AnalyticsCloseButton")->geometry(), QRect(864, 548, 100, 25));
    QVERIFY(w.findChild<QPushButton*>("AnalyticsCloseButton")->isDefault());
    QCOMPARE(w.Tabs()->currentIndex(), 0);
    const QSize helpSizes[] = {{290, 76}, {290, 76}, {290, 76}, {290, 82}};
    const QRect labelFrames[] = {{12, 10, 266, 56}, {12, 10, 266, 56}, {12, 10, 220, 56},
                                 {12, 10, 286, 62}};
    for (int p = 0; p < 4; ++p) {
      QCOMPARE(w.Tabs()->tabText(p), QString(AnalyticsWindow::kPageTitles[p]));
      w.Tabs()->setCurrentIndex(p);  // a page is laid out once it is shown
      const int pw = w.Tabs()->widget(p)->width();
      const int ph = w.Tabs()->widget(p)->height();
      // The button ends 8 short of the page's right edge, (pw - 44) + 36 = pw - 8. The chart keeps
      // the same margin of 8 at the left, right and bottom, and starts 36 down, below the button.
      QCOMPARE(w.HelpButton(p)->geometry(), QRect(pw - 44, 4, 36, 24));
      QCOMPARE(w.Chart(p)->geometry(), QRect(8, 36, pw - 16, ph - 44));
      QCOMPARE(w.Help(p)->size(), helpSizes[p]);
      QCOMPARE(w.Help(p)->Label()->geometry(), labelFrames[p]);
    }
    QCOMPARE(w.HelpButton(3)->toolTip(),
             QString("Click for details on how operation outcomes are counted"));
    QVERIFY(w.HelpButton(0)->toolTip().isEmpty());
  }

  // The four rows of the aggregation example reach the four charts and the summary line.
  void chartsShowTheWholeHistory() {
    QVERIFY(AddHistoryRows({
        {"a.png", "png", "Compressed", 10000, 10000 - 5220, 60.0},
        {"b.png", "png", "Compressed", 1000, 700, 25.0},
        {"c.zip", "zip", "Compressed", 1000, 900, 20.0},
        {"d.mov", "mov", "Failed", 5000, 5000, 0.0},
    }));
    AnalyticsWindow& w = Open();
    using Map = std::map<std::string, int64_t>;
    // The failed row is missing from the first three charts. Savings of 5220, 300 and 100 bytes
    // show as 5, 1 and 1 per file, and png has 5 + 1 = 6.
    QCOMPARE(w.Chart(0)->Values(), (Map{{"png", 6}, {"zip", 1}}));
    // Ten times the sum of the stored percentages: (60 + 25) * 10 = 850. They are not worked out
    // again from the sizes, since b.png went from 1000 to 700, which would be 30 and not 25.
    QCOMPARE(w.Chart(1)->Values(), (Map{{"png", 850}, {"zip", 200}}));
    QCOMPARE(w.Chart(2)->Values(), (Map{{"a.png", 5}, {"b.png", 1}, {"c.zip", 1}}));
    QCOMPARE(w.Chart(3)->Values(), (Map{{"Compressed", 3}, {"Failed", 1}}));
    // The centre number counts the failed row too, so it is 4 although the summary line calls only
    // 3 active.
    for (int p = 0; p < 4; ++p) QCOMPARE(w.Chart(p)->CentreNumber(), int64_t(4));
    QCOMPARE(w.SummaryLine()->text(),
             QString::fromStdString("Total File Entries: 4 (3 Active) \u2022 Active File Space "
                                    "Reclaimed: " + FormatByteCount(5220 + 300 + 100)));
  }

  void pageChangeClosesHelpAndReadsAgain() {
    AnalyticsWindow& w = Open();
    QCOMPARE(w.SummaryLine()->text(),
             QString::fromStdString("Total File Entries: 0 (0 Active) \u2022 Active File Space "
                                    "Reclaimed: " + FormatByteCount(0)));
    QTest::mouseClick(w.HelpButton(0), Qt::LeftButton);
    QVERIFY(w.Help(0)->IsShown());
    QVERIFY(AddHistoryRows({{"x.txt", "txt"}}));
    // The row was added while the window was open, and changing the page is what brings it in.
    // Chart 3 is checked although page 1 is showing, because the other pages are refreshed as
    // well.
    w.Tabs()->setCurrentIndex(1);
    QVERIFY(!w.Help(0)->IsShown());
    QVERIFY(w.SummaryLine()->text().startsWith("Total File Entries: 1 (1 Active)"));
    QCOMPARE(w.Chart(3)->Values(), (std::map<std::string, int64_t>{{"Compressed", 1}}));
    QTest::mouseClick(w.HelpButton(1), Qt::LeftButton);
    QVERIFY(w.Help(1)->IsShown());
    QTest::mouseClick(w.HelpButton(1), Qt::LeftButton);
    QVERIFY(!w.Help(1)->IsShown());
  }

  void escapeCloseAndTheMenu() {
    AnalyticsWindow& w = Open();
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.LoopEnded());
    // Removed so that the lookups of the active modal widget below cannot find this window.
    window_.reset();

    SetBusy(true);
    bool opened = false;
    QTimer::singleShot(0, [&] { opened = QApplication::activeModalWidget() != nullptr; });
    app_->window->OpenAnalytics();
    // When nothing opens, no nested loop has run the timer. It must fire here, before the check
    // and while the local variable it refers to is still in scope.
    QCoreApplication::processEvents();
    QVERIFY(!opened);
    SetBusy(false);

    QVERIFY(AddHistoryRows({{"x.txt", "txt"}}));
    QString summary;
    // Queued first because OpenAnalytics() does not return until the window is closed, which the
    // click below does. If no window is found the summary stays empty and the check after the call
    // fails.
    QTimer::singleShot(0, [&] {
      auto* shown = qobject_cast<AnalyticsWindow*>(QApplication::activeModalWidget());
      if (!shown) return;
      summary = shown->SummaryLine()->text();
      QTest::mouseClick(shown->findChild<QPushButton*>("AnalyticsCloseButton"), Qt::LeftButton);
    });
    app_->window->OpenAnalytics();
    QVERIFY(summary.startsWith("Total File Entries: 1 (1 Active)"));
    QCOMPARE(Control<QLabel>(*app_->window, "StatisticValue1")->text(), QString("1"));
  }

 private:
  // Shows the window without running its modal loop, so the test keeps control and can click and
  // read. The reference is good until window_ is reset or replaced.
  AnalyticsWindow& Open() {
    window_ = std::make_unique<AnalyticsWindow>(app_->window.get());
    window_->BuildAnalytics();
    window_->show();
    return *window_;
  }

  // Declared before window_, so that even without cleanup() the window would be destroyed ahead of
  // the application it belongs to.
  std::unique_ptr<StartedApp> app_;
  std::unique_ptr<AnalyticsWindow> window_;
};

VORLANE_APP_TEST(AnalyticsWindowTest);
#include "analytics_window_test.moc"
