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

void RecordHistoryEntry(const std::string& fullPath, const std::string& fileName,
                        const std::string& creationDate, int64_t originalSize,
                        int64_t compressedSize, const std::string& fileType,
                        const std::string& backupPath, const std::string& status,
                        double compressionPct);
bool MarkRolledBackByPath(const std::string& fullPath, int64_t sizeAfter);
bool MarkRolledBackById(int64_t id, int64_t sizeAfter);

enum class HistoryResetOutcome { Cleared, ClearedWithSequenceWarning, NotCleared };
HistoryResetOutcome ResetHistory();

}  // namespace vorlane
