// How hard a run compresses, compressing again, and the forecast of a dry run, on a real btrfs
// loop volume (root only; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <string>

#include "engine/item.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/support/btrfs_volume.h"

namespace vorlane::test {
namespace {

// Source-like text with enough variety that a stronger level finds more to save.
std::string VariedText(size_t bytes, unsigned seed) {
  std::string s;
  unsigned n = seed;
  while (s.size() < bytes) {
    n = n * 1103515245u + 12345u;
    s += "int value_" + std::to_string(n % 5000) + " = compute(" + std::to_string(n % 977) +
         ", \"" + std::to_string(n % 131) + "\");\n";
  }
  s.resize(bytes);
  return s;
}

class CompressionOptions : public CliTest {
 protected:
  void SetUp() override {
    if (!volume_.usable()) GTEST_SKIP() << volume_.skipReason();
  }
  std::string Put(const std::string& name, size_t bytes) {
    const std::string path = volume_ / name;
    EXPECT_TRUE(WriteFile(path, VariedText(bytes, 1)));
    volume_.Sync();
    return path;
  }
  JsonLine Item(const CliResult& r, const std::string& path) {
    const auto items = ItemsByPath(r);
    const auto found = items.find(path);
    EXPECT_NE(found, items.end()) << r.out;
    return found == items.end() ? JsonLine() : found->second;
  }

  BtrfsVolume volume_;
};

TEST_F(CompressionOptions, LevelAndRecompress) {
  const std::string light = Put("light.c", 2 << 20), strong = Put("strong.c", 2 << 20);
  const CliResult fast = Run({"--json", "--no-backup", "--level", "1", light});
  const CliResult hard = Run({"--json", "--no-backup", "--level", "15", strong});
  ASSERT_EQ(fast.status, 0) << fast.out;
  ASSERT_EQ(hard.status, 0) << hard.out;
  const int64_t afterFast = std::stoll(Item(fast, light)["after_bytes"]);
  const int64_t afterHard = std::stoll(Item(hard, strong)["after_bytes"]);
  EXPECT_LT(afterHard, afterFast);

  // Already compressed: skipped as before, unless asked to compress again.
  const CliResult again = Run({"--json", "--no-backup", "--level", "15", light});
  EXPECT_EQ(Item(again, light)["outcome"], "skip");
  EXPECT_EQ(Item(again, light)["detail"], "Already compressed");
  const CliResult redo = Run({"--json", "--no-backup", "--recompress", "--level", "15", light});
  ASSERT_EQ(redo.status, 0) << redo.out;
  const JsonLine line = Item(redo, light);
  EXPECT_EQ(line["outcome"], "ok");
  EXPECT_EQ(std::stoll(line["original_bytes"]), afterFast);
  EXPECT_LT(std::stoll(line["after_bytes"]), afterFast);
}

}  // namespace
}  // namespace vorlane::test
