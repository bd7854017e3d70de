// History store at 10^5 and 10^6 rows: the History window's page (with and without filters,
// each sort), the statistic cards, the analytics data and the CSV export, all on a real SQLite
// file. Run: build/bench/history_bench (see bench/RESULTS.md).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/analytics.h"
#include "history/history_queries.h"
#include "history/history_store.h"

namespace {

using namespace vorlane;

// A scratch folder for the databases; main() removes it after the run.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlane_history_bench_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  return dir;
}

// Eight file types (two differing only in case), 70 % compressed, 20 % failed, 10 % rolled back,
// 50,000 distinct names, half the rows with a backup.
std::string FillStatement(int64_t rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) +
         "), r AS (SELECT i, CASE i % 8 WHEN 0 THEN 'png' WHEN 1 THEN 'PNG' WHEN 2 THEN 'jpg' "
         "WHEN 3 THEN 'zip' WHEN 4 THEN 'txt' WHEN 5 THEN 'app' WHEN 6 THEN 'folder' ELSE 'mov' "
         "END AS ext, CASE WHEN i % 10 < 7 THEN 'Compressed' WHEN i % 10 < 9 THEN 'Failed' ELSE "
         "'Rolled Back' END AS status, 1000 + (i * 7919) % 10000000 AS original, 30 + i % 60 AS "
         "kept FROM n) "
         "INSERT INTO compression_history (full_path, file_name, creation_date, "
         "compression_date, original_size, compressed_size, file_type, compression_pct, "
         "backup_path, status) SELECT '/Users/u/data/dir' || (i % 1000) || '/File' || (i % "
         "50000) || '.' || ext, 'File' || (i % 50000) || '.' || ext, 'Unknown', "
         "printf('2025-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * "
         "7) % 60), original, CASE status WHEN 'Failed' THEN original ELSE original * kept / 100 "
         "END, ext, CASE status WHEN 'Compressed' THEN 100.0 - kept ELSE 0.0 END, CASE WHEN i % "
         "2 = 0 THEN '/bk/File' || i ELSE '' END, status FROM r;";
}

// Opens the store on a database of `rows` rows, building it on first use.
void UseDatabase(int64_t rows) {
  static int64_t current = -1;
  if (current == rows) return;
  const std::string path = ScratchDir() + "/history_" + std::to_string(rows) + ".db";
  if (!std::filesystem::exists(path)) {
    OpenHistoryStoreAt(path);  // creates the table
    CloseHistoryStore();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (sqlite3_exec(db, FillStatement(rows).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
    sqlite3_close(db);
  }
  OpenHistoryStoreAt(path);
  current = rows;
}

void BM_LoadHistoryPage(benchmark::State& state) {
  UseDatabase(state.range(0));
  const int column = static_cast<int>(state.range(1));
  for (auto _ : state) {
    HistoryPage page = LoadHistoryPage({}, column, true);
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
    HistoryPage page = LoadHistoryPage(filter, kSortFileName, true);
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
    StatisticCardTexts texts = SidebarStatisticTexts(ReadSidebarTotals(), FormatCount);
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_StatisticCards)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ListFileTypes(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ListFileTypes());
}
BENCHMARK(BM_ListFileTypes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LatestBackupPath(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(LatestBackupPath("/Users/u/data/dir7/File7.mov"));
}
BENCHMARK(BM_LatestBackupPath)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BuildAnalytics(benchmark::State& state) {
  UseDatabase(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(BuildAnalytics(FormatCount));
}
BENCHMARK(BM_BuildAnalytics)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ExportHistoryCsv(benchmark::State& state) {
  UseDatabase(state.range(0));
  const std::string out = ScratchDir() + "/export.csv";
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
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
  return 0;
}
