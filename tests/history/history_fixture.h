// Shared set-up of the history tests: a real database file in a temporary folder, opened as
// the process's store, plus a second raw connection for arranging what the store itself never
// writes (explicit ids, bulk rows, odd schemas).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "history/analytics.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {

// One operation as the workers record it.
struct Op {
  std::string path = "/data/a.png";
  std::string type = "png";
  std::string status = "Compressed";
  int64_t original = 8192;
  int64_t compressed = 4096;
  double pct = 50.0;
  std::string backup;
  std::string creation = "Unknown";
};

inline std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline bool Record(const Op& op) {
  return RecordHistoryEntry(op.path, NameOf(op.path), op.creation, op.original, op.compressed, op.type,
                     op.backup, op.status, op.pct);
}

// The reads as most tests use them: each read must succeed.
inline HistoryTotals Totals() {
  HistoryTotals totals;
  EXPECT_TRUE(ReadSidebarTotals(&totals)) << "the totals could not be read";
  return totals;
}
inline HistoryPage Page(const HistoryFilter& filter, int sortColumn, bool ascending) {
  HistoryPage page;
  EXPECT_TRUE(LoadHistoryPage(filter, sortColumn, ascending, &page)) << "the page could not be read";
  return page;
}
inline std::vector<std::string> Types() {
  std::vector<std::string> types;
  EXPECT_TRUE(ListFileTypes(&types)) << "the file types could not be read";
  return types;
}
inline std::string Backup(const std::string& fullPath) {
  std::string path;
  EXPECT_TRUE(LatestBackupPath(fullPath, &path)) << "the backup path could not be read";
  return path;
}
inline std::string ActiveBackup(const std::string& fullPath) {
  std::string path;
  EXPECT_TRUE(LatestActiveBackupPath(fullPath, &path)) << "the backup path could not be read";
  return path;
}
inline AnalyticsData Analytics() {
  AnalyticsData data;
  EXPECT_TRUE(BuildAnalytics(&data)) << "the analytics could not be read";
  return data;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenHistoryStoreAt(DbPath());
    ASSERT_TRUE(IsHistoryStoreOpen());
  }
  void TearDown() override { CloseHistoryStore(); }

  std::string DbPath() const { return dir_ / "Vorlane_history.db"; }
  bool Exec(const std::string& sql) const { return RawExec(DbPath(), sql); }
  std::string Query(const std::string& sql) const { return RawQuery(DbPath(), sql); }

  // `count` rows with ids 1..count (file names n<i>.bin, sizes i*10 and i*5), in one
  // transaction.
  bool InsertBulk(int count) const {
    return Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count) +
        ") INSERT INTO compression_history (full_path, file_name, creation_date, "
        "compression_date, original_size, compressed_size, file_type, compression_pct, "
        "backup_path, status) SELECT '/bulk/n' || i || '.bin', 'n' || i || '.bin', 'Unknown', "
        "'2025-03-07 14:05:09', i * 10, i * 5, 'bin', 50.0, '', 'Compressed' FROM n;");
  }

  TempDir dir_;
};

}  // namespace vorlane::test
