// History rows of any content (texts of any bytes, any sizes and percentages, as a hand-edited or
// damaged history file may hold them) written to a real history file and read back by what the
// windows use: the list gives every field it shows back, sorting by any column keeps the rows, and the
// totals, the type list and the Analytics data are computed without overflow or crash. The sums
// the file keeps by its triggers, where usable, are those of the scans over every row, and they
// are usable wherever the numbers stay well inside 64 bits.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "history/analytics.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "history/kept_sums.h"
#include "history/sqlite_statement.h"

using namespace vorlane;
using namespace vorlane::fuzz;

namespace {

double DoubleAt(const uint8_t* data, size_t size, size_t at) {
  double value = 0;
  if (at + sizeof value <= size) std::memcpy(&value, data + at, sizeof value);
  return value;
}

// One history file for the whole run, in memory-backed storage when the machine has it.
void OpenStoreOnce() {
  static const bool opened = [] {
    char folder[] = "/dev/shm/vorlane_fuzz_history_XXXXXX";
    char fallback[] = "/tmp/vorlane_fuzz_history_XXXXXX";
    const char* made = mkdtemp(folder);
    if (!made) made = mkdtemp(fallback);
    if (!made) std::abort();
    OpenHistoryStoreAt(std::string(made) + "/Vorlane_history.db");
    return IsHistoryStoreOpen();
  }();
  if (!opened) Fail("the history store opens", "");
}

bool SameRow(const HistoryRecord& a, const HistoryRecord& b) {
  const bool samePct = a.compressionPct == b.compressionPct ||
                       (std::isnan(a.compressionPct) && b.compressionPct == 0.0);
  // The list shows no creation date, so it does not read it.
  return a.fullPath == b.fullPath && a.fileName == b.fileName && a.originalSize == b.originalSize &&
         a.compressedSize == b.compressedSize && a.fileType == b.fileType &&
         a.backupPath == b.backupPath && a.status == b.status && samePct;
}

bool Small(int64_t size) { return size > -(int64_t{1} << 60) && size < (int64_t{1} << 60); }

void CheckKeptSums(const HistoryRecord& row, const std::string& input) {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  sqlite3* db = history_detail::OpenConnection();
  bool countChecked = false;
  HistoryTotals keptTotals, scannedTotals;
  const bool totalsKept = history_detail::ReadKeptTotals(db, countChecked, &keptTotals);
  const bool totalsScanned = history_detail::ScanTotals(db, &scannedTotals);
  Check(!totalsKept || (totalsScanned && keptTotals == scannedTotals),
        "the kept totals are the totals statement's", input);
  AnalyticsData keptData, scannedData;
  const bool analyticsKept = history_detail::ReadKeptAnalytics(db, countChecked, &keptData);
  Check(history_detail::ScanAnalytics(db, &scannedData), "the Analytics scan reads the rows", input);
  Check(!analyticsKept || keptData == scannedData, "the kept Analytics data are the scan's", input);
  // Two rows of sizes below 2^60 and weights below 4 * 10^18 cannot pass 64 bits.
  const bool small = Small(row.originalSize) && Small(row.compressedSize) &&
                     !(row.compressionPct * 10.0 >= 4.0e18);
  Check(!small || (totalsKept && analyticsKept), "the kept sums are usable", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenStoreOnce();
  // Two sizes and a percentage first, then two rows' six texts separated by NUL bytes: the
  // second row is the first with its own texts, so that sums and groups meet two rows.
  constexpr size_t kNumbers = 3 * sizeof(int64_t);
  HistoryRecord row;
  row.originalSize = Int64At(data, size, 0);
  row.compressedSize = Int64At(data, size, 8);
  row.compressionPct = DoubleAt(data, size, 16);
  const std::vector<std::string> texts =
      size > kNumbers ? SplitFields(data + kNumbers, size - kNumbers, 12)
                      : std::vector<std::string>{};
  std::vector<HistoryRecord> rows(2, row);
  for (size_t i = 0; i < texts.size(); ++i) {
    HistoryRecord& r = rows[i / 6];
    std::string* fields[] = {&r.fullPath, &r.fileName, &r.creationDate,
                             &r.fileType, &r.backupPath, &r.status};
    *fields[i % 6] = texts[i];
  }
  const std::string input(reinterpret_cast<const char*>(data), size);

  Check(ResetHistory() != HistoryResetOutcome::NotCleared, "the history is cleared", input);
  for (const HistoryRecord& r : rows) {
    Check(RecordHistoryEntry(r.fullPath, r.fileName, r.creationDate, r.originalSize,
                             r.compressedSize, r.fileType, r.backupPath, r.status,
                             r.compressionPct),
          "the row is written", input);
  }
  // SQLite's SUM stops with an error past 64 bits, and the totals statement with it: sizes that
  // large (eight exbibytes together) are no real history's, whose page is then a failed read.
  int64_t sum = 0;
  const bool sumsFit = !__builtin_add_overflow(row.originalSize, row.originalSize, &sum) &&
                       !__builtin_add_overflow(row.compressedSize, row.compressedSize, &sum);
  HistoryPage page;
  const bool read = LoadHistoryPage(HistoryFilter{}, kSortNone, false, &page);
  Check(read || !sumsFit, "the page is read", input);
  if (!read) {
    CheckKeptSums(row, input);
    return 0;
  }
  Check(page.rows.size() == 2, "the list holds both rows", input);
  Check(page.totals.entries == 2, "the totals count both rows", input);
  // Newest first: the second row written comes first.
  Check(SameRow(rows[1], page.rows[0]) && SameRow(rows[0], page.rows[1]),
        "the list gives every field back", input);
  for (int column = kSortFileName; column <= kSortFileType; ++column) {
    for (bool ascending : {true, false}) {
      std::vector<HistoryRecord> sorted = page.rows;
      SortHistoryRows(sorted, column, ascending);
      Check(sorted.size() == 2 && sorted[0].id != sorted[1].id, "sorting keeps the rows", input);
    }
  }
  std::vector<std::string> types;
  Check(ListFileTypes(&types), "the file types are read", input);
  AnalyticsData analytics;
  Check(BuildAnalytics(&analytics), "the analytics are read", input);
  HistoryTotals totals;
  Check(ReadSidebarTotals(&totals), "the totals are read", input);
  CheckKeptSums(row, input);
  return 0;
}
