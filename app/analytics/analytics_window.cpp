/*
 * Shows history statistics in a modal dialog with one donut chart per tab and a summary line.
 * OpenAnalyticsWindow creates the dialog, fills it from the history and then blocks in its event
 * loop. Each change of tab closes the help bubbles and reads the history again for all charts. The
 * Close button, Escape and a window close all end in EndLoop, which lets exec return. The page
 * index ties together titles, help texts, charts and popovers.
 */
#include "app/analytics/analytics_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "app/analytics/donut_chart.h"
#include "app/common/help_popover.h"
#include "app/common/main_window_link.h"
#include "app/common/window_parts.h"
#include "engine/format.h"
#include "history/analytics.h"

namespace vorlane {

namespace {

// Size and text of one help bubble. AddPage makes the bubble 290 wide and puts the label at (12,
// 10), so a 266 x 56 label in a height of 76 leaves 12 units at the right and 10 below.
struct PageHelp {
  int viewHeight;
  QSize labelSize;
  const char* text;
};

// Indexed by page: the order has to match kPageTitles and the maps handed to the charts in
// BuildAnalytics.
const PageHelp kPageHelp[AnalyticsWindow::kPageCount] = {
    {76, {266, 56},
     "Shows active disk space reclaimed (in KB) grouped by file extension. Center number shows "
     "total history entries."},
    {76, {266, 56},
     "Shows compression efficiency weighted by saved percentage across active entries for each "
     "file type."},
    {76, {220, 56},
     "Highlights the highest space-saving items (in KB) among active compressed entries."},
    {82, {286, 62},
     "Breaks down all history entries by operation status (Compressed, Rolled Back, Failed). "
     "Center number shows total history entries."},
};

// A tab page: its help button in the top-right corner and the chart filling the rest. pw and
// ch are the page's width and its height less the button row, with fallbacks while the page has
// no real size yet.
class ChartPage : public QWidget {
 public:
  // setParent makes the page the owner of both widgets, so they are deleted with it.
  ChartPage(QPushButton* help, DonutChart* chart) : help_(help), chart_(chart) {
    help_->setParent(this);
    chart_->setParent(this);
    Place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Place(); }

 private:
  // On a page of 924 x 454 the button starts at x = 880 and the chart covers 908 x 410 from (8,
  // 36). Both end at x = 916, and 8 units stay free below the chart.
  void Place() {
    const int pw = width() < 100 ? 924 : width();
    const int ch = height() < 100 ? 410 : height() - 44;
    help_->setGeometry(pw - 44, 4, 36, 24);
    chart_->setGeometry(8, 36, pw - 16, ch);
  }
  QPushButton* help_;
  DonutChart* chart_;
};

// The one open Analytics window, for the same reason as the History window's: an earlier one
// still open is ended before the next appears. It only points, it owns nothing.
QPointer<AnalyticsWindow> openWindow;

}  // namespace

const char* const AnalyticsWindow::kPageTitles[kPageCount] = {
    "Space Saved by File Type", "Savings % by File Type", "Top Space-Saving Items",
    "Operation Outcomes"};

// CustomizeWindowHint drops the default title bar controls and only the title is asked for again,
// so the frame requests no close button.
AnalyticsWindow::AnalyticsWindow(QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("AnalyticsWindow");
  setWindowTitle(QString());
  setWindowModality(Qt::WindowModal);
  setFixedSize(980, 596);

  AddWindowTitle(this, "Vorlane Analytics", "AnalyticsTitle", QRect(16, 16, 948, 24));

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("AnalyticsTabs");
  tabs_->setGeometry(16, 46, 948, 490);
  for (int page = 0; page < kPageCount; ++page) AddPage(page);
  tabs_->setCurrentIndex(0);
  // Connected only after the pages are in place: adding the first tab already emits
  // currentChanged, and OnPageChanged would then use summary_ and charts that do not exist yet.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { OnPageChanged(); });

  summary_ = new QLabel(this);
  summary_->setObjectName("AnalyticsSummaryLine");
  summary_->setAlignment(Qt::AlignCenter);
  summary_->setGeometry(16, 554, 948, 22);

  closeButton_ = new QPushButton("Close", this);
  closeButton_->setObjectName("AnalyticsCloseButton");
  closeButton_->setGeometry(864, 548, 100, 25);
  closeButton_->setDefault(true);
  connect(closeButton_, &QPushButton::clicked, this, [this] { EndLoop(); });
  // From here on the next OpenAnalyticsWindow can find this window; the QPointer turns null by
  // itself when the window is deleted.
  openWindow = this;
}

AnalyticsWindow::~AnalyticsWindow() = default;

void AnalyticsWindow::AddPage(int page) {
  auto* help = new QPushButton("?");
  help->setObjectName(QString("AnalyticsHelpButton%1").arg(page + 1));
  // Push buttons in a dialog are auto-default, so a focused help button would otherwise take the
  // Enter key from Close.
  help->setAutoDefault(false);
  if (page == 3) help->setToolTip("Click for details on how operation outcomes are counted");
  charts_[page] = new DonutChart;
  charts_[page]->setObjectName(QString("AnalyticsChart%1").arg(page + 1));
  tabs_->addTab(new ChartPage(help, charts_[page]), kPageTitles[page]);

  const PageHelp& h = kPageHelp[page];
  popovers_[page] = new HelpPopover(help, QSize(290, h.viewHeight),
                                    QRect(QPoint(12, 10), h.labelSize), h.text);
  helpButtons_[page] = help;
  // `page` is captured by value because the lambda outlives this call.
  connect(help, &QPushButton::clicked, this, [this, page] { popovers_[page]->Toggle(); });
}

// The caller supplies the count format, so the wording does not depend on the locale; the window
// passes LocaleFormatCount.
std::string AnalyticsSummaryLine(const AnalyticsData& data, const CountFormatter& formatCount) {
  return "Total File Entries: " + formatCount(data.entries) + " (" +
         formatCount(data.activeEntries) +
         " Active) \u2022 Active File Space Reclaimed: " + FormatByteCount(data.bytesReclaimed);
}

void AnalyticsWindow::BuildAnalytics() {
  // A history that cannot be read shows as an empty one, without a message.
  AnalyticsData data;
  (void)vorlane::BuildAnalytics(&data);
  // The free function above needs its namespace because the method of the same name would hide it.
  // The text here uses only totals, not the maps that are moved out below.
  summary_->setText(QString::fromStdString(AnalyticsSummaryLine(data, LocaleFormatCount)));
  // Every chart gets the count of all history entries for its centre, whatever its own slices add
  // up to.
  charts_[0]->SetData(std::move(data.savedKbByType), data.entries);
  charts_[1]->SetData(std::move(data.weightByType), data.entries);
  charts_[2]->SetData(std::move(data.topItems), data.entries);
  charts_[3]->SetData(std::move(data.countByStatus), data.entries);
}

void AnalyticsWindow::CloseAllPopovers() {
  for (HelpPopover* popover : popovers_) {
    if (popover->IsShown()) popover->hide();
  }
}

void AnalyticsWindow::OnPageChanged() {
  CloseAllPopovers();
  BuildAnalytics();
}

// The flag is set before done() hides the dialog and makes exec return, so LoopEnded() is already
// true for code that runs after the loop. The result is Accepted for every way of closing.
void AnalyticsWindow::EndLoop() {
  loopEnded_ = true;
  done(QDialog::Accepted);
}

// The base class would finish with Rejected and leave loopEnded_ unset.
void AnalyticsWindow::reject() { EndLoop(); }

void AnalyticsWindow::closeEvent(QCloseEvent* event) {
  // Ignored so that Qt does not close the window on its own as well; done() in EndLoop hides it.
  event->ignore();
  EndLoop();
}

void OpenAnalyticsWindow(MainWindowLink& mainWindow, AppState& state) {
  if (IsWorkerBusy(state)) return;
  if (AnalyticsWindow* existing = openWindow.data()) {
    existing->EndLoop();
    existing->deleteLater();
  }
  auto* window = new AnalyticsWindow(mainWindow.Widget());
  // The data are read before the window appears, so it never shows a chart without them.
  window->BuildAnalytics();
  // Blocks in a nested event loop until EndLoop runs.
  window->exec();
  window->CloseAllPopovers();
  delete window;
  mainWindow.BringToFront();
}

}  // namespace vorlane
