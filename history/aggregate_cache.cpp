#include "history/aggregate_cache.h"

#include "history/sqlite_statement.h"

namespace vorlane::history_detail {

namespace {

// What the kept values were computed from.
struct Version {
  uint64_t connection = 0;
  int64_t dataVersion = -1;  // -1: unreadable, never matches
  int64_t ownChanges = -1;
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
  if (db == nullptr) return version;
  version.connection = ConnectionGeneration();
  Statement query(db, "PRAGMA data_version;");
  if (query.NextRow()) version.dataVersion = query.Int64(0);
  version.ownChanges = sqlite3_total_changes64(db);
  return version;
}

}  // namespace

CachedAggregates& AggregatesOf(sqlite3* db) {
  Cache& cache = TheCache();
  const Version now = CurrentVersion(db);
  const Version& then = cache.version;
  const bool sameFile = now.dataVersion >= 0 && now.connection == then.connection &&
                        now.dataVersion == then.dataVersion;
  if (!sameFile || now.ownChanges != then.ownChanges) {
    // This connection's own writes pass the triggers that keep the sums, so the kept row count
    // once found right stays right through them; another connection may have written otherwise.
    const bool countChecked = sameFile && cache.aggregates.keptCountChecked;
    cache.aggregates = {};
    cache.aggregates.keptCountChecked = countChecked;
    cache.version = now;
  }
  return cache.aggregates;
}

void ForgetAggregates() { TheCache() = {}; }

}  // namespace vorlane::history_detail
