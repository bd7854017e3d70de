#include "history/analytics.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "history/aggregate_cache.h"
#include "history/history_rows.h"
#include "history/history_store.h"
#include "history/history_words.h"
#include "history/kept_sums.h"
#include "history/sqlite_statement.h"

namespace vorlane {

using history_detail::ReadRecord;
using history_detail::Statement;

namespace {

constexpr size_t kTopItemCount = 10;

// The columns of the analytics query: only what the aggregation reads.
constexpr history_detail::RecordColumns kAnalyticsColumns{
    .fileName = 0, .originalSize = 1, .compressedSize = 2, .fileType = 3, .compressionPct = 4,
    .status = 5};

// Per-name savings are gathered in a hash map (tens of thousands of names in a long history)
// and ordered once at the end.
using NameTotals = std::unordered_map<std::string, int64_t>;

// Sizes in an edited or damaged history can be anything: a sum or difference past 64 bits stops
// at the largest value instead of wrapping round to a negative one.
void AddStopping(int64_t& into, int64_t value) {
  if (__builtin_add_overflow(into, value, &into)) into = INT64_MAX;
}

void AddRow(AnalyticsData& data, NameTotals& savedKbByName, HistoryRecord row) {
  if (row.fileType.empty()) row.fileType = "file";
  if (row.status.empty()) row.status = "Unknown";
  data.countByStatus[row.status] += 1;
  if (row.status == kStatusCompressed && row.compressedSize < row.originalSize) {
    int64_t saved = 0;
    if (__builtin_sub_overflow(row.originalSize, row.compressedSize, &saved)) saved = INT64_MAX;
    const int64_t kb = SavedKilobytes(saved);
    AddStopping(data.savedKbByType[row.fileType], kb);
    AddStopping(data.weightByType[row.fileType], SavingsWeight(row.compressionPct));
    AddStopping(savedKbByName[std::move(row.fileName)], kb);
    AddStopping(data.bytesReclaimed, saved);
    data.activeEntries += 1;
  }
  data.entries += 1;
}

// The ten largest positive entries. Walking the map in order and placing each entry after the
// kept ones of equal value gives what a stable sort by value, largest first, would give, without
// sorting every name of a long history.
std::map<std::string, int64_t> TopItems(const std::map<std::string, int64_t>& byName) {
  std::vector<std::pair<const std::string*, int64_t>> top;
  top.reserve(kTopItemCount + 1);
  for (const auto& [name, value] : byName) {
    if (value <= 0) continue;
    if (top.size() == kTopItemCount && value <= top.back().second) continue;
    auto at = std::find_if(top.begin(), top.end(),
                           [value = value](const auto& kept) { return kept.second < value; });
    top.insert(at, {&name, value});
    if (top.size() > kTopItemCount) top.pop_back();
  }
  std::map<std::string, int64_t> items;
  for (const auto& [name, value] : top) items.emplace(*name, value);
  return items;
}

}  // namespace

int64_t SavedKilobytes(int64_t savedBytes) { return std::max<int64_t>(savedBytes / 1024, 1); }

int64_t SavingsWeight(double compressionPct) {
  const double tenths = compressionPct * 10.0;
  if (!(tenths >= 1.0)) return 1;  // below 1, and NaN
  if (tenths >= 9.0e18) return INT64_MAX;
  return std::max<int64_t>(std::llround(tenths), 1);
}

namespace history_detail {

bool ScanAnalytics(sqlite3* db, AnalyticsData* data) {
  Statement query(db,
                  "SELECT file_name, original_size, compressed_size, file_type, compression_pct, "
                  "status FROM compression_history ORDER BY id ASC;");
  AnalyticsData scanned;
  NameTotals savedKbByName;
  if (!query.ReadRows([&] { AddRow(scanned, savedKbByName, ReadRecord(query, kAnalyticsColumns)); }))
    return false;
  scanned.savedKbByName.insert(savedKbByName.begin(), savedKbByName.end());
  *data = std::move(scanned);
  return true;
}

}  // namespace history_detail

bool BuildAnalytics(AnalyticsData* data) {
  *data = {};
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  sqlite3* db = history_detail::OpenConnection();
  if (db == nullptr) return true;
  // Unchanged since the last read (a page change, a second opening): the same numbers.
  history_detail::CachedAggregates& cached = history_detail::AggregatesOf(db);
  return history_detail::ReadThroughCache(cached.analytics, data, [&](AnalyticsData* read) {
    if (!history_detail::ReadKeptAnalytics(db, cached.keptCountChecked, read) &&
        !history_detail::ScanAnalytics(db, read)) {
      return false;
    }
    read->topItems = TopItems(read->savedKbByName);
    return true;
  });
}

}  // namespace vorlane
