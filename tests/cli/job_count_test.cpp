// Runs that work on several files at once print what a run with one job prints: the same lines
// in the same order, the same summary, the same JSON lines and the same exit status, whatever
// the outcome of each item.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/cli/cli_runner.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/storage_zoo.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

// Every kind of outcome under `root`: files compressed (many small ones in several folders and
// one long enough that the walk prints what came before first), a file already compressed, one
// that cannot be changed, two sharing their data, an excluded type and folder, a fifo, a link
// to a file and one back to the tree.
void Put(const std::string& path, const std::string& content) {
  ASSERT_TRUE(MakeDirs(path.substr(0, path.rfind('/'))));
  ASSERT_TRUE(WriteFile(path, content));
}

void MakeEveryOutcome(const std::string& home, const std::string& root) {
  for (int f = 0; f < 300; ++f) {
    Put(root + "/src/d" + std::to_string(f % 5) + "/f" + std::to_string(f) + ".c",
              Text(500 + f * 131, f));
  }
  const std::string block = Text(1 << 20, 7);
  std::string large;
  while (large.size() < (size_t{65} << 20)) large += block;
  Put(root + "/large.txt", large);
  Put(root + "/pre/done.txt", Text(200000, 1));
  CliEnvironment env;
  env.home = home;
  ASSERT_EQ(RunCli({"--no-backup", root + "/pre/done.txt"}, env).status, 0);
  Put(root + "/fixed.txt", Text(100000, 2));
  Put(root + "/shared/a.txt", Text(100000, 3));
  Put(root + "/node_modules/x.js", Text(10000, 4));
  Put(root + "/photo.png", Text(10000, 5));
  ASSERT_EQ(system(("cp --reflink=always '" + root + "/shared/a.txt' '" + root +
                    "/shared/b.txt' && chattr +i '" + root + "/fixed.txt'").c_str()),
            0);
  mkfifo((root + "/src/fifo").c_str(), 0644);
  symlink("../large.txt", (root + "/src/to-large").c_str());
  symlink("..", (root + "/src/up").c_str());
}

// The lines with the tree's own folder named ROOT, so runs on two copies compare.
std::vector<std::string> Relative(const CliResult& r, const std::string& root) {
  std::vector<std::string> lines;
  for (std::string line : r.lines) {
    for (size_t at; (at = line.find(root)) != std::string::npos;) line.replace(at, root.size(), "ROOT");
    lines.push_back(line);
  }
  return lines;
}

TEST(JobCount, EveryOutcomePrintsAsWithOneJob) {
  BtrfsVolume volume(1024, "noatime", "/dev/shm");
  VORLANE_BTRFS_OR_SKIP(volume);
  TempDir home;
  for (const std::string format : {"--json", "-v"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> oneJob;
    int oneJobStatus = -1;
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const std::string root = volume / (std::string("tree") + format.back() + jobs);
      MakeEveryOutcome(home.path(), root);
      volume.Sync();
      CliEnvironment env;
      env.home = home.path();
      const CliResult r = RunCli({"-R", "--no-backup", "-e", "png", "--exclude-dir",
                                  "node_modules", "-j", jobs, format, root},
                                 env);
      system(("chattr -i '" + root + "/fixed.txt'").c_str());
      const std::vector<std::string> lines = Relative(r, root);
      if (oneJob.empty()) {
        oneJob = lines;
        oneJobStatus = r.status;
        // Each outcome is there: one failure makes the exit status 1.
        EXPECT_EQ(r.status, 1);
        EXPECT_GT(lines.size(), 300u);
        for (const char* seen : {"\"ok\"", "Already compressed", "immutable", "again with 1",
                                 "Excluded type", "Excluded directory", "Symbolic link",
                                 "Special file"}) {
          if (format == "--json" || std::string(seen) != "\"ok\"") {
            EXPECT_NE(r.out.find(seen), std::string::npos) << seen << "\n" << r.out;
          }
        }
      } else {
        EXPECT_EQ(lines.size(), oneJob.size());
        for (size_t i = 0; i < std::min(lines.size(), oneJob.size()); ++i) {
          if (lines[i] != oneJob[i]) {
            ADD_FAILURE() << "first difference at line " << i << ":\n" << lines[i] << "\n" << oneJob[i];
            break;
          }
        }
        EXPECT_EQ(r.status, oneJobStatus);
      }
    }
  }
}

}  // namespace
}  // namespace vorlane::test
