// The process-wide state of the windowed program and the six locks that guard what a worker
// thread can touch. Everything not marked with a lock belongs to the main thread.
#pragma once

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/state/status_texts.h"
#include "app/state/jobs.h"
#include "app/state/worker_events.h"
#include "engine/item.h"
#include "engine/settings.h"

class QSettings;

namespace vorlane {

// The item shown in the detail area in single mode (`currentItem`), guarded by uiStateLock.
struct CurrentItemRecord : ItemRecord {
  bool loaded = false;
  bool hasResult = false;
  bool alreadyCompressed = false;
  bool compressible = false;
  int64_t compressedSize = 0;
  double savedPct = 0.0;
  std::string status = kStatusIdle;
  std::string backupPath;
  bool notRecorded = false;  // compressed, but its history row could not be written
  SharedData shared;  // data shared with snapshots or copies, as the inspection found it
  // Whether that data could be shared again once compressed, as the inspection found it.
  platform::SharedDataReach sharedReach = platform::SharedDataReach::Never;
  int64_t forecastBytes = -1;  // the forecast of its size once compressed; -1: none
  // The item's image in the icon cache; it goes when the cache frees the image.
  std::weak_ptr<const QImage> icon;
};

// Item icons keyed by type (or by path for applications), at most 64, with their keys from the
// least to the most recently used.
struct IconCache {
  std::unordered_map<std::string, std::shared_ptr<const QImage>> images;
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

  // What the engine is told for every operation; set at start, read by the workers.
  EngineSettings engineSettings = WindowedProgramSettings();

  // Settings (main thread only).
  std::string backupFolder;
  bool backupEnabled = true;
  bool largeFileAlertEnabled = true;
  bool sidebarHidden = false;
  // Also compress data shared with snapshots or reflinked copies (left alone by default).
  bool includeShared = false;
  bool queueMode = false;

  // Worker state, under workerStateLock.
  bool workerBusy = false;
  int workerKind = kWorkerNone;
  bool hasWorkerThread = false;
  pthread_t workerThread{};
  // Set by the starter before the thread exists, cleared by the worker as its very last step, so
  // that shutdown can wait for a detached thread.
  std::atomic<bool> workerRunning{false};
  // Told when a worker thread has returned (workerRunning false), for whoever waits for it.
  std::mutex workerEndMutex;
  std::condition_variable workerEnded;
  bool cancelRequested = false;
  // How many forecasts are still being made after their items were shown: the shown item's and
  // the queue's (each on a thread of its own, not the worker: the program is not busy for them).
  std::atomic<int> forecastsRunning{0};

  ExclusionList exclusions;        // under exclusionLock, at most 16 entries
  std::vector<QueueEntry> queue;   // under queueLock
  CurrentItemRecord currentItem;   // under uiStateLock
  IconCache iconCache;             // under iconCacheLock, main thread only
  SingleCompressJob singleCompressJob;  // see the record
  RestoreJob restoreJob;                // the main window's revert
  RestoreJob rollbackJob;               // the History window's rollback
  BatchJob batchJob;                    // the batch of queue mode
  InspectionJob inspectionJob;          // the measuring of a dropped item
  CompressCheckJob compressCheckJob;    // the check of a shown folder at Compress
  QueueDropJob queueDropJob;            // the measuring of a queue drop

  // The user's preferences, kept once fetched and fetched again whenever missing.
  std::unique_ptr<QSettings> userDefaults;
};

// The one instance of the process.
AppState& App();

// Puts every field back to its value at start (the locks stay).
void ResetAppStateToStart(AppState& state);

// Snapshots of the worker state taken under workerStateLock.
bool IsWorkerBusy(AppState& state);

// A copy of the exclusion list taken under exclusionLock, for work that runs on the worker thread.
ExclusionList ExclusionsSnapshot(AppState& state);

// Forgets the forecasts of the queue's rows and of the item shown, made for another level.
void ForgetForecasts(AppState& state);

}  // namespace vorlane
