#include "history/history_queries.h"

#include <algorithm>
#include <mutex>

#include "engine/base/text.h"
#include "history/aggregate_cache.h"
#include "history/history_rows.h"
#include "history/history_store.h"
#include "history/history_words.h"
#include "history/kept_sums.h"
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

// The totals over the whole table, from the cache while the history is unchanged, else from the
// kept sums, else from the totals statement. False (*totals untouched) when none can be read.
bool ReadTableTotals(sqlite3* db, HistoryTotals* totals) {
  history_detail::CachedAggregates& cached = history_detail::AggregatesOf(db);
  return history_detail::ReadThroughCache(cached.totals, totals, [&](HistoryTotals* read) {
    return history_detail::ReadKeptTotals(db, cached.keptCountChecked, read) ||
           history_detail::ScanTotals(db, read);
  });
}

// The distinct file types in byte order, one index step each (a few dozen steps, where the
// plain DISTINCT reads every row). False when a step fails.
bool DistinctTextTypes(sqlite3* db, std::vector<std::string>* types) {
  Statement first(db, "SELECT file_type FROM compression_history WHERE file_type IS NOT NULL "
                      "ORDER BY file_type LIMIT 1;");
  if (!first.NextRow()) return first.Completed();
  types->push_back(first.Text(0));
  for (;;) {
    Statement next(db, "SELECT file_type FROM compression_history WHERE file_type > ? ORDER BY "
                       "file_type LIMIT 1;");
    next.BindText(0, types->back());
    if (!next.NextRow()) return next.Completed();
    types->push_back(next.Text(0));
  }
}

// What statement 3 gives for those types: only spaces left out, ordered by the type lowered as
// SQLite's LOWER does (ASCII letters), then trimmed.
std::vector<std::string> TypeChoices(std::vector<std::string> distinct) {
  std::stable_sort(distinct.begin(), distinct.end(), [](const std::string& a, const std::string& b) {
    return AsciiLower(a) < AsciiLower(b);
  });
  std::vector<std::string> types;
  for (const std::string& type : distinct) {
    std::string trimmed = TrimSpaces(type);
    if (!trimmed.empty()) types.push_back(std::move(trimmed));
  }
  return types;
}

bool FirstBackupPath(const char* sql, const std::string& fullPath, std::string* backupPath) {
  backupPath->clear();
  Guard guard(HistoryLock());
  sqlite3* db = OpenConnection();
  if (db == nullptr) return true;
  Statement query(db, sql);
  query.BindText(0, fullPath);
  bool found = false;
  if (!query.FirstRow(&found)) return false;
  if (found) *backupPath = query.Text(0);
  return true;
}

}  // namespace

namespace history_detail {

bool ScanTotals(sqlite3* db, HistoryTotals* totals) {
  Statement query(db,
                  "SELECT COUNT(*), COALESCE(SUM(original_size), 0), "
                  "COALESCE(SUM(compressed_size), 0), COALESCE(SUM(CASE WHEN status = "
                  "'Compressed' THEN 1 ELSE 0 END), 0) FROM compression_history;");
  if (!query.NextRow()) return false;
  totals->entries = query.Int64(0);
  totals->originalSum = query.Int64(1);
  totals->compressedSum = query.Int64(2);
  totals->activeEntries = query.Int64(3);
  return true;
}

}  // namespace history_detail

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

bool LoadHistoryPage(const HistoryFilter& filter, int sortColumn, bool ascending,
                     HistoryPage* page) {
  *page = {};
  const HistoryFilterClause filterClause = BuildHistoryFilterClause(filter);
  bool complete = true;
  {
    Guard guard(HistoryLock());
    sqlite3* db = OpenConnection();
    if (db == nullptr) return true;
    // Totals that cannot be read stay 0 beside the rows that can.
    complete = ReadTableTotals(db, &page->totals);
    if (!complete) page->totals = {};
    Statement query(db, HistoryListStatement(filterClause.clause));
    for (size_t i = 0; i < filterClause.bindings.size(); ++i) {
      query.BindText(static_cast<int>(i), filterClause.bindings[i]);
    }
    while (page->rows.size() < static_cast<size_t>(kHistoryPageLimit) && query.NextRow()) {
      page->rows.push_back(ReadRecord(query, kListColumns));
    }
    // A full page stops before the statement's end; a shorter one must have reached it. A query
    // that fails part-way shows no rows rather than an arbitrary part of them.
    if (page->rows.size() < static_cast<size_t>(kHistoryPageLimit) && !query.Completed()) {
      page->rows.clear();
      complete = false;
    }
  }
  if (sortColumn >= 0 && page->rows.size() >= 2) {
    SortHistoryRows(page->rows, sortColumn, ascending);
  }
  return complete;
}

bool ListFileTypes(std::vector<std::string>* types) {
  types->clear();
  Guard guard(HistoryLock());
  sqlite3* db = OpenConnection();
  if (db == nullptr) return true;
  // Types stored as blobs (never written by the program) sort after every text in the index,
  // where the step below cannot pass them: the plain statement handles such a file.
  bool blobTypes = false;
  if (!Statement(db, "SELECT 1 FROM compression_history WHERE file_type >= x'' LIMIT 1;")
           .FirstRow(&blobTypes)) {
    return false;
  }
  if (!blobTypes) {
    std::vector<std::string> distinct;
    if (DistinctTextTypes(db, &distinct)) {
      *types = TypeChoices(std::move(distinct));
      return true;
    }
  }
  Statement query(db,
                  "SELECT DISTINCT file_type FROM compression_history WHERE file_type IS NOT "
                  "NULL AND TRIM(file_type) <> '' ORDER BY LOWER(file_type) ASC;");
  const bool read = query.ReadRows([&] {
    std::string type = TrimSpaces(query.Text(0));
    if (!type.empty()) types->push_back(std::move(type));
  });
  if (!read) types->clear();
  return read;
}

bool LatestBackupPath(const std::string& fullPath, std::string* backupPath) {
  return FirstBackupPath(
      "SELECT backup_path FROM compression_history WHERE full_path = ? AND backup_path != '' "
      "ORDER BY id DESC LIMIT 1;",
      fullPath, backupPath);
}

bool LatestActiveBackupPath(const std::string& fullPath, std::string* backupPath) {
  return FirstBackupPath(
      "SELECT backup_path FROM compression_history WHERE full_path = ? AND status = "
      "'Compressed' ORDER BY id DESC LIMIT 1;",
      fullPath, backupPath);
}

// The same sums as walking every row: the cards and the History window share one computation,
// which a batch keeps current row by row.
bool ReadSidebarTotals(HistoryTotals* totals) {
  *totals = {};
  Guard guard(HistoryLock());
  sqlite3* db = OpenConnection();
  return db == nullptr || ReadTableTotals(db, totals);
}

}  // namespace vorlane
