#include "history/history_queries.h"

#include <mutex>

#include "engine/base/text.h"
#include "history/history_rows.h"
#include "history/history_store.h"
#include "history/history_words.h"
#include "history/sqlite_statement.h"

namespace vorlane {

using history_detail::kNotRead;
using history_detail::OpenConnection;
using history_detail::ReadRecord;
using history_detail::RecordColumns;
using history_detail::Statement;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The columns of HistoryListStatement; the list shows no creation date.
constexpr RecordColumns kListColumns{.id = 0, .fullPath = 2, .fileName = 1,
                                     .creationDate = kNotRead, .compressionDate = 4,
                                     .originalSize = 5, .compressedSize = 6, .fileType = 7,
                                     .compressionPct = 8, .backupPath = 9, .status = 10};

bool StatusFilterActive(const std::string& trimmed) {
  return !trimmed.empty() && trimmed != kAllStatuses;
}
bool TypeFilterActive(const std::string& trimmed) {
  return !trimmed.empty() && trimmed != kAllFileTypes;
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
        page.rows.push_back(ReadRecord(query, kListColumns));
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
    if (query.Text(2) == kStatusCompressed) totals.activeEntries += 1;
  }
  if (!query.Completed()) return {};  // a query failing part-way counts as no history
  return totals;
}

}  // namespace vorlane
