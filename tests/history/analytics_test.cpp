#include "history/analytics.h"
#include "history/history_queries.h"
#include "tests/history/history_fixture.h"

namespace vorlane::test {
namespace {

using Map = std::map<std::string, int64_t>;

// The four rows of the worked example: png saving 5 KiB + 100 bytes at 60 %, png saving 300
// bytes at 25 %, zip saving 100 bytes at 20 %, and a failed mov.
TEST_F(HistoryStoreTest, AnalyticsOfTheWorkedExample) {
  Record(Op{.path = "/d/a.png", .type = "png", .original = 10000, .compressed = 10000 - 5220,
            .pct = 60});
  Record(Op{.path = "/d/b.png", .type = "png", .original = 1200, .compressed = 900, .pct = 25});
  Record(Op{.path = "/d/c.zip", .type = "zip", .original = 500, .compressed = 400, .pct = 20});
  Record(Op{.path = "/d/m.mov", .type = "mov", .status = "Failed", .original = 7000,
            .compressed = 7000, .pct = 0});

  const AnalyticsData data = Analytics();
  EXPECT_EQ(data.savedKbByType, (Map{{"png", 6}, {"zip", 1}}));
  EXPECT_EQ(data.weightByType, (Map{{"png", 850}, {"zip", 200}}));
  EXPECT_EQ(data.savedKbByName, (Map{{"a.png", 5}, {"b.png", 1}, {"c.zip", 1}}));
  EXPECT_EQ(data.topItems, data.savedKbByName);
  EXPECT_EQ(data.countByStatus, (Map{{"Compressed", 3}, {"Failed", 1}}));
  EXPECT_EQ(data.entries, 4);
  EXPECT_EQ(data.activeEntries, 3);
  EXPECT_EQ(data.bytesReclaimed, 5220 + 300 + 100);
}

// Only "Compressed" rows that got smaller count as savings; every row counts in entries and
// under its status, an empty status as "Unknown" and an empty type as "file".
TEST_F(HistoryStoreTest, AnalyticsCountsEveryRowButSavesOnlyActiveSmallerOnes) {
  Record(Op{.path = "/d/noext", .type = "", .original = 4096, .compressed = 2048, .pct = 50});
  Record(Op{.path = "/d/same.txt", .type = "txt", .original = 4096, .compressed = 4096, .pct = 0});
  Record(Op{.path = "/d/grew.txt", .type = "txt", .original = 4096, .compressed = 5000, .pct = 0});
  Record(Op{.path = "/d/back.txt", .type = "txt", .original = 4096, .compressed = 1024});
  ASSERT_TRUE(MarkRolledBackById(4, 4096));
  Record(Op{.path = "/d/odd.txt", .type = "txt", .status = "", .original = 4096,
            .compressed = 1024});

  const AnalyticsData data = Analytics();
  EXPECT_EQ(data.entries, 5);
  EXPECT_EQ(data.activeEntries, 1);
  EXPECT_EQ(data.bytesReclaimed, 2048);
  EXPECT_EQ(data.savedKbByType, (Map{{"file", 2}}));
  EXPECT_EQ(data.weightByType, (Map{{"file", 500}}));
  EXPECT_EQ(data.countByStatus, (Map{{"Compressed", 3}, {"Rolled Back", 1}, {"Unknown", 1}}));
}

// Sizes no real history holds (an edited file): the savings stop at the largest number instead
// of wrapping round, and the totals are what the totals statement gives (it fails past 64 bits,
// and the window is then told that the history could not be read, not shown zeros), also when
// the program's own inserts are added to kept ones.
TEST_F(HistoryStoreTest, SizesPast64BitsNeitherWrapNorDisagree) {
  constexpr int64_t kHuge = int64_t{1} << 62;
  for (const char* path : {"/d/a.txt", "/e/a.txt"}) {
    Record(Op{.path = path, .type = "txt", .original = kHuge, .compressed = -kHuge, .pct = 1e300});
    HistoryPage page;  // keeps the totals of the first row
    (void)LoadHistoryPage(HistoryFilter{}, kSortNone, false, &page);
  }
  const AnalyticsData data = Analytics();
  EXPECT_EQ(data.bytesReclaimed, INT64_MAX);
  EXPECT_EQ(data.savedKbByName, (Map{{"a.txt", 2 * (INT64_MAX / 1024)}}));
  EXPECT_EQ(data.weightByType, (Map{{"txt", INT64_MAX}}));
  EXPECT_EQ(data.activeEntries, 2);
  HistoryPage page;
  EXPECT_FALSE(LoadHistoryPage(HistoryFilter{}, kSortNone, false, &page));
  EXPECT_EQ(page.totals.entries, 0);
  EXPECT_EQ(page.totals.originalSum, 0);
}

TEST(AnalyticsRules, KilobytesAndWeight) {
  struct KbCase {
    int64_t saved;
    int64_t kb;
  } kbCases[] = {{1, 1}, {1023, 1}, {2047, 1}, {2048, 2}, {5 * 1024 + 100, 5}};
  for (const KbCase& c : kbCases) EXPECT_EQ(SavedKilobytes(c.saved), c.kb) << c.saved;

  struct WeightCase {
    double pct;
    int64_t weight;
  } weightCases[] = {{0.04, 1},  {0.0, 1},    {-3.0, 1},   {0.15, 2}, {37.54, 375},
                     {37.55, 376}, {60.0, 600}, {99.99, 1000}};
  for (const WeightCase& c : weightCases) EXPECT_EQ(SavingsWeight(c.pct), c.weight) << c.pct;
}

// Names add up across folders; the top ten are the largest, ties in name order.
TEST_F(HistoryStoreTest, TopItemsAreTheTenLargestSavingsByName) {
  for (int i = 1; i <= 12; ++i) {
    Record(Op{.path = "/d/f" + std::to_string(100 + i), .original = 2048 * i, .compressed = 0});
  }
  Record(Op{.path = "/other/f101", .original = 2048 * 20, .compressed = 0});  // 2 + 40 KB
  Record(Op{.path = "/d/f100", .original = 2048 * 4, .compressed = 0});      // ties f104

  const AnalyticsData data = Analytics();
  EXPECT_EQ(data.savedKbByName.at("f101"), 42);
  EXPECT_EQ(data.topItems, (Map{{"f101", 42}, {"f112", 24}, {"f111", 22}, {"f110", 20},
                                {"f109", 18}, {"f108", 16}, {"f107", 14}, {"f106", 12},
                                {"f105", 10}, {"f100", 8}}));
}

TEST(AnalyticsClosedStore, IsEmpty) {
  CloseHistoryStore();
  const AnalyticsData data = Analytics();
  EXPECT_EQ(data.entries, 0);
  EXPECT_TRUE(data.countByStatus.empty());
  EXPECT_TRUE(data.topItems.empty());
}

}  // namespace
}  // namespace vorlane::test
