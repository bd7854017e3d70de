#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QValidator>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/dropped_paths.h"
#include "app/preferences.h"
#include "app/styled_button.h"
#include "engine/backup.h"
#include "engine/format.h"
#include "history/history_queries.h"
#include "history/history_store.h"

namespace vorlane {

namespace {

constexpr int kSidebarWidth = 304;
constexpr int kProgressPeriodMs = 150;
const QString kEmDash = QString(QChar(0x2014));

// The window that receives the workers' events; set while it exists.
std::atomic<MainWindow*> workerEventReceiver{nullptr};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sizes are points of the desktop's logical coordinate space, where one point is one pixel
// at a scale of 1, so the fonts are sized in pixels to keep the layout's proportions.
QFont UiFont(int size, bool bold = false) {
  QFont font = QApplication::font();
  font.setPixelSize(size);
  font.setBold(bold);
  return font;
}

void SetGray(QWidget* widget) { widget->setStyleSheet("color: rgb(121, 121, 121);"); }

// Typed letters become lower case (also when pasted).
class LowerCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toLower();
    return Acceptable;
  }
};

bool AcceptsPaths(const QMimeData* mime) {
  return mime && (mime->hasUrls() || mime->hasText());
}

// The appearance counts as dark when the window background is darker than its text.
bool IsDarkAppearance() {
  const QPalette palette = QApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QIcon Symbol(const char* themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

}  // namespace

// --- drop targets ---------------------------------------------------------------------------

void PathDropFilter::Watch(QWidget* target) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

bool PathDropFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!AcceptsPaths(drag->mimeData())) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString text = DroppedPathText(drop->mimeData());
      drop->acceptProposedAction();
      emit pathsDropped(text);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

WorkerEvent::WorkerEvent(int identifier, int row)
    : QEvent(RegisteredType()), identifier(identifier), row(row) {}

QEvent::Type WorkerEvent::RegisteredType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// --- helpers --------------------------------------------------------------------------------

std::string LocaleFormatCount(int64_t value) {
  return QLocale::system().toString(static_cast<qlonglong>(value)).toStdString();
}

void GiveMemoryBack() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// --- construction ---------------------------------------------------------------------------

MainWindow::MainWindow(AppState& state, Alerts& alerts) : state_(state), alerts_(alerts) {
  endProcess = [](int code) { QCoreApplication::exit(code); };
  openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  chooseFolder = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(this, title, start);
  };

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
  content_ = new QWidget(this);
  content_->setObjectName("Content");
  setCentralWidget(content_);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  SetContentSize(980, 680);

  // Drops on the drop zone, the detail area (and what lies on them) and the queue table.
  dropFilter_ = new PathDropFilter(this);
  connect(dropFilter_, &PathDropFilter::pathsDropped, this,
          [this](const QString& text) { HandleDroppedPaths(text); });

  BuildMenus();
  BuildStatisticCards();
  BuildSidebar();
  BuildDetailArea();
  BuildButtons();

  sidebarButton_ = new QPushButton("Sidebar", this);
  sidebarButton_->setObjectName("SidebarButton");
  sidebarButton_->setFont(UiFont(11));
  sidebarButton_->resize(70, 22);
  connect(sidebarButton_, &QPushButton::clicked, this, [this] { OnSidebarCommand(); });

  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  qApp->installEventFilter(this);
  workerEventReceiver.store(this);
}

MainWindow::~MainWindow() {
  MainWindow* self = this;
  workerEventReceiver.compare_exchange_strong(self, nullptr);
  if (qApp) qApp->removeEventFilter(this);
}

void PostWorkerEvent(int identifier, int row) {
  if (MainWindow* window = workerEventReceiver.load()) {
    QCoreApplication::postEvent(window, new WorkerEvent(identifier, row));
  }
}

void MainWindow::SetContentSize(int width, int height) {
  content_->setFixedSize(width, height);
  if (layout()) layout()->activate();
}

QSize MainWindow::ContentSize() const { return content_->size(); }

QRect MainWindow::ContentGeometry(const QWidget* widget) const {
  return QRect(widget->mapTo(content_, QPoint(0, 0)), widget->size());
}

void MainWindow::SetContentGeometry(QWidget* widget, int x, int y, int width, int height) {
  QWidget* parent = widget->parentWidget();
  const QPoint at = parent == content_ ? QPoint(x, y) : parent->mapFrom(content_, QPoint(x, y));
  widget->setGeometry(at.x(), at.y(), width, height);
}

void MainWindow::BuildMenus() {
  QMenu* appMenu = menuBar()->addMenu("Vorlane");
  aboutAction_ = appMenu->addAction("About Vorlane");
  aboutAction_->setMenuRole(QAction::AboutRole);
  connect(aboutAction_, &QAction::triggered, this, [this] { ShowAboutBox(); });
  appMenu->addSeparator();
  quitAction_ = appMenu->addAction("Quit Vorlane");
  quitAction_->setMenuRole(QAction::QuitRole);
  quitAction_->setShortcut(QKeySequence::Quit);
  connect(quitAction_, &QAction::triggered, this, [this] { RequestQuit(); });

  QMenu* file = menuBar()->addMenu("File");
  historyAction_ = file->addAction("File History / Rollback...");
  connect(historyAction_, &QAction::triggered, this, [this] { OpenHistory(); });
  file->addSeparator();
  analyticsAction_ = file->addAction("Analytics...");
  connect(analyticsAction_, &QAction::triggered, this, [this] { OpenAnalytics(); });
  file->addSeparator();
  largeFileAction_ = file->addAction("Display Alert on Large Files");
  largeFileAction_->setCheckable(true);
  connect(largeFileAction_, &QAction::triggered, this, [this] { ToggleLargeFileAlert(); });
  file->addSeparator();
  hideSidebarAction_ = file->addAction("Hide Sidebar");
  hideSidebarAction_->setCheckable(true);
  connect(hideSidebarAction_, &QAction::triggered, this, [this] { OnSidebarCommand(); });
  file->addSeparator();
  resetAction_ = file->addAction("Reset Vorlane");
  connect(resetAction_, &QAction::triggered, this, [this] { ResetCommand(); });
  file->addSeparator();
  coffeeAction_ = file->addAction("Buy me a Coffee");
  connect(coffeeAction_, &QAction::triggered, this, [this] {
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
    bool green;
  };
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
  const QString green = darkAppearance_ ? "color: rgb(66, 166, 0);" : "color: rgb(66, 119, 64);";
  for (int k = 0; k < 4; ++k) {
    const int x = 320 + k * 164;
    statCard_[k] = new QFrame(content_);
    statCard_[k]->setObjectName(QString("StatisticCard%1").arg(k + 1));
    statCard_[k]->setFrameShape(QFrame::StyledPanel);
    statCard_[k]->setToolTip(cards[k].cardTip);
    statCard_[k]->setGeometry(x, 16, 150, 136);

    statValue_[k] = new QLabel(cards[k].value, content_);
    statValue_[k]->setObjectName(QString("StatisticValue%1").arg(k + 1));
    statValue_[k]->setAlignment(Qt::AlignCenter);
    statValue_[k]->setFont(UiFont(21, true));
    statValue_[k]->setToolTip(cards[k].valueTip);
    if (cards[k].green) statValue_[k]->setStyleSheet(green);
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
  sidebarPanel_->setGeometry(16, 16, 290, 648);

  backupCheckbox_ = new QCheckBox("Backup before compressing", sidebarPanel_);
  backupCheckbox_->setObjectName("BackupCheckbox");
  backupCheckbox_->setChecked(state_.backupEnabled);
  SetContentGeometry(backupCheckbox_, 30, 42, 262, 22);
  connect(backupCheckbox_, &QCheckBox::clicked, this, [this](bool on) { OnBackupCheckbox(on); });

  backupFolderLabel_ = new QLabel(sidebarPanel_);
  backupFolderLabel_->setObjectName("BackupFolderLabel");
  backupFolderLabel_->setFont(UiFont(10));
  SetGray(backupFolderLabel_);
  SetContentGeometry(backupFolderLabel_, 30, 68, 262, 18);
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
  exclusionField_->setValidator(new LowerCaseValidator(exclusionField_));
  SetContentGeometry(exclusionField_, 30, 188, 194, 24);

  addExclusionButton_ = new QPushButton("Add", sidebarPanel_);
  addExclusionButton_->setObjectName("AddExclusionButton");
  addExclusionButton_->setFont(UiFont(11));
  SetContentGeometry(addExclusionButton_, 232, 188, 60, 24);
  connect(addExclusionButton_, &QPushButton::clicked, this, [this] { AddExclusion(); });

  exclusionListView_ = new QListWidget(sidebarPanel_);
  exclusionListView_->setObjectName("ExclusionListView");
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
    const int y = 370 + 24 * i;
    detailCaption_[i] = new QLabel(captions[i], detailArea_);
    detailCaption_[i]->setObjectName(QString("DetailCaption%1").arg(i + 1));
    detailCaption_[i]->setFont(UiFont(13));
    SetContentGeometry(detailCaption_[i], 336, y, 165, 20);
    detailValue_[i] = new QLabel(i == 4 ? QString("Idle") : kEmDash, detailArea_);
    detailValue_[i]->setObjectName(QString("DetailValue%1").arg(i + 1));
    detailValue_[i]->setFont(UiFont(13));
    SetContentGeometry(detailValue_[i], 501, y, 447, 20);
  }

  queueTable_ = new QTableWidget(detailArea_);
  queueTable_->setObjectName("QueueTable");
  queueTable_->setColumnCount(5);
  queueTable_->setHorizontalHeaderLabels({"File", "Type", "Orig Size", "Comp Size", "Saved %"});
  const int widths[5] = {254, 90, 90, 90, 80};
  for (int c = 0; c < 5; ++c) queueTable_->setColumnWidth(c, widths[c]);
  queueTable_->verticalHeader()->setDefaultSectionSize(28);
  queueTable_->verticalHeader()->hide();
  queueTable_->setAlternatingRowColors(true);
  queueTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  queueTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  queueTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  queueTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetContentGeometry(queueTable_, 336, 202, 612, 310);
  queueTable_->hide();
  dropFilter_->Watch(queueTable_->viewport());

  statusLine_ = new QLabel("Ready", detailArea_);
  statusLine_->setObjectName("StatusLine");
  statusLine_->setFont(UiFont(12));
  SetContentGeometry(statusLine_, 336, 556, 612, 18);

  progressBar_ = new QProgressBar(detailArea_);
  progressBar_->setObjectName("ProgressBar");
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  SetContentGeometry(progressBar_, 336, 576, 612, 16);
}

void MainWindow::BuildButtons() {
  modeButton_ = new QPushButton(singleSymbol_, "Single", content_);
  modeButton_->setObjectName("ModeButton");
  modeButton_->setGeometry(430, 616, 90, 46);
  connect(modeButton_, &QPushButton::clicked, this, [this] {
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
  donateButton_->setGeometry(ContentSize().width() - 134, 528, 100, 24);
  connect(donateButton_, &QPushButton::clicked, this, [this] {
    if (Busy()) return;
    OpenWebLink(DonationAddress());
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
    if (!Busy() && !state_.queueMode && revertPressed) revertPressed();
  });

  cancelButton_ = new QPushButton(content_);
  cancelButton_->setObjectName("CancelButton");
  StyleButton(cancelButton_, "Cancel", kOrange.red, kOrange.green, kOrange.blue);
  cancelButton_->setGeometry(712, 618, 120, 40);
  cancelButton_->hide();
  // The batch cancel is the one command that works while busy.
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    if (cancelPressed) cancelPressed();
  });

  clearButton_ = new QPushButton(content_);
  clearButton_->setObjectName("ClearButton");
  StyleButton(clearButton_, "Clear", kBlue.red, kBlue.green, kBlue.blue);
  clearButton_->setGeometry(844, 618, 120, 40);
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    if (!Busy() && clearPressed) clearPressed();
  });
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

  const int K = std::max(90, (R - 42) / 4);
  for (int k = 0; k < 4; ++k) {
    const int x = L + k * (K + 14);
    statCard_[k]->setGeometry(x, 16, K, 136);
    statValue_[k]->setGeometry(x + 12, 44, K - 24, 42);
    statCaption_[k]->setGeometry(x + 12, 94, K - 24, 24);
  }

  QWidget* sidebar[] = {sidebarPanel_,       backupCheckbox_,     backupFolderLabel_,
                        selectBackupFolderButton_, revealButton_, historyButton_,
                        exclusionsCaption_,  exclusionField_,     addExclusionButton_,
                        exclusionListView_,  removeExclusionButton_, dropZone_,
                        dropArrow_,          dropHintLabel_};
  for (QWidget* w : sidebar) w->setVisible(!hidden);

  detailArea_->setGeometry(L, 184, R, B - 260);
  SetContentGeometry(itemIcon_, L + 16, 212, 112, 144);
  SetContentGeometry(itemNameLabel_, L + 176, 214, R - 192, 54);
  SetContentGeometry(itemPathLabel_, L + 176, 272, R - 192, 74);
  for (int i = 0; i < 5; ++i) {
    const int y = 370 + 24 * i;
    SetContentGeometry(detailCaption_[i], L + 16, y, 165, 20);
    SetContentGeometry(detailValue_[i], L + 181, y, R - 197, 20);
  }
  SetContentGeometry(queueTable_, L + 16, 202, R - 32, B - 370);
  SetContentGeometry(statusLine_, L + 16, B - 124, R - 32, 18);
  SetContentGeometry(progressBar_, L + 16, B - 104, R - 32, 16);

  analyticsButton_->setGeometry(L, H - 64, 100, 46);
  modeButton_->setGeometry(L + 110, H - 64, 90, 46);
  donateButton_->setGeometry(X - 118, H - 152, 100, 24);
  compressButton_->setGeometry(std::max(L + 226, X - 432) + 20, H - 62, 128, 40);
  revertButton_->setGeometry(X - 252, H - 62, 120, 40);
  cancelButton_->setGeometry(X - 252, H - 62, 120, 40);
  clearButton_->setGeometry(X - 120, H - 62, 120, 40);

  RefreshDetailArea();
}

void MainWindow::PlaceSidebarButton() {
  if (!sidebarButton_) return;
  // The title-bar row of this window is its menu bar: the button sits at its right end, 90 points
  // left of the content's right edge, with its bottom 4 points above the content area.
  const QPoint contentTop = content_->mapTo(this, QPoint(0, 0));
  const int y = std::max(0, contentTop.y() - 4 - 21);
  sidebarButton_->setGeometry(contentTop.x() + ContentSize().width() - 90, y, 70, 21);
  sidebarButton_->show();
  sidebarButton_->raise();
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
  PlaceSidebarButton();
}

// --- refreshes ------------------------------------------------------------------------------

void MainWindow::RefreshSidebarStatistics() {
  const HistoryTotals totals = ReadSidebarTotals();
  const StatisticCardTexts texts = SidebarStatisticTexts(totals, LocaleFormatCount);
  for (int k = 0; k < 4; ++k) {
    statValue_[k]->setText(Q(texts.values[k]));
    statCaption_[k]->setText(Q(texts.captions[k]));
  }
}

void MainWindow::RefreshExclusionList() {
  if (!exclusionListView_) return;
  exclusionListView_->clear();
  std::lock_guard<std::recursive_mutex> lock(state_.exclusionLock);
  for (const std::string& ext : state_.exclusions) exclusionListView_->addItem(Q("." + ext));
}

void MainWindow::RefreshDetailArea() {
  CurrentItemRecord item;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.uiStateLock);
    item = state_.currentItem;
  }
  const bool busy = Busy();
  itemIcon_->setPixmap(item.icon.isNull() ? QPixmap() : item.icon.pixmap(112, 144));
  if (item.loaded) {
    itemNameLabel_->setText(Q(item.name));
    itemPathLabel_->setText(Q(item.path));
    itemPathLabel_->setToolTip(Q(item.path));
    detailValue_[0]->setText(Q(item.creationDate));
    detailValue_[1]->setText(Q(FormatByteCount(item.originalSize)));
    detailValue_[2]->setText(item.hasResult ? Q(FormatByteCount(item.compressedSize)) : kEmDash);
    detailValue_[3]->setText(item.hasResult ? Q(FormatFixed(item.savedPct, 1) + "%") : kEmDash);
    detailValue_[4]->setText(Q(item.status));
    if (!busy) {
      progressBar_->setValue(item.status == "Compressed" ? 100 : 0);
      statusLine_->setText(Q("Item status: " + item.status));
    }
  } else {
    itemNameLabel_->setText("No file selected");
    itemPathLabel_->setText(
        state_.sidebarHidden
            ? "Drop a file, folder, or .app bundle onto this detail area (or show the sidebar)"
            : "Drop a single file, folder, or .app bundle onto the drop zone or detail area");
    itemPathLabel_->setToolTip(QString());
    for (int i = 0; i < 4; ++i) detailValue_[i]->setText(kEmDash);
    detailValue_[4]->setText("Idle");
    if (!busy) {
      progressBar_->setValue(0);
      statusLine_->setText("Ready");
    }
  }
}

void MainWindow::ShowBackupFolder() {
  // A long folder keeps both ends in view; the tooltip holds it whole.
  const QString folder = Q(state_.backupFolder);
  backupFolderLabel_->setText(backupFolderLabel_->fontMetrics().elidedText(
      folder, Qt::ElideMiddle, backupFolderLabel_->width()));
  backupFolderLabel_->setToolTip(folder);
}

void MainWindow::SetMenuCheckMarks() {
  largeFileAction_->setChecked(state_.largeFileAlertEnabled);
  hideSidebarAction_->setChecked(state_.sidebarHidden);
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
    std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
    s.queueRows = static_cast<int64_t>(state_.queue.size());
    for (const QueueEntry& entry : state_.queue) {
      if (entry.status != "Queued") continue;
      ++s.queuedRows;
      s.queuedBytes += entry.originalSize;
    }
  }
  s.canRevert = !s.queueMode && s.itemLoaded && !s.busy &&
                !ResolveBackupPath(path, backupPath, state_.backupFolder).empty();
  s.batchRunning = s.kind == kWorkerBatch && s.queueMode && s.busy;
  {
    std::lock_guard<std::recursive_mutex> lock(state_.exclusionLock);
    s.exclusionsFull = state_.exclusions.size() > kMaxExclusions - 1;
  }
  s.exclusionSelected = !exclusionListView_->selectedItems().isEmpty();
  return s;
}

void MainWindow::ApplyControlStates(const ControlStates& c) {
  QWidget* settings[] = {backupCheckbox_,   selectBackupFolderButton_, revealButton_,
                         historyButton_,    exclusionListView_,        analyticsButton_,
                         modeButton_};
  for (QWidget* w : settings) w->setEnabled(c.settingsEnabled);
  revertButton_->setVisible(c.revertVisible);
  cancelButton_->setVisible(c.cancelVisible);
  cancelButton_->setEnabled(c.cancelEnabled);
  compressButton_->setEnabled(c.compressEnabled);
  revertButton_->setEnabled(c.revertEnabled);
  clearButton_->setEnabled(c.clearEnabled);
  removeExclusionButton_->setEnabled(c.removeExclusionEnabled);
  exclusionField_->setEnabled(c.exclusionInputEnabled);
  addExclusionButton_->setEnabled(c.exclusionInputEnabled);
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
    DispatchWorkerEvent(worker->identifier, worker->row);
    return true;
  }
  return QMainWindow::event(event);
}

void MainWindow::DispatchWorkerEvent(int identifier, int row) {
  // The workers' job results are read by the reactions of single mode and queue mode; until
  // those exist the final events at least end the progress display and refresh what they
  // changed.
  switch (identifier) {
    case kSingleCompressDone:
    case kRestoreDone:
    case kBatchDone:
      RemoveProgressTimer();
      RefreshSidebarStatistics();
      RefreshDetailArea();
      break;
    case kQueueRowChanged:
      (void)row;
      RefreshSidebarStatistics();
      break;
    default:
      break;
  }
}

// --- progress timer -------------------------------------------------------------------------

void MainWindow::AddProgressTimer() {
  RemoveProgressTimer();
  progressTimerId_ = startTimer(kProgressPeriodMs);
}

void MainWindow::RemoveProgressTimer() {
  if (progressTimerId_ != 0) killTimer(progressTimerId_);
  progressTimerId_ = 0;
}

void MainWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() == progressTimerId_ && progressTimerId_ != 0) {
    if (!state_.queueMode) RefreshDetailArea();
    return;
  }
  QMainWindow::timerEvent(event);
}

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
  if (!Busy()) GiveMemoryBack();
}

void MainWindow::ShutdownCleanup() {
  if (shutDown_) return;
  shutDown_ = true;

  if (detachHistorySearch) detachHistorySearch();

  // Wait for a running worker: it is detached, so its own last step tells that it has ended.
  {
    std::lock_guard<std::recursive_mutex> lock(state_.workerStateLock);
    state_.hasWorkerThread = false;
    state_.workerThread = pthread_t{};
    state_.workerBusy = false;
    state_.workerKind = kWorkerNone;
  }
  while (state_.workerRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  {
    std::lock_guard<std::recursive_mutex> lock(state_.queueLock);
    state_.queue.clear();
    queueTable_->setRowCount(0);
  }
  RemoveProgressTimer();

  analyticsButton_->setIcon(QIcon());
  historyButton_->setIcon(QIcon());
  modeButton_->setIcon(QIcon());
  analyticsSymbol_ = historySymbol_ = singleSymbol_ = queueSymbol_ = QIcon();

  {
    std::lock_guard<std::recursive_mutex> iconLock(state_.iconCacheLock);
    {
      std::lock_guard<std::recursive_mutex> uiLock(state_.uiStateLock);
      state_.currentItem.icon = QIcon();
    }
    state_.iconCache.images.clear();
    state_.iconCache.keys.clear();
  }

  CloseHistoryStore();

  // The locks live as long as the process-wide state; the sidebar button goes now.
  delete sidebarButton_;
  sidebarButton_ = nullptr;

  GiveMemoryBack();
}

// --- drops ----------------------------------------------------------------------------------

void MainWindow::HandleDroppedPaths(const QString& text) {
  if (Busy()) return;
  const std::string dropped = text.toStdString();
  if (state_.queueMode) {
    // Fields that are empty or not absolute paths are not items at all.
    if (AbsoluteDroppedPaths(dropped).empty()) return;
    if (queueDrop) queueDrop(dropped);
  } else {
    if (FirstDroppedItem(dropped).empty()) return;
    if (inspectItem) inspectItem(dropped);
  }
}

// --- settings -------------------------------------------------------------------------------

void MainWindow::OnBackupCheckbox(bool ticked) {
  if (Busy()) {
    backupCheckbox_->setChecked(state_.backupEnabled);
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
  switch (AddExclusionEntry(state_, exclusionField_->text().toStdString())) {
    case AddExclusionOutcome::ListFull:
      alerts_.ActivateApplication();
      alerts_.Beep();
      alerts_.ShowMessage("Error!",
                          "You can exclude a maximum of " + std::to_string(kMaxExclusions) +
                              " file types.\n",
                          AlertIcon::Caution);
      return;
    case AddExclusionOutcome::Added:
      exclusionField_->clear();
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
  if (exclusionListView_->selectedItems().isEmpty()) return;
  if (!RemoveExclusionEntry(state_, exclusionListView_->currentRow())) return;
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
  if (alerts_.ShowAboutBox(kAboutTitle, AboutText(), "Ok", "See My Other Apps") == 2) {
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
