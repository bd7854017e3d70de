/*
 * Checks how history rows become a CSV file, from single fields up to the finished export.
 * Escaping, path and line building are tested on plain values without a store. The export tests
 * then run on a store that SetUp fills with four rows, and compare the file with the returned
 * status, row count and error text. The failure cases separate a file that cannot be created from
 * one that breaks during writing; those that need a mount or a special device are skipped where it
 * is not available.
 */
#include <unistd.h>

#include "history/history_queries.h"
#include "tests/history/history_fixture.h"

namespace vorlane::test {
namespace {

const std::string kHeader = std::string(kCsvHeader) + "\n";

// A comma, a double quote, a line feed or a carriage return makes the field quoted, and inner
// quotes are doubled: a lone quote becomes four characters. Tabs, semicolons and single quotes
// need nothing.
TEST(CsvEscape, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string text;
    std::string field;
  } cases[] = {
      {"", ""},
      {"notes.txt", "notes.txt"},
      {"a,b.txt", "\"a,b.txt\""},
      {"/x/say \"hi\".txt", "\"/x/say \"\"hi\"\".txt\""},
      {"\"", "\"\"\"\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"tab\there; 'single'", "tab\there; 'single'"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvEscape(c.text), c.field) << c.text;
}

// Only the last extension counts, compared without regard to case, so "Data.CSV" stays as chosen
// while "a.csv.bak" gets another ".csv".
TEST(CsvExportPath, AppendsCsvUnlessTheExtensionIsCsv) {
  struct Case {
    std::string chosen;
    std::string path;
  } cases[] = {
      {"/u/Desktop/export", "/u/Desktop/export.csv"},
      {"/u/Desktop/report.txt", "/u/Desktop/report.txt.csv"},
      {"/u/Desktop/Data.CSV", "/u/Desktop/Data.CSV"},
      {"/u/Desktop/a.csv", "/u/Desktop/a.csv"},
      {"/u/my.dir/export", "/u/my.dir/export.csv"},  // a dot in a folder name is no extension
      {"/u/Desktop/a.csv.bak", "/u/Desktop/a.csv.bak.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvExportPath(c.chosen), c.path) << c.chosen;
}

// The percentage is written with two decimals, and the unset backup path leaves an empty field
// between "txt" and "Compressed", so the columns keep their places.
TEST(CsvLine, WritesTheElevenFields) {
  HistoryRecord row;
  row.id = 12;
  row.fileName = "notes.txt";
  row.fullPath = "/Users/a/b/notes.txt";
  row.creationDate = "Unknown";
  row.compressionDate = "2025-03-07 14:05:09";
  row.originalSize = 8192;
  row.compressedSize = 4096;
  row.compressionPct = 50;
  row.fileType = "txt";
  row.status = "Compressed";
  EXPECT_EQ(CsvLine(row),
            "12,notes.txt,/Users/a/b/notes.txt,Unknown,2025-03-07 14:05:09,8192,4096,50.00,txt,,"
            "Compressed");
}

// Cells a spreadsheet would run as a formula get a "'" in front (which it reads as "text" and
// hides); the prefix comes before the quoting, so it sits inside the quotes.
TEST(CsvLine, FormulaLookingCellsAreWrittenAsText) {
  struct Case {
    std::string name;
    std::string cell;
  } cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1+1", "'+1+1"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"-notes.txt", "'-notes.txt"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=b", "a=b"},
      {"'=already text", "'=already text"},
      {"", ""},
  };
  // The full path starts with "/", so it gets no "'" even when the name does, and plain CsvEscape
  // gives its expected cell.
  for (const Case& c : cases) {
    HistoryRecord row;
    row.id = 1;
    row.fileName = c.name;
    row.fullPath = "/d/" + c.name;
    EXPECT_EQ(CsvLine(row), "1," + c.cell + "," + CsvEscape(row.fullPath) + ",,,0,0,0.00,,,")
        << c.name;
  }
  // Every text column is guarded, the path ones too when a damaged history holds a relative path.
  HistoryRecord hostile;
  hostile.fullPath = "-x";
  hostile.creationDate = "=1";
  hostile.compressionDate = "+1";
  hostile.fileType = "@t";
  hostile.backupPath = "-b";
  hostile.status = "=s";
  EXPECT_EQ(CsvLine(hostile), "0,,'-x,'=1,'+1,0,0,0.00,'@t,'-b,'=s");
}

class CsvExportTest : public HistoryStoreTest {
 protected:
  // Rows get the ids 1 to 4 in the order they are recorded, which the roll-back calls and the
  // expected lines rely on. Rolling back stores the given size as the compressed size and clears
  // the percentage: row 3 goes from 300, 100, 66.666 to 300, 310, 0.00.
  void SetUp() override {
    HistoryStoreTest::SetUp();
    Record(Op{.path = "/d/a,b.txt", .type = "txt", .original = 100, .compressed = 50,
              .pct = 50});
    Record(Op{.path = "/d/say \"hi\".png", .type = "png", .status = "Failed", .original = 10,
              .compressed = 10, .pct = 0, .backup = "/bk/x"});
    Record(Op{.path = "/d/c.png", .type = "png", .original = 300, .compressed = 100,
              .pct = 66.666});
    Record(Op{.path = "/d/d.png", .type = "png", .original = 3, .compressed = 1, .pct = 12.345});
    ASSERT_TRUE(MarkRolledBackById(3, 310));
    ASSERT_TRUE(MarkRolledBackById(4, 3));
    // A fixed date keeps the expected lines exact.
    ASSERT_TRUE(Exec("UPDATE compression_history SET compression_date = '2025-03-07 14:05:09';"));
  }
  std::string CsvPath() const { return dir_ / "out.csv"; }
};

TEST_F(CsvExportTest, WritesHeaderAndEveryRowNewestFirst) {
  // The old content is longer than the whole export, so a file that was not truncated would still
  // end in z's.
  ASSERT_TRUE(WriteFile(CsvPath(), std::string(10000, 'z')));  // replaced, not appended to
  // The filter is trimmed before use, and "All Statuses" selects every row.
  const CsvExportResult result = ExportHistoryCsv(CsvPath(), " All Statuses ");
  EXPECT_EQ(result.status, CsvExportStatus::Written);
  EXPECT_EQ(result.rows, 4);
  EXPECT_EQ(ReadFile(CsvPath()),
            kHeader +
                "4,d.png,/d/d.png,Unknown,2025-03-07 14:05:09,3,3,0.00,png,,Rolled Back\n"
                "3,c.png,/d/c.png,Unknown,2025-03-07 14:05:09,300,310,0.00,png,,Rolled Back\n"
                "2,\"say \"\"hi\"\".png\",\"/d/say \"\"hi\"\".png\",Unknown,2025-03-07 14:05:09,"
                "10,10,0.00,png,/bk/x,Failed\n"
                "1,\"a,b.txt\",\"/d/a,b.txt\",Unknown,2025-03-07 14:05:09,100,50,50.00,txt,,"
                "Compressed\n");
}

TEST_F(CsvExportTest, StatusFilterKeepsOnlyThatStatus) {
  struct Case {
    std::string filter;
    int64_t rows;
    // The id of each exported row followed by a comma, in file order.
    std::string firstIds;
  } cases[] = {
      {"Rolled Back", 2, "4,3,"},
      {" Failed ", 1, "2,"},
      {"rolled back", 0, ""},  // statuses match exactly
      {"", 4, "4,3,2,1,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const CsvExportResult result = ExportHistoryCsv(CsvPath(), c.filter);
    EXPECT_EQ(result.status, CsvExportStatus::Written);
    EXPECT_EQ(result.rows, c.rows);
    std::string ids;
    const std::string text = ReadFile(CsvPath());
    // Starts at the line break that ends the header and stops at the final one, which has nothing
    // after it. The length up to the comma, counted from the line break, takes in the comma too:
    // for "\n4,d.png" it is 2, giving "4,".
    for (size_t line = text.find('\n'); line + 1 < text.size(); line = text.find('\n', line + 1)) {
      ids += text.substr(line + 1, text.find(',', line) - line);
    }
    EXPECT_EQ(ids, c.firstIds);
  }
}

// Closing the store first keeps rows of an earlier test out. A closed store counts as an empty
// history here, not as an error.
TEST(CsvExportClosedStore, WritesOnlyTheHeader) {
  TempDir dir;
  CloseHistoryStore();
  const CsvExportResult result = ExportHistoryCsv(dir / "h.csv", "");
  EXPECT_EQ(result.status, CsvExportStatus::Written);
  EXPECT_EQ(result.rows, 0);
  EXPECT_EQ(ReadFile(dir / "h.csv"), kHeader);
}

TEST_F(CsvExportTest, UncreatableFileIsReported) {
  const CsvExportResult result = ExportHistoryCsv(dir_ / "missing/out.csv", "");
  EXPECT_EQ(result.status, CsvExportStatus::CannotCreate);
  EXPECT_EQ(result.rows, 0);
  EXPECT_FALSE(result.error.empty());
}

// A full device: the header sits in the buffer until the flush, which must not pass unnoticed.
TEST_F(CsvExportTest, FullDeviceIsAWriteFailure) {
  // Opening /dev/full works but writing to it fails with "No space left on device", hence the
  // search for "space".
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not writable here";
  const CsvExportResult result = ExportHistoryCsv("/dev/full", "");
  EXPECT_EQ(result.status, CsvExportStatus::WriteFailed);
  EXPECT_NE(result.error.find("space"), std::string::npos) << result.error;
}

// Real file systems: a 64 KiB tmpfs that fills up part-way through the rows, and a read-only
// bind mount that refuses the file. Both need root to mount.
class MountedCsvTest : public CsvExportTest {
 protected:
  // The mount point lies inside dir_, so it is unmounted before the base class tears down. This
  // also runs after a skipped test, where mounted_ is still false.
  void TearDown() override {
    if (mounted_) Shell("umount " + ShellQuote(mountPoint_));
    CsvExportTest::TearDown();
  }
  // The options hold everything between "mount" and the mount point, the source included. False
  // means not root, no folder or a refused mount, and the callers then skip.
  bool Mount(const std::string& options) {
    mountPoint_ = dir_ / "mnt";
    if (geteuid() != 0 || !MakeDirs(mountPoint_)) return false;
    mounted_ = Shell("mount " + options + " " + ShellQuote(mountPoint_) + " 2>/dev/null") == 0;
    return mounted_;
  }
  std::string mountPoint_;
  bool mounted_ = false;
};

TEST_F(MountedCsvTest, FullFileSystemIsAWriteFailure) {
  ASSERT_TRUE(InsertBulk(5000));  // about 400 KB of lines
  if (!Mount("-t tmpfs -o size=64k tmpfs")) GTEST_SKIP() << "needs root to mount a tmpfs";
  const CsvExportResult result = ExportHistoryCsv(mountPoint_ + "/out.csv", "");
  EXPECT_EQ(result.status, CsvExportStatus::WriteFailed);
  // 5000 bulk rows and the four from SetUp make 5004, so a smaller count shows that the export
  // stopped part-way.
  EXPECT_LT(result.rows, 5004);
  EXPECT_NE(result.error.find("space"), std::string::npos) << result.error;
}

TEST_F(MountedCsvTest, ReadOnlyLocationCannotBeCreated) {
  const std::string source = dir_ / "src";
  ASSERT_TRUE(MakeDirs(source));
  // The folder exists, but opening a new file in it is refused, so the result is CannotCreate and
  // not WriteFailed.
  if (!Mount("--bind -o ro " + ShellQuote(source))) GTEST_SKIP() << "needs root to bind-mount";
  const CsvExportResult result = ExportHistoryCsv(mountPoint_ + "/out.csv", "");
  EXPECT_EQ(result.status, CsvExportStatus::CannotCreate);
  EXPECT_NE(result.error.find("Read-only"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace vorlane::test
