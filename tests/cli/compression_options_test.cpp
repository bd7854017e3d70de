// How hard a run compresses, compressing again, and the forecast of a dry run, on a real btrfs
// loop volume (root only; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <string>

#include "engine/item.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/varied_text.h"

namespace vorlane::test {
namespace {

class CompressionOptions : public CliTest {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests below can take a working
  // volume for granted.
  void SetUp() override {
    if (!volume_.usable()) GTEST_SKIP() << volume_.skipReason();
  }
  std::string Put(const std::string& name, size_t bytes) {
    const std::string path = volume_ / name;
    // ASSERT needs a function that returns void, so a failed write is recorded here and the path
    // is returned all the same.
    EXPECT_TRUE(WriteFile(path, VariedText(bytes, 1)));
    // Btrfs allocates space for file data when it is written back, so the sync makes the data take
    // its place on disk before the tool measures it.
    volume_.Sync();
    return path;
  }
  // Returns a copy, as the map lives only within this call. A path without an item fails the test
  // and gives an empty line.
  JsonLine Item(const CliResult& r, const std::string& path) {
    const auto items = ItemsByPath(r);
    const auto found = items.find(path);
    EXPECT_NE(found, items.end()) << r.out;
    return found == items.end() ? JsonLine() : found->second;
  }

  BtrfsVolume volume_;
};

TEST_F(CompressionOptions, LevelAndRecompress) {
  // Both files are 2 << 20 = 2097152 bytes and made with the same arguments, so the sizes after
  // differ through the level alone.
  const std::string light = Put("light.c", 2 << 20), strong = Put("strong.c", 2 << 20);
  const CliResult fast = Run({"--json", "--no-backup", "--level", "1", light});
  const CliResult hard = Run({"--json", "--no-backup", "--level", "15", strong});
  ASSERT_EQ(fast.status, 0) << fast.out;
  ASSERT_EQ(hard.status, 0) << hard.out;
  const int64_t afterFast = std::stoll(Item(fast, light)["after_bytes"]);
  const int64_t afterHard = std::stoll(Item(hard, strong)["after_bytes"]);
  // Strictly smaller: equal sizes would mean that the level had no effect.
  EXPECT_LT(afterHard, afterFast);

  // Already compressed: skipped as before, unless asked to compress again.
  const CliResult again = Run({"--json", "--no-backup", "--level", "15", light});
  // Asking for a higher level is not enough to have a compressed file done again; that takes
  // --recompress.
  EXPECT_EQ(Item(again, light)["outcome"], "skip");
  EXPECT_EQ(Item(again, light)["detail"], "Already compressed");
  const CliResult redo = Run({"--json", "--no-backup", "--recompress", "--level", "15", light});
  ASSERT_EQ(redo.status, 0) << redo.out;
  const JsonLine line = Item(redo, light);
  EXPECT_EQ(line["outcome"], "ok");
  // The starting size of the second pass is what the file took up after the first, not its 2097152
  // bytes of content, so the saving reported is the further gain.
  EXPECT_EQ(std::stoll(line["original_bytes"]), afterFast);
  EXPECT_LT(std::stoll(line["after_bytes"]), afterFast);
}

// --estimate alone is a dry run whose sizes after are a forecast, marked as one; the real run
// then lands within a few percent of it.
TEST_F(CompressionOptions, EstimateForecastsWithoutChangingAnything) {
  // Two files in a folder let the text run show its total for more than one item; the JSON run and
  // the real run then use a.c alone.
  const std::string folder = volume_ / "src";
  ASSERT_TRUE(MakeDirs(folder));
  ASSERT_TRUE(WriteFile(folder + "/a.c", VariedText(3 << 20, 1)));
  ASSERT_TRUE(WriteFile(folder + "/b.c", VariedText(1 << 20, 2)));
  volume_.Sync();
  const std::string a = folder + "/a.c";

  const CliResult text = Run({"--estimate", "--no-backup", "--level", "9", "-R", folder});
  ASSERT_EQ(text.status, 0) << text.out;
  // Sizes are printed in decimal units: 3 << 20 = 3145728 bytes shows as 3.1 MB. The text stops at
  // the "~" because the forecast itself is not a fixed number.
  const auto lines = LinesStartingWith(text, "[DRY-RUN] Would compress 'a.c' (3.1 MB -> ~");
  ASSERT_EQ(lines.size(), 1u) << text.out;
  EXPECT_NE(lines[0].find("% saved) (without backup); estimated at zstd level 9"),
            std::string::npos) << lines[0];
  EXPECT_EQ(LinesStartingWith(text, "Summary: processed=2 ok=0 dry_run=2").size(), 1u);
  EXPECT_NE(text.out.find("-> ~"), std::string::npos);
  // Must come before the real run below, which does compress this file.
  EXPECT_FALSE(IsItemCompressed(a));

  const CliResult json = Run({"--json", "--estimate", "--no-backup", "--level", "9", a});
  const JsonLine forecast = Item(json, a);
  EXPECT_EQ(forecast["outcome"], "dry_run");
  EXPECT_EQ(forecast["detail"], "(without backup); estimated at zstd level 9");
  const auto summaries = LinesStartingWith(json, "{\"type\":\"summary\"");
  ASSERT_EQ(summaries.size(), 1u) << json.out;
  const JsonLine summary = ParseJsonLine(summaries[0]);
  EXPECT_EQ(summary["estimated"], "true");
  // With a single target the total must equal that item's forecast.
  EXPECT_EQ(summary["after_bytes"], forecast["after_bytes"]);

  // Same file and same level as the forecast, otherwise the two sizes could not be compared.
  const CliResult real = Run({"--json", "--no-backup", "--level", "9", a});
  const double predicted = std::stod(forecast["after_bytes"]);
  const double got = std::stod(Item(real, a)["after_bytes"]);
  // The margin is 3% of the real size: a result of 1000000 bytes accepts forecasts from 970000 to
  // 1030000.
  EXPECT_NEAR(predicted, got, 0.03 * got);
  // The file must shrink below half, here 1572864 bytes, so a forecast cannot pass merely because
  // nothing was compressed.
  EXPECT_LT(got, std::stod(forecast["original_bytes"]) / 2);
}

}  // namespace
}  // namespace vorlane::test
