// Private to the history library: what the windows read again and again from a long history
// (the totals and the Analytics data), kept while the history is unchanged. Every query of a
// million rows costs a full scan; the statistic cards, the History window and the Analytics
// window would otherwise repeat it on every refresh, filter, sort and page change.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <utility>

#include "history/aggregates.h"

namespace vorlane::history_detail {

struct CachedAggregates {
  std::optional<HistoryTotals> totals;
  std::optional<AnalyticsData> analytics;
  bool keptCountChecked = false;  // the kept sums' row count was found to be the table's
};

// The aggregates of `db` (the store's connection) still valid. Whatever changed the history since
// they were filled empties them: this connection's own changes (its count of changed rows moved)
// or another connection's commits (data_version moved). After the program's own writes they are
// read again from the sums kept in the file (history/kept_sums.h), a few rows. Callers hold
// HistoryLock().
CachedAggregates& AggregatesOf(sqlite3* db);

// Drops everything (benchmarks: the first read after the program starts).
void ForgetAggregates();

// *value from `cached` while it holds one, else from `read`, whose answer is then kept. False
// when `read` fails: a failed read is never kept.
template <typename Value, typename Read>
bool ReadThroughCache(std::optional<Value>& cached, Value* value, Read&& read) {
  if (!cached) {
    Value fresh;
    if (!read(&fresh)) return false;
    cached = std::move(fresh);
  }
  *value = *cached;
  return true;
}

}  // namespace vorlane::history_detail
