#include "history/aggregate_cache.h"

#include "history/history_words.h"
#include "history/sqlite_statement.h"

namespace vorlane::history_detail {

namespace {

// What the cached values were computed from.
struct Version {
  sqlite3* db = nullptr;
  int64_t dataVersion = -1;
  int64_t ownChanges = -1;
  bool operator==(const Version&) const = default;
};

struct Cache {
  Version version;
  CachedAggregates aggregates;
};

Cache& TheCache() {
  static Cache cache;  // used only under HistoryLock(), like the connection
  return cache;
}

Version CurrentVersion(sqlite3* db) {
  Version version;
  version.db = db;
  if (db == nullptr) return version;
  Statement query(db, "PRAGMA data_version;");
  if (query.NextRow()) version.dataVersion = query.Int64(0);
  version.ownChanges = sqlite3_total_changes64(db);
  return version;
}

}  // namespace

CachedAggregates& AggregatesOf(sqlite3* db) {
  Cache& cache = TheCache();
  const Version now = CurrentVersion(db);
  // A version that could not be read never matches, so nothing is kept on a failing store.
  if (!(now == cache.version) || now.dataVersion < 0) {
    cache.aggregates = {};
    cache.version = now;
  }
  return cache.aggregates;
}

void NoteInsertedRow(sqlite3* db, CachedAggregates& before, int64_t originalSize,
                     int64_t compressedSize, const std::string& status) {
  Cache& cache = TheCache();
  if (&before != &cache.aggregates) return;
  std::optional<HistoryTotals> totals = before.totals;
  cache.aggregates = {};
  const Version now = CurrentVersion(db);
  // Another connection's commit in between, or more than this one row changed: start afresh.
  if (now.db != cache.version.db || now.dataVersion != cache.version.dataVersion ||
      now.ownChanges != cache.version.ownChanges + 1) {
    cache.version = {};
    return;
  }
  cache.version = now;
  if (totals) {
    totals->entries += 1;
    totals->originalSum += originalSize;
    totals->compressedSum += compressedSize;
    if (status == kStatusCompressed) totals->activeEntries += 1;
    cache.aggregates.totals = totals;
  }
}

void ForgetAggregates() { TheCache() = {}; }

}  // namespace vorlane::history_detail
