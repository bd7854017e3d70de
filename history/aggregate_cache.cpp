#include "history/aggregate_cache.h"

#include "history/history_words.h"
#include "history/sqlite_statement.h"

namespace vorlane::history_detail {

namespace {

// What the kept values were computed from.
struct Version {
  uint64_t connection = 0;
  int64_t dataVersion = -1;  // -1: unreadable, never matches
  int64_t ownChanges = -1;
  int64_t lastInsertId = 0;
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
  version.lastInsertId = sqlite3_last_insert_rowid(db);
  return version;
}

// Exactly one row changed since, by this connection, and the last inserted id moved: the change
// was that one INSERT (an UPDATE or DELETE leaves the id where it was).
bool OneRowInsertedSince(const Version& then, const Version& now) {
  return then.dataVersion >= 0 && now.connection == then.connection &&
         now.dataVersion == then.dataVersion && now.ownChanges == then.ownChanges + 1 &&
         now.lastInsertId != then.lastInsertId;
}

// Adds the row `id` to the totals; false when it cannot be read, or when a sum would pass 64
// bits (where the totals statement itself fails, so it is left to give its answer).
bool AddRowToTotals(sqlite3* db, int64_t id, HistoryTotals& totals) {
  Statement row(db, "SELECT original_size, compressed_size, status FROM compression_history "
                    "WHERE id = ?;");
  row.BindInt64(0, id);
  if (!row.NextRow()) return false;
  HistoryTotals added = totals;
  added.entries += 1;
  if (__builtin_add_overflow(added.originalSum, row.Int64(0), &added.originalSum) ||
      __builtin_add_overflow(added.compressedSum, row.Int64(1), &added.compressedSum))
    return false;
  if (row.Text(2) == kStatusCompressed) added.activeEntries += 1;
  totals = added;
  return true;
}

}  // namespace

CachedAggregates& AggregatesOf(sqlite3* db) {
  Cache& cache = TheCache();
  const Version now = CurrentVersion(db);
  const Version& then = cache.version;
  const bool same = now.dataVersion >= 0 && now.connection == then.connection &&
                    now.dataVersion == then.dataVersion && now.ownChanges == then.ownChanges &&
                    now.lastInsertId == then.lastInsertId;
  if (!same) {
    std::optional<HistoryTotals> totals;
    if (OneRowInsertedSince(then, now) && cache.aggregates.totals) {
      totals = cache.aggregates.totals;
      if (!AddRowToTotals(db, now.lastInsertId, *totals)) totals.reset();
    }
    cache.aggregates = {};
    cache.aggregates.totals = totals;
    cache.version = now;
  }
  return cache.aggregates;
}

void ForgetAggregates() { TheCache() = {}; }

}  // namespace vorlane::history_detail
