// What finding shared data costs per file: the tree at argv[1] is walked once without looking
// at extents, then with the FIEMAP look at each regular file that a compression or a dry run
// now makes. Run on a btrfs volume (bench/shared_data.sh makes one); warm cache, rounds
// alternate. Not a test; see bench/RESULTS.md.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/measure.h"
#include "engine/shared_data.h"
#include "engine/base/tree_walk.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The walk alone, counting regular files.
double PlainWalk(const std::string& root, long* files) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  *files = 0;
  vorlane::WalkTree(
      root, false,
      [&](const vorlane::TreeNode& node) {
        if (S_ISREG(node.st.st_mode)) ++*files;
        return vorlane::WalkStep::Continue;
      },
      &error);
  return Seconds(start);
}

double SharingWalk(const std::string& root, long* shared) {
  const auto start = std::chrono::steady_clock::now();
  *shared = vorlane::FindSharedData(root).files;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TREE [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<double> plain, sharing;
  long files = 0, shared = 0;
  for (int r = 0; r < rounds; ++r) {
    plain.push_back(PlainWalk(argv[1], &files));
    sharing.push_back(SharingWalk(argv[1], &shared));
  }
  std::sort(plain.begin(), plain.end());
  std::sort(sharing.begin(), sharing.end());
  const double walk = plain[plain.size() / 2], look = sharing[sharing.size() / 2];
  std::printf("files=%ld shared=%ld walk_median=%.3fs walk+sharing_median=%.3fs "
              "cost_per_file=%.2fus (min %.2fus)\n",
              files, shared, walk, look, (look - walk) * 1e6 / std::max(1L, files),
              (sharing[0] - plain[0]) * 1e6 / std::max(1L, files));
  return 0;
}
