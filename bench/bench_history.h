// History databases for the benchmarks: a scratch folder, and a real SQLite file of a given
// number of rows, built once and opened as the process's store.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/history_store.h"

namespace vorlane::bench {

// A scratch folder for the databases; RemoveScratchDir() at the end of the run.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlane_history_bench_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  return dir;
}

inline void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

// Eight file types (two differing only in case), 70 % compressed, 20 % failed, 10 % rolled back,
// 50,000 distinct names, half the rows with a backup.
inline std::string HistoryFillStatement(int64_t rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) +
         "), r AS (SELECT i, CASE i % 8 WHEN 0 THEN 'png' WHEN 1 THEN 'PNG' WHEN 2 THEN 'jpg' "
         "WHEN 3 THEN 'zip' WHEN 4 THEN 'txt' WHEN 5 THEN 'app' WHEN 6 THEN 'folder' ELSE 'mov' "
         "END AS ext, CASE WHEN i % 10 < 7 THEN 'Compressed' WHEN i % 10 < 9 THEN 'Failed' ELSE "
         "'Rolled Back' END AS status, 1000 + (i * 7919) % 10000000 AS original, 30 + i % 60 AS "
         "kept FROM n) "
         "INSERT INTO compression_history (full_path, file_name, creation_date, "
         "compression_date, original_size, compressed_size, file_type, compression_pct, "
         "backup_path, status) SELECT '/Users/u/data/dir' || (i % 1000) || '/File' || (i % "
         "50000) || '.' || ext, 'File' || (i % 50000) || '.' || ext, 'Unknown', "
         "printf('2025-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * "
         "7) % 60), original, CASE status WHEN 'Failed' THEN original ELSE original * kept / 100 "
         "END, ext, CASE status WHEN 'Compressed' THEN 100.0 - kept ELSE 0.0 END, CASE WHEN i % "
         "2 = 0 THEN '/bk/File' || i ELSE '' END, status FROM r;";
}

// Opens the store on a database of `rows` rows, building it on first use.
inline void UseDatabase(int64_t rows) {
  static int64_t current = -1;
  if (current == rows) return;
  const std::string path = ScratchDir() + "/history_" + std::to_string(rows) + ".db";
  if (!std::filesystem::exists(path)) {
    OpenHistoryStoreAt(path);  // creates the table
    CloseHistoryStore();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (sqlite3_exec(db, HistoryFillStatement(rows).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
    sqlite3_close(db);
  }
  OpenHistoryStoreAt(path);
  current = rows;
}

}  // namespace vorlane::bench
