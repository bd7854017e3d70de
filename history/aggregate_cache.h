// Private to the history library: what the windows read again and again from a long history
// (the totals and the Analytics data), kept while the history is unchanged. Every query of a
// million rows costs a full scan; the statistic cards, the History window and the Analytics
// window would otherwise repeat it on every refresh, filter, sort and page change.
#pragma once

#include <sqlite3.h>

#include <optional>

#include "history/aggregates.h"

namespace vorlane::history_detail {

struct CachedAggregates {
  std::optional<HistoryTotals> totals;
  std::optional<AnalyticsData> analytics;
};

// The aggregates of `db` (the store's connection) still valid. Whatever changed the history since
// they were filled empties them: this connection's own changes (its count of changed rows moved)
// or another connection's commits (data_version moved). One row this connection inserted is
// taken into the totals instead, so that a batch keeps them without a scan. Callers hold
// HistoryLock().
CachedAggregates& AggregatesOf(sqlite3* db);

// Drops everything (benchmarks: the first read after the program starts).
void ForgetAggregates();

}  // namespace vorlane::history_detail
