#include "history/history_store.h"

#include <ctime>
#include <memory>

#include "engine/platform/platform.h"
#include "history/history_open.h"
#include "history/kept_sums.h"
#include "history/sqlite_statement.h"

namespace vorlane {

using history_detail::Connection;
using history_detail::Execute;
using history_detail::Statement;

namespace {

constexpr const char kHistoryFileName[] = "Vorlane_history.db";

constexpr const char kBusyTimeout[] = "PRAGMA busy_timeout = 5000;";
// Each row is its own transaction. In the default rollback journal every commit waits for the
// disk twice (0.9 ms a row here, most of a batch's history cost); in WAL mode with
// synchronous=NORMAL a commit is one append to the log, synced only at checkpoints. A committed
// row is in the system's cache the moment its INSERT returns, so killing the program never loses
// it; a power cut can lose the last rows before a checkpoint, but never damages the file.
//
// The indexes serve the History window's filters, each in the list's order (id descending), and
// the list of file types (one index step per distinct type instead of a scan). They are kept
// beside the table; a file without them reads the same, only slower.
constexpr const char* kWritePathSetup[] = {
    "PRAGMA journal_mode = WAL;",
    "PRAGMA synchronous = NORMAL;",
    "CREATE INDEX IF NOT EXISTS compression_history_by_status ON compression_history (status);",
    "CREATE INDEX IF NOT EXISTS compression_history_by_type ON compression_history "
    "(LOWER(file_type));",
    "CREATE INDEX IF NOT EXISTS compression_history_by_status_type ON compression_history "
    "(status, LOWER(file_type));",
    "CREATE INDEX IF NOT EXISTS compression_history_types ON compression_history (file_type);",
};

// The process-wide store: the connection and the path it was opened from. Both are touched
// only under HistoryLock().
struct StoreState {
  Connection connection;
  std::unique_ptr<Statement> insert;  // the row insert of `connection`, prepared once
  std::string path;
  uint64_t generation = 0;
};

StoreState& Store() {
  static StoreState state;
  return state;
}

// Local time as "yyyy-mm-dd hh:ii:ss"; the year is clamped to four digits.
std::string LocalTimeText() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

namespace history_detail {
sqlite3* OpenConnection() { return Store().connection.get(); }
uint64_t ConnectionGeneration() { return Store().generation; }
}  // namespace history_detail

std::recursive_mutex& HistoryLock() {
  static std::recursive_mutex lock;
  return lock;
}

HistoryOpenReport OpenHistoryStoreAt(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  StoreState& store = Store();
  store.insert.reset();
  store.connection.reset();
  store.path = path;
  HistoryOpenReport report = history_detail::OpenCheckedConnection(path, &store.connection);
  if (sqlite3* db = store.connection.get()) {
    for (const char* sql : kWritePathSetup) Execute(db, sql);  // a refusal costs only speed
    history_detail::KeepSums(db);
  }
  ++store.generation;
  return report;
}

HistoryOpenReport OpenHistoryStore() {
  return OpenHistoryStoreAt(platform::ApplicationSupportDirectory() + kHistoryFileName);
}

bool IsHistoryStoreOpen() {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  return Store().connection != nullptr;
}

std::string HistoryStorePath() {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  return Store().path;
}

void CloseHistoryStore() {
  {
    std::lock_guard<std::recursive_mutex> guard(HistoryLock());
    if (sqlite3* db = Store().connection.get()) {
      Execute(db, kBusyTimeout);
      Execute(db, "PRAGMA wal_checkpoint(TRUNCATE);");
      Execute(db, "VACUUM;");
    }
  }
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  Store().insert.reset();
  Store().connection.reset();
}

bool RecordHistoryEntry(const std::string& fullPath, const std::string& fileName,
                        const std::string& creationDate, int64_t originalSize,
                        int64_t compressedSize, const std::string& fileType,
                        const std::string& backupPath, const std::string& status,
                        double compressionPct) {
  const std::string now = LocalTimeText();
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  StoreState& store = Store();
  if (!store.insert || !store.insert->Prepared()) {  // a failed prepare is tried again
    store.insert = std::make_unique<Statement>(
        store.connection.get(),
        "INSERT INTO compression_history (full_path, file_name, creation_date, "
        "compression_date, original_size, compressed_size, file_type, compression_pct, "
        "backup_path, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
  }
  Statement& insert = *store.insert;
  insert.BindText(0, fullPath);
  insert.BindText(1, fileName);
  insert.BindText(2, creationDate);
  insert.BindText(3, now);
  insert.BindInt64(4, originalSize);
  insert.BindInt64(5, compressedSize);
  insert.BindText(6, fileType);
  insert.BindDouble(7, compressionPct);
  insert.BindText(8, backupPath);
  insert.BindText(9, status);
  const bool written = insert.Run();
  insert.Reset();
  return written;
}

bool MarkRolledBackByPath(const std::string& fullPath, int64_t sizeAfter) {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  Statement update(history_detail::OpenConnection(),
                   "UPDATE compression_history SET status = 'Rolled Back', compressed_size = ?, "
                   "compression_pct = 0.0 WHERE full_path = ? AND status = 'Compressed';");
  update.BindInt64(0, sizeAfter);
  update.BindText(1, fullPath);
  return update.Run();
}

bool MarkRolledBackById(int64_t id, int64_t sizeAfter) {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  Statement update(history_detail::OpenConnection(),
                   "UPDATE compression_history SET status = 'Rolled Back', compressed_size = ?, "
                   "compression_pct = 0.0 WHERE id = ?;");
  update.BindInt64(0, sizeAfter);
  update.BindInt64(1, id);  // 64-bit: ids beyond 2^31 must not wrap onto another row
  return update.Run();
}

HistoryResetOutcome ResetHistory() {
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  sqlite3* db = history_detail::OpenConnection();
  if (db == nullptr) return HistoryResetOutcome::NotCleared;
  // The kept sums are then checked, and made anew where the triggers were dropped for speed or
  // the sums became unusable (they once passed 64 bits).
  history_detail::BeforeClearingTable(db);
  const bool cleared = Execute(db, "DELETE FROM compression_history;");
  history_detail::KeepSums(db);
  if (!cleared) return HistoryResetOutcome::NotCleared;
  if (!Execute(db, "DELETE FROM sqlite_sequence WHERE name='compression_history';")) {
    return HistoryResetOutcome::ClearedWithSequenceWarning;
  }
  return HistoryResetOutcome::Cleared;
}

}  // namespace vorlane
