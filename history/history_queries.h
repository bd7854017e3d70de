// The read side of the history: queries, sorting, totals and the CSV export.
// Every query takes HistoryLock(). A read returns false when the history could not be read (a
// statement that failed to prepare or to step: the file locked, damaged or changed under the
// program), with an empty result: the windows show it as an empty history, without a message,
// and no cache keeps it. A closed store reads as an empty history and succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/aggregates.h"
#include "history/history_record.h"

namespace vorlane {

// The totals behind the main window's statistic cards.
[[nodiscard]] bool ReadSidebarTotals(HistoryTotals* totals);

// --- rows, filters and the History window's list ----------------------------------------------

// The two choices of the History window. "All Statuses" / "All File Types" (or a text of
// spaces) mean no filter.
struct HistoryFilter {
  std::string status;
  std::string fileType;
};

// The filter part of the list query and the texts to bind, in parameter order.
struct HistoryFilterClause {
  std::string clause;
  std::vector<std::string> bindings;
};
HistoryFilterClause BuildHistoryFilterClause(const HistoryFilter& filter);
// The complete list query for a clause: newest first, at most kHistoryPageLimit rows.
std::string HistoryListStatement(const std::string& clause);
inline constexpr int kHistoryPageLimit = 4096;

// Sort columns of the list, in display order; -1 leaves the rows newest first.
enum HistorySortColumn : int {
  kSortNone = -1,
  kSortFileName = 0,
  kSortStatus = 1,
  kSortCompressionDate = 2,
  kSortOriginalSize = 3,
  kSortCompressedSize = 4,
  kSortPercentage = 5,
  kSortFileType = 6,
};

struct HistoryPage {
  HistoryTotals totals;  // over the whole table, whatever the filter
  std::vector<HistoryRecord> rows;
};
// False when the totals or the rows could not be read: what failed is left empty (0 totals, no
// rows), what was read is kept.
[[nodiscard]] bool LoadHistoryPage(const HistoryFilter& filter, int sortColumn, bool ascending,
                                   HistoryPage* page);

// Total order: the column's value, then the higher id first in both directions.
void SortHistoryRows(std::vector<HistoryRecord>& rows, int sortColumn, bool ascending);
// Case-insensitive comparison by UTF-16 code unit, each lower-cased with towlower; <0, 0, >0.
int CompareTextsIgnoringCase(std::string_view a, std::string_view b);

// Distinct non-empty file types, trimmed, in case-insensitive alphabetical order.
[[nodiscard]] bool ListFileTypes(std::vector<std::string>* types);
// Backup path of the newest row of the path that has one, or empty.
[[nodiscard]] bool LatestBackupPath(const std::string& fullPath, std::string* backupPath);
// Backup path of the newest "Compressed" row of the path, or empty.
[[nodiscard]] bool LatestActiveBackupPath(const std::string& fullPath, std::string* backupPath);

// --- CSV export -------------------------------------------------------------------------------

inline constexpr const char kDefaultCsvFileName[] = "Vorlane_History.csv";
inline constexpr const char kCsvHeader[] =
    "id,file_name,full_path,creation_date,compression_date,original_bytes,compressed_bytes,"
    "compression_pct,file_type,backup_path,status";

// One CSV field: quotes doubled, the field quoted when it holds a comma, quote, LF or CR.
std::string CsvEscape(std::string_view text);
// Whether a spreadsheet opening the file would take a text cell as a formula: it starts with
// "=", "+", "-", "@", a tab or a carriage return. The export writes such a cell with a "'" in
// front, which every spreadsheet reads as "this is text" and does not show.
bool LooksLikeFormula(std::string_view text);
// The chosen save path with ".csv" appended unless its extension already is csv (any case).
std::string CsvExportPath(const std::string& chosenPath);
// One data line (without its line feed) for a row read by the export.
std::string CsvLine(const HistoryRecord& row);

enum class CsvExportStatus {
  Written,        // every line reached the file; rows holds the data-line count
  CannotCreate,   // the file could not be created (nothing written)
  WriteFailed,    // created, but a write, flush or close failed: the file is incomplete
  ReadFailed,     // created, but the history could not be read: the file is incomplete
};
struct CsvExportResult {
  CsvExportStatus status = CsvExportStatus::CannotCreate;
  int64_t rows = 0;
  std::string error;  // the system's reason when CannotCreate or WriteFailed
};
// Writes the header and the rows (newest first) to `path` exactly, replacing a file there. A
// status filter of "", spaces or "All Statuses" exports every row; anything else only rows of
// that status. Call CsvExportPath on the user's choice first.
CsvExportResult ExportHistoryCsv(const std::string& path, const std::string& statusFilter);

}  // namespace vorlane
