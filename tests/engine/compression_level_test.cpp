// Choosing how hard compression in place works, on real btrfs loop volumes, and the refusal of
// a kernel that cannot take a level (played through the rewrite stand-in).
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <map>

#include "engine/compress.h"
#include "engine/item.h"
#include "engine/platform/platform.h"
#include "engine/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/varied_text.h"

namespace vorlane::test {
namespace {

constexpr uint64_t kLevelFlag = 4;  // BTRFS_DEFRAG_RANGE_COMPRESS_LEVEL

class CompressionLevelTest : public EngineOperationTest {
 protected:
  CompressionLevelTest() : EngineOperationTest(CommandLineSettings()) {}
};

TEST_F(CompressionLevelTest, StrongerLevelsStoreLess) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  std::map<int, int64_t> stored;
  for (int level : {0, 1, 9, 15}) {
    const std::string item = volume / ("text" + std::to_string(level) + ".c");
    WriteFile(item, VariedText(4 << 20));
    volume.Sync();
    settings_.compressionLevel = level;
    ASSERT_TRUE(CompressItemInPlace(item, settings_, &error_)) << level << ": " << error_;
    EXPECT_TRUE(HasEncodedExtent(item)) << level;
    ItemSizes sizes;
    ASSERT_TRUE(MeasureItemSize(item, &sizes));
    stored[level] = sizes.physicalBytes;
  }
  EXPECT_LT(stored[15], stored[1]);
  EXPECT_LT(stored[9], stored[1]);
  EXPECT_LE(stored[15], stored[0]);  // the default is level 3
}

// An older kernel: one that does not know the level flag (before 6.15), and one that reads the
// level in the record as part of an unknown compression type.
int RefuseLevelFlag(int fd, void* args) {
  if (static_cast<btrfs_ioctl_defrag_range_args*>(args)->flags & kLevelFlag) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ioctl(fd, BTRFS_IOC_DEFRAG_RANGE, args);
}
int RefuseLevelType(int fd, void* args) {
  auto* a = static_cast<btrfs_ioctl_defrag_range_args*>(args);
  if (a->compress_type > 0xff) {
    errno = EINVAL;
    return -1;
  }
  return ioctl(fd, BTRFS_IOC_DEFRAG_RANGE, args);
}

TEST_F(CompressionLevelTest, OlderKernelRefusesOnlyAnExplicitLevel) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  for (RewriteFunction kernel : {&RefuseLevelFlag, &RefuseLevelType}) {
    ASSERT_EQ(mkdir((volume / "tree").c_str(), 0755), 0);
    WriteFile(volume / "tree/a.txt", CompressibleText(512 * 1024, 1));
    WriteFile(volume / "tree/b.txt", CompressibleText(512 * 1024, 2));
    WriteFile(volume / "file.txt", CompressibleText(512 * 1024, 3));
    volume.Sync();
    settings_.rewrite = kernel;
    settings_.compressionLevel = 9;
    for (const std::string& item : {volume / "tree", volume / "file.txt"}) {
      EXPECT_FALSE(CompressItemInPlace(item, settings_, &error_)) << item;
      EXPECT_EQ(error_, platform::kNoLevelText + item);
      EXPECT_FALSE(IsItemCompressed(item)) << item;
    }
    EXPECT_FALSE(HasEncodedExtent(volume / "tree/a.txt"));
    // Without a level the same kernel compresses as before.
    settings_.compressionLevel = 0;
    for (const std::string& item : {volume / "tree", volume / "file.txt"}) {
      EXPECT_TRUE(CompressItemInPlace(item, settings_, &error_)) << error_;
      EXPECT_TRUE(IsItemCompressed(item)) << item;
    }
    ASSERT_EQ(system(("rm -rf '" + volume / "tree" + "' '" + volume / "file.txt" + "'").c_str()), 0);
  }
}

}  // namespace
}  // namespace vorlane::test
