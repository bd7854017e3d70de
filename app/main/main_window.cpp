#include "app/main/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QWindowStateChangeEvent>

#include <algorithm>

#include "app/single_item/icon_cache.h"
#include "app/single_item/single_item_mode.h"
#include "app/common/detail_area.h"
#include "app/common/progress_timer.h"
#include "app/main/sidebar.h"
#include "app/main/statistic_cards.h"
#include "app/common/ui_helpers.h"
#include "app/platform/desktop_services.h"
#include "app/state/preferences.h"
#include "app/queue/queue_drop.h"
#include "app/queue/queue_mode.h"
#include "app/state/status_texts.h"
#include "app/workers/worker_threads.h"
#include "engine/backup.h"
#include "engine/item.h"
#include "engine/settings.h"
#include "engine/format.h"
#include "engine/shared_data.h"
#include "history/history_queries.h"
#include "history/history_store.h"

namespace vorlane {

namespace {
constexpr int kSidebarWidth = 304;
}  // namespace

MainWindow::~MainWindow() {
  ClearWorkerEventReceiver(this);
  if (qApp) qApp->removeEventFilter(this);
}

void MainWindow::SetContentSize(int width, int height) {
  content_->setFixedSize(width, height);
  if (layout()) layout()->activate();
}

QSize MainWindow::ContentSize() const { return content_->size(); }

QRect MainWindow::ContentGeometry(const QWidget* widget) const {
  return QRect(widget->mapTo(content_, QPoint(0, 0)), widget->size());
}

// --- layout ---------------------------------------------------------------------------------

void MainWindow::LayoutMainWindow() {
  const bool hidden = state_.sidebarHidden;
  const int W = ContentSize().width();
  const int H = ContentSize().height();
  const int R = std::max(360, W - 32 - (hidden ? 0 : kSidebarWidth));
  const int L = hidden ? 16 : 320;
  const int X = L + R;
  const int B = std::max(500, H);

  statisticCards_->Layout(L, R);
  sidebar_->SetShown(!hidden);
  detailArea_->Layout(L, R, B);

  analyticsButton_->setGeometry(L, H - 64, 100, 46);
  modeButton_->setGeometry(L + 110, H - 64, 90, 46);
  donateButton_->setGeometry(X - 118, H - 152, 100, 24);
  compressButton_->setGeometry(std::max(L + 226, X - 432) + 20, H - 62, 128, 40);
  revertButton_->setGeometry(X - 252, H - 62, 120, 40);
  cancelButton_->setGeometry(X - 252, H - 62, 120, 40);
  clearButton_->setGeometry(X - 120, H - 62, 120, 40);

  RefreshDetailArea();
}

void MainWindow::PutSidebarButton(int fromRight, int height) {
  // The title-bar row of this window is its menu bar: the button sits at its right end, its left
  // edge `fromRight` points left of the content's right edge and its bottom 4 points above the
  // content area.
  const QPoint contentTop = content_->mapTo(this, QPoint(0, 0));
  const int y = std::max(0, contentTop.y() - 4 - height);
  sidebarButton_->setGeometry(contentTop.x() + ContentSize().width() - fromRight, y, 70, height);
  sidebarButton_->raise();
}

void MainWindow::PlaceSidebarButton() {
  if (!sidebarButton_) return;
  sidebarButtonPlaced_ = true;
  PutSidebarButton(90, 21);
  sidebarButton_->show();
}

void MainWindow::KeepSidebarButtonInPlace() {
  if (!sidebarButton_) return;
  // Until its first placement the button keeps the place it was created at.
  if (sidebarButtonPlaced_) PlaceSidebarButton();
  else PutSidebarButton(80, 22);
}

void MainWindow::ToggleSidebar() {
  if (Busy()) return;
  const int W = ContentSize().width();
  const int H = ContentSize().height();
  const bool wasHidden = state_.sidebarHidden;
  state_.sidebarHidden = !wasHidden;
  hideSidebarAction_->setChecked(state_.sidebarHidden);
  if (wasHidden) {
    minimumContentSize_ = QSize(760, 620);
    SetContentSize(W + kSidebarWidth, H);
  } else {
    minimumContentSize_ = QSize(456, 620);
    SetContentSize(std::max(456, W - kSidebarWidth), H);
  }
  LayoutMainWindow();
  PlaceSidebarButton();
}

void MainWindow::ApplyNarrowBounds() {
  minimumContentSize_ = QSize(456, 620);
  SetContentSize(676, ContentSize().height());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  KeepSidebarButtonInPlace();
}

// --- refreshes ------------------------------------------------------------------------------

void MainWindow::RefreshSidebarStatistics() {
  // A history that cannot be read shows zeros, as an empty one, without a message.
  HistoryTotals totals;
  (void)ReadSidebarTotals(&totals);
  statisticCards_->Show(SidebarStatisticTexts(totals, LocaleFormatCount));
}

void MainWindow::RefreshExclusionList() {
  std::lock_guard<std::recursive_mutex> lock(state_.exclusionLock);
  sidebar_->ShowExclusions(state_.exclusions);
}

void MainWindow::RefreshDetailArea() { inspector_->RefreshDetailArea(); }

void MainWindow::ShowBackupFolder() { sidebar_->ShowBackupFolder(state_.backupFolder); }

void MainWindow::SetMenuCheckMarks() {
  largeFileAction_->setChecked(state_.largeFileAlertEnabled);
  includeSharedAction_->setChecked(state_.includeShared);
  hideSidebarAction_->setChecked(state_.sidebarHidden);
  for (const auto& [level, action] : levelActions_)
    action->setChecked(level == state_.engineSettings.compressionLevel);
}

QAction* MainWindow::CompressionLevelAction(int level) const {
  for (const auto& [own, action] : levelActions_) {
    if (own == level) return action;
  }
  return nullptr;
}

// --- the pass -------------------------------------------------------------------------------

bool MainWindow::Busy() { return IsWorkerBusy(state_); }

PassSnapshot MainWindow::TakePassSnapshot() {
  PassSnapshot s;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.workerStateLock);
    s.busy = state_.workerBusy;
    s.kind = state_.workerKind;
    s.cancelRequested = state_.cancelRequested;
  }
  std::string path, backupPath;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    const CurrentItemRecord& item = state_.currentItem;
    s.itemLoaded = item.loaded;
    s.canCompress = item.loaded && item.compressible && !item.alreadyCompressed;
    path = item.path;
    backupPath = item.backupPath;
  }
  s.queueMode = state_.queueMode;
  if (s.queueMode) {
    const QueueCounts counts = QueueStats(state_);
    s.queueRows = counts.total;
    s.queuedRows = counts.queued;
    s.queuedBytes = counts.bytes;
  }
  s.canRevert = !s.queueMode && s.itemLoaded && !s.busy && HasRevertSource(path, backupPath);
  s.batchRunning = s.kind == kWorkerBatch && s.queueMode && s.busy;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.exclusionLock);
    s.exclusionsFull = state_.exclusions.size() > kMaxExclusions - 1;
  }
  s.exclusionSelected = sidebar_->SelectedExclusionRow() >= 0;
  return s;
}

bool MainWindow::HasRevertSource(const std::string& path, const std::string& recorded) {
  RevertSource& known = revertSource_;
  if (!known.looked || known.path != path || known.recorded != recorded ||
      known.folder != state_.backupFolder || known.changes != changes_) {
    known = {path, recorded, state_.backupFolder, changes_, true,
             !ResolveBackupPath(path, recorded, state_.backupFolder).empty()};
  }
  return known.found;
}

void MainWindow::ApplyControlStates(const ControlStates& c) {
  sidebar_->SetSettingsEnabled(c.settingsEnabled);
  analyticsButton_->setEnabled(c.settingsEnabled);
  modeButton_->setEnabled(c.settingsEnabled);
  revertButton_->setVisible(c.revertVisible);
  cancelButton_->setVisible(c.cancelVisible);
  cancelButton_->setEnabled(c.cancelEnabled);
  compressButton_->setEnabled(c.compressEnabled);
  revertButton_->setEnabled(c.revertEnabled);
  clearButton_->setEnabled(c.clearEnabled);
  sidebar_->SetRemoveExclusionEnabled(c.removeExclusionEnabled);
  sidebar_->SetExclusionInputEnabled(c.exclusionInputEnabled);
}

void MainWindow::RunPass() {
  if (shutDown_) return;
  ApplyControlStates(ComputeControlStates(TakePassSnapshot()));
}

void MainWindow::SchedulePass() {
  if (passPending_ || shutDown_) return;
  passPending_ = true;
  // Runs once the event at hand has been handled (a queued call is not itself a trigger).
  QMetaObject::invokeMethod(
      this,
      [this] {
        passPending_ = false;
        RunPass();
      },
      Qt::QueuedConnection);
}

// Every event that can change what the controls show ends in a pass; the application-wide filter
// is the one place that arranges it. A system request to quit is turned into the Quit command.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Quit:
      if (watched == qApp) {
        event->ignore();
        RequestQuit();
        return true;
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Drop:
    case QEvent::Close:
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Timer:
      SchedulePass();
      break;
    default:
      if (event->type() >= QEvent::User) SchedulePass();
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == WorkerEvent::RegisteredType()) {
    auto* worker = static_cast<WorkerEvent*>(event);
    ++changes_;
    // The controller that started the work takes its results.
    workerReceivers_.Deliver(worker->identifier, worker->row);
    return true;
  }
  return QMainWindow::event(event);
}


// --- progress timer -------------------------------------------------------------------------

void MainWindow::AddProgressTimer() { progressTimer_->Add(); }

void MainWindow::RemoveProgressTimer() { progressTimer_->Remove(); }

bool MainWindow::HasProgressTimer() const { return progressTimer_->IsActive(); }

// --- quit paths -----------------------------------------------------------------------------

void MainWindow::RequestQuit() {
  if (Busy() || shutDown_) return;
  ShutdownCleanup();
  endProcess(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window never closes by itself: the close button is a quit request that asks first.
  event->ignore();
  HandleCloseRequest();
}

void MainWindow::HandleCloseRequest() {
  if (Busy() || shutDown_) return;
  alerts_.ActivateApplication();
  alerts_.Beep();
  const int answer = alerts_.ShowSheetAlert("Confirmation", "Are you sure you want to quit Vorlane?\n",
                                            1, "Yes", "No");
  if (answer != 1 || Busy()) return;
  ShutdownCleanup();
  endProcess(0);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  auto* change = static_cast<QWindowStateChangeEvent*>(event);
  if (isMinimized()) {
    HandleMinimized();
  } else if (change->oldState() & Qt::WindowMinimized) {
    BringToFront();  // restored from the task bar / Dock
  }
}

void MainWindow::HandleMinimized() {
  if (!Busy()) desktop::GiveMemoryBack();
}

void MainWindow::ShutdownCleanup() {
  if (shutDown_) return;
  shutDown_ = true;

  if (detachHistorySearch) detachHistorySearch();

  // Wait for a running worker: it is detached, so its own last step tells that it has ended.
  ClearWorkerState(state_);
  WaitForWorkerToEnd(state_);

  queueMode_->EmptyQueue();
  RemoveProgressTimer();

  analyticsButton_->setIcon(QIcon());
  sidebar_->ReleaseHistorySymbol();
  modeButton_->setIcon(QIcon());
  analyticsSymbol_ = historySymbol_ = singleSymbol_ = queueSymbol_ = QIcon();

  FreeIconCache(state_);

  CloseHistoryStore();

  // The locks live as long as the process-wide state; the sidebar button goes now.
  delete sidebarButton_;
  sidebarButton_ = nullptr;

  desktop::GiveMemoryBack();
}

// --- drops ----------------------------------------------------------------------------------

void MainWindow::HandleDroppedPaths(const QString& text) { HandleDroppedPathText(text.toStdString()); }

void MainWindow::HandleDroppedPathText(const std::string& dropped) {
  if (Busy()) return;
  ++changes_;
  if (state_.queueMode) queueMode_->QueueDrop(dropped);
  else inspector_->InspectItem(dropped);
}

// --- modes ----------------------------------------------------------------------------------

void MainWindow::ToggleQueueMode() {
  if (Busy()) return;
  state_.queueMode = !state_.queueMode;
  const bool queue = state_.queueMode;
  modeButton_->setText(queue ? "Queue" : "Single");
  modeButton_->setIcon(queue ? queueSymbol_ : singleSymbol_);
  sidebar_->ShowDropHint(queue);
  detailArea_->ShowQueue(queue);
  if (queue) queueMode_->ShowQueue();
  else RefreshDetailArea();
}

void MainWindow::SetQueueMode(bool queueMode) {
  if (state_.queueMode != queueMode) ToggleQueueMode();
}

// --- settings -------------------------------------------------------------------------------

void MainWindow::OnBackupCheckbox(bool ticked) {
  if (Busy()) {
    sidebar_->ShowBackupEnabled(state_.backupEnabled);
    return;
  }
  state_.backupEnabled = ticked;
  SavePreferences(state_);
}

void MainWindow::ChooseBackupFolder() {
  if (Busy()) return;
  const QString answer = chooseFolder("Select Backup Directory...", Q(state_.backupFolder));
  const std::string folder = BackupFolderForChoice(answer.toStdString());
  if (folder.empty()) return;
  state_.backupFolder = folder;
  // A folder that cannot be made is still kept; the next compression reports it.
  PrepareBackupDirectory(folder);
  ShowBackupFolder();
  SavePreferences(state_);
}

void MainWindow::RevealBackupFolder() {
  if (Busy()) return;
  openUrl(QUrl::fromLocalFile(Q(state_.backupFolder)));
}

void MainWindow::AddExclusion() {
  if (Busy()) return;
  switch (AddExclusionEntry(state_, sidebar_->ExclusionText())) {
    case AddExclusionOutcome::ListFull:
      alerts_.ActivateApplication();
      alerts_.Beep();
      alerts_.ShowMessage("Error!",
                          "You can exclude a maximum of " + std::to_string(kMaxExclusions) +
                              " file types.\n",
                          AlertIcon::Caution);
      return;
    case AddExclusionOutcome::Added:
      sidebar_->ClearExclusionText();
      RefreshExclusionList();
      SavePreferences(state_);
      return;
    case AddExclusionOutcome::EmptyText:
    case AddExclusionOutcome::AlreadyPresent:
      return;
  }
}

void MainWindow::RemoveExclusion() {
  if (Busy()) return;
  const int row = sidebar_->SelectedExclusionRow();
  if (row < 0 || !RemoveExclusionEntry(state_, row)) return;
  RefreshExclusionList();
  SavePreferences(state_);
}

void MainWindow::ToggleLargeFileAlert() {
  if (Busy()) {
    largeFileAction_->setChecked(state_.largeFileAlertEnabled);
    return;
  }
  state_.largeFileAlertEnabled = !state_.largeFileAlertEnabled;
  largeFileAction_->setChecked(state_.largeFileAlertEnabled);
  SavePreferences(state_);
}

// The workers read the level from the engine settings; it is changed only while none works.
void MainWindow::ChooseCompressionLevel(int level) {
  if (!Busy() && level != state_.engineSettings.compressionLevel) {
    state_.engineSettings.compressionLevel = level;
    SavePreferences(state_);
    // The forecasts shown were made for the level before.
    ForgetForecasts(state_);
    queueMode_->RefreshQueueTable();
    RefreshDetailArea();
  }
  SetMenuCheckMarks();
}

void MainWindow::ToggleIncludeShared() {
  if (!Busy()) {
    state_.includeShared = !state_.includeShared;
    SavePreferences(state_);
  }
  includeSharedAction_->setChecked(state_.includeShared);
}

void MainWindow::OnSidebarCommand() {
  if (Busy()) {
    hideSidebarAction_->setChecked(state_.sidebarHidden);
    return;
  }
  ToggleSidebar();
  SavePreferences(state_);
}

void MainWindow::OpenWebLink(const std::string& text) {
  const QUrl url = WebLinkUrl(text);
  if (url.isValid()) openUrl(url);
}

void MainWindow::ShowAboutBox() {
  alerts_.ActivateApplication();
  alerts_.Beep();
  if (alerts_.ShowAboutBox(AboutTitle(), AboutText(), "Ok", "See My Other Apps") == 2) {
    OpenWebLink(OtherAppsAddress());
  }
  BringToFront();
}

void MainWindow::BringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void MainWindow::OpenHistory() {
  if (Busy()) return;
  if (openHistoryWindow) openHistoryWindow();
  RefreshSidebarStatistics();
  BringToFront();
}

void MainWindow::OpenAnalytics() {
  if (Busy()) return;
  if (openAnalyticsWindow) openAnalyticsWindow();
  RefreshSidebarStatistics();
  BringToFront();
}

void MainWindow::ResetCommand() {
  if (Busy()) return;
  if (resetEverything) resetEverything();
}

}  // namespace vorlane
