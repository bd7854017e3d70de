#include "history/analytics.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/format.h"
#include "history/history_store.h"
#include "history/sqlite_statement.h"

namespace vorlane {

namespace {

constexpr size_t kTopItemCount = 10;

// Per-name savings are gathered in a hash map (tens of thousands of names in a long history)
// and ordered once at the end.
using NameTotals = std::unordered_map<std::string, int64_t>;

void AddRow(AnalyticsData& data, NameTotals& savedKbByName, std::string fileName,
            int64_t originalSize, int64_t compressedSize, std::string fileType,
            double compressionPct, std::string status) {
  if (fileType.empty()) fileType = "file";
  if (status.empty()) status = "Unknown";
  data.countByStatus[status] += 1;
  if (status == "Compressed" && compressedSize < originalSize) {
    const int64_t saved = originalSize - compressedSize;
    const int64_t kb = SavedKilobytes(saved);
    data.savedKbByType[fileType] += kb;
    data.weightByType[fileType] += SavingsWeight(compressionPct);
    savedKbByName[std::move(fileName)] += kb;
    data.bytesReclaimed += saved;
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

AnalyticsData BuildAnalytics(const CountFormatter& formatCount) {
  AnalyticsData data;
  {
    std::lock_guard<std::recursive_mutex> guard(HistoryLock());
    history_detail::Statement query(
        history_detail::OpenConnection(),
        "SELECT file_name, original_size, compressed_size, file_type, compression_pct, status "
        "FROM compression_history ORDER BY id ASC;");
    NameTotals savedKbByName;
    while (query.NextRow()) {
      AddRow(data, savedKbByName, query.Text(0), query.Int64(1), query.Int64(2), query.Text(3),
             query.Double(4), query.Text(5));
    }
    if (!query.Completed()) {
      data = AnalyticsData();  // a failing query counts as no history
    } else {
      data.savedKbByName.insert(savedKbByName.begin(), savedKbByName.end());
    }
  }
  data.topItems = TopItems(data.savedKbByName);
  data.summaryLine = AnalyticsSummaryLine(data, formatCount);
  return data;
}

std::string AnalyticsSummaryLine(const AnalyticsData& data, const CountFormatter& formatCount) {
  return "Total File Entries: " + formatCount(data.entries) + " (" +
         formatCount(data.activeEntries) +
         " Active) \u2022 Active File Space Reclaimed: " + FormatByteCount(data.bytesReclaimed);
}

}  // namespace vorlane
