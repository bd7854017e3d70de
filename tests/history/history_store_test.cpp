#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "engine/paths.h"
#include "history/history_open.h"
#include "history/history_queries.h"
#include "tests/history/history_fixture.h"

namespace vorlane::test {
namespace {

constexpr char kStoredSchema[] =
    "CREATE TABLE compression_history (id INTEGER PRIMARY KEY AUTOINCREMENT, full_path TEXT NOT "
    "NULL, file_name TEXT NOT NULL, creation_date TEXT, compression_date TEXT, original_size "
    "INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct REAL, backup_path TEXT, "
    "status TEXT)";

TEST(HistoryStoreOpen, FirstStartCreatesFileAndTableAndSecondStartKeepsRows) {
  TempDir dir;
  const std::string db = dir / "Vorlane_history.db";
  OpenHistoryStoreAt(db);
  ASSERT_TRUE(IsHistoryStoreOpen());
  EXPECT_EQ(HistoryStorePath(), db);
  Record(Op{});
  CloseHistoryStore();
  EXPECT_FALSE(IsHistoryStoreOpen());

  EXPECT_EQ(RawQuery(db, "SELECT sql FROM sqlite_master WHERE name='compression_history';"),
            kStoredSchema);
  // The table, SQLite's sequence table, the indexes of the History window's queries, and the
  // sums kept beside the table with the triggers that keep them.
  EXPECT_EQ(RawQuery(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                         "ORDER BY name);"),
            "compression_history,compression_history_by_status,"
            "compression_history_by_status_type,compression_history_by_type,"
            "compression_history_types,sqlite_sequence,vorlane_history_by_name,"
            "vorlane_history_by_status,vorlane_history_by_type,vorlane_history_kept_delete,"
            "vorlane_history_kept_insert,vorlane_history_kept_update,vorlane_history_totals");
  // A write-ahead log, so that a row's commit does not wait for the disk.
  EXPECT_EQ(RawQuery(db, "PRAGMA journal_mode;"), "wal");

  OpenHistoryStoreAt(db);
  ASSERT_TRUE(IsHistoryStoreOpen());
  EXPECT_EQ(Totals().entries, 1);
  CloseHistoryStore();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

// The file goes directly into the application-support directory.
TEST(HistoryStoreOpen, DefaultLocationIsTheApplicationSupportDirectory) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "home") && MakeDirs(dir / "cwd"));
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((dir / "cwd").c_str()), 0);

  OpenHistoryStore();
  // $XDG_DATA_HOME, created when missing, holds the file directly.
  const std::string expected = dir / "data/Vorlane_history.db";
  EXPECT_EQ(HistoryStorePath(), expected);
  EXPECT_TRUE(IsHistoryStoreOpen());
  CloseHistoryStore();
  struct stat st {};
  EXPECT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(chdir(cwd), 0);
}

using Outcome = HistoryOpenReport::Outcome;

// Every name in `dir` that starts with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> all, names;
  ListDirectoryNames(dir, &all);
  for (const std::string& name : all) {
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A real history of `rows` rows, closed again.
void WriteHistory(const std::string& db, int rows) {
  OpenHistoryStoreAt(db);
  for (int i = 0; i < rows; ++i) Record(Op{"/data/f" + std::to_string(i) + ".txt", "txt"});
  CloseHistoryStore();
}

// A damaged file is moved aside untouched (with its journal), a new history starts in its place
// and takes rows again; the report says where the old file went.
TEST(HistoryStoreOpen, DamagedFileIsKeptAsideAndAFreshHistoryStarts) {
  // A journal beside a file that SQLite cannot take for a database is kept with it (beside a
  // database, SQLite itself plays or drops it).
  const auto withJournal = [](const std::string& db) {
    WriteFile(db + "-journal", "left over from the damaged file");
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& db)> damage;
  } cases[] = {
      {"not a database",
       [&](const std::string& db) {
         WriteFile(db, std::string(4096, 'x'));
         withJournal(db);
       }},
      {"truncated database",
       [](const std::string& db) {
         WriteHistory(db, 400);
         ASSERT_EQ(truncate(db.c_str(), 3 * 4096 + 100), 0);
       }},
      {"overwritten page",
       [](const std::string& db) {
         WriteHistory(db, 400);
         std::string bytes = ReadFile(db);
         ASSERT_GT(bytes.size(), 3 * 4096u);
         for (size_t i = 4096 + 8; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
         WriteFile(db, bytes);
       }},
      {"directory in place of the file",
       [&](const std::string& db) {
         MakeDirs(db + "/inside");
         withJournal(db);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string db = dir / "Vorlane_history.db";
    c.damage(db);
    const bool isDirectory = PathExists(db + "/inside");
    const std::string damaged = isDirectory ? "" : ReadFile(db);
    const bool journal = PathExists(db + "-journal");

    const HistoryOpenReport report = OpenHistoryStoreAt(db);
    EXPECT_EQ(report.outcome, Outcome::Recovered);
    EXPECT_EQ(report.path, db);
    ASSERT_EQ(NamesStartingWith(dir.path(), "Vorlane_history.damaged-").size(), journal ? 2u : 1u);
    EXPECT_EQ(DirectoryPartOf(report.keptAs), dir.path() + "/");
    EXPECT_TRUE(std::regex_match(FileNameOf(report.keptAs),
                                 std::regex(R"(Vorlane_history\.damaged-\d{8}-\d{6}\.db)")));
    if (isDirectory) {
      EXPECT_TRUE(PathExists(report.keptAs + "/inside"));
    } else {
      EXPECT_EQ(ReadFile(report.keptAs), damaged);
    }
    if (journal) {
      EXPECT_EQ(ReadFile(report.keptAs + "-journal"), "left over from the damaged file");
    }

    ASSERT_TRUE(IsHistoryStoreOpen());
    EXPECT_TRUE(Record(Op{}));
    EXPECT_EQ(Totals().entries, 1);
    CloseHistoryStore();
    EXPECT_EQ(RawQuery(db, "PRAGMA integrity_check;"), "ok");

    // A second damage the same second gets a name of its own; nothing is overwritten.
    WriteFile(db, "damaged again");
    const HistoryOpenReport again = OpenHistoryStoreAt(db);
    EXPECT_EQ(again.outcome, Outcome::Recovered);
    EXPECT_NE(again.keptAs, report.keptAs);
    EXPECT_EQ(ReadFile(again.keptAs), "damaged again");
    CloseHistoryStore();
  }
}

TEST(HistoryStoreOpen, DamagedNamesNeverReplaceAnything) {
  TempDir dir;
  const std::string db = dir / "Vorlane_history.db";
  const std::string first = dir / "Vorlane_history.damaged-20250307-140509.db";
  EXPECT_EQ(history_detail::DamagedHistoryName(db, "20250307-140509"), first);
  WriteFile(first, "");
  EXPECT_EQ(history_detail::DamagedHistoryName(db, "20250307-140509"),
            dir / "Vorlane_history.damaged-20250307-140509-2.db");
  EXPECT_EQ(history_detail::DamagedHistoryName(dir / "history", "1"), dir / "history.damaged-1");
}

// A sound file that cannot be written: kept where it is, still read, and reported.
TEST(HistoryStoreOpen, ReadOnlyOrLockedFileIsReportedAndStillRead) {
  TempDir dir;
  const std::string db = dir / "Vorlane_history.db";
  WriteHistory(db, 3);

  // Read-only: mode 0444 for an ordinary user; root, who passes the mode, meets the immutable
  // flag.
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  const bool immutable = geteuid() == 0;
  if (immutable) {
    ASSERT_EQ(Shell("chattr +i " + ShellQuote(db)), 0);
  }
  HistoryOpenReport report = OpenHistoryStoreAt(db);
  EXPECT_EQ(report.outcome, Outcome::NotWritable);
  EXPECT_EQ(report.reason, "the file is read-only");
  EXPECT_EQ(Totals().entries, 3);
  EXPECT_FALSE(Record(Op{}));
  CloseHistoryStore();
  if (immutable) {
    ASSERT_EQ(Shell("chattr -i " + ShellQuote(db)), 0);
  }
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);

  // Locked: another program holds the write lock through the busy timeout.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  report = OpenHistoryStoreAt(db);
  EXPECT_EQ(report.outcome, Outcome::NotWritable);
  EXPECT_EQ(report.reason, "the file is locked by another program");
  EXPECT_TRUE(report.keptAs.empty());
  EXPECT_EQ(Totals().entries, 3);
  sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(Record(Op{}));  // once the lock is gone, rows are written again
  CloseHistoryStore();
  EXPECT_EQ(NamesStartingWith(dir.path(), "Vorlane_history.damaged-").size(), 0u);
}

// No history at all this session: reported, and every operation behaves as on an empty one.
TEST(HistoryStoreOpen, UnavailableStoreBehavesAsEmptyHistoryEverywhere) {
  TempDir dir;
  const std::string db = dir / "missing/Vorlane_history.db";
  const HistoryOpenReport report = OpenHistoryStoreAt(db);
  EXPECT_EQ(report.outcome, Outcome::Unavailable);
  EXPECT_EQ(report.reason, "the file could not be created");
  EXPECT_FALSE(IsHistoryStoreOpen());
  EXPECT_FALSE(Record(Op{}));
  EXPECT_FALSE(MarkRolledBackByPath("/data/a.png", 1));
  EXPECT_FALSE(MarkRolledBackById(1, 1));
  EXPECT_EQ(ResetHistory(), HistoryResetOutcome::NotCleared);
  const HistoryPage page = Page({}, kSortFileName, true);
  EXPECT_TRUE(page.rows.empty());
  EXPECT_EQ(page.totals.entries, 0);
  EXPECT_EQ(Totals().entries, 0);
  EXPECT_TRUE(Types().empty());
  EXPECT_EQ(Backup("/data/a.png"), "");
  EXPECT_EQ(ActiveBackup("/data/a.png"), "");
  CloseHistoryStore();  // harmless on a closed store
  EXPECT_FALSE(PathExists(dir / "missing"));
}

TEST_F(HistoryStoreTest, RecordWritesEveryColumn) {
  Record(Op{.path = "/Users/a/b/notes.txt", .type = "txt", .status = "Compressed",
            .original = 8192, .compressed = 4096, .pct = 37.54, .backup = "/bk/notes.txt",
            .creation = "2025-01-02 03:04"});
  Record(Op{.path = "/Users/a/b/big.mov", .type = "mov", .status = "Failed", .original = 5000,
            .compressed = 5000, .pct = 0.0});
  EXPECT_EQ(Query("SELECT id || '|' || full_path || '|' || file_name || '|' || creation_date || "
                  "'|' || original_size || '|' || compressed_size || '|' || file_type || '|' || "
                  "compression_pct || '|' || backup_path || '|' || status FROM "
                  "compression_history WHERE id = 1;"),
            "1|/Users/a/b/notes.txt|notes.txt|2025-01-02 03:04|8192|4096|txt|37.54|/bk/"
            "notes.txt|Compressed");
  EXPECT_EQ(Query("SELECT id || '|' || status || '|' || original_size || '|' || compressed_size "
                  "|| '|' || compression_pct || '|' || typeof(backup_path) || ':' || backup_path "
                  "FROM compression_history WHERE id = 2;"),
            "2|Failed|5000|5000|0.0|text:");
  const std::string date = Query("SELECT compression_date FROM compression_history;");
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << date;
}

// The row's date is the local wall-clock time, not UTC: a zone 14 hours east makes the
// difference visible whatever the machine's own zone.
TEST_F(HistoryStoreTest, CompressionDateIsLocalTime) {
  time_t before = 0, after = 0;
  {
    ScopedEnv zone("TZ", "VLT-14");
    tzset();
    before = time(nullptr);
    Record(Op{});
    after = time(nullptr);
  }
  tzset();  // back to the machine's zone
  const std::string date = Query("SELECT compression_date FROM compression_history;");
  const auto text = [](time_t t) {
    t += 14 * 3600;
    struct tm utc {};
    gmtime_r(&t, &utc);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(buffer);
  };
  EXPECT_TRUE(date == text(before) || date == text(after)) << date;
}

// Another process holding the database (a backup tool, the sqlite3 shell) delays a write
// instead of losing it: statements wait for the lock.
TEST_F(HistoryStoreTest, WriteWaitsForALockHeldElsewhere) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  Record(Op{});
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM compression_history;"), "1");
}

TEST_F(HistoryStoreTest, RollbackByPathMarksEveryActiveRowOfThatPathOnly) {
  Record(Op{.path = "/d/x.png"});                       // 1
  Record(Op{.path = "/d/x.png", .status = "Failed"});   // 2
  Record(Op{.path = "/d/x.png"});                       // 3
  Record(Op{.path = "/d/y.png"});                       // 4
  EXPECT_TRUE(MarkRolledBackByPath("/d/x.png", 7777));
  EXPECT_EQ(Query("SELECT group_concat(id || ':' || status || ':' || compressed_size || ':' || "
                  "compression_pct, ' ') FROM compression_history;"),
            "1:Rolled Back:7777:0.0 2:Failed:4096:50.0 3:Rolled Back:7777:0.0 "
            "4:Compressed:4096:50.0");
  // Nothing left to mark still completes.
  EXPECT_TRUE(MarkRolledBackByPath("/d/x.png", 1));
  EXPECT_TRUE(MarkRolledBackByPath("/d/none.png", 1));
}

TEST_F(HistoryStoreTest, RollbackByIdMarksOnlyThatRow) {
  Record(Op{.path = "/d/x.png"});
  Record(Op{.path = "/d/x.png"});
  EXPECT_TRUE(MarkRolledBackById(2, 1234));
  EXPECT_EQ(Query("SELECT group_concat(id || ':' || status || ':' || compressed_size, ' ') FROM "
                  "compression_history;"),
            "1:Compressed:4096 2:Rolled Back:1234");
  EXPECT_TRUE(MarkRolledBackById(99, 1));  // no such row: completes, changes nothing
}

// Ids past 2^31 are bound and read whole: a 32-bit id would wrap 2^32 + 7 onto row 7.
TEST_F(HistoryStoreTest, IdsBeyond32BitsAreMarkedAndReadWhole) {
  const int64_t big = (int64_t{1} << 32) + 7;
  ASSERT_TRUE(InsertBulk(7));
  ASSERT_TRUE(Exec("UPDATE sqlite_sequence SET seq = " + std::to_string(big - 1) +
                   " WHERE name = 'compression_history';"));
  Record(Op{.path = "/d/big.png"});
  ASSERT_EQ(Query("SELECT MAX(id) FROM compression_history;"), std::to_string(big));

  EXPECT_TRUE(MarkRolledBackById(big, 1));
  EXPECT_EQ(Query("SELECT status FROM compression_history WHERE id = 7;"), "Compressed");
  EXPECT_EQ(Query("SELECT status FROM compression_history WHERE id = " + std::to_string(big) +
                  ";"),
            "Rolled Back");
  EXPECT_EQ(Page({}, kSortNone, true).rows.front().id, big);

  const std::string csv = dir_ / "big.csv";
  ASSERT_EQ(ExportHistoryCsv(csv, "").status, CsvExportStatus::Written);
  const std::string text = ReadFile(csv);
  EXPECT_EQ(text.substr(text.find('\n') + 1, text.find(',', text.find('\n')) - text.find('\n') - 1),
            std::to_string(big));
}

TEST_F(HistoryStoreTest, ResetClearsRowsAndRestartsIdsAtOne) {
  Record(Op{});
  Record(Op{});
  EXPECT_EQ(ResetHistory(), HistoryResetOutcome::Cleared);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM compression_history;"), "0");
  Record(Op{});
  EXPECT_EQ(Query("SELECT id FROM compression_history;"), "1");
}

// The two failing outcomes, each on a database file whose schema provokes it.
TEST(HistoryStoreReset, OutcomesWhenAStatementFails) {
  struct Case {
    const char* what;
    const char* schema;
    HistoryResetOutcome outcome;
    const char* rowsLeft;
  } cases[] = {
      {"no sequence table (a table made without AUTOINCREMENT)",
       "CREATE TABLE compression_history (id INTEGER PRIMARY KEY, full_path TEXT NOT NULL, "
       "file_name TEXT NOT NULL, creation_date TEXT, compression_date TEXT, original_size "
       "INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct REAL, backup_path "
       "TEXT, status TEXT);",
       HistoryResetOutcome::ClearedWithSequenceWarning, "0"},
      {"delete refused",
       "CREATE TABLE compression_history (id INTEGER PRIMARY KEY AUTOINCREMENT, full_path TEXT "
       "NOT NULL, file_name TEXT NOT NULL, creation_date TEXT, compression_date TEXT, "
       "original_size INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct REAL, "
       "backup_path TEXT, status TEXT); CREATE TRIGGER keep BEFORE DELETE ON "
       "compression_history BEGIN SELECT RAISE(ABORT, 'kept'); END;",
       HistoryResetOutcome::NotCleared, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string db = dir / "Vorlane_history.db";
    ASSERT_TRUE(RawExec(db, c.schema));
    OpenHistoryStoreAt(db);
    ASSERT_TRUE(IsHistoryStoreOpen());
    Record(Op{});
    EXPECT_EQ(ResetHistory(), c.outcome);
    EXPECT_EQ(RawQuery(db, "SELECT COUNT(*) FROM compression_history;"), c.rowsLeft);
    CloseHistoryStore();
  }
}

TEST_F(HistoryStoreTest, CloseCompactsTheFile) {
  ASSERT_TRUE(InsertBulk(20000));
  // The rows are in the file and its write-ahead log.
  struct stat full {};
  struct stat log {};
  ASSERT_EQ(stat(DbPath().c_str(), &full), 0);
  ASSERT_EQ(stat((DbPath() + "-wal").c_str(), &log), 0);
  ASSERT_EQ(ResetHistory(), HistoryResetOutcome::Cleared);
  CloseHistoryStore();
  struct stat compacted {};
  ASSERT_EQ(stat(DbPath().c_str(), &compacted), 0);
  EXPECT_LT(compacted.st_size, (full.st_size + log.st_size) / 10);
  EXPECT_NE(stat((DbPath() + "-wal").c_str(), &log), 0);  // checkpointed and removed
  OpenHistoryStoreAt(DbPath());  // for TearDown
}

// Workers and the main thread share the one connection through HistoryLock.
TEST_F(HistoryStoreTest, ConcurrentWritersAndReadersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        Record(Op{.path = "/t" + std::to_string(t) + "/f" + std::to_string(i)});
        Page({}, kSortFileName, true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Totals().entries, 40);
}

}  // namespace
}  // namespace vorlane::test
