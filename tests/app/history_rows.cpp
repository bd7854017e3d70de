#include "history_rows.h"

#include <sqlite3.h>

#include "history/history_store.h"

namespace vorlane::test {

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

bool ExecOnDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool ExecOnHistoryFile(const std::string& sql) { return ExecOnDatabase(HistoryStorePath(), sql); }

std::string QueryHistoryFile(const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(HistoryStorePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

bool EmptyHistory() {
  return ExecOnHistoryFile(
      "DELETE FROM compression_history; DELETE FROM sqlite_sequence WHERE name = "
      "'compression_history';");
}

bool AddHistoryRows(const std::vector<HistoryRow>& rows) {
  std::string sql = "BEGIN;";
  for (const HistoryRow& r : rows) {
    sql += "INSERT INTO compression_history (full_path, file_name, creation_date, "
           "compression_date, original_size, compressed_size, file_type, compression_pct, "
           "backup_path, status) VALUES (" +
           Quoted(r.folder + "/" + r.name) + ", " + Quoted(r.name) + ", 'Unknown', " +
           Quoted(r.date) + ", " + std::to_string(r.original) + ", " +
           std::to_string(r.compressed) + ", " + Quoted(r.type) + ", " + std::to_string(r.pct) +
           ", " + Quoted(r.backup) + ", " + Quoted(r.status) + ");";
  }
  return ExecOnHistoryFile(sql + "COMMIT;");
}

bool AddBulkHistoryRows(int count) {
  return ExecOnHistoryFile(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(count) +
      ") INSERT INTO compression_history (full_path, file_name, creation_date, compression_date, "
      "original_size, compressed_size, file_type, compression_pct, backup_path, status) SELECT "
      "'/bulk/bulk.' || i || '.bin', 'bulk.' || i || '.bin', 'Unknown', '2025-03-07 14:05:09', "
      "i * 10, i * 5, 'bin', 50.0, '', 'Compressed' FROM n;");
}

}  // namespace vorlane::test
