// The SQLite history of the windowed program: one connection per process behind HistoryLock.
// A closed or unopenable store behaves as an empty history everywhere, silently.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vorlane {

// Recursive mutex guarding the one connection; the app creates it in its lock order.
std::recursive_mutex& HistoryLock();

// Opens (creating when missing) "Vorlane_history.db" in the application-support directory.
void OpenHistoryStore();
// The same at an explicit file path (tests, benchmarks).
void OpenHistoryStoreAt(const std::string& path);
bool IsHistoryStoreOpen();
std::string HistoryStorePath();
// Maintenance (busy timeout, checkpoint, VACUUM), then close.
void CloseHistoryStore();

// Inserts one operation stamped with the local time now; a failed insert is lost silently.
void RecordHistoryEntry(const std::string& fullPath, const std::string& fileName,
                        const std::string& creationDate, int64_t originalSize,
                        int64_t compressedSize, const std::string& fileType,
                        const std::string& backupPath, const std::string& status,
                        double compressionPct);
// Marks every "Compressed" row of the path "Rolled Back" with the size after restoring. True when
// the statement completed (also when no row matched); false on a closed store or a failure.
bool MarkRolledBackByPath(const std::string& fullPath, int64_t sizeAfter);
// The same for one row by its (64-bit) id, whatever its status.
bool MarkRolledBackById(int64_t id, int64_t sizeAfter);

// Cleared: rows deleted and ids restart at 1. ClearedWithSequenceWarning: rows deleted, the id
// numbering could not be reset. NotCleared: store closed or the rows could not be deleted.
enum class HistoryResetOutcome { Cleared, ClearedWithSequenceWarning, NotCleared };
HistoryResetOutcome ResetHistory();

}  // namespace vorlane
