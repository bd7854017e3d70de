#include "history/history_store.h"

// TODO(history): implement on the sqlite3 C API.
namespace vorlane {
std::recursive_mutex& HistoryLock() { static std::recursive_mutex m; return m; }
void OpenHistoryStore() {}
void OpenHistoryStoreAt(const std::string&) {}
bool IsHistoryStoreOpen() { return false; }
std::string HistoryStorePath() { return {}; }
void CloseHistoryStore() {}
void RecordHistoryEntry(const std::string&, const std::string&, const std::string&, int64_t,
                        int64_t, const std::string&, const std::string&, const std::string&,
                        double) {}
bool MarkRolledBackByPath(const std::string&, int64_t) { return false; }
bool MarkRolledBackById(int64_t, int64_t) { return false; }
HistoryResetOutcome ResetHistory() { return HistoryResetOutcome::NotCleared; }
}  // namespace vorlane
