// The History window: the recorded operations with status and file-type filters, a search that
// steps through matching names, sorting by any column, a summary line of the whole history, the
// CSV export, and the rollback of one "Compressed" entry from its backup copy. It is shown as a
// window-modal dialog of the main window and runs its own loop until it closes; a rollback runs
// on the restore worker while the window stays open and answers that worker's RestoreDone.
#pragma once

#include <QDialog>
#include <QPointer>

#include <string>

#include "app/common/alerts.h"
#include "app/state/app_state.h"
#include "app/history_window/csv_export_dialog.h"
#include "app/history_window/rollback_starter.h"
#include "history/history_words.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace vorlane {

class HelpPopover;
class HistoryTableModel;
class MainWindowLink;

// What the window remembers while it is open; each opening starts from these values.
struct HistoryWindowState {
  std::string statusFilter = kAllStatuses;
  std::string typeFilter = kAllFileTypes;
  int sortColumn = -1;         // 0..6 once a column header was clicked
  bool ascending = true;
  int searchPosition = -1;     // list row of the last search hit
  bool rollbackRunning = false;
  bool closeRequested = false;  // a close arrived while the rollback ran
};

inline constexpr int kSearchNeedleLength = 60;

class HistoryWindow : public QDialog {
  Q_OBJECT
 public:
  HistoryWindow(MainWindowLink& mainWindow, AppState& state, Alerts& alerts);
  ~HistoryWindow() override;

  // Seams; the defaults start the real restore worker and show the real save dialog.
  RestoreThreadStarter startRestoreThread;
  SavePathChooser chooseSavePath;

  void RefreshHistoryWindow();
  void RefreshTypeChoice(const std::string& currentType);
  void UpdateRollbackButton();
  void HistorySearchStep();
  void StartRollback();
  void FinishRollback();
  void ExportCsv();
  // The window's answer to RestoreDone: true when the event is this window's own rollback.
  bool TakesRestoreDone() const;
  // The search field stops reporting its edits.
  void DetachSearch();
  // Ends the window's loop (the window hides); ignored requests never get here.
  void EndLoop();
  bool LoopEnded() const { return loopEnded_; }

  const HistoryWindowState& WindowState() const { return window_; }
  const HistoryTableModel& Model() const { return *model_; }
  QTableView* List() const { return list_; }
  HelpPopover* Help() const { return help_; }

 protected:
  void reject() override;  // Escape
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void OnStatusChosen();
  void OnTypeChosen();
  void OnHeaderClicked(int column);
  void OnListEvent();
  void RefreshAfterChange();
  void SetFiltersAndButtonsEnabled(bool enabled);
  int SelectedRow() const;
  void ShowStopAlert(const std::string& text);
  // The History window's own rollback job, apart from single mode's revert.
  RestoreJob& RollbackJob() const { return state_.rollbackJob; }

  MainWindowLink& main_;
  AppState& state_;
  Alerts& alerts_;
  HistoryWindowState window_;
  bool loopEnded_ = false;
  bool searchSelecting_ = false;  // a selection made by the search is not a list event
  int receiverKey_ = 0;           // among the main window's worker event receivers
  // The search field's edits reach the window through this one connection; detaching it
  // leaves a field that no longer reports anything.
  QMetaObject::Connection searchConnection_;

  QLineEdit* searchField_ = nullptr;
  QComboBox* statusChoice_ = nullptr;
  QComboBox* typeChoice_ = nullptr;
  QPushButton* helpButton_ = nullptr;
  HelpPopover* help_ = nullptr;
  QTableView* list_ = nullptr;
  HistoryTableModel* model_ = nullptr;
  QPushButton* rollbackButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* statisticsLine_ = nullptr;
};

// Builds the window, runs its loop and closes it; returns at once while a worker runs.
void OpenHistoryWindow(MainWindowLink& mainWindow, AppState& state, Alerts& alerts);
// The open History window, if any.
HistoryWindow* OpenedHistoryWindow();
// The search field stops reporting its edits (the window closes, or the program shuts down).
void DetachHistorySearch();

}  // namespace vorlane
