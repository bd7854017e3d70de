#include "app/single_item/single_item_mode.h"

#include <QPixmap>

#include "app/common/backup_folder_check.h"
#include "app/single_item/icon_cache.h"
#include "app/single_item/item_panel.h"
#include "app/single_item/item_checks.h"
#include "app/common/detail_area.h"
#include "app/common/drops.h"
#include "app/common/progress_timer.h"
#include "app/common/ui_helpers.h"
#include "app/state/status_texts.h"
#include "app/workers/compress_and_record.h"
#include "app/workers/restore_worker.h"
#include "app/workers/single_compress_worker.h"
#include "app/state/worker_events.h"
#include "app/workers/worker_threads.h"
#include "engine/backup.h"
#include "engine/examine_item.h"
#include "engine/measure.h"
#include "engine/item.h"
#include "engine/format.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/shared_data.h"
#include "history/history_queries.h"

namespace vorlane {

namespace {

// Whether the item at `path` became compressed, with nothing left to compress, since it was
// inspected: a file is its own node; a folder is walked, up to its first compressed file.
bool CompressedSinceInspected(const std::string& path) {
  return NothingLeftToCompress(path, IsItemCompressed(path));
}

// What a compression did with data shared with snapshots or copies, as a line of its own after
// the result; nothing when it met none.
std::string SharedDataLine(const SharedDataTally& tally) {
  const std::string note = SharedDataNote(tally);
  return note.empty() ? note : "\n" + note + ".\n";
}

}  // namespace

bool Inspector::TakeWorkerEvent(int identifier, int row) {
  switch (identifier) {
    case kInspectionStepDone:
      if (row == kCompressCheckStep) {
        ContinueCompress();
      } else {
        ContinueInspection();
      }
      return true;
    case kSingleCompressDone:
      FinishCompress();
      return true;
    case kRestoreDone:
      // Single mode's revert; a History-window rollback is taken by that window first.
      FinishRevert();
      return true;
    default:
      return false;
  }
}

void Inspector::SetCurrentStatus(const std::string& path, const char* status) {
  std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
  if (state_.currentItem.path == path) state_.currentItem.status = status;
}

// --- inspection -------------------------------------------------------------------------------

void Inspector::InspectItem(const std::string& dropped) {
  if (Busy()) return;
  const std::string path = FirstDroppedItem(dropped);
  if (path.empty()) return;
  forecast_.Stop();
  ItemInspection item = LookUpItem(path, state_.exclusions);
  if (item.found != ItemInspection::Found::Item) {
    ShowError(RefusalText(item));
    return;
  }
  InspectionJob& job = state_.inspectionJob;
  job = InspectionJob{};
  job.item = std::move(item);
  job.backupFolder = state_.backupFolder;
  job.level = state_.engineSettings.compressionLevel;

  // A file is one node and is walked at once; a folder may hold any number of them, so it is
  // walked on the worker thread while the window shows what it does. The program is busy until
  // the walk's event has been handled, so no other command can replace the job meanwhile.
  if (job.item.isFolder) {
    detail_.SetStatusLine(Q("Measuring " + job.item.name + "..."));
    detail_.SetBusyIndicator(true);
    AppState* state = &state_;
    const auto walk = [state] { InspectDroppedItem(state->inspectionJob); };
    if (StartWindowWalk(state_, walk, kInspectionStepDone, kDroppedItemStep)) {
      inspecting_ = true;
      return;
    }
    // Without a thread the walk happens here, and the window waits for it.
    detail_.SetBusyIndicator(false);
  }
  InspectDroppedItem(job);
  inspecting_ = true;
  // A file is read at once; whether the data it shares could be shared again may need a search
  // for the holders of that data, which the window does not wait for.
  if (WantsReachOfSharedData(job.item)) {
    AppState* state = &state_;
    if (StartWindowWalk(
            state_, [state] { GatherReachOfSharedData(state->inspectionJob.item); },
            kInspectionStepDone, kDroppedItemStep))
      return;
    GatherReachOfSharedData(job.item);
  }
  ContinueInspection();
}

CurrentItemRecord Inspector::ShownItem() {
  std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
  return state_.currentItem;
}

void Inspector::ContinueInspection() {
  if (!inspecting_) return;
  inspecting_ = false;
  EndWindowWalk(state_);
  detail_.SetBusyIndicator(false);
  const InspectionJob& job = state_.inspectionJob;
  const ItemInspection& inspected = job.item;
  if (inspected.found != ItemInspection::Found::Item) {
    RefreshDetailArea();
    ShowError(kUnreadableSizeText + inspected.path + "\n");
    return;
  }
  if (state_.largeFileAlertEnabled) {
    if (const int64_t bytes = LargeFileBytes(inspected.sizes); bytes > 0) {
      alerts_.ActivateApplication();
      alerts_.Beep();
      alerts_.ShowSheetAlert("Large File Detected!", LargeFileWarningText(inspected.name, bytes),
                             1, "Ok", "");
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    CurrentItemRecord item;
    static_cast<ItemRecord&>(item) = RecordOfInspection(inspected, job.creationDate);
    item.loaded = true;
    item.hasResult = false;
    item.alreadyCompressed = inspected.compressed;
    item.compressible = inspected.Compressible();
    item.status = InspectionStatusText(inspected.compressed, inspected.permitted);
    item.backupPath = job.backupPath;
    item.shared = inspected.shared;
    item.sharedReach = inspected.sharedReach;
    item.forecastBytes = inspected.forecastBytes;
    item.icon = CachedItemIcon(state_, inspected.path, inspected.typeLabel, inspected.isFolder);
    state_.currentItem = std::move(item);
  }
  alerts_.PlaySystemSound(inspected.compressed ? 3 : 9);
  RefreshDetailArea();
  StartForecast();
}

void Inspector::StartForecast() {
  ItemInspection& inspected = state_.inspectionJob.item;
  if (!inspected.gathered) return;
  const std::string path = inspected.path;
  const ItemIdentity identity = inspected.identity;
  const int level = state_.inspectionJob.level;
  // The forecast before has ended (and said so) before this one is said to run.
  forecast_.Stop();
  ++state_.forecastsRunning;
  // The forecast's thread keeps the list of files for as long as it needs it.
  const bool started = forecast_.Start(
      {std::move(inspected.gathered)}, level,
      [this, path, identity, level](size_t, int64_t bytes) {
        QMetaObject::invokeMethod(
            this,
            [this, path, identity, level, bytes] { TakeForecast(path, identity, level, bytes); },
            Qt::QueuedConnection);
      },
      [this] { --state_.forecastsRunning; });
  if (!started) --state_.forecastsRunning;
}

void Inspector::TakeForecast(const std::string& path, const ItemIdentity& identity, int level,
                             int64_t bytes) {
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    CurrentItemRecord& item = state_.currentItem;
    if (!item.loaded || item.hasResult || item.alreadyCompressed || item.path != path ||
        item.identity != identity || level != state_.engineSettings.compressionLevel)
      return;
    item.forecastBytes = bytes;
  }
  RefreshDetailArea();
}

// --- the detail area ---------------------------------------------------------------------------

void Inspector::RefreshDetailArea() {
  CurrentItemRecord item;
  QPixmap icon;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    item = state_.currentItem;
    if (auto image = item.icon.lock(); image && !image->isNull()) {
      icon = QPixmap::fromImage(*image).scaled(112, 144, Qt::KeepAspectRatio,
                                               Qt::SmoothTransformation);
    }
  }
  // While a worker runs, the progress bar and the status line show its progress; in queue mode
  // they show the queue's.
  const bool statusLineTaken = Busy() || state_.queueMode;
  InspectorPanel* panel = &panel_;
  panel->ShowIcon(icon);
  if (item.loaded) {
    panel->ShowItem(item, AppSharedDataRules(state_.includeShared, state_.backupEnabled));
    if (!statusLineTaken) {
      detail_.SetProgress(item.status == kStatusCompressed ? 100 : 0);
      detail_.SetStatusLine(Q("Item status: " + item.status +
                              (item.notRecorded ? " (" + NotRecordedNote(item.backupPath) + ")"
                                                : std::string())));
    }
  } else {
    panel->ShowNoItem(state_.sidebarHidden);
    if (!statusLineTaken) {
      detail_.SetProgress(0);
      detail_.SetStatusLine("Ready");
    }
  }
}

void Inspector::ClearCurrentItem() {
  if (Busy()) return;
  forecast_.Stop();
  {
    // The icon stays in the cache.
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    state_.currentItem = CurrentItemRecord{};
  }
  RefreshDetailArea();
}

// --- Compress and Revert ------------------------------------------------------------------------

void Inspector::ShowWorkerStarting(const std::string& statusLine) {
  RefreshDetailArea();
  detail_.SetProgress(50);
  detail_.SetStatusLine(Q(statusLine));
  progressTimer_.Add();
}

void Inspector::StartCompress() {
  if (Busy()) return;
  const CurrentItemRecord item = ShownItem();
  if (!item.loaded) return;
  const std::string& path = item.path;
  const std::string& name = item.name;

  // The checks of the inspection again, on what the item is now; the type test here does not
  // look at the kind, so a folder named like an excluded type is refused.
  if (IsExcludedExtension(path, state_.exclusions)) {
    ShowError("This file type is currently excluded from compression.\n");
    return;
  }
  if (item.typeLabel == "app" && !CheckApplicationsAccess(path)) {
    {
      std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
      if (state_.currentItem.path == path) state_.currentItem.compressible = false;
    }
    SetCurrentStatus(path, kStatusPermissionDenied);
    RefreshDetailArea();
    ShowError("You do not have permission to compress '" + name + "' in /Applications/.\n");
    return;
  }
  // Whether any part of the item became compressed since it was inspected (another program may
  // have compressed a file inside a folder meanwhile): a file is its own node; a folder is
  // walked again, up to its first compressed file, on the worker thread. The program is busy
  // until the walk's event has been handled, so the shown item stays the one checked.
  if (item.isFolder) {
    // A forecast still being made is of no more use, and would compete for the disk.
    forecast_.Stop();
    state_.compressCheckJob = CompressCheckJob{path, false};
    detail_.SetBusyIndicator(true);
    AppState* state = &state_;
    const auto check = [state] {
      CompressCheckJob& job = state->compressCheckJob;
      job.compressed = CompressedSinceInspected(job.path);
    };
    if (StartWindowWalk(state_, check, kInspectionStepDone, kCompressCheckStep)) {
      checkingCompress_ = true;
      return;
    }
    // Without a thread the walk happens here, and the window waits for it.
    detail_.SetBusyIndicator(false);
  }
  CompressCheckedItem(CompressedSinceInspected(path));
}

void Inspector::ContinueCompress() {
  if (!checkingCompress_) return;
  checkingCompress_ = false;
  EndWindowWalk(state_);
  detail_.SetBusyIndicator(false);
  CompressCheckedItem(state_.compressCheckJob.compressed);
}

void Inspector::CompressCheckedItem(bool nothingLeftToCompress) {
  const CurrentItemRecord item = ShownItem();
  if (!item.loaded) return;
  const std::string& path = item.path;
  const std::string& name = item.name;
  if (nothingLeftToCompress) {
    {
      std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
      if (state_.currentItem.path == path) state_.currentItem.alreadyCompressed = true;
    }
    SetCurrentStatus(path, kStatusAlreadyCompressed);
    RefreshDetailArea();
    ShowError("'" + name + "' is already compressed.\n");
    return;
  }

  // A file all of whose data a snapshot or a reflinked copy shares: compressing it would use
  // more space, unless its holders can share the compressed data (as the inspection found), or
  // the user asked for such files too.
  if (!item.isFolder) {
    const SharedDataDecision shared =
        DecideSharedData(AppSharedDataRules(state_.includeShared, state_.backupEnabled), false,
                         state_.includeShared ? SharedData{} : FindSharedData(path),
                         item.sharedReach);
    if (shared.left) {
      RefreshDetailArea();
      ShowError(shared.text + ".\n");
      return;
    }
  }

  std::string backupFolder;
  if (!CheckBackupFolderBeforeCompressing(state_, alerts_, &backupFolder)) return;
  const std::string expectedBackup =
      state_.backupEnabled ? backupFolder + FileNameOf(path) : std::string();

  SingleCompressJob& job = state_.singleCompressJob;
  job = SingleCompressJob{};
  static_cast<ItemRecord&>(job) = item;
  job.backupEnabled = state_.backupEnabled;
  job.backupFolder = backupFolder;
  job.includeShared = state_.includeShared;
  // A forecast still being made is of no more use, and would compete for the disk.
  forecast_.Stop();
  MarkWorkerBusy(state_, kWorkerSingleCompress);
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    state_.currentItem.status = kStatusCompressing;
    if (state_.backupEnabled) state_.currentItem.backupPath = expectedBackup;
  }

  ShowWorkerStarting("Compressing " + name + "...");
  if (StartSingleCompressWorker(state_, &job)) return;

  progressTimer_.Remove();
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    if (state_.currentItem.path == path) {
      state_.currentItem.status = kStatusFailed;
      state_.currentItem.backupPath = ResolveBackupPath(path, "", state_.backupFolder);
    }
  }
  RefreshDetailArea();
  ShowError("Unable to start compression worker thread for '" + name + "'.\n");
}

void Inspector::StartRevert() {
  if (Busy() || state_.queueMode) return;
  std::string path, backupPath;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    if (!state_.currentItem.loaded) return;
    path = state_.currentItem.path;
    backupPath = state_.currentItem.backupPath;
  }
  // Unread (a failing history): the item's own copy is looked for by name below.
  if (backupPath.empty()) (void)LatestActiveBackupPath(path, &backupPath);
  const std::string source = ResolveBackupPath(path, backupPath, state_.backupFolder);
  if (source.empty()) {
    ShowError("Revert is only allowed when a backup copy exists in the backup directory (" +
              EnsureTrailingSlash(state_.backupFolder) + ").\n");
    return;
  }

  RestoreJob& job = state_.restoreJob;
  job = RestoreJob{};
  job.itemPath = path;
  job.backupPath = source;
  job.historyId = 0;
  MarkWorkerBusy(state_, kWorkerRestore);
  SetCurrentStatus(path, kStatusReverting);

  const std::string name = FileNameOf(path);
  ShowWorkerStarting("Reverting " + name + "...");
  if (StartRestoreWorker(state_, &job)) return;

  progressTimer_.Remove();
  SetCurrentStatus(path, kStatusRevertFailed);
  RefreshDetailArea();
  ShowError("Unable to start revert worker thread for '" + name + "'.\n");
}

// --- results ----------------------------------------------------------------------------------

void Inspector::FinishCompress() {
  progressTimer_.Remove();
  const SingleCompressJob& job = state_.singleCompressJob;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    CurrentItemRecord& item = state_.currentItem;
    // The user may have dropped another item meanwhile; only the compressed one takes the result.
    if (job.path == item.path) {
      if (job.succeeded) {
        item.hasResult = true;
        item.alreadyCompressed = true;
        item.compressible = false;
      }
      item.originalSize = job.originalSize;
      item.compressedSize = job.compressedSize;
      item.savedPct = job.savedPct;
      item.backupPath = job.backupPath;
      item.status = job.status;
      item.notRecorded = job.succeeded && !job.recorded;
    }
  }
  emit statisticsChanged();
  RefreshDetailArea();
  alerts_.PlaySystemSound(22);

  alerts_.ActivateApplication();
  if (job.succeeded) {
    alerts_.PlaySystemSound(22);
    alerts_.ShowSheetAlert("Success!",
                           "Compressed the file '" + job.name + "' (" +
                               FormatFixed(job.savedPct, 1) + "% saved).\n" +
                               SharedDataLine(job.shared) +
                               (job.recorded ? std::string()
                                             : "It was " + NotRecordedNote(job.backupPath) + ".\n"),
                           1, "Ok", "");
    return;
  }
  if (job.leftAsShared) {
    // Its holders could not all be reached after all: it is left as the check before would have.
    ShowError(job.error + ".\n");
    return;
  }
  alerts_.Beep();
  // The engine's text, unless it is one this program reports with its own words.
  const std::string detail = IsCommandLineOnlyText(job.error) ? std::string() : job.error;
  alerts_.ShowMessage("Error!",
                      detail.empty() ? "Compression failed for '" + job.name + "'.\n"
                                     : "Compression failed for '" + job.name + "':\n\n" +
                                           detail + "\n",
                      AlertIcon::Stop);
}

void Inspector::FinishRevert() {
  progressTimer_.Remove();
  const RestoreJob& job = state_.restoreJob;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    CurrentItemRecord& item = state_.currentItem;
    if (job.itemPath == item.path) {
      if (job.succeeded) {
        // An application in the Applications folder stays refused when it may not be changed.
        item.compressible = item.typeLabel == "app" ? CheckApplicationsAccess(job.itemPath) : true;
        item.hasResult = false;
        item.alreadyCompressed = false;
        if (job.sizeAfter > 0) item.originalSize = job.sizeAfter;
        item.compressedSize = 0;
        item.savedPct = 0.0;
        item.status = kStatusReverted;
        item.notRecorded = false;
      } else {
        item.status = kStatusRevertFailed;
      }
    }
  }
  emit statisticsChanged();
  RefreshDetailArea();

  alerts_.ActivateApplication();
  if (job.succeeded) {
    alerts_.PlaySystemSound(22);
    alerts_.ShowSheetAlert("Success!", "Reverted to uncompressed state:\n" + job.itemPath + "\n",
                           1, "Ok", "");
    return;
  }
  alerts_.Beep();
  alerts_.ShowMessage("Error!", "Revert failed For:\n" + job.itemPath + "\n", AlertIcon::Stop);
}

}  // namespace vorlane
