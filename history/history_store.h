// The SQLite history of the windowed program: one connection per process behind HistoryLock.
// A closed store behaves as an empty history everywhere; what kept it from opening (or from being
// written) is handed back to the caller once, so that the user learns that compressions would go
// unrecorded.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "history/history_open_report.h"

namespace vorlane {

// Recursive mutex guarding the one connection; the app creates it in its lock order.
std::recursive_mutex& HistoryLock();

// Opens (creating when missing) "Vorlane_history.db" in the application-support directory.
HistoryOpenReport OpenHistoryStore();
// The same at an explicit file path (tests, benchmarks).
HistoryOpenReport OpenHistoryStoreAt(const std::string& path);
bool IsHistoryStoreOpen();
std::string HistoryStorePath();
// Maintenance (busy timeout, checkpoint, VACUUM), then close.
void CloseHistoryStore();

// Inserts one operation stamped with the local time now. False when no row was written (closed
// store or a failed insert), so that the caller can tell the user the operation went unrecorded.
bool RecordHistoryEntry(const std::string& fullPath, const std::string& fileName,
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
