// Construction of the main window: its panels and buttons at their places, and the menus.
#include "app/main/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "app/single_item/single_item_mode.h"
#include "app/single_item/item_panel.h"
#include "app/common/detail_area.h"
#include "app/common/drops.h"
#include "app/common/progress_timer.h"
#include "app/main/sidebar.h"
#include "app/main/statistic_cards.h"
#include "app/common/ui_helpers.h"
#include "app/platform/desktop_services.h"
#include "app/state/preferences.h"
#include "app/queue/queue_mode.h"
#include "app/queue/queue_panel.h"
#include "app/common/styled_button.h"

namespace vorlane {

namespace {

QIcon Symbol(const char* themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

}  // namespace

// --- construction ---------------------------------------------------------------------------

MainWindow::MainWindow(AppState& state, Alerts& alerts) : state_(state), alerts_(alerts) {
  endProcess = [](int code) { QCoreApplication::exit(code); };
  openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  chooseFolder = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(this, title, start);
  };

  darkAppearance_ = desktop::IsDarkAppearance();
  analyticsSymbol_ = Symbol("office-chart-bar", QStyle::SP_FileDialogDetailedView);
  historySymbol_ = Symbol("document-open-recent", QStyle::SP_BrowserReload);
  singleSymbol_ = Symbol("text-x-generic", QStyle::SP_FileIcon);
  queueSymbol_ = Symbol("edit-copy", QStyle::SP_FileDialogListView);

  setWindowTitle(Q(ProgramTitle()));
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
  BuildPanels();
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
  KeepSidebarButtonInPlace();
  qApp->installEventFilter(this);
  SetWorkerEventReceiver(this);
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
  includeSharedAction_ = file->addAction("Also Compress Files Shared with Snapshots or Copies");
  includeSharedAction_->setObjectName("IncludeSharedAction");
  includeSharedAction_->setCheckable(true);
  connect(includeSharedAction_, &QAction::triggered, this, [this] { ToggleIncludeShared(); });
  QMenu* levels = file->addMenu("Compression Level");
  auto* levelGroup = new QActionGroup(levels);
  for (const CompressionLevelChoice& choice : kCompressionLevelChoices) {
    QAction* action = levels->addAction(choice.title);
    action->setObjectName(QString("CompressionLevelAction%1").arg(choice.level));
    action->setCheckable(true);
    levelGroup->addAction(action);
    const int level = choice.level;
    connect(action, &QAction::triggered, this, [this, level] { ChooseCompressionLevel(level); });
    levelActions_.push_back({level, action});
  }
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

void MainWindow::BuildPanels() {
  statisticCards_ = new StatisticCards(content_, darkAppearance_);

  sidebar_ = new Sidebar(content_, historySymbol_, state_.backupEnabled);
  ShowBackupFolder();
  connect(sidebar_, &Sidebar::backupClicked, this, [this](bool on) { OnBackupCheckbox(on); });
  connect(sidebar_, &Sidebar::chooseFolderClicked, this, [this] { ChooseBackupFolder(); });
  connect(sidebar_, &Sidebar::revealClicked, this, [this] { RevealBackupFolder(); });
  connect(sidebar_, &Sidebar::historyClicked, this, [this] { OpenHistory(); });
  connect(sidebar_, &Sidebar::addExclusionClicked, this, [this] { AddExclusion(); });
  connect(sidebar_, &Sidebar::removeExclusionClicked, this, [this] { RemoveExclusion(); });

  detailArea_ = new DetailArea(content_);
  auto* itemPanel = new InspectorPanel(content_, detailArea_);
  auto* queueTable = new QueuePanel(detailArea_);
  connect(detailArea_, &DetailArea::laidOut, itemPanel,
          [itemPanel](int left, int width) { itemPanel->Layout(left, width); });
  detailArea_->SetPanels(itemPanel, queueTable);
  progressTimer_ = new ProgressTimer(this);
  connect(progressTimer_, &ProgressTimer::tick, this, [this] {
    if (!state_.queueMode) RefreshDetailArea();
  });
  inspector_ = new Inspector(state_, alerts_, *detailArea_, *progressTimer_, *itemPanel, this);
  queueMode_ = new QueueMode(state_, alerts_, *detailArea_, *progressTimer_, *queueTable, this);
  connect(inspector_, &Inspector::statisticsChanged, this, [this] { RefreshSidebarStatistics(); });
  connect(queueMode_, &QueueMode::statisticsChanged, this, [this] { RefreshSidebarStatistics(); });
  workerReceivers_.Add([this](int identifier, int row) {
    return inspector_->TakeWorkerEvent(identifier, row);
  });
  workerReceivers_.Add([this](int identifier, int row) {
    return queueMode_->TakeWorkerEvent(identifier, row);
  });

  // Drops on the drop zone, the detail area (and what lies on them) and the queue table.
  dropFilter_->Watch(sidebar_->DropZone());
  dropFilter_->Watch(detailArea_);
  dropFilter_->Watch(queueTable->viewport());
}

void MainWindow::BuildButtons() {
  modeButton_ = new QPushButton(singleSymbol_, "Single", content_);
  modeButton_->setObjectName("ModeButton");
  modeButton_->setGeometry(430, 616, 90, 46);
  connect(modeButton_, &QPushButton::clicked, this, [this] { ToggleQueueMode(); });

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
    if (Busy()) return;
    if (state_.queueMode) queueMode_->StartBatch();
    else inspector_->StartCompress();
  });

  revertButton_ = new QPushButton(content_);
  revertButton_->setObjectName("RevertButton");
  StyleButton(revertButton_, "Revert", kRed.red, kRed.green, kRed.blue);
  revertButton_->setGeometry(712, 618, 120, 40);
  connect(revertButton_, &QPushButton::clicked, this, [this] {
    if (!Busy() && !state_.queueMode) inspector_->StartRevert();
  });

  cancelButton_ = new QPushButton(content_);
  cancelButton_->setObjectName("CancelButton");
  StyleButton(cancelButton_, "Cancel", kOrange.red, kOrange.green, kOrange.blue);
  cancelButton_->setGeometry(712, 618, 120, 40);
  cancelButton_->hide();
  // The batch cancel is the one command that works while busy.
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    if (queueMode_->RequestCancel()) cancelButton_->setEnabled(false);
  });

  clearButton_ = new QPushButton(content_);
  clearButton_->setObjectName("ClearButton");
  StyleButton(clearButton_, "Clear", kBlue.red, kBlue.green, kBlue.blue);
  clearButton_->setGeometry(844, 618, 120, 40);
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    if (Busy()) return;
    if (state_.queueMode) queueMode_->ClearQueue();
    else inspector_->ClearCurrentItem();
  });
}

}  // namespace vorlane
