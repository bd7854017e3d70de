#include "history_rows.h"

#include "history/history_store.h"
#include "tests/support/sqlite_file.h"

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

bool ExecOnHistoryFile(const std::string& sql) { return RawExec(HistoryStorePath(), sql); }

std::string QueryHistoryFile(const std::string& sql) { return RawQuery(HistoryStorePath(), sql); }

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
