// The History window's pages, the totals, the type list and the Analytics data over a generated
// file of 10^5 rows, against the list, totals and type statements and the Analytics scan run on an
// untouched copy of the file (no indexes, no cached aggregates, no kept sums); then again after
// the store's own writes and after another connection's. The sums kept in the file must be
// usable after every write the program or another one makes, and equal the scans of the same
// file; where they were damaged, the windows fall back to the scans.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/text.h"
#include "history/analytics.h"
#include "history/history_queries.h"
#include "history/kept_sums.h"
#include "history/sqlite_statement.h"
#include "history_fixture.h"

namespace vorlane::test {
namespace {

// Ties in every sorted column (5,000 names, 3 statuses, 600 dates, repeating sizes and
// percentages), types that differ only in case or spaces, empty and NULL types and statuses.
constexpr const char kGenerate[] =
    "CREATE TABLE compression_history (id INTEGER PRIMARY KEY AUTOINCREMENT, full_path TEXT NOT "
    "NULL, file_name TEXT NOT NULL, creation_date TEXT, compression_date TEXT, original_size "
    "INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct REAL, backup_path TEXT, "
    "status TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
    "INSERT INTO compression_history (full_path, file_name, creation_date, compression_date, "
    "original_size, compressed_size, file_type, compression_pct, backup_path, status) "
    "SELECT '/d/' || (i % 97) || '/File' || (i * 7919 % 5000) || '.x', 'File' || (i * 7919 % 5000) "
    "|| '.x', 'Unknown', '2025-03-' || (10 + i % 6) || ' 1' || (i % 10) || ':00:' || (10 + i % 10), "
    "1000 + (i * 31 % 700) * 512, 500 + (i * 17 % 300) * 256, "
    "CASE i % 9 WHEN 0 THEN 'png' WHEN 1 THEN 'PNG' WHEN 2 THEN 'txt' WHEN 3 THEN ' log ' "
    "WHEN 4 THEN '' WHEN 5 THEN NULL WHEN 6 THEN 'Zip' WHEN 7 THEN 'zip' ELSE 'bin' END, "
    "(i * 13 % 400) / 4.0, CASE WHEN i % 2 = 0 THEN '/bk/' || i ELSE '' END, "
    "CASE i % 10 WHEN 0 THEN 'Failed' WHEN 1 THEN 'Failed' WHEN 2 THEN 'Rolled Back' "
    "WHEN 3 THEN '' ELSE 'Compressed' END FROM n;";

std::string TextOf(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// A connection of its own to the reference copy.
class Reference {
 public:
  explicit Reference(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~Reference() { sqlite3_close(db_); }

  // The list statement with the filter's bindings, the rows sorted as the window sorts them.
  std::vector<int64_t> PageIds(const HistoryFilter& filter, int sortColumn, bool ascending) {
    const HistoryFilterClause clause = BuildHistoryFilterClause(filter);
    std::vector<HistoryRecord> rows;
    ForEachRow(HistoryListStatement(clause.clause), clause.bindings, [&](sqlite3_stmt* s) {
      rows.push_back({.id = sqlite3_column_int64(s, 0), .fullPath = TextOf(s, 2),
                      .fileName = TextOf(s, 1), .compressionDate = TextOf(s, 4),
                      .originalSize = sqlite3_column_int64(s, 5),
                      .compressedSize = sqlite3_column_int64(s, 6), .fileType = TextOf(s, 7),
                      .compressionPct = sqlite3_column_double(s, 8), .backupPath = TextOf(s, 9),
                      .status = TextOf(s, 10)});
    });
    if (sortColumn >= 0) SortHistoryRows(rows, sortColumn, ascending);
    std::vector<int64_t> ids;
    for (const HistoryRecord& row : rows) ids.push_back(row.id);
    return ids;
  }
  // The cards' walk over every row.
  HistoryTotals Totals() {
    HistoryTotals totals;
    ForEachRow("SELECT original_size, compressed_size, status FROM compression_history;", {},
               [&](sqlite3_stmt* s) {
                 totals.entries += 1;
                 totals.originalSum += sqlite3_column_int64(s, 0);
                 totals.compressedSum += sqlite3_column_int64(s, 1);
                 // Compared in SQL, where a status stored as a blob is never the text.
                 totals.activeEntries += sqlite3_column_type(s, 2) == SQLITE_TEXT &&
                                         TextOf(s, 2) == "Compressed";
               });
    return totals;
  }
  std::vector<std::string> Types() {
    std::vector<std::string> types;
    ForEachRow("SELECT DISTINCT file_type FROM compression_history WHERE file_type IS NOT NULL "
               "AND TRIM(file_type) <> '' ORDER BY LOWER(file_type) ASC;",
               {}, [&](sqlite3_stmt* s) { types.push_back(TrimSpaces(TextOf(s, 0))); });
    return types;
  }
  // Every row added up as the Analytics window counts it; the top ten as the window orders
  // them: the largest savings, ties in name order.
  AnalyticsData Analytics() {
    AnalyticsData data;
    EXPECT_TRUE(history_detail::ScanAnalytics(db_, &data));
    std::vector<std::pair<std::string, int64_t>> byName(data.savedKbByName.begin(),
                                                        data.savedKbByName.end());
    std::stable_sort(byName.begin(), byName.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (byName.size() > 10) byName.resize(10);
    data.topItems.insert(byName.begin(), byName.end());
    return data;
  }
  bool Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  template <typename Visit>
  void ForEachRow(const std::string& sql, const std::vector<std::string>& bindings, Visit visit) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    for (size_t i = 0; i < bindings.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), bindings[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) visit(stmt);
    sqlite3_finalize(stmt);
  }
  sqlite3* db_ = nullptr;
};

std::vector<int64_t> IdsOf(const HistoryPage& page) {
  std::vector<int64_t> ids;
  for (const HistoryRecord& row : page.rows) ids.push_back(row.id);
  return ids;
}

// Types that differ only in case may come in either order; everything else must match.
void ExpectSameTypes(std::vector<std::string> actual, std::vector<std::string> expected) {
  const auto lowered = [](std::vector<std::string> types) {
    for (std::string& type : types) type = AsciiLower(type);
    return types;
  };
  EXPECT_EQ(lowered(actual), lowered(expected));
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
}

void ExpectSameTotals(const HistoryTotals& actual, const HistoryTotals& expected) {
  EXPECT_EQ(actual.entries, expected.entries);
  EXPECT_EQ(actual.originalSum, expected.originalSum);
  EXPECT_EQ(actual.compressedSum, expected.compressedSum);
  EXPECT_EQ(actual.activeEntries, expected.activeEntries);
}

class HistoryAtScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RawExec(reference_, kGenerate));
    std::filesystem::copy_file(reference_, db_);
    OpenHistoryStoreAt(db_);
    ASSERT_TRUE(IsHistoryStoreOpen());
  }
  void TearDown() override { OpenHistoryStoreAt(dir_ / "closed.db"); }

  void ExpectAsReference(Reference& reference) {
    ExpectKeptAsScanned(true, true);
    ExpectSameTotals(Totals(), reference.Totals());
    ExpectSameTotals(Page({}, kSortNone, false).totals, reference.Totals());
    EXPECT_EQ(IdsOf(Page({}, kSortNone, false)), reference.PageIds({}, kSortNone, false));
    ExpectSameTypes(Types(), reference.Types());
    const AnalyticsData actual = Analytics();
    const AnalyticsData expected = reference.Analytics();
    EXPECT_EQ(actual.entries, expected.entries);
    EXPECT_EQ(actual.activeEntries, expected.activeEntries);
    EXPECT_EQ(actual.bytesReclaimed, expected.bytesReclaimed);
    EXPECT_EQ(actual.savedKbByType, expected.savedKbByType);
    EXPECT_EQ(actual.weightByType, expected.weightByType);
    EXPECT_EQ(actual.savedKbByName, expected.savedKbByName);
    EXPECT_EQ(actual.topItems, expected.topItems);
    EXPECT_EQ(actual.countByStatus, expected.countByStatus);
    // Warm again, so that the next write must invalidate what is kept.
    Totals();
    Analytics();
  }

  // Whether the store's file keeps usable sums, which then equal the scans of the same file; and
  // that the windows read what the scans give either way.
  void ExpectKeptAsScanned(bool totalsKept, bool analyticsKept) {
    std::lock_guard<std::recursive_mutex> guard(HistoryLock());
    sqlite3* db = history_detail::OpenConnection();
    bool countChecked = false;
    HistoryTotals kept, scanned;  // none where the totals statement fails (past 64 bits)
    const bool totalsScanned = history_detail::ScanTotals(db, &scanned);
    EXPECT_EQ(history_detail::ReadKeptTotals(db, countChecked, &kept), totalsKept);
    if (totalsKept) {
      EXPECT_TRUE(kept == scanned);
    }
    // Totals that neither the kept sums nor the statement can give are a failed read, not zeros.
    HistoryTotals shownTotals;
    EXPECT_EQ(ReadSidebarTotals(&shownTotals), totalsKept || totalsScanned);
    EXPECT_TRUE(shownTotals == scanned);
    AnalyticsData keptData, scannedData;
    ASSERT_TRUE(history_detail::ScanAnalytics(db, &scannedData));
    EXPECT_EQ(history_detail::ReadKeptAnalytics(db, countChecked, &keptData), analyticsKept);
    if (analyticsKept) {
      EXPECT_TRUE(keptData == scannedData);
    }
    AnalyticsData shown = Analytics();
    shown.topItems.clear();
    EXPECT_TRUE(shown == scannedData);
  }

  TempDir dir_;
  std::string reference_ = dir_ / "reference.db";
  std::string db_ = dir_ / "Vorlane_history.db";
};

TEST_F(HistoryAtScaleTest, PagesOfEveryFilterAndSortMatchTheListStatement) {
  Reference reference(reference_);
  const HistoryFilter filters[] = {
      {},
      {"Failed", ""},
      {"Compressed", "All File Types"},
      {"", "PNG"},
      {"  All Statuses ", "zip"},
      {"Rolled Back", "png"},
      {"", "log"},        // stored as " log ": never matched by the filter
      {"Canceled", ""},   // no such rows
  };
  for (const HistoryFilter& filter : filters) {
    for (int column = kSortNone; column <= kSortFileType; ++column) {
      for (const bool ascending : {true, false}) {
        if (column == kSortNone && !ascending) continue;
        SCOPED_TRACE("status '" + filter.status + "', type '" + filter.fileType + "', column " +
                     std::to_string(column) + (ascending ? " ascending" : " descending"));
        const HistoryPage page = Page(filter, column, ascending);
        EXPECT_EQ(IdsOf(page), reference.PageIds(filter, column, ascending));
      }
    }
  }
}

TEST_F(HistoryAtScaleTest, AggregatesFollowEveryWrite) {
  Reference reference(reference_);
  ExpectAsReference(reference);

  // The store's own insert (kept incrementally), with a type not seen before.
  Record(Op{.path = "/new/a.webp", .type = "webp", .original = 70000, .compressed = 1000});
  ASSERT_TRUE(reference.Exec(
      "INSERT INTO compression_history (full_path, file_name, original_size, compressed_size, "
      "file_type, compression_pct, backup_path, status) VALUES ('/new/a.webp', 'a.webp', 70000, "
      "1000, 'webp', 50.0, '', 'Compressed');"));
  ExpectAsReference(reference);

  // The store's own updates.
  ASSERT_TRUE(MarkRolledBackById(44, 123));
  ASSERT_TRUE(MarkRolledBackByPath("/d/5/File4595.x", 99));
  ASSERT_TRUE(reference.Exec(
      "UPDATE compression_history SET status = 'Rolled Back', compressed_size = 123, "
      "compression_pct = 0.0 WHERE id = 44;"
      "UPDATE compression_history SET status = 'Rolled Back', compressed_size = 99, "
      "compression_pct = 0.0 WHERE full_path = '/d/5/File4595.x' AND status = 'Compressed';"));
  ExpectAsReference(reference);

  // Another connection's writes, and rows as an older build or another program inserts them: a
  // name stored as a blob (the same bytes as a text name), names with a NUL byte and with bytes
  // that are not UTF-8, no type, an empty status, a status stored as a blob, percentages on the
  // rounding edges.
  const std::string foreign =
      "UPDATE compression_history SET status = 'Failed', file_type = 'tiff' WHERE id % 7 = 0;"
      "DELETE FROM compression_history WHERE id % 11 = 0;"
      "INSERT INTO compression_history (full_path, file_name, original_size, compressed_size, "
      "file_type, compression_pct, backup_path, status) VALUES "
      "('/old/1', 'File7.x', 900000, 1000, NULL, 37.55, '', 'Compressed'),"
      "('/old/2', x'46696c65372e78', 800000, 100, '', 0.05, '', 'Compressed'),"
      "('/old/3', CAST(x'4100ff42' AS TEXT), 9000000, 10, 'png', 99.95, '', 'Compressed'),"
      "('/old/4', CAST(x'4100ff41' AS TEXT), 9000000, 10, 'png', 0.149999, '', "
      "x'436f6d70726573736564'),"
      "('/old/5', x'c328', 9000000, 1, 'png', 1e300, '', ''),"
      "('/old/6', 'x', NULL, NULL, NULL, NULL, NULL, NULL);";
  ASSERT_TRUE(RawExec(db_, foreign));
  ASSERT_TRUE(reference.Exec(foreign));
  ExpectAsReference(reference);

  ASSERT_EQ(ResetHistory(), HistoryResetOutcome::Cleared);
  ASSERT_TRUE(reference.Exec("DELETE FROM compression_history;"));
  ExpectAsReference(reference);
}

// What another program may do to the kept sums or past their triggers, and rows no build writes.
// Unusable kept sums are told and the windows read the scans; the next opening makes them anew
// where that gives usable ones.
TEST_F(HistoryAtScaleTest, UnusableKeptSumsFallBackToTheScansAndAreMadeAnew) {
  const std::string huge =
      "INSERT INTO compression_history (full_path, file_name, original_size, compressed_size, "
      "file_type, compression_pct, status) VALUES ('/huge', 'h', 4611686018427387904, "
      "-4611686018427387904, 'txt', 50.0, 'Compressed'), ('/huge', 'h', 4611686018427387904, "
      "-4611686018427387904, 'txt', 50.0, 'Compressed');";
  struct Case {
    const char* what;
    std::string sql;
    bool totalsKept, analyticsKept;            // right after
    bool totalsReopened, analyticsReopened;    // after the store opens the file again
  } cases[] = {
      {"names' sums dropped", "DROP TABLE vorlane_history_by_name;", true, false, true, true},
      {"rows changed while a trigger was missing",
       "DROP TRIGGER vorlane_history_kept_update; UPDATE compression_history SET status = "
       "'Failed' WHERE id % 5 = 0;",
       false, false, true, true},
      {"totals row deleted", "DELETE FROM vorlane_history_totals;", false, false, true, true},
      {"a row replaced past the delete trigger",
       "INSERT OR REPLACE INTO compression_history (id, full_path, file_name, original_size, "
       "compressed_size, status) VALUES (5, '/r', 'r', 90000, 10, 'Compressed');",
       false, false, true, true},
      {"a kept sum made floating-point", "UPDATE vorlane_history_totals SET saved_kb = "
       "saved_kb + 0.0;", true, false, true, true},
      {"a type's kept sum changed", "UPDATE vorlane_history_by_type SET saved_kb = saved_kb + 1 "
       "WHERE file_type = 'png';", true, false, true, true},
      {"sizes stored as text and as a fraction",
       "INSERT INTO compression_history (full_path, file_name, original_size, compressed_size, "
       "status) VALUES ('/t', 't', '90000abc', 1.5, 'Compressed');",
       false, true, false, true},
      {"sums past 64 bits", huge, false, false, false, false},
      {"sums past 64 bits, since deleted", huge + "DELETE FROM compression_history WHERE "
       "full_path = '/huge';", false, false, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_ / ("case" + std::to_string(++n) + ".db");
    std::filesystem::copy_file(reference_, file);
    OpenHistoryStoreAt(file);
    ExpectKeptAsScanned(true, true);
    ASSERT_TRUE(RawExec(file, c.sql));
    ExpectKeptAsScanned(c.totalsKept, c.analyticsKept);
    OpenHistoryStoreAt(file);
    ExpectKeptAsScanned(c.totalsReopened, c.analyticsReopened);
  }
}

}  // namespace
}  // namespace vorlane::test
