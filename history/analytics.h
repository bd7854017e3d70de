// The data behind the Analytics window: the whole history aggregated per file type, per item
// name and per status. No drawing here; the window writes its summary line from these numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vorlane {

struct AnalyticsData {
  int64_t entries = 0;         // every row, all statuses
  int64_t activeEntries = 0;   // "Compressed" rows that are smaller after compressing
  int64_t bytesReclaimed = 0;  // original - compressed over those rows
  std::map<std::string, int64_t> savedKbByType;  // file type -> kilobytes saved
  std::map<std::string, int64_t> weightByType;   // file type -> tenths of a percent, summed
  std::map<std::string, int64_t> savedKbByName;  // file name -> kilobytes saved
  std::map<std::string, int64_t> topItems;       // the ten largest of savedKbByName
  std::map<std::string, int64_t> countByStatus;  // status -> rows
};

// The rules for one active row: kilobytes saved (1 KB at least) and weight (the percentage in
// tenths, rounded half away from zero, 1 at least).
int64_t SavedKilobytes(int64_t savedBytes);
int64_t SavingsWeight(double compressionPct);

// Reads the whole history (oldest first) under HistoryLock and aggregates it; a closed store
// or a failing query gives all zeros and empty maps.
AnalyticsData BuildAnalytics();

}  // namespace vorlane
