#include "history/history_queries.h"

// TODO(history): implement.
namespace vorlane {
std::string FormatCount(int64_t value) { return std::to_string(value); }
HistoryTotals ReadSidebarTotals() { return {}; }
StatisticCardTexts SidebarStatisticTexts(const HistoryTotals&, const CountFormatter&) { return {}; }
}  // namespace vorlane
