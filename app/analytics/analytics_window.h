// The Analytics window: four tabs, each a donut chart of the whole history (space saved per file
// type, a weighted savings score per file type, the ten items that saved the most, entries per
// status) with its help bubble, and a summary line. Shown as a window-modal dialog of the main
// window with its own loop; it only reads the history.
#pragma once

#include <QDialog>

#include <string>

#include "app/state/app_state.h"
#include "app/common/ui_helpers.h"
#include "history/analytics.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace vorlane {

class DonutChart;
class HelpPopover;
class MainWindowLink;

// "Total File Entries: N (M Active) • Active File Space Reclaimed: <size>"
std::string AnalyticsSummaryLine(const AnalyticsData& data, const CountFormatter& formatCount);

class AnalyticsWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kPageCount = 4;
  static const char* const kPageTitles[kPageCount];

  explicit AnalyticsWindow(QWidget* parent);
  ~AnalyticsWindow() override;

  // Reads the history again, sets the summary line and redraws the four charts.
  void BuildAnalytics();
  void EndLoop();
  bool LoopEnded() const { return loopEnded_; }

  QTabWidget* Tabs() const { return tabs_; }
  DonutChart* Chart(int page) const { return charts_[page]; }
  QPushButton* HelpButton(int page) const { return helpButtons_[page]; }
  HelpPopover* Help(int page) const { return popovers_[page]; }
  QLabel* SummaryLine() const { return summary_; }
  void CloseAllPopovers();

 protected:
  void reject() override;  // Escape
  void closeEvent(QCloseEvent* event) override;

 private:
  void AddPage(int page);
  void OnPageChanged();

  bool loopEnded_ = false;
  QTabWidget* tabs_ = nullptr;
  DonutChart* charts_[kPageCount] = {};
  QPushButton* helpButtons_[kPageCount] = {};
  HelpPopover* popovers_[kPageCount] = {};
  QLabel* summary_ = nullptr;
  QPushButton* closeButton_ = nullptr;
};

// Builds the window, runs its loop and closes it; returns at once while a worker runs.
void OpenAnalyticsWindow(MainWindowLink& mainWindow, AppState& state);

}  // namespace vorlane
