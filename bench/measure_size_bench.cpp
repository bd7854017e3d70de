// Size measurement and the compressed-state walk.
//   measure_size_bench PATH   one MeasureItemSize call on PATH: prints logical and physical
//                             bytes and the seconds it took (used by measure_size.sh)
//   measure_size_bench        Google Benchmark runs over a generated tree of 2,000 files
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/item.h"

namespace {

std::string MakeTree() {
  const char* t = std::getenv("TMPDIR");
  std::string root = std::string((t && *t) ? t : "/tmp") + "/vorlane_bench_XXXXXX";
  if (!mkdtemp(root.data())) return {};
  for (int d = 0; d < 20; ++d) {
    const std::string dir = root + "/dir" + std::to_string(d);
    std::filesystem::create_directories(dir);
    for (int f = 0; f < 100; ++f) {
      std::ofstream(dir + "/file" + std::to_string(f) + ".txt")
          << std::string(static_cast<size_t>(100 + 37 * f), 'v');
    }
  }
  return root;
}

const std::string& Tree() {
  static const std::string root = MakeTree();
  return root;
}

void BM_MeasureItemSize(benchmark::State& state) {
  for (auto _ : state) {
    vorlane::ItemSizes sizes;
    benchmark::DoNotOptimize(vorlane::MeasureItemSize(Tree(), &sizes));
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_MeasureItemSize)->Unit(benchmark::kMillisecond);

// Worst case of the compressed-state test: nothing is compressed, so every node is visited.
void BM_IsItemCompressedUncompressedTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vorlane::IsItemCompressed(Tree()));
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_IsItemCompressedUncompressedTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] == '/') {
    const auto start = std::chrono::steady_clock::now();
    vorlane::ItemSizes sizes;
    const bool ok = vorlane::MeasureItemSize(argv[1], &sizes);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%lld %lld %.3f\n", static_cast<long long>(sizes.logicalBytes),
                static_cast<long long>(sizes.physicalBytes), took.count());
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Tree().empty()) std::filesystem::remove_all(Tree());
  return 0;
}
