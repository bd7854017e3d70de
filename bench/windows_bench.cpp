// The History and Analytics windows at 10^5 and 10^6 rows, as a user meets them, in wall-clock
// time on the offscreen platform: the History window opening (its queries, the list and a full
// render), a status filter change and a click on a column header (each with the list drawn
// again), and the Analytics window opening and changing page (aggregation and the four charts
// drawn). With --grab DIR it first saves pictures of both windows into DIR.
// Run: build/bench/windows_bench [--grab DIR] (see bench/RESULTS.md).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/analytics/analytics_window.h"
#include "app/analytics/donut_chart.h"
#include "app/history_window/history_window.h"
#include "app/startup.h"
#include "bench/bench_history.h"
#include "history/aggregate_cache.h"

namespace {

using namespace vorlane;

MainWindow* mainWindow = nullptr;
ScriptedAlerts* alerts = nullptr;

void ClickHeader(HistoryWindow& w, int column) {
  QHeaderView* header = w.List()->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

QComboBox* StatusChoice(HistoryWindow& w) {
  return w.findChild<QComboBox*>("HistoryStatusChoice");
}

void BM_OpenHistoryWindow(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  for (auto _ : state) {
    HistoryWindow w(*mainWindow, App(), *alerts);
    w.RefreshHistoryWindow();
    w.show();
    benchmark::DoNotOptimize(w.grab());
  }
}
BENCHMARK(BM_OpenHistoryWindow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with nothing kept from earlier reads (the program just started and shows no cards
// yet, or another program changed the file).
void BM_OpenHistoryWindowCold(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  for (auto _ : state) {
    history_detail::ForgetAggregates();
    HistoryWindow w(*mainWindow, App(), *alerts);
    w.RefreshHistoryWindow();
    w.show();
    benchmark::DoNotOptimize(w.grab());
  }
}
BENCHMARK(BM_OpenHistoryWindowCold)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryStatusFilter(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  HistoryWindow w(*mainWindow, App(), *alerts);
  w.RefreshHistoryWindow();
  w.show();
  bool down = true;
  for (auto _ : state) {
    // "All Statuses" <-> "Compressed"
    QTest::keyClick(StatusChoice(w), down ? Qt::Key_Down : Qt::Key_Up);
    down = !down;
    benchmark::DoNotOptimize(w.List()->grab());
  }
}
BENCHMARK(BM_HistoryStatusFilter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistorySortClick(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  HistoryWindow w(*mainWindow, App(), *alerts);
  w.RefreshHistoryWindow();
  w.show();
  for (auto _ : state) {
    ClickHeader(w, 0);  // by name, ascending and descending in turn
    benchmark::DoNotOptimize(w.List()->grab());
  }
}
BENCHMARK(BM_HistorySortClick)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAnalyticsWindow(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  for (auto _ : state) {
    AnalyticsWindow w(mainWindow);
    w.BuildAnalytics();
    w.show();
    benchmark::DoNotOptimize(w.grab());
  }
}
BENCHMARK(BM_OpenAnalyticsWindow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAnalyticsWindowCold(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  for (auto _ : state) {
    history_detail::ForgetAggregates();
    AnalyticsWindow w(mainWindow);
    w.BuildAnalytics();
    w.show();
    benchmark::DoNotOptimize(w.grab());
  }
}
BENCHMARK(BM_OpenAnalyticsWindowCold)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyticsPageChange(benchmark::State& state) {
  bench::UseDatabase(state.range(0));
  AnalyticsWindow w(mainWindow);
  w.BuildAnalytics();
  w.show();
  int page = 0;
  for (auto _ : state) {
    page = (page + 1) % AnalyticsWindow::kPageCount;
    w.Tabs()->setCurrentIndex(page);
    benchmark::DoNotOptimize(w.grab());
  }
}
BENCHMARK(BM_AnalyticsPageChange)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pictures of both windows over 10^5 rows: the History window as opened, then filtered to
// "Compressed", sorted by "Saved %" (twice: descending) with a search hit; the Analytics window
// on its first and third pages, a chart of twenty types, and the window with no data.
void GrabWindows(const QString& dir) {
  bench::UseDatabase(100000);
  {
    HistoryWindow w(*mainWindow, App(), *alerts);
    w.RefreshHistoryWindow();
    w.show();
    w.grab().save(dir + "/history_window.png");
    QTest::keyClick(StatusChoice(w), Qt::Key_Down);
    ClickHeader(w, 5);
    ClickHeader(w, 5);
    QTest::keyClicks(w.findChild<QLineEdit*>("HistorySearchField"), "File4999");
    w.grab().save(dir + "/history_window_sorted.png");
  }
  {
    AnalyticsWindow w(mainWindow);
    w.BuildAnalytics();
    w.show();
    w.grab().save(dir + "/analytics_window.png");
    w.Tabs()->setCurrentIndex(2);
    w.grab().save(dir + "/analytics_window_top_items.png");
  }
  // Twenty file types: fourteen slices of their own and one grey "OTHERS" slice.
  std::map<std::string, int64_t> types;
  for (int i = 0; i < 20; ++i) types["type" + std::to_string(i)] = 4000 - i * 180;
  DonutChart chart;
  chart.resize(932, 410);
  chart.SetData(types, 0);
  chart.grab().save(dir + "/donut_twenty_types.png");

  CloseHistoryStore();
  OpenHistoryStoreAt(bench::ScratchDir() + "/empty.db");
  AnalyticsWindow empty(mainWindow);
  empty.BuildAnalytics();
  empty.show();
  empty.grab().save(dir + "/analytics_window_empty.png");
}

}  // namespace

int main(int argc, char** argv) {
  QString grabDir;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--grab") == 0) {
      grabDir = argv[i + 1];
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  // A home of its own, so the program's settings and history stay untouched.
  const std::string home = bench::ScratchDir();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vorlane");
  QApplication::setApplicationName("Vorlane");
  ScriptedAlerts scripted;
  alerts = &scripted;
  std::unique_ptr<MainWindow> window = StartUp(App(), scripted);
  if (!window) return 1;
  mainWindow = window.get();

  if (!grabDir.isEmpty()) {
    GrabWindows(grabDir);
    CloseHistoryStore();
    window.reset();
    bench::RemoveScratchDir();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseHistoryStore();
  window.reset();
  App().userDefaults.reset();
  bench::RemoveScratchDir();
  return 0;
}
