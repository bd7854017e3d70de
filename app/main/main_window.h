// The main window: it composes the sidebar, the statistic cards and the detail area (one item,
// or the queue table) with the row of large buttons and the menus, applies the control-state
// rules after every event, and owns the quit paths. Control positions are in points from the
// top-left corner of the content area.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QSize>
#include <QUrl>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/alerts.h"
#include "app/state/app_state.h"
#include "app/main/control_states.h"
#include "app/common/main_window_link.h"
#include "app/common/ui_helpers.h"
#include "app/state/worker_events.h"

class QAction;
class QPushButton;

namespace vorlane {

class DetailArea;
class Inspector;
class PathDropFilter;
class ProgressTimer;
class QueueMode;
class Sidebar;
class StatisticCards;

class MainWindow : public QMainWindow, public MainWindowLink {
  Q_OBJECT
 public:
  MainWindow(AppState& state, Alerts& alerts);
  ~MainWindow() override;

  // --- layout ------------------------------------------------------------------------------
  void LayoutMainWindow();
  void PlaceSidebarButton();
  // Keeps SidebarButton where it belongs when the window's frame changes (shown, resized).
  void KeepSidebarButtonInPlace();
  void ToggleSidebar();
  // Start-up with the sidebar hidden: the narrow bounds.
  void ApplyNarrowBounds();
  QSize ContentSize() const;
  QSize MinimumContentSize() const { return minimumContentSize_; }
  // A control's rectangle in content coordinates.
  QRect ContentGeometry(const QWidget* widget) const;

  // --- refreshes ---------------------------------------------------------------------------
  QWidget* Widget() override { return this; }
  void RefreshSidebarStatistics() override;
  void RefreshExclusionList();
  void RefreshDetailArea() override;
  void SetMenuCheckMarks();
  void ShowBackupFolder();  // BackupFolderLabel text and tooltip

  // --- the pass after each event -------------------------------------------------------------
  PassSnapshot TakePassSnapshot();
  void ApplyControlStates(const ControlStates& states);
  void RunPass();

  // --- commands ----------------------------------------------------------------------------
  void RequestQuit();         // application menu Quit and system termination
  void HandleCloseRequest();  // close button of the main window
  void HandleMinimized();
  void ShutdownCleanup();
  void HandleDroppedPaths(const QString& text);
  // The same for the path text's bytes (names that are not UTF-8 included).
  void HandleDroppedPathText(const std::string& text);
  // `ToggleQueueMode` (ModeButton; ignored while busy), and the same toward a given mode.
  void ToggleQueueMode();
  void SetQueueMode(bool queueMode);
  void OnBackupCheckbox(bool ticked);
  void ChooseBackupFolder();
  void RevealBackupFolder();
  void AddExclusion();
  void RemoveExclusion();
  void ToggleLargeFileAlert();
  void ToggleIncludeShared();
  void ChooseCompressionLevel(int level);
  void OnSidebarCommand();  // SidebarButton and menu "Hide Sidebar"
  void OpenWebLink(const std::string& text);
  void ShowAboutBox();
  void BringToFront() override;
  void OpenHistory();
  void OpenAnalytics();
  void ResetCommand();

  // --- progress timer ----------------------------------------------------------------------
  void AddProgressTimer();
  void RemoveProgressTimer();
  bool HasProgressTimer() const;

  // --- seams (the defaults do the real thing) ------------------------------------------------
  std::function<void(int)> endProcess;                                  // ends the program
  std::function<bool(const QUrl&)> openUrl;                             // browser / file manager
  std::function<QString(const QString&, const QString&)> chooseFolder;  // title, start folder
  // The History and Analytics windows (run until closed) and the reset; empty hooks do nothing.
  std::function<void()> openHistoryWindow;
  std::function<void()> openAnalyticsWindow;
  std::function<void()> resetEverything;
  // First step of the shutdown: the History window's search field loses its delegate.
  std::function<void()> detachHistorySearch;

  // Controls, for the handlers of the other windows and for tests.
  QWidget* Content() const { return content_; }
  DetailArea* Detail() const { return detailArea_; }
  // Single mode: the shown item, Compress, Revert and Clear.
  Inspector* ItemInspector() const { return inspector_; }
  // Queue mode: the queue, the batch, Cancel and Clear.
  QueueMode* Queue() const { return queueMode_; }
  WorkerEventReceivers& WorkerReceivers() override { return workerReceivers_; }
  QAction* LargeFileAction() const { return largeFileAction_; }
  QAction* IncludeSharedAction() const { return includeSharedAction_; }
  // The "Compression Level" menu's entry for a level (0: Default); null for another level.
  QAction* CompressionLevelAction(int level) const;
  QAction* HideSidebarAction() const { return hideSidebarAction_; }
  QAction* QuitAction() const { return quitAction_; }
  QAction* AboutAction() const { return aboutAction_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildMenus();
  void BuildPanels();
  void BuildButtons();
  void SetContentSize(int width, int height);
  void PutSidebarButton(int fromRight, int height);
  void SchedulePass();
  bool Busy();
  // Whether the shown item has a backup to revert from (ResolveBackupPath), looked up on disk
  // only when the item, its recorded backup, the backup folder or the history may have changed
  // since the last look: the pass after every event reads no file.
  bool HasRevertSource(const std::string& path, const std::string& recorded);

  AppState& state_;
  Alerts& alerts_;
  bool darkAppearance_ = false;
  QSize minimumContentSize_{760, 620};
  bool passPending_ = false;
  bool shutDown_ = false;
  bool sidebarButtonPlaced_ = false;
  WorkerEventReceivers workerReceivers_;
  // What HasRevertSource last looked up, and for what; `changes` counts the drops and worker
  // results (the history and the files may have changed with each).
  struct RevertSource {
    std::string path, recorded, folder;
    uint64_t changes = 0;
    bool looked = false;
    bool found = false;
  } revertSource_;
  uint64_t changes_ = 0;

  QWidget* content_ = nullptr;
  QPushButton* sidebarButton_ = nullptr;
  StatisticCards* statisticCards_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  DetailArea* detailArea_ = nullptr;
  PathDropFilter* dropFilter_ = nullptr;
  ProgressTimer* progressTimer_ = nullptr;
  Inspector* inspector_ = nullptr;
  QueueMode* queueMode_ = nullptr;
  QPushButton* modeButton_ = nullptr;
  QPushButton* analyticsButton_ = nullptr;
  QPushButton* donateButton_ = nullptr;
  QPushButton* compressButton_ = nullptr;
  QPushButton* revertButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;

  // The four symbol images, kept for the whole run.
  QIcon analyticsSymbol_, historySymbol_, singleSymbol_, queueSymbol_;

  QAction* historyAction_ = nullptr;
  QAction* analyticsAction_ = nullptr;
  QAction* largeFileAction_ = nullptr;
  QAction* includeSharedAction_ = nullptr;
  std::vector<std::pair<int, QAction*>> levelActions_;
  QAction* hideSidebarAction_ = nullptr;
  QAction* resetAction_ = nullptr;
  QAction* coffeeAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QAction* quitAction_ = nullptr;
};

}  // namespace vorlane
