/*
 * Builds the process-wide state on first use and gives guarded access to what several threads
 * share. Start-up resets it first, then loads the preferences over the start values. Each guard
 * here is released before the next is taken, so these functions never hold two of the state's
 * locks at once.
 */
#include "app/state/app_state.h"

#include <QSettings>

#include "history/history_store.h"

namespace vorlane {

// A reference member must be bound here; declaration order still puts the HistoryLock() call
// between workerStateLock and queueLock.
AppState::AppState() : historyLock(HistoryLock()) {}

// Defined where QSettings is a complete type, which the unique_ptr needs to delete it.
AppState::~AppState() = default;

AppState& App() {
  static AppState state;
  return state;
}

void ResetAppStateToStart(AppState& state) {
  // Empty lets LoadPreferences fall back to DefaultBackupFolder() when no folder is stored.
  state.backupFolder.clear();
  state.backupEnabled = true;
  state.largeFileAlertEnabled = true;
  state.includeShared = false;
  state.engineSettings.compressionLevel = 0;
  state.sidebarHidden = false;
  state.queueMode = false;
  {
    std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
    state.workerBusy = false;
    state.workerKind = kWorkerNone;
    state.hasWorkerThread = false;
    state.workerThread = pthread_t{};
    state.workerRunning = false;
    state.cancelRequested = false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
    state.exclusions.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(state.queueLock);
    state.queue.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(state.uiStateLock);
    state.currentItem = CurrentItemRecord{};
  }
  {
    std::lock_guard<std::recursive_mutex> lock(state.iconCacheLock);
    state.iconCache = IconCache{};
  }
  state.singleCompressJob = SingleCompressJob{};
  state.restoreJob = RestoreJob{};
  state.rollbackJob = RestoreJob{};
  state.batchJob = BatchJob{};
  state.inspectionJob = InspectionJob{};
  state.queueDropJob = QueueDropJob{};
}

bool IsWorkerBusy(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.workerStateLock);
  return state.workerBusy;
}

ExclusionList ExclusionsSnapshot(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
  // The copy is built before the guard unlocks, so later edits cannot reach it.
  return state.exclusions;
}

void ForgetForecasts(AppState& state) {
  {
    std::lock_guard<std::recursive_mutex> lock(state.queueLock);
    for (QueueEntry& row : state.queue) row.forecastBytes = -1;
  }
  std::lock_guard<std::recursive_mutex> lock(state.uiStateLock);
  state.currentItem.forecastBytes = -1;
}

}  // namespace vorlane
