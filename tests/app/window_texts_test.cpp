// Texts the windows make from history numbers: the statistic cards and the Analytics summary.
// A bracketing count formatter shows which numbers go through the user's grouping.
#include <QtTest>

#include "app/analytics/analytics_window.h"
#include "app/main/statistic_cards.h"
#include "app_test_support.h"

using namespace vorlane;

namespace {

std::string Bracketed(int64_t value) { return "<" + std::to_string(value) + ">"; }

}  // namespace

class WindowTextsTest : public QObject {
  Q_OBJECT
 private slots:
  void statisticCards() {
    const struct {
      HistoryTotals totals;
      std::vector<std::string> texts;  // value, caption of each card in turn
    } cases[] = {
        {{3, 21384, 18096, 1},  // 3288 of 21384 saved
         {"<3>", "<1> Active Items", "21 KB", "Original Data", "18 KB", "Compressed Data", "15.4%",
          "Space Savings"}},
        {{},
         {"<0>", "<0> Active Items", "Zero KB", "Original Data", "Zero KB", "Compressed Data",
          "0.0%", "Space Savings"}},
    };
    for (const auto& c : cases) {
      const StatisticCardTexts got = SidebarStatisticTexts(c.totals, Bracketed);
      for (int k = 0; k < 4; ++k) {
        QCOMPARE(got.values[k], c.texts[2 * k]);
        QCOMPARE(got.captions[k], c.texts[2 * k + 1]);
      }
    }
  }

  void analyticsSummaryLine() {
    AnalyticsData data;
    QCOMPARE(AnalyticsSummaryLine(data, Bracketed),
             std::string("Total File Entries: <0> (<0> Active) \xE2\x80\xA2 Active File Space "
                         "Reclaimed: Zero KB"));
    data.entries = 4;
    data.activeEntries = 3;
    data.bytesReclaimed = 5220 + 300 + 100;
    QCOMPARE(AnalyticsSummaryLine(data, Bracketed),
             std::string("Total File Entries: <4> (<3> Active) \xE2\x80\xA2 Active File Space "
                         "Reclaimed: 6 KB"));
  }
};

VORLANE_APP_TEST(WindowTextsTest);

#include "window_texts_test.moc"
