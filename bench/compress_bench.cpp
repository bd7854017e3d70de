// Driver for bench/compress.sh: compresses each path given in place, as both programs do, and
// prints the time it took. Not a test; see bench/RESULTS.md.
#include <chrono>
#include <cstdio>

#include "engine/compress.h"
#include "engine/config.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  vorlane::ConfigureEngine(vorlane::CommandLineConfig());
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = vorlane::CompressItemInPlace(argv[i]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (ok) {
      std::printf("%s: compressed in %.3f s\n", argv[i], took.count());
    } else {
      std::printf("%s: failed: %s\n", argv[i], vorlane::LastEngineError().c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
