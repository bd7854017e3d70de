// Driver for bench/compress.sh: compresses each path given in place, as both programs do, and
// prints the time it took. With --copy it takes the guarded copy-and-swap path instead (the
// macOS design, and the Linux fallback). Not a test; see bench/RESULTS.md.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/compress.h"
#include "engine/settings.h"

int main(int argc, char** argv) {
  vorlane::EngineSettings settings = vorlane::CommandLineSettings();
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--copy") == 0) {
    settings.inPlace = false;
    first = 2;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--copy] PATH...\n", argv[0]);
    return 2;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const bool ok = vorlane::CompressItemInPlace(argv[i], settings, &error);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (ok) {
      std::printf("%s: compressed in %.3f s\n", argv[i], took.count());
    } else {
      std::printf("%s: failed: %s\n", argv[i], error.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
