// The numbers a history adds up to, apart from the queries that compute them so that the cache
// that keeps them can name them without including the queries back.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vorlane {

// The totals behind the statistic cards and the History window.
struct HistoryTotals {
  int64_t entries = 0;
  int64_t originalSum = 0;
  int64_t compressedSum = 0;
  int64_t activeEntries = 0;
  friend bool operator==(const HistoryTotals&, const HistoryTotals&) = default;
};

// The data behind the Analytics window.
struct AnalyticsData {
  int64_t entries = 0;         // every row, all statuses
  int64_t activeEntries = 0;   // "Compressed" rows that are smaller after compressing
  int64_t bytesReclaimed = 0;  // original - compressed over those rows
  std::map<std::string, int64_t> savedKbByType;  // file type -> kilobytes saved
  std::map<std::string, int64_t> weightByType;   // file type -> tenths of a percent, summed
  std::map<std::string, int64_t> savedKbByName;  // file name -> kilobytes saved
  std::map<std::string, int64_t> topItems;       // the ten largest of savedKbByName
  std::map<std::string, int64_t> countByStatus;  // status -> rows
  friend bool operator==(const AnalyticsData&, const AnalyticsData&) = default;
};

}  // namespace vorlane
