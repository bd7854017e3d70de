// History store at 10^5 and 10^6 rows: the History window's page (with and without filters,
// each sort), the statistic cards, the analytics data and the CSV export, all on a real SQLite
// file. Run: build/bench/history_bench (see bench/RESULTS.md).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_history.h"
#include "history/aggregate_cache.h"
#include "history/analytics.h"
#include "history/history_queries.h"
#include "history/history_store.h"
#include "history/kept_sums.h"
#include "history/sqlite_statement.h"

namespace {

using namespace vorlane;

using bench::UseDatabase;

void BM_LoadHistoryPage(benchmark::State& state) {
  UseDatabase(state.range(0));
  const int column = static_cast<int>(state.range(1));
  for (auto _ : state) {
    HistoryPage page;
    benchmark::DoNotOptimize(LoadHistoryPage({}, column, true, &page));
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(column < 0 ? "no sort" : "sort column " + std::to_string(column));
}
BENCHMARK(BM_LoadHistoryPage)
    ->ArgsProduct({{100000, 1000000}, {-1, 0, 1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond);

void BM_LoadHistoryPageFiltered(benchmark::State& state) {
  UseDatabase(state.range(0));
  static const HistoryFilter filters[] = {
      {"Failed", "All File Types"}, {"All Statuses", "PNG"}, {"Failed", "PNG"}};
  const HistoryFilter& filter = filters[state.range(1)];
  for (auto _ : state) {
    HistoryPage page;
    benchmark::DoNotOptimize(LoadHistoryPage(filter, kSortFileName, true, &page));
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel("status '" + filter.status + "' type '" + filter.fileType + "'");
}
BENCHMARK(BM_LoadHistoryPageFiltered)
    ->ArgsProduct({{100000, 1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_StatisticCards(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) {
    // The cards' texts are four numbers formatted by the app: nothing next to the query.
    HistoryTotals totals;
    benchmark::DoNotOptimize(ReadSidebarTotals(&totals));
    benchmark::DoNotOptimize(totals);
  }
}
BENCHMARK(BM_StatisticCards)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same with nothing kept from before: the first read after the program starts or after
// another program changed the file.
void BM_StatisticCardsCold(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) {
    history_detail::ForgetAggregates();
    HistoryTotals totals;
    benchmark::DoNotOptimize(ReadSidebarTotals(&totals));
  }
}
BENCHMARK(BM_StatisticCardsCold)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ListFileTypes(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) {
    std::vector<std::string> types;
    benchmark::DoNotOptimize(ListFileTypes(&types));
  }
}
BENCHMARK(BM_ListFileTypes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LatestBackupPath(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) {
    std::string path;
    benchmark::DoNotOptimize(LatestBackupPath("/Users/u/data/dir7/File7.mov", &path));
  }
}
BENCHMARK(BM_LatestBackupPath)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BuildAnalytics(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) {
    AnalyticsData data;
    benchmark::DoNotOptimize(BuildAnalytics(&data));
  }
}
BENCHMARK(BM_BuildAnalytics)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BuildAnalyticsCold(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) {
    history_detail::ForgetAggregates();
    AnalyticsData data;
    benchmark::DoNotOptimize(BuildAnalytics(&data));
  }
}
BENCHMARK(BM_BuildAnalyticsCold)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One row written by the store, as a batch writes it (the file is in WAL mode).
void BM_RecordHistoryEntry(benchmark::State& state) {
  UseDatabase(state.range(0));
  HistoryTotals totals;  // the cards are on screen: their totals are kept row by row
  benchmark::DoNotOptimize(ReadSidebarTotals(&totals));
  for (auto _ : state) {
    RecordHistoryEntry("/bench/row.txt", "row.txt", "Unknown", 20000, 5000, "txt", "/bk/row.txt",
                       "Compressed", 75.0);
  }
}
BENCHMARK(BM_RecordHistoryEntry)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The first opening of a file written by a build that kept no sums: they are filled from every
// row, once, in one transaction.
void BM_FillKeptSums(benchmark::State& state) {
  UseDatabase(state.range(0));
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  sqlite3* db = history_detail::OpenConnection();
  for (auto _ : state) {
    state.PauseTiming();
    history_detail::Execute(db, "DROP TABLE vorlane_history_totals;");  // no usable sums
    state.ResumeTiming();
    history_detail::KeepSums(db);
  }
}
BENCHMARK(BM_FillKeptSums)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A store opening whose kept sums are usable: they are checked, not filled.
void BM_CheckKeptSums(benchmark::State& state) {
  UseDatabase(state.range(0));
  std::lock_guard<std::recursive_mutex> guard(HistoryLock());
  for (auto _ : state) history_detail::KeepSums(history_detail::OpenConnection());
}
BENCHMARK(BM_CheckKeptSums)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ExportHistoryCsv(benchmark::State& state) {
  UseDatabase(state.range(0));
  const std::string out = bench::ScratchDir() + "/export.csv";
  const char* filter = state.range(1) == 0 ? "All Statuses" : "Rolled Back";
  for (auto _ : state) {
    CsvExportResult result = ExportHistoryCsv(out, filter);
    if (result.status != CsvExportStatus::Written) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(std::string("status '") + filter + "'");
}
BENCHMARK(BM_ExportHistoryCsv)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseHistoryStore();
  bench::RemoveScratchDir();
  return 0;
}
