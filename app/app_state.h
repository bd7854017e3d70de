// The process-wide state of the windowed program and the six locks that guard what a worker
// thread can touch. Everything not marked with a lock belongs to the main thread.
#pragma once

#include <QIcon>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/item.h"

class QSettings;

namespace vorlane {

// Identifiers of the custom events a worker posts to the main loop.
inline constexpr int kSingleCompressDone = 66736;
inline constexpr int kRestoreDone = 66737;
inline constexpr int kQueueRowChanged = 66738;
inline constexpr int kBatchDone = 66739;

// What a worker runs (`WorkerKind`).
enum WorkerKindValue : int { kWorkerNone = 0, kWorkerSingleCompress = 1, kWorkerRestore = 2,
                             kWorkerBatch = 3 };

// The item shown in the detail area in single mode (`CurrentItem`), guarded by UiStateLock.
struct CurrentItemRecord {
  bool loaded = false;
  bool hasResult = false;
  bool alreadyCompressed = false;
  bool compressible = false;
  std::string path;
  std::string name;
  std::string creationDate;
  int64_t originalSize = 0;
  int64_t compressedSize = 0;
  double savedPct = 0.0;
  std::string status = "Idle";
  std::string typeLabel;
  bool isFolder = false;
  std::string backupPath;
  QIcon icon;
};

// One row of the queue (`QueueEntry`), guarded by QueueLock.
struct QueueEntry {
  std::string path;
  std::string name;
  std::string creationDate;
  std::string fileType;
  bool isFolder = false;
  bool eligible = false;
  int64_t originalSize = 0;
  int64_t compressedSize = 0;
  double savedPct = 0.0;
  std::string backupPath;
  std::string status;
};

// The job record of a single compression: the starter fills the input fields before the worker
// thread exists, the worker writes the results, and the main thread reads them only after
// SingleCompressDone. No lock guards it; the busy rule keeps a second worker away.
struct SingleCompressJob {
  std::string path;
  std::string name;
  std::string creationDate;
  std::string fileType;
  int64_t originalSize = 0;
  int64_t backupEnabled = 0;
  std::string backupFolder;
  bool succeeded = false;            // results, written by the worker
  int64_t compressedSize = 0;
  double savedPct = 0.0;
  std::string backupPath;
  std::string status;                // "Compressed" or "Failed"
};

// The job record of a restore (revert or rollback), handled like SingleCompressJob; the main
// window's record is read after RestoreDone.
struct RestoreJob {
  std::string itemPath;
  std::string backupPath;
  int64_t historyId = 0;             // 0 from the main window
  bool fromHistoryWindow = false;
  bool succeeded = false;            // results, written by the worker
  int64_t sizeAfter = 0;             // 0 when not measured
};

// Item icons keyed by type (or by path for applications), least recently used key first.
struct IconCache {
  std::unordered_map<std::string, QIcon> images;
  std::list<std::string> keys;
};

struct AppState {
  // The locks, created in this order (members are constructed in declaration order). The
  // history library owns its lock; it is fetched here so that it is created in its place.
  std::recursive_mutex uiStateLock;
  std::recursive_mutex exclusionLock;
  std::recursive_mutex iconCacheLock;
  std::recursive_mutex workerStateLock;
  std::recursive_mutex& historyLock;
  std::recursive_mutex queueLock;

  AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Settings (main thread only).
  std::string backupFolder;
  bool backupEnabled = true;
  bool largeFileAlertEnabled = true;
  bool sidebarHidden = false;
  bool queueMode = false;

  // Worker state, under workerStateLock.
  bool workerBusy = false;
  int workerKind = kWorkerNone;
  bool hasWorkerThread = false;
  pthread_t workerThread{};
  // Set by the starter before the thread exists, cleared by the worker as its very last step, so
  // that shutdown can wait for a detached thread.
  std::atomic<bool> workerRunning{false};
  bool cancelRequested = false;

  ExclusionList exclusions;        // under exclusionLock, at most 16 entries
  std::vector<QueueEntry> queue;   // under queueLock
  CurrentItemRecord currentItem;   // under uiStateLock
  IconCache iconCache;             // under iconCacheLock, main thread only
  SingleCompressJob singleCompressJob;  // see the record
  RestoreJob restoreJob;                // the main window's revert

  // The user's preferences, kept once fetched and fetched again whenever missing.
  std::unique_ptr<QSettings> userDefaults;
};

// The one instance of the process.
AppState& App();

// Puts every field back to its value at start (the locks stay).
void ResetAppStateToStart(AppState& state);

// Snapshots of the worker state taken under WorkerStateLock.
bool IsWorkerBusy(AppState& state);

}  // namespace vorlane
