// Construction of the main window: its controls at their places, fonts, colours, tooltips and
// menus.
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QValidator>

#include "app/preferences.h"
#include "app/styled_button.h"

namespace vorlane {

namespace {

// Built from the code point, so it does not depend on the encoding of the source file. It stands
// in the detail rows that have no value yet.
const QString kEmDash = QString(QChar(0x2014));

// Sizes are points of the desktop's logical coordinate space, where one point is one pixel
// at a scale of 1, so the fonts are sized in pixels to keep the layout's proportions.
QFont UiFont(int size, bool bold = false) {
  // Starting from the application's font keeps the desktop's font family; only size and weight are
  // replaced.
  QFont font = QApplication::font();
  font.setPixelSize(size);
  font.setBold(bold);
  return font;
}

// setStyleSheet replaces the widget's whole sheet, so a later sheet on the same widget drops the
// gray unless it repeats it.
void SetGray(QWidget* widget) { widget->setStyleSheet("color: rgb(121, 121, 121);"); }

// Typed letters become lower case (also when pasted).
class LowerCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // The input arrives by reference and the line edit takes the changed text back, which is how
  // "PNG" turns into "png". Since the answer is Acceptable for whatever was typed, no character is
  // refused here; the validator only rewrites.
  State validate(QString& input, int&) const override {
    input = input.toLower();
    return Acceptable;
  }
};

// The appearance counts as dark when the window background is darker than its text.
bool IsDarkAppearance() {
  // Works from the palette alone: a window lightness of 30 against a text lightness of 230 gives
  // dark, and equal values count as light.
  const QPalette palette = QApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// A desktop without an icon theme, or with one that lacks this name, gets the style's built-in
// icon instead, so the buttons are not left without a picture.
QIcon Symbol(const char* themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

}  // namespace

// --- construction ---------------------------------------------------------------------------

MainWindow::MainWindow(AppState& state, Alerts& alerts) : state_(state), alerts_(alerts) {
  // exit() only asks the event loop to stop and then returns, so code after a call to endProcess
  // still runs.
  endProcess = [](int code) { QCoreApplication::exit(code); };
  openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // The dialog is modal to this window and returns an empty string when the user cancels, so
  // callers have to handle an empty result.
  chooseFolder = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(this, title, start);
  };

  // Read before the builders run, because BuildStatisticCards picks its shade of green from it.
  // The symbols below are likewise needed by BuildSidebar and BuildButtons.
  darkAppearance_ = IsDarkAppearance();
  analyticsSymbol_ = Symbol("office-chart-bar", QStyle::SP_FileDialogDetailedView);
  historySymbol_ = Symbol("document-open-recent", QStyle::SP_BrowserReload);
  singleSymbol_ = Symbol("text-x-generic", QStyle::SP_FileIcon);
  queueSymbol_ = Symbol("edit-copy", QStyle::SP_FileDialogListView);

  setWindowTitle("Vorlane v1.03");
  // Close and minimize, no resize handle: the size changes only with the sidebar.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  // The builders use content_ as parent and as the origin of their coordinates, so it has to exist
  // before the first of them is called.
  content_ = new QWidget(this);
  content_->setObjectName("Content");
  setCentralWidget(content_);
  // With this constraint the layout holds the window at its size hint. The user cannot drag it
  // larger, and it follows the content when that changes size.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Has to come before BuildButtons, which derives the place of the donate button from
  // ContentSize().
  SetContentSize(980, 680);

  // Drops on the drop zone, the detail area (and what lies on them) and the queue table.
  dropFilter_ = new PathDropFilter(this);
  // The filter is created ahead of the builders because BuildSidebar and BuildDetailArea register
  // their widgets with it through Watch.
  connect(dropFilter_, &PathDropFilter::pathsDropped, this,
          [this](const QString& text) { HandleDroppedPaths(text); });

  // The order below also sets the stacking, as later siblings lie above earlier ones. The donate
  // button sits on top of the detail area, so BuildButtons has to follow BuildDetailArea or the
  // button would be covered.
  BuildMenus();
  BuildStatisticCards();
  BuildSidebar();
  BuildDetailArea();
  BuildButtons();

  // A child of the window itself, not of content_, so the content coordinates used elsewhere do
  // not apply to it. It gets only a size here; its place is set by KeepSidebarButtonInPlace.
  sidebarButton_ = new QPushButton("Sidebar", this);
  sidebarButton_->setObjectName("SidebarButton");
  sidebarButton_->setFont(UiFont(11));
  sidebarButton_->resize(70, 22);
  connect(sidebarButton_, &QPushButton::clicked, this, [this] { OnSidebarCommand(); });

  // Gives the window its final size first, since the centring below reads width() and height().
  adjustSize();
  // The pointer is null when no screen is present; the window then stays where the system puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available area leaves out task bars and docks. For an area of 1920 x 1040 at the origin
    // the centre is (959, 519), so a window of 980 x 700 moves to (469, 169).
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  KeepSidebarButtonInPlace();
  // Installed on the application, so the window's eventFilter sees events of other objects too,
  // not just its own. It comes after the builders, when the controls exist.
  qApp->installEventFilter(this);
  ReceiveWorkerEvents();
}

void MainWindow::BuildMenus() {
  QMenu* appMenu = menuBar()->addMenu("Vorlane");
  aboutAction_ = appMenu->addAction("About Vorlane");
  // On macOS the role moves the entry into the application menu; elsewhere it stays in this menu.
  aboutAction_->setMenuRole(QAction::AboutRole);
  connect(aboutAction_, &QAction::triggered, this, [this] { ShowAboutBox(); });
  appMenu->addSeparator();
  quitAction_ = appMenu->addAction("Quit Vorlane");
  quitAction_->setMenuRole(QAction::QuitRole);
  // The standard key differs by platform, and some platforms define none.
  quitAction_->setShortcut(QKeySequence::Quit);
  connect(quitAction_, &QAction::triggered, this, [this] { RequestQuit(); });

  QMenu* file = menuBar()->addMenu("File");
  historyAction_ = file->addAction("File History / Rollback...");
  // Runs the same method as the sidebar's history button, so both ways in behave alike.
  connect(historyAction_, &QAction::triggered, this, [this] { OpenHistory(); });
  file->addSeparator();
  analyticsAction_ = file->addAction("Analytics...");
  connect(analyticsAction_, &QAction::triggered, this, [this] { OpenAnalytics(); });
  file->addSeparator();
  largeFileAction_ = file->addAction("Display Alert on Large Files");
  // A checkable action flips its own mark before triggered is emitted, so the handler runs with
  // the mark already changed. Setting the mark from code does not emit triggered and so cannot
  // call the handler again.
  largeFileAction_->setCheckable(true);
  connect(largeFileAction_, &QAction::triggered, this, [this] { ToggleLargeFileAlert(); });
  file->addSeparator();
  hideSidebarAction_ = file->addAction("Hide Sidebar");
  hideSidebarAction_->setCheckable(true);
  // The sidebar button runs the same command, but a click there does not flip this check mark as a
  // click on the menu entry does.
  connect(hideSidebarAction_, &QAction::triggered, this, [this] { OnSidebarCommand(); });
  file->addSeparator();
  resetAction_ = file->addAction("Reset Vorlane");
  connect(resetAction_, &QAction::triggered, this, [this] { ResetCommand(); });
  file->addSeparator();
  coffeeAction_ = file->addAction("Buy me a Coffee");
  connect(coffeeAction_, &QAction::triggered, this, [this] {
    // Busy is asked at the moment of the click, so the entry can stay enabled while work is
    // running and simply does nothing.
    if (!Busy()) OpenWebLink(DonationAddress());
  });
}

void MainWindow::BuildStatisticCards() {
  struct Card {
    const char* cardTip;
    const char* value;
    const char* valueTip;
    const char* caption;
    const char* captionTip;
    // Selects the green accent for the value; the other values keep the normal text colour.
    bool green;
  };
  // The position in this table is the index into statCard_, statValue_ and statCaption_: 0 is the
  // entry count, 1 the original size, 2 the compressed size and 3 the saved percentage. Reordering
  // the rows changes what each index means.
  static const Card cards[4] = {
      {"Total compression history entries logged", "0",
       "Total compression history entries logged", "0 Active",
       "Number of history entries currently marked as Compressed", false},
      {"Total original physical disk size across all logged history entries", "0 B",
       "Total original physical disk size across all logged history entries", "Original Data",
       "Sum of recorded original sizes", false},
      {"Total resulting physical disk size across all logged history entries", "0 B",
       "Total resulting physical disk size across all logged history entries", "Compressed Data",
       "Sum of recorded compressed/current sizes", true},
      {"Overall percentage of disk space saved: ((Original - Compressed) / Original) \u00d7 100",
       "0.0%", "Overall percentage of space saved across logged history entries", "Space Saved",
       "Percentage reduction from original to compressed size", true},
  };
  // The shade is fixed when the cards are built; the brighter one is for a dark background.
  const QString green = darkAppearance_ ? "color: rgb(66, 166, 0);" : "color: rgb(66, 119, 64);";
  for (int k = 0; k < 4; ++k) {
    // A card is 150 wide with a gap of 14, so the cards start at 320, 484, 648 and 812, and the
    // last one ends at 962.
    const int x = 320 + k * 164;
    statCard_[k] = new QFrame(content_);
    statCard_[k]->setObjectName(QString("StatisticCard%1").arg(k + 1));
    statCard_[k]->setFrameShape(QFrame::StyledPanel);
    statCard_[k]->setToolTip(cards[k].cardTip);
    statCard_[k]->setGeometry(x, 16, 150, 136);

    // Value and caption are siblings of the card, not its children. They show above it because
    // they are created later, and hiding the card alone would leave them visible.
    statValue_[k] = new QLabel(cards[k].value, content_);
    statValue_[k]->setObjectName(QString("StatisticValue%1").arg(k + 1));
    statValue_[k]->setAlignment(Qt::AlignCenter);
    statValue_[k]->setFont(UiFont(21, true));
    statValue_[k]->setToolTip(cards[k].valueTip);
    if (cards[k].green) statValue_[k]->setStyleSheet(green);
    // An inset of 12 on both sides leaves 126 of the card's 150.
    statValue_[k]->setGeometry(x + 12, 44, 126, 42);

    statCaption_[k] = new QLabel(cards[k].caption, content_);
    statCaption_[k]->setObjectName(QString("StatisticCaption%1").arg(k + 1));
    statCaption_[k]->setAlignment(Qt::AlignCenter);
    statCaption_[k]->setFont(UiFont(11));
    statCaption_[k]->setToolTip(cards[k].captionTip);
    statCaption_[k]->setGeometry(x + 12, 94, 126, 24);
  }
}

void MainWindow::BuildSidebar() {
  // The sidebar controls are children of its panel so that they stack above it; they are still
  // placed in content coordinates.
  sidebarPanel_ = new QFrame(content_);
  sidebarPanel_->setObjectName("SidebarPanel");
  sidebarPanel_->setFrameShape(QFrame::StyledPanel);
  // Set before the controls are placed, because turning content coordinates into panel coordinates
  // depends on where the panel lies: content (30, 42) is (14, 26) inside it.
  sidebarPanel_->setGeometry(16, 16, 290, 648);

  backupCheckbox_ = new QCheckBox("Backup before compressing", sidebarPanel_);
  backupCheckbox_->setObjectName("BackupCheckbox");
  // The box takes its mark from the stored state. setChecked does not emit clicked, so
  // OnBackupCheckbox runs only for the user's own clicks.
  backupCheckbox_->setChecked(state_.backupEnabled);
  SetContentGeometry(backupCheckbox_, 30, 42, 262, 22);
  connect(backupCheckbox_, &QCheckBox::clicked, this, [this](bool on) { OnBackupCheckbox(on); });

  backupFolderLabel_ = new QLabel(sidebarPanel_);
  backupFolderLabel_->setObjectName("BackupFolderLabel");
  backupFolderLabel_->setFont(UiFont(10));
  SetGray(backupFolderLabel_);
  SetContentGeometry(backupFolderLabel_, 30, 68, 262, 18);
  // The label is created without text, so this call has to come after it exists.
  ShowBackupFolder();

  selectBackupFolderButton_ = new QPushButton("Select Backup Folder...", sidebarPanel_);
  selectBackupFolderButton_->setObjectName("SelectBackupFolderButton");
  SetContentGeometry(selectBackupFolderButton_, 30, 90, 196, 28);
  connect(selectBackupFolderButton_, &QPushButton::clicked, this, [this] { ChooseBackupFolder(); });

  revealButton_ = new QPushButton("Reveal", sidebarPanel_);
  revealButton_->setObjectName("RevealButton");
  revealButton_->setFont(UiFont(11));
  SetContentGeometry(revealButton_, 232, 90, 62, 28);
  connect(revealButton_, &QPushButton::clicked, this, [this] { RevealBackupFolder(); });

  historyButton_ = new QPushButton(historySymbol_, "File History / Rollback...", sidebarPanel_);
  historyButton_->setObjectName("HistoryButton");
  SetContentGeometry(historyButton_, 30, 126, 196, 30);
  connect(historyButton_, &QPushButton::clicked, this, [this] { OpenHistory(); });

  exclusionsCaption_ = new QLabel("Exclude File Types (e.g. png)", sidebarPanel_);
  exclusionsCaption_->setObjectName("ExclusionsCaption");
  exclusionsCaption_->setFont(UiFont(12));
  SetGray(exclusionsCaption_);
  SetContentGeometry(exclusionsCaption_, 30, 166, 262, 20);

  exclusionField_ = new QLineEdit(sidebarPanel_);
  exclusionField_->setObjectName("ExclusionField");
  exclusionField_->setMaxLength(kExclusionFieldMaxLength);
  // The field is the validator's parent and deletes it along with itself.
  exclusionField_->setValidator(new LowerCaseValidator(exclusionField_));
  SetContentGeometry(exclusionField_, 30, 188, 194, 24);

  addExclusionButton_ = new QPushButton("Add", sidebarPanel_);
  addExclusionButton_->setObjectName("AddExclusionButton");
  addExclusionButton_->setFont(UiFont(11));
  SetContentGeometry(addExclusionButton_, 232, 188, 60, 24);
  connect(addExclusionButton_, &QPushButton::clicked, this, [this] { AddExclusion(); });

  exclusionListView_ = new QListWidget(sidebarPanel_);
  exclusionListView_->setObjectName("ExclusionListView");
  // At most one row can be selected, so the remove command deals with a single exclusion at a
  // time.
  exclusionListView_->setSelectionMode(QAbstractItemView::SingleSelection);
  SetContentGeometry(exclusionListView_, 30, 218, 262, 220);

  removeExclusionButton_ = new QPushButton("Remove Selected Exclusion", sidebarPanel_);
  removeExclusionButton_->setObjectName("RemoveExclusionButton");
  removeExclusionButton_->setFont(UiFont(11));
  SetContentGeometry(removeExclusionButton_, 30, 444, 262, 24);
  connect(removeExclusionButton_, &QPushButton::clicked, this, [this] { RemoveExclusion(); });

  dropZone_ = new QFrame(sidebarPanel_);
  dropZone_->setObjectName("DropZone");
  dropZone_->setFrameShape(QFrame::StyledPanel);
  // Placed before its children below, whose positions are worked out relative to it: the arrow's
  // content position (42, 500) is (12, 26) inside the zone.
  SetContentGeometry(dropZone_, 30, 474, 262, 176);
  dropFilter_->Watch(dropZone_);

  // Arrow and hint are children of the drop zone, so that a drop on them reaches it.
  dropArrow_ = new QLabel(QString(QChar(0x2B07)), dropZone_);
  dropArrow_->setObjectName("DropArrow");
  dropArrow_->setAlignment(Qt::AlignCenter);
  dropArrow_->setFont(UiFont(40, true));
  SetGray(dropArrow_);
  SetContentGeometry(dropArrow_, 42, 500, 238, 48);

  dropHintLabel_ = new QLabel("Drop a single file, folder, or .app bundle\nto inspect and convert",
                              dropZone_);
  dropHintLabel_->setObjectName("DropHintLabel");
  dropHintLabel_->setAlignment(Qt::AlignCenter);
  dropHintLabel_->setFont(UiFont(12));
  SetContentGeometry(dropHintLabel_, 42, 554, 238, 68);
}

void MainWindow::BuildDetailArea() {
  detailArea_ = new QFrame(content_);
  detailArea_->setObjectName("DetailArea");
  detailArea_->setFrameShape(QFrame::StyledPanel);
  // Spans 320 to 964 across and 184 to 604 down; the controls placed below in content coordinates
  // have to stay inside that, as a child is clipped to its parent.
  detailArea_->setGeometry(320, 184, 644, 420);
  dropFilter_->Watch(detailArea_);

  itemIcon_ = new QLabel(detailArea_);
  itemIcon_->setObjectName("ItemIcon");
  itemIcon_->setAlignment(Qt::AlignCenter);
  SetContentGeometry(itemIcon_, 336, 212, 112, 144);

  itemNameLabel_ = new QLabel("No file selected", detailArea_);
  itemNameLabel_->setObjectName("ItemNameLabel");
  itemNameLabel_->setFont(UiFont(18, true));
  itemNameLabel_->setWordWrap(true);
  SetContentGeometry(itemNameLabel_, 496, 214, 452, 54);

  itemPathLabel_ = new QLabel(detailArea_);
  itemPathLabel_->setObjectName("ItemPathLabel");
  itemPathLabel_->setFont(UiFont(12));
  itemPathLabel_->setWordWrap(true);
  itemPathLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetGray(itemPathLabel_);
  SetContentGeometry(itemPathLabel_, 496, 272, 452, 74);

  static const char* captions[5] = {"Creation Date:", "Original Size:", "Compressed Size:",
                                    "Compressed % Savings:", "Status"};
  for (int i = 0; i < 5; ++i) {
    // Rows are 24 apart, at 370, 394, 418, 442 and 466. Captions end at 336 + 165 = 501, exactly
    // where the values begin.
    const int y = 370 + 24 * i;
    detailCaption_[i] = new QLabel(captions[i], detailArea_);
    detailCaption_[i]->setObjectName(QString("DetailCaption%1").arg(i + 1));
    detailCaption_[i]->setFont(UiFont(13));
    SetContentGeometry(detailCaption_[i], 336, y, 165, 20);
    // Index 4 is the status row, matching the last caption, and starts with a word; the four rows
    // above it start with the dash.
    detailValue_[i] = new QLabel(i == 4 ? QString("Idle") : kEmDash, detailArea_);
    detailValue_[i]->setObjectName(QString("DetailValue%1").arg(i + 1));
    detailValue_[i]->setFont(UiFont(13));
    SetContentGeometry(detailValue_[i], 501, y, 447, 20);
  }

  // The table covers the same space as the icon, name and detail rows. Being created after them it
  // lies on top, and it starts hidden so that the single-item view shows first.
  queueTable_ = new QTableWidget(detailArea_);
  queueTable_->setObjectName("QueueTable");
  queueTable_->setColumnCount(5);
  queueTable_->setHorizontalHeaderLabels({"File", "Type", "Orig Size", "Comp Size", "Saved %"});
  const int widths[5] = {254, 90, 90, 90, 80};
  // The widths add up to 604, just under the table's 612. The horizontal scroll bar is switched
  // off, so wider columns would be cut off at the right edge with no bar to reach them.
  for (int c = 0; c < 5; ++c) queueTable_->setColumnWidth(c, widths[c]);
  queueTable_->verticalHeader()->setDefaultSectionSize(28);
  queueTable_->verticalHeader()->hide();
  queueTable_->setAlternatingRowColors(true);
  queueTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  queueTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  queueTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Cells can be selected but not edited by the user; their contents change only from code.
  queueTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetContentGeometry(queueTable_, 336, 202, 612, 310);
  queueTable_->hide();
  // In a scroll area, drag and drop events arrive at the viewport, so a filter on the table itself
  // would miss them.
  dropFilter_->Watch(queueTable_->viewport());

  statusLine_ = new QLabel("Ready", detailArea_);
  statusLine_->setObjectName("StatusLine");
  statusLine_->setFont(UiFont(12));
  SetContentGeometry(statusLine_, 336, 556, 612, 18);

  progressBar_ = new QProgressBar(detailArea_);
  progressBar_->setObjectName("ProgressBar");
  // The bar takes whole percentages. A range of 0 to 0 would turn it into an endless busy
  // indicator.
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  SetContentGeometry(progressBar_, 336, 576, 612, 16);
}

void MainWindow::BuildButtons() {
  // Starts with the symbol and text for single mode, in step with the hidden queue table.
  modeButton_ = new QPushButton(singleSymbol_, "Single", content_);
  modeButton_->setObjectName("ModeButton");
  modeButton_->setGeometry(430, 616, 90, 46);
  connect(modeButton_, &QPushButton::clicked, this, [this] {
    // The handler is a replaceable function that may not be set, so it is tested before the call;
    // the same pattern guards the compress, revert, cancel and clear handlers.
    if (!Busy() && toggleQueueMode) toggleQueueMode();
  });

  analyticsButton_ = new QPushButton(analyticsSymbol_, "Analytics", content_);
  analyticsButton_->setObjectName("AnalyticsButton");
  analyticsButton_->setGeometry(320, 616, 100, 46);
  connect(analyticsButton_, &QPushButton::clicked, this, [this] { OpenAnalytics(); });

  donateButton_ = new QPushButton(content_);
  donateButton_->setObjectName("DonateButton");
  donateButton_->setFont(UiFont(11));
  StyleButton(donateButton_, QString(" Buy Me %1 ").arg(QChar(0x2615)), kGreen.red, kGreen.green,
              kGreen.blue);
  // With a content width of 980 the button starts at 846. Its rows, 528 to 552, fit between the
  // end of the queue table at 512 and the status line at 556.
  donateButton_->setGeometry(ContentSize().width() - 134, 528, 100, 24);
  connect(donateButton_, &QPushButton::clicked, this, [this] {
    if (Busy()) return;
    OpenWebLink(DonationAddress());
    // Opening a link usually puts the browser in front, so the window is raised again afterwards.
    // The menu entry for the same link does not do this.
    BringToFront();
  });

  compressButton_ = new QPushButton(content_);
  compressButton_->setObjectName("CompressButton");
  StyleButton(compressButton_, "Compress", kGreen.red, kGreen.green, kGreen.blue);
  compressButton_->setGeometry(552, 618, 128, 40);
  connect(compressButton_, &QPushButton::clicked, this, [this] {
    if (!Busy() && compressPressed) compressPressed();
  });

  revertButton_ = new QPushButton(content_);
  revertButton_->setObjectName("RevertButton");
  StyleButton(revertButton_, "Revert", kRed.red, kRed.green, kRed.blue);
  revertButton_->setGeometry(712, 618, 120, 40);
  connect(revertButton_, &QPushButton::clicked, this, [this] {
    // Besides the busy check, revert does nothing in queue mode, even if the button can still be
    // clicked.
    if (!Busy() && !state_.queueMode && revertPressed) revertPressed();
  });

  cancelButton_ = new QPushButton(content_);
  cancelButton_->setObjectName("CancelButton");
  StyleButton(cancelButton_, "Cancel", kOrange.red, kOrange.green, kOrange.blue);
  // The same rectangle as the revert button, so only one of the two should be visible at a time.
  // This one lies on top because it is created later, and it starts hidden.
  cancelButton_->setGeometry(712, 618, 120, 40);
  cancelButton_->hide();
  // The batch cancel is the one command that works while busy.
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    // Adding the Busy check used by the other buttons would make it impossible to stop a running
    // batch.
    if (cancelPressed) cancelPressed();
  });

  clearButton_ = new QPushButton(content_);
  clearButton_->setObjectName("ClearButton");
  StyleButton(clearButton_, "Clear", kBlue.red, kBlue.green, kBlue.blue);
  // Ends at 844 + 120 = 964, flush with the right edge of the detail area.
  clearButton_->setGeometry(844, 618, 120, 40);
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    if (!Busy() && clearPressed) clearPressed();
  });
}

}  // namespace vorlane
