// The data behind the Analytics window (AnalyticsData, history/aggregates.h): the whole history
// aggregated per file type, per item name and per status. No drawing here; the window writes its
// summary line from these numbers.
#pragma once

#include <cstdint>

#include "history/aggregates.h"

namespace vorlane {

// The rules for one active row: kilobytes saved (1 KB at least) and weight (the percentage in
// tenths, rounded half away from zero, 1 at least).
int64_t SavedKilobytes(int64_t savedBytes);
int64_t SavingsWeight(double compressionPct);

// Reads the whole history (oldest first) under HistoryLock and aggregates it; a closed store
// gives all zeros and empty maps. False (and the same empty data) when the history could not be
// read.
[[nodiscard]] bool BuildAnalytics(AnalyticsData* data);

}  // namespace vorlane
