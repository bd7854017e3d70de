// The Linux copy services on real btrfs loop volumes (root and btrfs-progs needed; skipped
// with the reason otherwise).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/platform/platform.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

// Calls the platform layer's copying, mark-clearing and swapping functions directly, without the
// engine's checks and replacement steps around them. A test builds a source, passes source and
// destination, and then judges the result by snapshot, by encoded extents and by the inode flags
// and btrfs.compression attribute. The calls return false on failure and explain it through the
// error pointer. Some tests chain calls, feeding a compressed copy to the uncompressed one or
// clearing the marks of both kinds.
TEST(CopyLinux, CompressedCopyKeepsEverythingAndIsCompressed) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeMixedTree(volume / "tree");
  const TreeSnapshot before = Snapshot(volume / "tree");

  std::string error;
  ASSERT_TRUE(platform::CopyCompressed(volume / "tree", volume / "copy", &error)) << error;
  EXPECT_EQ(Snapshot(volume / "copy"), before);
  // Confirms that the source really has an access control list; otherwise the equal snapshots
  // would not show that one was carried over.
  EXPECT_EQ(before.at("./src/nested/notes.txt").xattrs.count("system.posix_acl_access"), 1u);

  for (const std::string& file : {volume / "copy/src/main.cpp", volume / "copy/src/nested/notes.txt"}) {
    EXPECT_TRUE(HasEncodedExtent(file)) << file;
    EXPECT_EQ(Xattr(file, "btrfs.compression"), "zstd") << file;
  }
  // The folder bears the property too, so files created in it later inherit it.
  EXPECT_EQ(Xattr(volume / "copy/src", "btrfs.compression"), "zstd");
  // The hole stays a hole: 12 MiB file, 512 KiB of data.
  struct stat st;
  ASSERT_EQ(stat((volume / "copy/sparse.img").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. 512 KiB of data is 1024 blocks, well below the 2 MiB
  // limit, while a filled hole would give 24576 blocks, or 12 MiB.
  EXPECT_LT(st.st_blocks * 512, 2 << 20);
  if (HaveCompsize()) {
    EXPECT_LT(CompsizeDiskBytes(volume / "copy"), CompsizeDiskBytes(volume / "tree") / 2);
  }
}

TEST(CopyLinux, IncompressibleHeadStillEndsUpCompressed) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string body = CompressibleText(8 << 20);
  WriteFile(volume / "body.txt", body);
  // btrfs may stop trying to compress a file once its data fails to shrink, so 64 KiB of random
  // bytes in front could leave the 8 MiB of text uncompressed.
  WriteFile(volume / "mixed.bin", RandomBytes(64 * 1024) + body);

  std::string error;
  ASSERT_TRUE(platform::CopyCompressed(volume / "mixed.bin", volume / "copy.bin", &error)) << error;
  // This copy of the text alone is the yardstick for the size comparison below.
  ASSERT_TRUE(platform::CopyCompressed(volume / "body.txt", volume / "body-copy.txt", &error)) << error;
  EXPECT_EQ(ReadFile(volume / "copy.bin"), ReadFile(volume / "mixed.bin"));
  const auto [encoded, total] = ExtentCounts(volume / "copy.bin");
  EXPECT_GE(encoded, total - 1);  // only the random head's own extent is stored as it is
  // The allowance of 256 KiB covers the 64 KiB head and leaves 192 KiB for differences in how
  // extents are cut.
  if (HaveCompsize()) {
    // The body compresses as well as it does without the head.
    EXPECT_LT(CompsizeDiskBytes(volume / "copy.bin"),
              CompsizeDiskBytes(volume / "body-copy.txt") + 256 * 1024);
  }
}

TEST(CopyLinux, UncompressedCopyStaysUncompressedUnderCompressingMountAndFolder) {
  BtrfsVolume volume(256, "compress=zstd,noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeMixedTree(volume / "tree");
  MakeDirs(volume / "backups");
  // Together with the mount option this gives two separate causes for compression, the second one
  // inherited by new files in the folder; the copy has to overcome both.
  ASSERT_EQ(Shell("chattr +c " + ShellQuote(volume / "backups")), 0);
  // A compressed source: its btrfs attribute must not travel with the copy.
  std::string error;
  ASSERT_TRUE(platform::CopyCompressed(volume / "tree", volume / "compressed", &error)) << error;
  const TreeSnapshot before = Snapshot(volume / "compressed");

  ASSERT_TRUE(platform::CopyUncompressed(volume / "compressed", volume / "backups/tree", &error))
      << error;
  // The snapshots must be equal although the source has the btrfs.compression attribute and the
  // copy must not, so the snapshot cannot include it and the loop below checks it separately.
  EXPECT_EQ(Snapshot(volume / "backups/tree"), before);
  for (const std::string& file : RegularFiles(volume / "backups/tree")) {
    EXPECT_FALSE(HasEncodedExtent(file)) << file;
    // The flag keeps later writes to the file uncompressed too, which the absence of encoded
    // extents alone would not show.
    EXPECT_TRUE(InodeFlags(file) & FS_NOCOMP_FL) << file;
    EXPECT_EQ(Xattr(file, "btrfs.compression"), "") << file;
  }
}

TEST(CopyLinux, ClearCompressionMarksClearsEveryNode) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeMixedTree(volume / "tree");
  std::string error;
  ASSERT_TRUE(platform::CopyCompressed(volume / "tree", volume / "c", &error)) << error;
  // The two copies carry opposite marks, one asking for compression and one forbidding it, so
  // clearing is tested on both.
  ASSERT_TRUE(platform::CopyUncompressed(volume / "tree", volume / "u", &error)) << error;

  for (const std::string& root : {volume / "c", volume / "u"}) {
    EXPECT_TRUE(platform::ClearCompressionMarks(root, &error)) << error;
    for (const auto& [rel, r] : Snapshot(root)) {
      // Only regular files and folders are checked, as links and special files do not carry these
      // flags.
      if (!S_ISREG(r.mode) && !S_ISDIR(r.mode)) continue;
      // Snapshot keys start with a dot, so dropping it turns ./src/main.cpp into /src/main.cpp,
      // ready to follow the root.
      const std::string path = root + rel.substr(1);
      EXPECT_EQ(InodeFlags(path) & (FS_COMPR_FL | FS_NOCOMP_FL), 0) << path;
      EXPECT_EQ(Xattr(path, "btrfs.compression"), "") << path;
    }
  }
  // The data written compressed stays readable.
  EXPECT_EQ(ReadFile(volume / "c/src/main.cpp"), ReadFile(volume / "tree/src/main.cpp"));
}

TEST(CopyLinux, CompressedCopyOnFileSystemWithoutCompressionFailsClearly) {
  TempDir dir("/dev/shm");  // tmpfs
  ASSERT_FALSE(dir.path().empty());
  WriteFile(dir / "item.txt", CompressibleText(4096));

  std::string error;
  EXPECT_FALSE(platform::CopyCompressed(dir / "item.txt", dir / "copy.txt", &error));
  // The message names the source, not the destination that could not be compressed.
  EXPECT_EQ(error, "Transparent compression is not supported on this file system: " + (dir / "item.txt"));
  // The uncompressed copy works anywhere.
  EXPECT_TRUE(platform::CopyUncompressed(dir / "item.txt", dir / "plain.txt", &error)) << error;
  EXPECT_EQ(ReadFile(dir / "plain.txt"), ReadFile(dir / "item.txt"));
}

TEST(CopyLinux, ImmutableNodeIsNotCopiedForCompression) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "folder");
  WriteFile(volume / "folder/locked.txt", "data");
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(volume / "folder/locked.txt")), 0);

  std::string error;
  // The locked file lies below the folder being copied, so the refusal must come from looking at
  // the nodes inside and not just at the top one.
  EXPECT_FALSE(platform::CopyCompressed(volume / "folder", volume / "copy", &error));
  EXPECT_NE(error.find("may not be modified"), std::string::npos) << error;
  // A backup of it is fine.
  EXPECT_TRUE(platform::CopyUncompressed(volume / "folder", volume / "backup", &error)) << error;
}

TEST(CopyLinux, SwapExchangesTwoItems) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  WriteFile(volume / "a", "old");
  MakeDirs(volume / "b");
  WriteFile(volume / "b/inside", "new");
  // A file and a folder trade names, so the exchange must work across kinds; a plain rename could
  // not put a folder over a file.
  ASSERT_TRUE(platform::SwapInReplacement(volume / "a", volume / "b"));
  EXPECT_EQ(ReadFile(volume / "a/inside"), "new");
  EXPECT_EQ(ReadFile(volume / "b"), "old");
  // A failure says why, and whether the item itself may not be changed (then no fallback can).
  struct Case {
    std::string replacement;
    bool itemRefused;
    std::string reason;
  } cases[] = {
      {volume / "missing", false, "No such file or directory"},
      {volume / "b", true, "Operation not permitted"},  // the item made immutable below
  };
  // Order matters: the second case makes the item immutable and it stays so until after the loop,
  // so a case expecting itemRefused to be false has to come before it.
  for (const Case& c : cases) {
    if (c.itemRefused) {
      ASSERT_EQ(Shell("chattr +i " + ShellQuote(volume / "a")), 0);
    }
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // sets it.
    bool itemRefused = !c.itemRefused;
    std::string error;
    EXPECT_FALSE(platform::SwapInReplacement(volume / "a", c.replacement, &itemRefused, &error));
    EXPECT_EQ(itemRefused, c.itemRefused) << c.replacement;
    EXPECT_EQ(error, "Cannot swap the copy into place: " + (volume / "a") + ": " + c.reason);
  }
  // Lifts the flag so that the item can be changed or deleted again.
  ASSERT_EQ(Shell("chattr -i " + ShellQuote(volume / "a")), 0);
}

}  // namespace
}  // namespace vorlane::test
