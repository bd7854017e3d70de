// Private to the history library: what the windows read again and again from a long history
// (the totals and the Analytics data), kept while the history is unchanged. Every query of a
// million rows costs a full scan; the statistic cards, the History window and the Analytics
// window would otherwise repeat it on every refresh, filter, sort and page change.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "history/analytics.h"
#include "history/history_queries.h"

namespace vorlane::history_detail {

struct CachedAggregates {
  std::optional<HistoryTotals> totals;
  std::optional<AnalyticsData> analytics;
};

// The aggregates of `db` still valid: emptied when the history changed since they were filled,
// by this connection (its count of changed rows moved) or by another one (data_version moved).
// Callers hold HistoryLock().
CachedAggregates& AggregatesOf(sqlite3* db);

// Called right after this connection inserted one row, with the cache as AggregatesOf gave it
// before the insert: the totals take the row in, so that a batch keeps them without a scan.
void NoteInsertedRow(sqlite3* db, CachedAggregates& before, int64_t originalSize,
                     int64_t compressedSize, const std::string& status);

// Drops everything (the connection is being replaced or closed).
void ForgetAggregates();

}  // namespace vorlane::history_detail
