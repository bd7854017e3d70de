// The forecast of a compression against the real result on btrfs loop volumes: one small
// fixture for each rule of how the file system stores compressed data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <cstdlib>

#include "engine/compress.h"
#include "engine/estimate.h"
#include "engine/item.h"
#include "engine/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/btrfs_volume.h"

namespace vorlane::test {
namespace {

class EstimateTest : public EngineOperationTest {
 protected:
  EstimateTest() : EngineOperationTest(CommandLineSettings()) {}
};

// Writes `data` at `offset` of the file, leaving what lies before it a hole.
void WriteAt(const std::string& path, const std::string& data, off_t offset, off_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

TEST_F(EstimateTest, ForecastMatchesTheRealCompression) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  struct Case {
    const char* name;
    std::string data;  // written at `offset`; a hole before it and up to `size`
    off_t offset = 0;
    off_t size = 0;
    int64_t slack = 0;  // bytes the forecast may be off (besides 1 %)
  };
  const std::string text = CompressibleText(3 << 20, 5);
  // A chunk that compresses by a little less than a sector is stored as it is; one that saves a
  // sector is kept compressed.
  const std::string almost = RandomBytes(124 * 1024, 3) + std::string(4 * 1024, '\0');
  const std::string enough = RandomBytes(118 * 1024, 4) + std::string(10 * 1024, '\0');
  const Case cases[] = {
      {"text", text},
      {"incompressible-head", RandomBytes(1 << 20, 9) + text},
      {"inline-compressed", CompressibleText(3000, 6), 0, 0, 64},
      {"inline-plain", RandomBytes(1500, 7), 0, 0, 64},
      // An icon: compressing does not shrink it, so it is kept inline as it is, to the byte.
      {"inline-plain-small", RandomBytes(300, 10)},
      {"one-sector-random", RandomBytes(4000, 8)},
      {"sector-rounding-plain", almost},
      {"sector-rounding-packed", enough},
      {"sparse", text.substr(0, 1 << 20), 5 << 20, 12 << 20},
      {"random", RandomBytes(2 << 20, 2)},
  };
  for (int level : {0, 15}) {
    for (const Case& c : cases) {
      const std::string path = volume / (std::string(c.name) + "-" + std::to_string(level));
      WriteAt(path, c.data, c.offset, c.size ? c.size : static_cast<off_t>(c.data.size()));
      volume.Sync();
      CompressionEstimate forecast;
      ASSERT_TRUE(EstimateCompressedSize(path, level, &forecast, &error_)) << error_;
      settings_.compressionLevel = level;
      ASSERT_TRUE(CompressItemInPlace(path, settings_, &error_)) << error_;
      volume.Sync();
      ItemSizes real;
      ASSERT_TRUE(MeasureItemSize(path, &real));
      const double tolerance = 0.01 * real.physicalBytes + c.slack;
      EXPECT_NEAR(forecast.afterBytes, real.physicalBytes, tolerance)
          << c.name << " at level " << level;
    }
  }
}

// Sizes count a file once per name, so the forecast does too; a link keeps its size.
TEST_F(EstimateTest, TreeCountsEachNameAndKeepsLinks) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string tree = volume / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(tree + "/a.txt", CompressibleText(400 * 1024, 1)));
  ASSERT_EQ(link((tree + "/a.txt").c_str(), (tree + "/b.txt").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", (tree + "/link").c_str()), 0);
  volume.Sync();
  CompressionEstimate forecast;
  ASSERT_TRUE(EstimateCompressedSize(tree, 0, &forecast, &error_)) << error_;
  ItemSizes before;
  ASSERT_TRUE(MeasureItemSize(tree, &before));
  const int64_t file = StoredBytesOfData(CompressibleText(400 * 1024, 1), 0);
  EXPECT_EQ(forecast.afterBytes, 2 * file + (before.physicalBytes - 2 * 400 * 1024));
  std::map<std::string, int64_t> files;
  ASSERT_TRUE(EstimateFilesOfTree(tree, 0, nullptr, &files, &error_)) << error_;
  EXPECT_EQ(files, (std::map<std::string, int64_t>{{tree + "/a.txt", file},
                                                   {tree + "/b.txt", file}}));
  // What the caller leaves out is not read: a folder with everything in it, or one file.
  ASSERT_EQ(mkdir((tree + "/skipped").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(tree + "/skipped/c.txt", "c"));
  const LeaveOutNode leaveOut = [&](const std::string& path, const struct stat&) {
    return path == tree + "/skipped" || path == tree + "/b.txt";
  };
  ASSERT_TRUE(EstimateFilesOfTree(tree, 0, leaveOut, &files, &error_)) << error_;
  EXPECT_EQ(files, (std::map<std::string, int64_t>{{tree + "/a.txt", file}}));

  EXPECT_FALSE(EstimateCompressedSize(volume / "missing", 0, &forecast, &error_));
  EXPECT_NE(error_, "");
}

// In a tree of many small files some stand for the others of their kind; the tree's forecast
// still lands near the real result.
TEST_F(EstimateTest, ManySmallFilesOfSeveralKinds) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string tree = volume / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  for (unsigned i = 0; i < 600; ++i) {
    const size_t size = 1000 + (i * 7919) % 60000;
    const bool text = i % 3 != 0;
    ASSERT_TRUE(WriteFile(tree + "/f" + std::to_string(i) + (text ? ".c" : ".bin"),
                          text ? CompressibleText(size, i) : RandomBytes(size, i)));
  }
  volume.Sync();
  CompressionEstimate forecast;
  ASSERT_TRUE(EstimateCompressedSize(tree, 0, &forecast, &error_)) << error_;
  ASSERT_TRUE(CompressItemInPlace(tree, settings_, &error_)) << error_;
  volume.Sync();
  ItemSizes real;
  ASSERT_TRUE(MeasureItemSize(tree, &real));
  EXPECT_NEAR(forecast.afterBytes, real.physicalBytes, 0.03 * real.physicalBytes);
}

}  // namespace
}  // namespace vorlane::test
