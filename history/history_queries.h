// The read side of the history: queries, sorting, statistics and the CSV export.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlane {

// Integer with the user's locale grouping.
using CountFormatter = std::function<std::string(int64_t)>;
// Plain C++ grouping from the C library's locale (LC_NUMERIC from the environment).
std::string FormatCount(int64_t value);

struct HistoryTotals {
  int64_t entries = 0;
  int64_t originalSum = 0;
  int64_t compressedSum = 0;
  int64_t activeEntries = 0;
};

// Value and caption texts of the main window's four statistic cards.
struct StatisticCardTexts {
  std::string values[4];
  std::string captions[4];
};
HistoryTotals ReadSidebarTotals();
StatisticCardTexts SidebarStatisticTexts(const HistoryTotals& totals,
                                         const CountFormatter& formatCount);

}  // namespace vorlane
