// The Linux inspection services on real btrfs volumes, checked against compsize.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "engine/item.h"
#include "engine/paths.h"
#include "engine/platform/linux_extents.h"
#include "engine/platform/platform.h"
#include "tests/engine/unprivileged.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane {
namespace {

using test::AsOrdinaryUser;
using test::BtrfsVolume;
using test::CompsizeDiskBytes;
using test::MakeDirs;
using test::Shell;
using test::ShellQuote;
using test::TempDir;
using test::WriteFile;

std::string Compressible(size_t size) {
  std::string s;
  while (s.size() < size) s += "Vorlane measures what the disk really holds. ";
  s.resize(size);
  return s;
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Files of every extent shape: compressed, incompressible, inline, sparse, preallocated, empty.
void WriteMixedTree(const std::string& root) {
  MakeDirs(root + "/sub");
  WriteFile(root + "/text", Compressible(3 * 1024 * 1024 + 123));
  WriteFile(root + "/random", Random(300 * 1024 + 5, 1));
  WriteFile(root + "/tiny", Compressible(100));
  WriteFile(root + "/sub/empty", "");
  WriteFile(root + "/sub/mixed", Random(70 * 1024, 2) + Compressible(600 * 1024));
  Shell("truncate -s 10M " + ShellQuote(root + "/sub/sparse") + " && printf 'tail' | dd of=" +
        ShellQuote(root + "/sub/sparse") + " bs=1 seek=9000000 conv=notrunc status=none");
  Shell("fallocate -l 1M " + ShellQuote(root + "/sub/prealloc"));
}

int64_t Allocated(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return platform::AllocatedBytes(path, st);
}

TEST(PlatformLinuxTest, ExactSizeMatchesCompsize) {
  BtrfsVolume volume(256, "compress=zstd");
  VORLANE_BTRFS_OR_SKIP(volume);
  if (!test::HaveCompsize()) GTEST_SKIP() << "needs compsize (package btrfs-compsize)";
  const std::string root = volume / "tree";
  WriteMixedTree(root);
  volume.Sync();

  for (const char* name : {"text", "random", "tiny", "sub/mixed", "sub/sparse", "sub/prealloc"}) {
    EXPECT_EQ(Allocated(root + "/" + name), CompsizeDiskBytes(root + "/" + name)) << name;
  }
  EXPECT_EQ(Allocated(root + "/sub/empty"), 0);
  ItemSizes sizes;
  ASSERT_TRUE(MeasureItemSize(root, &sizes));
  EXPECT_EQ(sizes.physicalBytes, CompsizeDiskBytes(root));
  // Compression really shows: the tree takes far less than its length.
  EXPECT_LT(sizes.physicalBytes * 2, sizes.logicalBytes - 10 * 1024 * 1024);
}

// Thousands of extents take several searches of the extent tree.
TEST(PlatformLinuxTest, ExactSizeOfAFileWithManyExtents) {
  BtrfsVolume volume(512, "compress=zstd");
  VORLANE_BTRFS_OR_SKIP(volume);
  if (!test::HaveCompsize()) GTEST_SKIP() << "needs compsize (package btrfs-compsize)";
  const std::string path = volume / "big";
  // 128 KiB per compressed extent: 2,400 extents.
  ASSERT_EQ(Shell("yes 'Vorlane measures each extent once.' | head -c 300M > " + ShellQuote(path)),
            0);
  volume.Sync();
  EXPECT_EQ(Allocated(path), CompsizeDiskBytes(path));
}

TEST(PlatformLinuxTest, DataNotYetWrittenBackCountsAtFullLength) {
  BtrfsVolume volume(256, "compress=zstd");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string path = volume / "fresh";
  ASSERT_TRUE(WriteFile(path, Compressible(2 * 1024 * 1024)));
  // Before writeback the file has no extents yet; it must not measure as empty.
  const int64_t fresh = Allocated(path);
  EXPECT_GE(fresh, 2 * 1024 * 1024);
  volume.Sync();
  const int64_t settled = Allocated(path);
  EXPECT_LT(settled, fresh / 4);
  if (test::HaveCompsize()) {
    EXPECT_EQ(settled, CompsizeDiskBytes(path));
  }
}

TEST(PlatformLinuxTest, OrdinaryUsersGetAnUpperBoundFromFiemap) {
  BtrfsVolume volume(256, "compress=zstd");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string root = volume / "tree";
  WriteMixedTree(root);
  volume.Sync();
  Shell("chmod -R a+rX " + ShellQuote(DirectoryPartOf(volume.mountPoint())));
  const char* names[] = {"text", "random", "tiny", "sub/mixed", "sub/sparse", "sub/prealloc"};
  int64_t exact[6];
  for (int i = 0; i < 6; ++i) exact[i] = Allocated(root + "/" + names[i]);
  ItemSizes tree;
  ASSERT_TRUE(MeasureItemSize(root, &tree));

  EXPECT_TRUE(AsOrdinaryUser([&] {
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
      const std::string path = root + "/" + names[i];
      const int fd = open(path.c_str(), O_RDONLY);
      int64_t bytes = 0;
      int error = 0;
      // The exact search is for administrators only.
      if (platform::BtrfsSearchAllocatedBytes(fd, &bytes, &error) || error != EPERM) ok = false;
      close(fd);
      const int64_t estimate = Allocated(path);
      if (estimate < exact[i] || estimate > exact[i] + 128 * 1024) {
        std::fprintf(stderr, "%s: estimate %lld, exact %lld\n", names[i],
                     static_cast<long long>(estimate), static_cast<long long>(exact[i]));
        ok = false;
      }
    }
    // The walk falls back the same way.
    ItemSizes estimated;
    if (!MeasureItemSize(root, &estimated) || estimated.physicalBytes < tree.physicalBytes ||
        estimated.physicalBytes > tree.physicalBytes + 7 * 128 * 1024)
      ok = false;
    return ok;
  }));
}

// A file of holes only has nothing on disk; like on any file system, it counts its length.
TEST(PlatformLinuxTest, NonEmptyFileWithNothingAllocatedCountsItsLength) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string root = volume / "holes";
  ASSERT_TRUE(MakeDirs(root));
  ASSERT_EQ(Shell("truncate -s 5000000 " + ShellQuote(root + "/sparse")), 0);
  ASSERT_TRUE(WriteFile(root + "/empty", ""));
  volume.Sync();
  Shell("chmod -R a+rX " + ShellQuote(DirectoryPartOf(volume.mountPoint())));
  const auto measures = [&] {
    ItemSizes file, folder;
    return Allocated(root + "/sparse") == 5000000 && Allocated(root + "/empty") == 0 &&
           MeasureItemSize(root + "/sparse", &file) && file.physicalBytes == 5000000 &&
           MeasureItemSize(root, &folder) && folder.physicalBytes == 5000000;
  };
  EXPECT_TRUE(measures());                  // the exact search
  EXPECT_TRUE(AsOrdinaryUser(measures));    // the FIEMAP estimate
}

// Compressed files written together lie side by side on disk, so in a walk each one's start
// bounds the size of the one before: many small files come out nearly exact.
TEST(PlatformLinuxTest, OrdinaryUsersGetATightBoundForManySmallFiles) {
  BtrfsVolume volume(256, "compress=zstd");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string root = volume / "small";
  ASSERT_TRUE(MakeDirs(root));
  for (int i = 0; i < 300; ++i)
    WriteFile(root + "/f" + std::to_string(i), Compressible(8000 + 37 * i));
  volume.Sync();
  Shell("chmod -R a+rX " + ShellQuote(DirectoryPartOf(volume.mountPoint())));
  ItemSizes exact;
  ASSERT_TRUE(MeasureItemSize(root, &exact));
  ASSERT_LT(exact.physicalBytes * 3, exact.logicalBytes);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    ItemSizes estimate;
    if (!MeasureItemSize(root, &estimate)) return false;
    const bool ok = estimate.physicalBytes >= exact.physicalBytes &&
                    estimate.physicalBytes <= exact.physicalBytes + 128 * 1024;
    if (!ok)
      std::fprintf(stderr, "exact %lld, estimate %lld, logical %lld\n",
                   static_cast<long long>(exact.physicalBytes),
                   static_cast<long long>(estimate.physicalBytes),
                   static_cast<long long>(exact.logicalBytes));
    return ok;
  }));
}

TEST(PlatformLinuxTest, CompressedStateOfNodes) {
  BtrfsVolume volume(256, "compress=zstd");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string byMount = volume / "by-mount";        // compressed by the mount option only
  const std::string incompressible = volume / "random";  // btrfs gives up on it
  const std::string byAttribute = volume / "by-attr";
  const std::string byFlag = volume / "by-flag";
  WriteFile(byMount, Compressible(1024 * 1024));
  WriteFile(incompressible, Random(512 * 1024, 3));
  WriteFile(byAttribute, "");
  WriteFile(byFlag, "");
  ASSERT_TRUE(MakeDirs(volume / "plain-dir"));
  ASSERT_EQ(Shell("setfattr -n btrfs.compression -v zstd " + ShellQuote(byAttribute)), 0);
  ASSERT_EQ(Shell("chattr +c " + ShellQuote(byFlag)), 0);
  volume.Sync();

  struct Case {
    std::string path;
    bool flag, attribute;
  };
  const Case cases[] = {
      {byMount, true, false},
      {incompressible, false, false},
      {byAttribute, true, true},  // setting the property also sets the inode's flag
      {byFlag, true, true},       // and chattr +c shows as the property
      {volume / "plain-dir", false, false},
  };
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
    EXPECT_EQ(platform::NodeHasCompressedFlag(c.path, st), c.flag) << c.path;
    EXPECT_EQ(platform::NodeHasCompressionAttribute(c.path), c.attribute) << c.path;
    EXPECT_EQ(IsItemCompressed(c.path), c.flag || c.attribute) << c.path;
  }
  EXPECT_TRUE(IsItemCompressed(volume.mountPoint() + "/"));  // through its compressed files
}

TEST(PlatformLinuxTest, AttributeNamingNoAlgorithmIsNotCompression) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  for (const char* value : {"no", "none", "zstd", "lzo", "zlib"}) {
    const std::string path = volume / value;
    WriteFile(path, "");
    // Older kernels refuse some values; those cases cannot occur there.
    if (Shell("setfattr -n btrfs.compression -v " + std::string(value) + " " + ShellQuote(path) +
              " 2>/dev/null") != 0)
      continue;
    const bool algorithm = std::string(value) != "no" && std::string(value) != "none";
    EXPECT_EQ(platform::NodeHasCompressionAttribute(path), algorithm) << value;
  }
}

TEST(PlatformLinuxTest, CompressedFileCountsDownToDepth12) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  struct Case {
    int depth;
    bool compressed;
  };
  for (const Case c : {Case{12, true}, Case{13, false}}) {
    const std::string root = volume / ("tree" + std::to_string(c.depth));
    std::string dir = root;
    for (int i = 1; i < c.depth; ++i) dir += "/d";
    ASSERT_TRUE(MakeDirs(dir));
    WriteFile(dir + "/f", "");
    ASSERT_EQ(Shell("setfattr -n btrfs.compression -v zstd " + ShellQuote(dir + "/f")), 0);
    WriteFile(dir + "/f", Compressible(200000));
    volume.Sync();
    EXPECT_TRUE(IsItemCompressed(dir + "/f"));
    EXPECT_EQ(IsItemCompressed(root), c.compressed) << c.depth;
  }
}

TEST(PlatformLinuxTest, OtherFileSystemsUseTheBlockCount) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "f", Compressible(100000)));
  struct stat st;
  ASSERT_EQ(lstat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(platform::AllocatedBytes(dir / "f", st), st.st_blocks * 512);
  EXPECT_FALSE(platform::NodeHasCompressedFlag(dir / "f", st));
  EXPECT_FALSE(platform::NodeHasCompressionAttribute(dir / "f"));
}

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(PlatformLinuxTest, ApplicationSupportDirectory) {
  TempDir dir;
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg/data").c_str());
    ScopedEnv home("HOME", (dir / "home").c_str());
    EXPECT_EQ(platform::ApplicationSupportDirectory(), dir / "xdg/data/");
    struct stat st;
    ASSERT_EQ(stat((dir / "xdg/data").c_str(), &st), 0);  // created with its parents
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/data", ""}) {
    ScopedEnv x("XDG_DATA_HOME", xdg);
    ScopedEnv home("HOME", (dir / "home/").c_str());
    EXPECT_EQ(platform::ApplicationSupportDirectory(), dir / "home/.local/share/")
        << (xdg ? xdg : "unset");
  }
  {
    // A folder that cannot be made (a file is in the way) gives no directory.
    ASSERT_TRUE(WriteFile(dir / "file", ""));
    ScopedEnv x("XDG_DATA_HOME", (dir / "file/data").c_str());
    EXPECT_EQ(platform::ApplicationSupportDirectory(), "");
  }
}

TEST(PlatformLinuxTest, BirthTime) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "f", "x"));
  struct timespec born {};
  ASSERT_TRUE(platform::BirthTime(dir / "f", &born));
  const time_t now = time(nullptr);
  EXPECT_LE(born.tv_sec, now);
  EXPECT_GT(born.tv_sec, now - 60);
  EXPECT_FALSE(platform::BirthTime(dir / "missing", &born));
}

// ext4 reports a birth time of zero for files whose inode holds none (files of older images
// and tools): that is no date, so the modification time stands in.
TEST(PlatformLinuxTest, BirthTimeOfZeroIsNoDate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an ext4 image";
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "content", "x"));
  const std::string image = ShellQuote(dir / "ext4.img");
  ASSERT_TRUE(MakeDirs(dir / "mnt"));
  ASSERT_EQ(Shell("truncate -s 8M " + image + " && mkfs.ext4 -q -I 256 " + image +
                  " && debugfs -w -R 'write " + dir / "content" + " f' " + image + " >/dev/null 2>&1" +
                  " && debugfs -w -R 'set_inode_field f crtime 0' " + image + " >/dev/null 2>&1" +
                  " && debugfs -w -R 'set_inode_field f crtime_extra 0' " + image + " >/dev/null 2>&1" +
                  " && mount -o loop " + image + " " + ShellQuote(dir / "mnt") + " 2>/dev/null"),
            0);
  struct timespec born {};
  const bool read = platform::BirthTime(dir / "mnt/f", &born);
  struct stat st {};
  const bool statted = stat((dir / "mnt/f").c_str(), &st) == 0;
  Shell("umount " + ShellQuote(dir / "mnt"));
  ASSERT_TRUE(read && statted);
  EXPECT_NE(born.tv_sec, 0);
  EXPECT_EQ(born.tv_sec, st.st_mtim.tv_sec);
}

}  // namespace
}  // namespace vorlane
