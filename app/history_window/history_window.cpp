/*
 * Shows one page of the recorded operations and rolls back a chosen one. OpenHistoryWindow builds
 * the window, fills it, blocks in exec() until EndLoop ends that loop, then deletes it. A changed
 * filter or sort is stored in `window_` and goes through RefreshAfterChange, which reads the page
 * anew. StartRollback fills the job kept in `state_` and starts the worker; RestoreDone comes back
 * through the receiver registered in the constructor and leads to FinishRollback. While
 * `rollbackRunning` is set, filter, sort, export and rollback requests are ignored and a close of
 * the window is put off.
 */
#include "app/history_window/history_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/common/help_popover.h"
#include "app/history_window/history_table_model.h"
#include "app/common/main_window_link.h"
#include "app/common/window_parts.h"
#include "engine/backup.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/base/text.h"
#include "app/workers/worker_threads.h"
#include "history/history_queries.h"

namespace vorlane {

namespace {

constexpr const char* kHelpText =
    "Search files by name, filter by status or file type above the list. Select an active "
    "'Compressed' entry and click 'Rollback Selected Item' to restore it.";

// The one open History window. It stays a file-wide pointer because the window is opened from
// the menu, the sidebar and the tests alike, and an earlier one still open must be ended before
// the next appears; it only points, it owns nothing.
QPointer<HistoryWindow> openWindow;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& title, QRect frame) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  button->setGeometry(frame);
  // Buttons in a dialog are auto-default unless told otherwise, and the focused one would then
  // take Return. With this off, Return stays with the button made default explicitly, Close.
  button->setAutoDefault(false);
  return button;
}

QLabel* MakeCaption(QWidget* parent, const QString& text, QRect frame) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(frame);
  return label;
}

}  // namespace

HistoryWindow* OpenedHistoryWindow() { return openWindow.data(); }

void DetachHistorySearch() {
  if (HistoryWindow* window = openWindow.data()) window->DetachSearch();
}

// Clearing the handle as well as disconnecting makes a second call harmless, and HistorySearchStep
// tests the same handle to refuse work after a detach.
void HistoryWindow::DetachSearch() {
  if (searchConnection_) QObject::disconnect(searchConnection_);
  searchConnection_ = QMetaObject::Connection();
}

// --- construction ---------------------------------------------------------------------------

HistoryWindow::HistoryWindow(MainWindowLink& mainWindow, AppState& state, Alerts& alerts)
    : QDialog(mainWindow.Widget(), Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      main_(mainWindow), state_(state), alerts_(alerts) {
  // Both starters are plain members, so a caller can replace them between construction and first
  // use. This one keeps a reference to `state`.
  startRestoreThread = ProgramRestoreThreadStarter(state);
  chooseSavePath = ChooseSavePathWithDialog;
  setObjectName("HistoryWindow");
  setWindowTitle("File History / Rollback");
  setWindowModality(Qt::WindowModal);
  setFixedSize(940, 490);
  // Has to run before `openWindow` is set: BuildControls detaches the search of the window
  // `openWindow` names, which at this point is still the earlier one.
  BuildControls();
  openWindow = this;
  // Its rollback's RestoreDone comes back to this window, asked before the main window's modes.
  receiverKey_ = main_.WorkerReceivers().Add([this](int identifier, int) {
    if (identifier != kRestoreDone || !TakesRestoreDone()) return false;
    FinishRollback();
    return true;
  });
}

HistoryWindow::~HistoryWindow() {
  // The receiver holds a raw `this`, so it must be unregistered before the window is gone.
  main_.WorkerReceivers().Remove(receiverKey_);
  DetachSearch();
}

void HistoryWindow::BuildControls() {
  AddWindowTitle(this, "File History / Rollback", "HistoryTitle", QRect(18, 12, 904, 24));

  searchField_ = new QLineEdit(this);
  searchField_->setObjectName("HistorySearchField");
  searchField_->setPlaceholderText("Search files...");
  searchField_->setClearButtonEnabled(true);
  searchField_->setGeometry(18, 44, 300, 24);
  searchField_->installEventFilter(this);
  DetachHistorySearch();  // a field of an earlier window
  // textEdited reports only the user's own edits, not text set by the program.
  searchConnection_ = connect(searchField_, &QLineEdit::textEdited, this, [this] { HistorySearchStep(); });

  MakeCaption(this, "Status", QRect(332, 47, 48, 20));
  statusChoice_ = new QComboBox(this);
  statusChoice_->setObjectName("HistoryStatusChoice");
  // The item texts are the filter values themselves, because OnStatusChosen stores the current
  // text as the filter. The first entry equals the initial `statusFilter`, so the box and the
  // state agree from the start.
  statusChoice_->addItems({kAllStatuses, kStatusCompressed, kStatusRolledBack, kStatusFailed});
  statusChoice_->setGeometry(382, 43, 150, 26);
  connect(statusChoice_, &QComboBox::activated, this, [this] { OnStatusChosen(); });

  MakeCaption(this, "File Type", QRect(548, 47, 62, 20));
  typeChoice_ = new QComboBox(this);
  typeChoice_->setObjectName("HistoryTypeChoice");
  typeChoice_->setGeometry(612, 43, 160, 26);
  RefreshTypeChoice(kAllFileTypes);
  // activated fires only for a choice by the user. RefreshTypeChoice can therefore refill the box
  // and set its index without starting another refresh.
  connect(typeChoice_, &QComboBox::activated, this, [this] { OnTypeChosen(); });

  helpButton_ = MakeButton(this, "HistoryHelpButton", "?", QRect(886, 44, 36, 24));
  help_ = new HelpPopover(helpButton_, QSize(290, 92), QRect(12, 8, 276, 76), kHelpText);
  connect(helpButton_, &QPushButton::clicked, this, [this] { help_->Toggle(); });

  model_ = new HistoryTableModel(this);
  list_ = new QTableView(this);
  list_->setObjectName("HistoryList");
  list_->setModel(model_);
  list_->setGeometry(18, 76, 904, 362);
  list_->setAlternatingRowColors(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(28);
  QHeaderView* header = list_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int c = 0; c < HistoryTableModel::kColumnCount; ++c) {
    header->resizeSection(c, HistoryTableModel::kWidths[c]);
  }
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnListEvent(); });
  // A click on the row that is already selected changes no selection. This second connection still
  // brings the button up to date then, for instance after the search selected the row.
  connect(list_, &QTableView::clicked, this, [this] { OnListEvent(); });

  rollbackButton_ = MakeButton(this, "RollbackButton", "Rollback Selected Item", QRect(18, 448, 190, 32));
  rollbackButton_->setEnabled(false);
  connect(rollbackButton_, &QPushButton::clicked, this, [this] {
    if (!window_.rollbackRunning) StartRollback();
  });
  exportButton_ = MakeButton(this, "ExportCsvButton", "Export CSV...", QRect(220, 448, 120, 32));
  connect(exportButton_, &QPushButton::clicked, this, [this] {
    if (!window_.rollbackRunning) ExportCsv();
  });
  closeButton_ = MakeButton(this, "HistoryCloseButton", "Close", QRect(814, 452, 108, 25));
  closeButton_->setDefault(true);
  connect(closeButton_, &QPushButton::clicked, this, [this] {
    if (!window_.rollbackRunning) EndLoop();
  });

  // The free band between the export and close buttons; two lines fit at this size.
  statisticsLine_ = new QLabel(this);
  statisticsLine_->setObjectName("HistoryStatisticsLine");
  statisticsLine_->setGeometry(352, 446, 450, 36);
  statisticsLine_->setFont(UiFont(11));
  statisticsLine_->setWordWrap(true);
  statisticsLine_->setAlignment(Qt::AlignCenter);
  statisticsLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// --- refreshes ------------------------------------------------------------------------------

void HistoryWindow::RefreshTypeChoice(const std::string& currentType) {
  const QString wanted = Q(TrimSpaces(currentType)).toLower();
  typeChoice_->clear();
  typeChoice_->addItem(kAllFileTypes);
  int selected = 0;
  // A history that cannot be read offers no types, as an empty one, without a message.
  std::vector<std::string> types;
  (void)ListFileTypes(&types);
  for (const std::string& type : types) {
    typeChoice_->addItem(Q(type));
    if (Q(type).toLower() == wanted) selected = typeChoice_->count() - 1;
  }
  typeChoice_->setCurrentIndex(selected);
}

void HistoryWindow::RefreshHistoryWindow() {
  // What could not be read shows as empty (no rows, zero totals), without a message.
  HistoryPage page;
  (void)LoadHistoryPage({window_.statusFilter, window_.typeFilter}, window_.sortColumn,
                        window_.ascending, &page);
  // The page was loaded in the requested order; sort column and direction are passed on only for
  // the header mark.
  model_->SetRows(std::move(page.rows), window_.sortColumn, window_.ascending);

  const HistoryTotals& t = page.totals;
  const std::string bullet = "   \u2022   ";
  statisticsLine_->setText(Q(LocaleFormatCount(t.entries) + " entries (" +
                             LocaleFormatCount(t.activeEntries) + " active)" + bullet +
                             "Original: " + FormatByteCount(t.originalSum) + bullet +
                             "Compressed: " + FormatByteCount(t.compressedSum) + bullet +
                             "Saved: " + FormatFixed(SavingsPercent(t.originalSum, t.compressedSum), 1) +
                             "%"));
}

int HistoryWindow::SelectedRow() const {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// Looks only at whether a stored record is selected, not at its status. A selected entry that is
// not "Compressed" still enables the button, and StartRollback then explains why it cannot be
// rolled back.
void HistoryWindow::UpdateRollbackButton() {
  const int index = SelectedRow();
  rollbackButton_->setEnabled(index >= 0 && index < model_->RowCount() &&
                              model_->Row(index).id >= 1);
}

// --- the loop's events ----------------------------------------------------------------------

void HistoryWindow::reject() {
  // Escape during a rollback is dropped and not remembered, unlike a close of the window, which
  // closeEvent records for later.
  if (!window_.rollbackRunning) EndLoop();
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
  // The event is refused in both cases: the window goes away through EndLoop, and
  // OpenHistoryWindow deletes it once exec() has returned.
  event->ignore();
  if (window_.rollbackRunning) {
    window_.closeRequested = true;  // the window closes once the rollback has finished
  } else {
    EndLoop();
  }
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  // Return in the search field searches; it must not press the window's default button.
  if (watched == searchField_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void HistoryWindow::EndLoop() {
  loopEnded_ = true;
  // Hides the window and lets exec() return. The object itself lives on, so callers may still
  // touch members afterwards.
  done(QDialog::Accepted);
}

// The last search hit is a row number of the old page and means nothing in the new one. The button
// needs its own update because a model reset clears the selection without a selectionChanged
// signal.
void HistoryWindow::RefreshAfterChange() {
  window_.searchPosition = -1;
  RefreshHistoryWindow();
  UpdateRollbackButton();
}

void HistoryWindow::OnStatusChosen() {
  if (window_.rollbackRunning) return;
  window_.statusFilter = statusChoice_->currentText().toStdString();
  RefreshAfterChange();
}

void HistoryWindow::OnTypeChosen() {
  if (window_.rollbackRunning) return;
  window_.typeFilter = typeChoice_->currentText().toStdString();
  RefreshAfterChange();
}

void HistoryWindow::OnHeaderClicked(int column) {
  // The header stays clickable during a rollback, unlike the filter boxes, so this test is what
  // holds the sort back.
  if (window_.rollbackRunning || column < 0 || column >= HistoryTableModel::kColumnCount) return;
  // A new column sorts ascending; the sorted column again flips the direction.
  window_.ascending = !window_.ascending || column != window_.sortColumn;
  // Stored only after the direction, which was worked out against the old column. With column 2
  // ascending, a click on 2 gives false, descending; a click on 5 gives true, ascending.
  window_.sortColumn = column;
  RefreshAfterChange();
}

void HistoryWindow::OnListEvent() {
  // During a rollback the list can still be clicked, but the rollback button must stay disabled
  // until FinishRollback updates it.
  if (window_.rollbackRunning || searchSelecting_) return;
  UpdateRollbackButton();
}

// Runs on each edit and moves to the next match after the last hit, wrapping round at the end, so
// the row of the last hit is tried last. Without a match the selection stays as it is, and the
// next search starts from the top.
void HistoryWindow::HistorySearchStep() {
  if (!searchConnection_) return;
  const QString text = Q(TrimSpaces(searchField_->text().toStdString()));
  if (text.isEmpty()) {
    // Emptying the field forgets the position but leaves the selected row selected.
    window_.searchPosition = -1;
    return;
  }
  const QString needle = text.left(kSearchNeedleLength);
  const int n = model_->RowCount();
  if (n == 0) return;
  const int position = window_.searchPosition;
  // With 5 rows and the last hit at 3, the start is 4 and the loop visits 4, 0, 1, 2, 3. With the
  // last hit at 4, or none at -1, it starts at 0.
  const int start = position >= 0 && position + 1 < n ? position + 1 : 0;
  for (int step = 0; step < n; ++step) {
    const int row = (start + step) % n;
    if (!model_->CellText(row, HistoryTableModel::Column::File)
             .contains(needle, Qt::CaseInsensitive)) {
      continue;
    }
    // selectRow emits selectionChanged before it returns, so the flag must be set around the call
    // for OnListEvent to skip it.
    searchSelecting_ = true;
    list_->selectRow(row);
    list_->scrollTo(model_->index(row, 0));
    searchSelecting_ = false;
    window_.searchPosition = row;
    return;
  }
  window_.searchPosition = -1;
}

// --- CSV export -----------------------------------------------------------------------------

void HistoryWindow::ExportCsv() {
  if (IsWorkerBusy(state_)) return;
  // Only the status filter reaches the export; the type filter and the sort order of the list do
  // not.
  ExportHistoryCsvWithDialog(window_.statusFilter, alerts_, chooseSavePath);
}

// --- rollback -------------------------------------------------------------------------------

void HistoryWindow::ShowStopAlert(const std::string& text) { ShowErrorAlert(alerts_, text); }

// Leaves out the rollback button, whose state depends on the selection and which callers set
// themselves. The search field and the list stay usable during a rollback.
void HistoryWindow::SetFiltersAndButtonsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{statusChoice_, typeChoice_,
                                                          exportButton_, closeButton_}) {
    control->setEnabled(enabled);
  }
}

// The second test keeps the window from claiming a restore whose job it did not fill.
bool HistoryWindow::TakesRestoreDone() const {
  return window_.rollbackRunning && RollbackJob().fromHistoryWindow;
}

void HistoryWindow::StartRollback() {
  const int index = SelectedRow();
  if (index < 0 || index >= model_->RowCount() || model_->Row(index).id <= 0) return;
  // A copy, so the values below do not depend on the model keeping its rows.
  const HistoryRecord row = model_->Row(index);
  if (row.status != kStatusCompressed) {
    ShowStopAlert("Only active 'Compressed' entries can be rolled back.\n");
    return;
  }
  const std::string backup = ResolveBackupPath(row.fullPath, row.backupPath, state_.backupFolder);
  if (backup.empty()) {
    ShowStopAlert("Rollback is only allowed when the file exists in the backup directory (" +
                  EnsureTrailingSlash(state_.backupFolder) + ").\n");
    return;
  }

  RestoreJob& job = RollbackJob();
  // The job object is reused for each rollback, so the results of the previous one, such as
  // `succeeded` and `sizeAfter`, are wiped before the new fields are set.
  job = RestoreJob{};
  job.itemPath = row.fullPath;
  job.backupPath = backup;
  job.historyId = row.id;
  job.fromHistoryWindow = true;
  // The starter expects the program to be marked busy already, and leaves it to this method to
  // undo that when no thread was created.
  MarkWorkerBusy(state_, kWorkerRestore);
  SetFiltersAndButtonsEnabled(false);
  rollbackButton_->setEnabled(false);

  if (startRestoreThread && startRestoreThread(job)) {
    window_.rollbackRunning = true;
    return;
  }

  ClearWorkerState(state_);
  SetFiltersAndButtonsEnabled(true);
  UpdateRollbackButton();
  ShowStopAlert("Unable to start rollback worker thread for '" + FileNameOf(job.itemPath) + "'.\n");
  if (window_.closeRequested) {
    EndLoop();
  } else {
    window_.rollbackRunning = window_.closeRequested = false;
  }
}

// Runs when RestoreDone arrives, for success and failure alike. `rollbackRunning` stays set until
// the very end, so a close arriving before then is still recorded and carried out below.
void HistoryWindow::FinishRollback() {
  const RestoreJob& job = RollbackJob();
  SetFiltersAndButtonsEnabled(true);
  window_.searchPosition = -1;
  // The history may no longer hold the filtered type. The box then falls back to all types, and
  // reading it back keeps the filter equal to what is shown before the page is loaded.
  RefreshTypeChoice(window_.typeFilter);
  window_.typeFilter = typeChoice_->currentText().toStdString();
  RefreshHistoryWindow();
  UpdateRollbackButton();
  main_.RefreshSidebarStatistics();

  if (job.succeeded) {
    {
      // The main window's current item is corrected only if it is the very path just rolled back.
      // The lock covers this update alone and is released before the main window is refreshed and
      // the alert appears.
      std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
      CurrentItemRecord& item = state_.currentItem;
      if (item.loaded && item.path == job.itemPath) {
        item.hasResult = true;
        item.alreadyCompressed = false;
        // An item labelled "app" counts as compressible again only if CheckApplicationsAccess
        // allows it; other kinds always do.
        item.compressible = item.typeLabel == "app" ? CheckApplicationsAccess(item.path) : true;
        item.compressedSize = job.sizeAfter;
        item.savedPct = 0.0;
        item.status = "Reverted";
      }
    }
    main_.RefreshDetailArea();
    alerts_.ActivateApplication();
    alerts_.PlaySystemSound(22);
    alerts_.ShowSheetAlert("Success!", "Rolled back item:\n" + job.itemPath + "\n", 1, "Ok", "");
  } else {
    ShowStopAlert("Could Not roll back item:\n" + job.itemPath + "\n");
  }

  if (window_.closeRequested) {
    window_.rollbackRunning = false;
    EndLoop();
  } else {
    window_.rollbackRunning = window_.closeRequested = false;
  }
}

// --- opening and closing --------------------------------------------------------------------

void OpenHistoryWindow(MainWindowLink& mainWindow, AppState& state, Alerts& alerts) {
  // Refuses to open while any worker is busy, so the window never starts out with a restore
  // already under way.
  if (IsWorkerBusy(state)) return;
  if (HistoryWindow* existing = openWindow.data()) {
    DetachHistorySearch();
    existing->EndLoop();
    existing->deleteLater();
  }
  auto* window = new HistoryWindow(mainWindow, state, alerts);
  // The constructor fills only the type box, so rows and totals must be loaded before the window
  // is shown.
  window->RefreshHistoryWindow();
  window->exec();

  // Closing: the help bubble, the search field's connection, then the window itself.
  window->Help()->hide();
  DetachHistorySearch();
  delete window;
  mainWindow.BringToFront();
}

}  // namespace vorlane
