/*
 * Exercises what the History window reads: the filter clause and list statement, sorting,
 * case-blind text comparison, the type list, backup lookups, totals and the report of a failed
 * read. The clause, sort and comparison tests call their functions directly. The fixture tests
 * each get a fresh database file, fill it through Record or raw SQL, and read it back through
 * helpers that also expect the read to succeed. Ids there count up from 1 in insertion order, and
 * the expected id lists depend on that, so adding or moving a Record call changes them.
 */
#include <clocale>
#include <functional>
#include <set>

#include "history/history_queries.h"
#include "tests/history/history_fixture.h"

namespace vorlane::test {
namespace {

// An empty text, only spaces or the "All ..." label gives no condition for that field. Bindings
// follow the order of the question marks, status before type, so with both set "Failed" must be
// first and "PNG" second.
TEST(HistoryFilterClause, ClauseAndBindingPositionsForEachCombination) {
  struct Case {
    HistoryFilter filter;
    std::string clause;
    std::vector<std::string> bindings;
  } cases[] = {
      {{"", ""}, "", {}},
      {{"All Statuses", "All File Types"}, "", {}},
      {{"   ", "  "}, "", {}},
      {{" Failed ", "All File Types"}, " WHERE status = ?", {"Failed"}},
      {{"All Statuses", " PNG "}, " WHERE LOWER(file_type) = LOWER(?)", {"PNG"}},
      {{"Failed", "PNG"},
       " WHERE status = ? AND LOWER(file_type) = LOWER(?)",
       {"Failed", "PNG"}},
      // Only spaces are trimmed; other white space and other spellings are real filters.
      {{"\tFailed", ""}, " WHERE status = ?", {"\tFailed"}},
      {{"all statuses", ""}, " WHERE status = ?", {"all statuses"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("status '" + c.filter.status + "' type '" + c.filter.fileType + "'");
    const HistoryFilterClause result = BuildHistoryFilterClause(c.filter);
    EXPECT_EQ(result.clause, c.clause);
    EXPECT_EQ(result.bindings, c.bindings);
  }
  // The whole text is pinned because readers of this statement take columns by position: file_name
  // is column 1 and full_path column 2, so swapping them would mix up fields without any SQL
  // error. The descending id order together with the limit is what makes the page the newest rows.
  EXPECT_EQ(HistoryListStatement(" WHERE status = ? AND LOWER(file_type) = LOWER(?)"),
            "SELECT id, file_name, full_path, creation_date, compression_date, original_size, "
            "compressed_size, file_type, compression_pct, backup_path, status FROM "
            "compression_history WHERE status = ? AND LOWER(file_type) = LOWER(?) ORDER BY id "
            "DESC LIMIT 4096;");
}

// Keeps the order of the rows, so comparing its result checks the sorting as well as which rows
// were found.
std::vector<int64_t> IdsOf(const std::vector<HistoryRecord>& rows) {
  std::vector<int64_t> ids;
  for (const HistoryRecord& row : rows) ids.push_back(row.id);
  return ids;
}

// The four rows get ids 1 to 4 in the order recorded. A status must match in case, so "failed"
// finds nothing, while type "PNG" finds both "png" and "PNG".
TEST_F(HistoryStoreTest, FilterMatchesStatusExactlyAndTypeIgnoringCase) {
  Record(Op{.path = "/d/1.png", .type = "png", .status = "Failed"});
  Record(Op{.path = "/d/2.PNG", .type = "PNG", .status = "Failed"});
  Record(Op{.path = "/d/3.png", .type = "png", .status = "Compressed"});
  Record(Op{.path = "/d/4.jpg", .type = "jpg", .status = "Failed"});
  struct Case {
    HistoryFilter filter;
    std::vector<int64_t> ids;
  } cases[] = {
      {{"Failed", "PNG"}, {2, 1}},
      {{"failed", "png"}, {}},
      {{"All Statuses", "png"}, {3, 2, 1}},
      {{"  ", "  "}, {4, 3, 2, 1}},
      {{"", "png' OR '1'='1"}, {}},  // bound, never part of the statement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("status '" + c.filter.status + "' type '" + c.filter.fileType + "'");
    // With kSortNone the direction has no effect: ascending is true here, yet the ids are expected
    // newest first.
    const HistoryPage page = Page(c.filter, kSortNone, true);
    EXPECT_EQ(IdsOf(page.rows), c.ids);
    EXPECT_EQ(page.totals.entries, 4);  // totals ignore the filter
    // Only row 3 is Compressed, so this stays 1 even for filters that leave row 3 out of the page.
    EXPECT_EQ(page.totals.activeEntries, 1);
  }
}

TEST_F(HistoryStoreTest, PageHoldsTheNewest4096RowsAndTotalsOverAll) {
  ASSERT_TRUE(InsertBulk(5000));
  const HistoryPage page = Page({}, kSortNone, true);
  ASSERT_EQ(page.rows.size(), 4096u);
  EXPECT_EQ(page.rows.front().id, 5000);
  // Ids run from 1 to 5000 and the page keeps the highest 4096, so the last one is 5000 - 4096 + 1
  // = 905.
  EXPECT_EQ(page.rows.back().id, 905);
  EXPECT_EQ(page.totals.entries, 5000);
  // Row i has size i * 10, and 1 + ... + 5000 is 5000 * 5001 / 2 = 12502500, so the sum is
  // 125025000. It covers the 904 rows that the page leaves out too.
  EXPECT_EQ(page.totals.originalSum, 10 * 5000 * 5001 / 2);
  EXPECT_EQ(page.totals.compressedSum, 5 * 5000 * 5001 / 2);
  EXPECT_EQ(page.totals.activeEntries, 5000);

  const HistoryRecord& row = page.rows.front();
  EXPECT_EQ(row.fileName, "n5000.bin");
  EXPECT_EQ(row.fullPath, "/bulk/n5000.bin");
  // InsertBulk stores "Unknown" in this column, so an empty text shows that the stored value did
  // not reach the record.
  EXPECT_EQ(row.creationDate, "");  // the list does not read it
  EXPECT_EQ(row.compressionDate, "2025-03-07 14:05:09");
  EXPECT_EQ(row.originalSize, 50000);
  EXPECT_EQ(row.compressedSize, 25000);
  EXPECT_EQ(row.fileType, "bin");
  EXPECT_DOUBLE_EQ(row.compressionPct, 50.0);
  EXPECT_EQ(row.status, "Compressed");

  // Sorting applies to the page after the limit.
  EXPECT_EQ(Page({}, kSortOriginalSize, true).rows.front().id, 905);
}

TEST_F(HistoryStoreTest, NullColumnsReadAsEmptyAndZero) {
  ASSERT_TRUE(Exec("INSERT INTO compression_history (full_path, file_name) VALUES ('/p', 'p');"));
  const HistoryPage page = Page({}, kSortFileType, true);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].status, "");
  EXPECT_EQ(page.rows[0].originalSize, 0);
  EXPECT_EQ(page.totals.entries, 1);
  // In SQL a SUM over nothing but NULL is NULL, not 0; the total still has to come out as a
  // number.
  EXPECT_EQ(page.totals.originalSum, 0);
}

// Ids 2 and 4 tie on name, original size and percentage; 2 and 3 tie on type.
std::vector<HistoryRecord> SortFixture() {
  auto row = [](int64_t id, const char* name, const char* status, const char* date,
                int64_t original, int64_t compressed, double pct, const char* type) {
    HistoryRecord r;
    r.id = id, r.fileName = name, r.status = status, r.compressionDate = date;
    r.originalSize = original, r.compressedSize = compressed, r.compressionPct = pct;
    r.fileType = type;
    return r;
  };
  return {row(1, "banana", "Rolled Back", "2025-01-03 10:00:00", 300, 300, 0.0, "zip"),
          row(2, "Apple", "Compressed", "2025-01-01 09:00:00", 100, 50, 50.0, "PNG"),
          row(3, "cherry", "Failed", "2025-01-02 08:00:00", 200, 150, 25.0, "png"),
          row(4, "apple", "Compressed", "2025-01-05 09:00:00", 100, 80, 50.0, "jpg")};
}

// Equal values keep the higher id first in both directions, so descending is not simply ascending
// reversed: by name, ascending starts 4, 2 and descending ends 4, 2.
TEST(SortHistoryRows, EachColumnBothDirectionsTiesHigherIdFirst) {
  struct Case {
    int column;
    std::vector<int64_t> ascending;
    std::vector<int64_t> descending;
  } cases[] = {
      {kSortFileName, {4, 2, 1, 3}, {3, 1, 4, 2}},
      {kSortStatus, {4, 2, 3, 1}, {1, 3, 4, 2}},
      {kSortCompressionDate, {2, 3, 1, 4}, {4, 1, 3, 2}},
      {kSortOriginalSize, {4, 2, 3, 1}, {1, 3, 4, 2}},
      {kSortCompressedSize, {2, 4, 3, 1}, {1, 3, 4, 2}},
      {kSortPercentage, {1, 3, 4, 2}, {4, 2, 3, 1}},
      {kSortFileType, {4, 3, 2, 1}, {1, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    std::vector<HistoryRecord> rows = SortFixture();
    // The fixture lists row 2 before row 4, so a sort that merely kept equal rows in their input
    // order would give 2, 4 and fail here.
    SortHistoryRows(rows, c.column, true);
    EXPECT_EQ(IdsOf(rows), c.ascending);
    SortHistoryRows(rows, c.column, false);
    EXPECT_EQ(IdsOf(rows), c.descending);
  }
}

TEST_F(HistoryStoreTest, PageIsSortedWhenAColumnIsChosen) {
  Record(Op{.path = "/d/cherry"});
  Record(Op{.path = "/d/apple"});
  Record(Op{.path = "/d/Banana"});
  // Comparing bytes would put "Banana" before "apple", as capitals have lower codes, and give 3,
  // 2, 1. That is also the unsorted order, so 2, 3, 1 proves both that a sort ran and that it
  // ignores case.
  EXPECT_EQ(IdsOf(Page({}, kSortFileName, true).rows), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(IdsOf(Page({}, kSortNone, true).rows), (std::vector<int64_t>{3, 2, 1}));
}

// Restores the C library's character-type locale after a test that changes it.
class CtypeLocale {
 public:
  // A null name only asks for the current locale. The answer is copied into a string because a
  // later setlocale call may overwrite the buffer it points to.
  explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    // When the name is not available, setlocale returns null and leaves the locale as it was, so
    // the test can check active() and skip.
    active_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  // The locale belongs to the whole process, so leaving it changed would affect tests that run
  // later. The destructor also runs when the test returns early through a skip.
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

// Reduces a comparison result to -1, 0 or 1, so the tests rely on its sign and not on its size.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(CompareTextsIgnoringCase, ByLowerCasedCodeUnit) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"apple", "Banana", -1},
      {"Banana", "cherry", -1},
      {"abc", "ABC", 0},
      {"ab", "abc", -1},  // the text that ends first sorts first
      {"", "a", -1},
      {"", "", 0},
      {"_", "a", -1},
      {"_", "A", -1},  // "A" is compared as "a" (0x61), after "_" (0x5F)
      {"Z", "_", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(CompareTextsIgnoringCase(c.a, c.b)), c.sign);
    // Swapping the arguments must flip the sign; a sort needs that consistency to give a definite
    // order.
    EXPECT_EQ(Sign(CompareTextsIgnoringCase(c.b, c.a)), -c.sign);
  }
}

TEST(CompareTextsIgnoringCase, NonAsciiUnderAUnicodeLocale) {
  CtypeLocale locale("C.UTF-8");
  if (!locale.active()) GTEST_SKIP() << "C.UTF-8 locale not available";
  EXPECT_EQ(CompareTextsIgnoringCase("\xC3\x89mile", "\xC3\xA9mile"), 0);  // Émile, émile
  // UTF-16 order: U+1F600 is the surrogate D83D..., before U+E000 (code point order differs).
  EXPECT_LT(CompareTextsIgnoringCase("\xF0\x9F\x98\x80", "\xEE\x80\x80"), 0);
  // A stray byte still has a definite place.
  EXPECT_NE(CompareTextsIgnoringCase("a\xFF", "a"), 0);
}

TEST_F(HistoryStoreTest, FileTypesAreDistinctTrimmedAndNonEmpty) {
  for (const char* type : {"png", "PNG", " jpg ", "", "   ", "Zip", "png"}) {
    Record(Op{.type = type});
  }
  // Adds a row without a type, next to the empty and blank ones above; none of the three may
  // appear in the list.
  ASSERT_TRUE(Exec("INSERT INTO compression_history (full_path, file_name) VALUES ('/n', 'n');"));
  const std::vector<std::string> types = Types();
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types.front(), "jpg");
  EXPECT_EQ(types.back(), "Zip");
  // "png" and "PNG" are equal to a case-blind order, so either may come first. They are compared
  // as a set, and only the two ends of the list are fixed.
  EXPECT_EQ((std::set<std::string>{types[1], types[2]}), (std::set<std::string>{"png", "PNG"}));
}

TEST_F(HistoryStoreTest, LatestBackupPathsOfAPath) {
  Record(Op{.path = "/d/x", .backup = "/bk/1"});
  Record(Op{.path = "/d/x", .status = "Failed"});
  Record(Op{.path = "/d/x", .backup = "/bk/3"});
  Record(Op{.path = "/d/x", .status = "Failed", .backup = "/bk/4"});
  Record(Op{.path = "/d/y", .backup = "/bk/5"});
  // Row 4 is the newest with a backup and counts although it Failed. The active lookup passes over
  // it and takes row 3, the newest Compressed one.
  EXPECT_EQ(Backup("/d/x"), "/bk/4");
  EXPECT_EQ(ActiveBackup("/d/x"), "/bk/3");
  ASSERT_TRUE(MarkRolledBackById(3, 0));
  EXPECT_EQ(ActiveBackup("/d/x"), "/bk/1");
  // Row 1 is the last Compressed row of this path; once it is marked, no active backup remains.
  // The plain lookup ignores status and still finds row 4.
  ASSERT_TRUE(MarkRolledBackByPath("/d/x", 0));
  EXPECT_EQ(ActiveBackup("/d/x"), "");
  EXPECT_EQ(Backup("/d/x"), "/bk/4");
  EXPECT_EQ(Backup("/d/none"), "");
}

TEST_F(HistoryStoreTest, StatisticCardTotalsSumEveryRow) {
  Record(Op{.path = "/d/a", .original = 8192, .compressed = 4096});
  Record(Op{.path = "/d/b", .status = "Failed", .original = 5000, .compressed = 5000, .pct = 0});
  Record(Op{.path = "/d/c", .original = 8192, .compressed = 2048});
  // The new size replaces the recorded 2048, so the compressed sum is 4096 + 5000 + 9000 = 18096.
  // Row c also stops being active, which leaves only row a.
  ASSERT_TRUE(MarkRolledBackByPath("/d/c", 9000));

  const HistoryTotals totals = Totals();
  EXPECT_EQ(totals.entries, 3);
  EXPECT_EQ(totals.activeEntries, 1);
  EXPECT_EQ(totals.originalSum, 21384);
  EXPECT_EQ(totals.compressedSum, 18096);
}

TEST_F(HistoryStoreTest, StatisticCardTotalsOfAnEmptyHistory) {
  const HistoryTotals totals = Totals();
  EXPECT_EQ(totals.entries, 0);
  EXPECT_EQ(totals.activeEntries, 0);
  EXPECT_EQ(totals.originalSum, 0);
  EXPECT_EQ(totals.compressedSum, 0);
}


// Another program changes the file under the open store (an editing tool, a damaged file): each
// read then reports that it failed, with an empty result, where it used to read as an empty
// history. Every read is warmed first, so that nothing kept from before passes for an answer.
TEST(HistoryReads, AHistoryChangedUnderTheStoreIsAFailedReadNotAnEmptyOne) {
  struct Read {
    const char* name;
    // Returns whether the read reported success, and sets empty to whether its result holds
    // nothing, so one loop can check both for every kind of read.
    std::function<bool(bool* empty)> run;
  };
  TempDir dir;
  const std::string csv = dir / "out.csv";
  const Read reads[] = {
      {"totals", [](bool* empty) {
         HistoryTotals totals;
         const bool read = ReadSidebarTotals(&totals);
         *empty = totals == HistoryTotals{};
         return read;
       }},
      {"page", [](bool* empty) {
         HistoryPage page;
         const bool read = LoadHistoryPage({}, kSortFileName, true, &page);
         *empty = page.rows.empty() && page.totals == HistoryTotals{};
         return read;
       }},
      {"filtered page", [](bool* empty) {
         HistoryPage page;
         // "PNG" matches the recorded "png" because types ignore case, so this page has a row
         // before the change.
         const bool read = LoadHistoryPage({"Compressed", "PNG"}, kSortNone, true, &page);
         *empty = page.rows.empty() && page.totals == HistoryTotals{};
         return read;
       }},
      {"file types", [](bool* empty) {
         // Filled beforehand, so a failed read that leaves its output untouched shows up as not
         // empty.
         std::vector<std::string> types{"left over"};
         const bool read = ListFileTypes(&types);
         *empty = types.empty();
         return read;
       }},
      {"backup path", [](bool* empty) {
         std::string path = "left over";
         const bool read = LatestBackupPath("/d/a.png", &path);
         *empty = path.empty();
         return read;
       }},
      {"active backup path", [](bool* empty) {
         std::string path = "left over";
         const bool read = LatestActiveBackupPath("/d/a.png", &path);
         *empty = path.empty();
         return read;
       }},
      {"analytics", [](bool* empty) {
         AnalyticsData data;
         const bool read = BuildAnalytics(&data);
         *empty = data == AnalyticsData{};
         return read;
       }},
      {"CSV export", [&csv](bool* empty) {
         const CsvExportResult result = ExportHistoryCsv(csv, "");
         *empty = result.rows == 0;
         // Only a failed read counts as false. Any other status than Written is a test failure of
         // its own, so a problem with writing the CSV cannot pass for the expected read failure.
         if (result.status == CsvExportStatus::ReadFailed) return false;
         EXPECT_EQ(result.status, CsvExportStatus::Written);
         return true;
       }},
  };
  // The second change leaves a table with the right name but without the needed columns, so
  // finding the table is not enough for a read to succeed.
  const struct {
    const char* name;
    const char* sql;
  } changes[] = {
      {"table dropped", "DROP TABLE compression_history;"},
      {"table replaced", "DROP TABLE compression_history; CREATE TABLE compression_history (x);"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string db = dir / (std::string(change.name) + ".db");
    OpenHistoryStoreAt(db);
    ASSERT_TRUE(IsHistoryStoreOpen());
    // The path, backup, default type and default status are chosen so that each read above finds
    // something in this single row.
    ASSERT_TRUE(Record(Op{.path = "/d/a.png", .backup = "/bk/a.png"}));
    for (const Read& read : reads) {
      bool empty = true;
      EXPECT_TRUE(read.run(&empty)) << read.name;
      EXPECT_FALSE(empty) << read.name;
    }
    ASSERT_TRUE(RawExec(db, change.sql));
    for (const Read& read : reads) {
      // Starts as the opposite of what is expected, here and in the loop above, so a read that
      // never sets it fails the check.
      bool empty = false;
      EXPECT_FALSE(read.run(&empty)) << read.name;
      EXPECT_TRUE(empty) << read.name;
    }
    // This test has no fixture to close the store, so each round does it before the next file is
    // opened and before the temporary folder goes away.
    CloseHistoryStore();
  }
}

}  // namespace
}  // namespace vorlane::test
