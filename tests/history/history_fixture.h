// Shared set-up of the history tests: a real database file in a temporary folder, opened as
// the process's store, plus a second raw connection for arranging what the store itself never
// writes (explicit ids, bulk rows, odd schemas).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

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
