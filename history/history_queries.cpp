#include "history/history_queries.h"

#include <mutex>

#include "engine/format.h"
#include "history/history_store.h"
#include "history/sqlite_statement.h"

namespace vorlane {

using history_detail::OpenConnection;
using history_detail::Statement;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool StatusFilterActive(const std::string& trimmed) {
  return !trimmed.empty() && trimmed != "All Statuses";
}
bool TypeFilterActive(const std::string& trimmed) {
  return !trimmed.empty() && trimmed != "All File Types";
}

HistoryTotals ReadTableTotals(sqlite3* db) {
  HistoryTotals totals;
  Statement query(db,
                  "SELECT COUNT(*), COALESCE(SUM(original_size), 0), "
                  "COALESCE(SUM(compressed_size), 0), COALESCE(SUM(CASE WHEN status = "
                  "'Compressed' THEN 1 ELSE 0 END), 0) FROM compression_history;");
  if (query.NextRow()) {
    totals.entries = query.Int64(0);
    totals.originalSum = query.Int64(1);
    totals.compressedSum = query.Int64(2);
    totals.activeEntries = query.Int64(3);
  }
  return totals;
}

std::string FirstBackupPath(const char* sql, const std::string& fullPath) {
  Guard guard(HistoryLock());
  Statement query(OpenConnection(), sql);
  query.BindText(0, fullPath);
  return query.NextRow() ? query.Text(0) : std::string();
}

}  // namespace

std::string TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

HistoryFilterClause BuildHistoryFilterClause(const HistoryFilter& filter) {
  HistoryFilterClause result;
  const std::string status = TrimSpaces(filter.status);
  const std::string type = TrimSpaces(filter.fileType);
  if (StatusFilterActive(status)) {
    result.clause = " WHERE status = ?";
    result.bindings.push_back(status);
  }
  if (TypeFilterActive(type)) {
    result.clause += result.clause.empty() ? " WHERE LOWER(file_type) = LOWER(?)"
                                           : " AND LOWER(file_type) = LOWER(?)";
    result.bindings.push_back(type);
  }
  return result;
}

std::string HistoryListStatement(const std::string& clause) {
  return "SELECT id, file_name, full_path, creation_date, compression_date, original_size, "
         "compressed_size, file_type, compression_pct, backup_path, status FROM "
         "compression_history" +
         clause + " ORDER BY id DESC LIMIT " + std::to_string(kHistoryPageLimit) + ";";
}

HistoryPage LoadHistoryPage(const HistoryFilter& filter, int sortColumn, bool ascending) {
  HistoryPage page;
  const HistoryFilterClause filterClause = BuildHistoryFilterClause(filter);
  {
    Guard guard(HistoryLock());
    sqlite3* db = OpenConnection();
    if (db != nullptr) {
      page.totals = ReadTableTotals(db);
      Statement query(db, HistoryListStatement(filterClause.clause));
      for (size_t i = 0; i < filterClause.bindings.size(); ++i) {
        query.BindText(static_cast<int>(i), filterClause.bindings[i]);
      }
      while (page.rows.size() < static_cast<size_t>(kHistoryPageLimit) && query.NextRow()) {
        HistoryRecord row;
        row.id = query.Int64(0);
        row.fileName = query.Text(1);
        row.fullPath = query.Text(2);
        row.compressionDate = query.Text(4);
        row.originalSize = query.Int64(5);
        row.compressedSize = query.Int64(6);
        row.fileType = query.Text(7);
        row.compressionPct = query.Double(8);
        row.backupPath = query.Text(9);
        row.status = query.Text(10);
        page.rows.push_back(std::move(row));
      }
      // A query that fails part-way shows no rows rather than an arbitrary part of them.
      if (page.rows.size() < static_cast<size_t>(kHistoryPageLimit) && !query.Completed()) {
        page.rows.clear();
      }
    }
  }
  if (sortColumn >= 0 && page.rows.size() >= 2) SortHistoryRows(page.rows, sortColumn, ascending);
  return page;
}

std::vector<std::string> ListFileTypes() {
  std::vector<std::string> types;
  Guard guard(HistoryLock());
  Statement query(OpenConnection(),
                  "SELECT DISTINCT file_type FROM compression_history WHERE file_type IS NOT "
                  "NULL AND TRIM(file_type) <> '' ORDER BY LOWER(file_type) ASC;");
  while (query.NextRow()) {
    std::string type = TrimSpaces(query.Text(0));
    if (!type.empty()) types.push_back(std::move(type));
  }
  if (!query.Completed()) types.clear();
  return types;
}

std::string LatestBackupPath(const std::string& fullPath) {
  return FirstBackupPath(
      "SELECT backup_path FROM compression_history WHERE full_path = ? AND backup_path != '' "
      "ORDER BY id DESC LIMIT 1;",
      fullPath);
}

std::string LatestActiveBackupPath(const std::string& fullPath) {
  return FirstBackupPath(
      "SELECT backup_path FROM compression_history WHERE full_path = ? AND status = "
      "'Compressed' ORDER BY id DESC LIMIT 1;",
      fullPath);
}

HistoryTotals ReadSidebarTotals() {
  HistoryTotals totals;
  Guard guard(HistoryLock());
  Statement query(OpenConnection(),
                  "SELECT original_size, compressed_size, status FROM compression_history;");
  while (query.NextRow()) {
    totals.entries += 1;
    totals.originalSum += query.Int64(0);
    totals.compressedSum += query.Int64(1);
    if (query.Text(2) == "Compressed") totals.activeEntries += 1;
  }
  if (!query.Completed()) return {};  // a query failing part-way counts as no history
  return totals;
}

StatisticCardTexts SidebarStatisticTexts(const HistoryTotals& totals,
                                         const CountFormatter& formatCount) {
  StatisticCardTexts texts;
  texts.values[0] = formatCount(totals.entries);
  texts.captions[0] = formatCount(totals.activeEntries) + " Active Items";
  texts.values[1] = FormatByteCount(totals.originalSum);
  texts.captions[1] = "Original Data";
  texts.values[2] = FormatByteCount(totals.compressedSum);
  texts.captions[2] = "Compressed Data";
  texts.values[3] = FormatFixed(SavingsPercent(totals.originalSum, totals.compressedSum), 1) + "%";
  texts.captions[3] = "Space Savings";
  return texts;
}

}  // namespace vorlane
