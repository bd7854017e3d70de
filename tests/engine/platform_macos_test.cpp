// The macOS platform layer on a real Mac: compression round trips on an APFS disk image, the
// package test, the Applications folder rule, and the services the guarded copy relies on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/settings.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "tests/support/apfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

// Text that compresses well, `size` bytes long.
std::string Compressible(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line % 97) + ": the quick brown fox jumps over the lazy dog\n";
  text.resize(size);
  return text;
}

bool HasCompressedFlag(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_flags & UF_COMPRESSED) != 0;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value, 0, XATTR_NOFOLLOW);
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

// No working folder of the engine is left in `folder`.
bool NoWorkingFolderIn(const std::string& folder) {
  std::vector<std::string> names;
  ListDirectoryNames(folder, &names);
  for (const std::string& name : names) {
    if (name.rfind(".vorlane_", 0) == 0) return false;
  }
  return true;
}

class ApfsRoundTrip : public ::testing::Test {
 protected:
  EngineSettings settings_ = WindowedProgramSettings();
  std::string error_;

  // A folder with a large and a small text file, a link, an attribute and a private mode.
  void MakeItem(const std::string& item) {
    ASSERT_TRUE(MakeDirs(item + "/src"));
    ASSERT_TRUE(WriteFile(item + "/src/big.txt", Compressible(4 << 20)));
    ASSERT_TRUE(WriteFile(item + "/notes.md", Compressible(64 << 10)));
    ASSERT_EQ(symlink("src/big.txt", (item + "/link").c_str()), 0);
    ASSERT_EQ(setxattr((item + "/notes.md").c_str(), "com.example.tag", "blue", 4, 0, XATTR_NOFOLLOW), 0);
    ASSERT_EQ(chmod((item + "/notes.md").c_str(), 0640), 0);
  }

  void ExpectItemIntact(const std::string& item) {
    EXPECT_EQ(ReadFile(item + "/src/big.txt"), Compressible(4 << 20));
    EXPECT_EQ(ReadFile(item + "/notes.md"), Compressible(64 << 10));
    char target[64] = {};
    EXPECT_GT(readlink((item + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "src/big.txt");
    EXPECT_EQ(Attribute(item + "/notes.md", "com.example.tag"), "blue");
    struct stat st;
    ASSERT_EQ(lstat((item + "/notes.md").c_str(), &st), 0);
    EXPECT_EQ(static_cast<unsigned>(st.st_mode & 07777), 0640u);
  }
};

TEST_F(ApfsRoundTrip, CompressThenRestoreFromTheBackup) {
  ApfsVolume volume;
  VORLANE_APFS_OR_SKIP(volume);
  const std::string item = volume / "Project";
  MakeItem(item);
  ItemSizes before;
  ASSERT_TRUE(MeasureItemSize(item, &before));
  EXPECT_FALSE(IsItemCompressed(item));

  std::string backup;
  ASSERT_TRUE(BackupItem(item, volume / "Backups", settings_, &backup, &error_)) << error_;
  ASSERT_EQ(backup, volume / "Backups/Project");
  EXPECT_EQ(BackupOriginOf(backup), item);
  EXPECT_FALSE(IsItemCompressed(backup));

  ASSERT_TRUE(CompressItemInPlace(item, settings_, &error_)) << error_;
  EXPECT_TRUE(HasCompressedFlag(item + "/src/big.txt"));
  EXPECT_TRUE(platform::NodeHasCompressionAttribute(item + "/src/big.txt"));
  EXPECT_TRUE(IsItemCompressed(item));
  ItemSizes after;
  ASSERT_TRUE(MeasureItemSize(item, &after));
  EXPECT_EQ(after.logicalBytes, before.logicalBytes);
  EXPECT_LT(after.physicalBytes, before.physicalBytes / 2);
  ExpectItemIntact(item);
  EXPECT_TRUE(NoWorkingFolderIn(volume.mountPoint()));

  ASSERT_TRUE(RestoreItemFromBackup(item, backup, settings_, nullptr, &error_)) << error_;
  EXPECT_FALSE(IsItemCompressed(item));
  EXPECT_FALSE(HasCompressedFlag(item + "/src/big.txt"));
  ExpectItemIntact(item);
  EXPECT_EQ(platform::BackupOrigin(item), "");  // the record stays with the backup
  EXPECT_EQ(BackupOriginOf(backup), item);
  EXPECT_TRUE(NoWorkingFolderIn(volume.mountPoint()));
}

TEST_F(ApfsRoundTrip, CompressThenDecompressInPlace) {
  ApfsVolume volume;
  VORLANE_APFS_OR_SKIP(volume);
  settings_ = CommandLineSettings();
  const std::string file = volume / "report.txt";
  ASSERT_TRUE(WriteFile(file, Compressible(1 << 20)));
  ItemSizes before, compressed, after;
  ASSERT_TRUE(MeasureItemSize(file, &before));

  ASSERT_TRUE(CompressItemInPlace(file, settings_, &error_)) << error_;
  ASSERT_TRUE(MeasureItemSize(file, &compressed));
  EXPECT_TRUE(HasCompressedFlag(file));
  EXPECT_LT(compressed.physicalBytes, before.physicalBytes / 2);

  ASSERT_TRUE(DecompressItemInPlace(file, settings_, &error_)) << error_;
  ASSERT_TRUE(MeasureItemSize(file, &after));
  EXPECT_FALSE(IsItemCompressed(file));
  EXPECT_GE(after.physicalBytes, before.logicalBytes);
  EXPECT_EQ(ReadFile(file), Compressible(1 << 20));
  EXPECT_TRUE(NoWorkingFolderIn(volume.mountPoint()));
}

// What the copy tool would leave out, or a node locked against change, keeps the item as it is.
TEST_F(ApfsRoundTrip, ItemsACopyCannotKeepAreRefused) {
  ApfsVolume volume;
  VORLANE_APFS_OR_SKIP(volume);
  settings_ = CommandLineSettings();
  const std::string item = volume / "Tree";
  ASSERT_TRUE(MakeDirs(item));
  ASSERT_TRUE(WriteFile(item + "/data.txt", Compressible(256 << 10)));
  ASSERT_EQ(mkfifo((item + "/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(CompressItemInPlace(item, settings_, &error_));
  EXPECT_EQ(error_,
            "The item holds a fifo, which the copy tool leaves out; nothing was changed: " + item + "/pipe");
  unlink((item + "/pipe").c_str());

  ASSERT_EQ(chflags((item + "/data.txt").c_str(), UF_IMMUTABLE), 0);
  EXPECT_FALSE(CompressItemInPlace(item, settings_, &error_));
  EXPECT_EQ(error_, "The item may not be modified (immutable): " + item + "/data.txt");
  chflags((item + "/data.txt").c_str(), 0);

  EXPECT_FALSE(IsItemCompressed(item));
  EXPECT_EQ(ReadFile(item + "/data.txt"), Compressible(256 << 10));
  EXPECT_TRUE(NoWorkingFolderIn(volume.mountPoint()));
}

TEST(MacosPlatform, PackagesAsTheWorkspaceSeesThem) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "Letter.rtfd"));
  ASSERT_TRUE(MakeDirs(dir / "Tool.app/Contents"));
  ASSERT_TRUE(MakeDirs(dir / "photos.old"));
  ASSERT_TRUE(WriteFile(dir / "plain.rtfd", ""));
  EXPECT_TRUE(platform::IsPackage(dir / "Letter.rtfd"));
  EXPECT_TRUE(platform::IsPackage(dir / "Tool.app"));
  EXPECT_FALSE(platform::IsPackage(dir / "photos.old"));
  EXPECT_FALSE(platform::IsPackage(dir / "plain.rtfd"));  // not a folder
  EXPECT_FALSE(platform::IsPackage(dir / "missing.rtfd"));
  EXPECT_FALSE(platform::IsPackage(""));
  ItemClass item;
  ASSERT_TRUE(ClassifyItem(dir / "photos.old", &item));
  EXPECT_EQ(item.kind, ItemKind::Folder);
}

TEST(MacosPlatform, TheApplicationsFolderRule) {
  EXPECT_EQ(platform::ApplicationsDirectory(), "/Applications");
  const std::string name = "Vorlane Test " + std::to_string(getpid()) + ".app";
  const std::string app = "/Applications/" + name;
  if (mkdir(app.c_str(), 0755) != 0) GTEST_SKIP() << "this user cannot write /Applications";
  EXPECT_TRUE(CheckApplicationsAccess(app));
  if (geteuid() != 0) {
    chmod(app.c_str(), 0555);
    EXPECT_FALSE(CheckApplicationsAccess(app));
    EXPECT_FALSE(CheckApplicationsAccess("/APPLICATIONS/" + name));  // spelled in capitals
    chmod(app.c_str(), 0755);
  }
  rmdir(app.c_str());

  TempDir home;
  ASSERT_EQ(mkdir((home / name).c_str(), 0555), 0);
  EXPECT_TRUE(CheckApplicationsAccess(home / name));  // outside the folder: no rule
  chmod((home / name).c_str(), 0755);
}

TEST(MacosPlatform, SystemVersionAndFolders) {
  EXPECT_GE(platform::OsMajorVersion(), 13);
  EXPECT_FALSE(platform::IsUnsupportedOperatingSystem());
  const std::string support = platform::ApplicationSupportDirectory();
  ASSERT_FALSE(support.empty());
  EXPECT_EQ(support.back(), '/');
  EXPECT_NE(support.find("/Library/Application Support/"), std::string::npos) << support;

  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "f", "x"));
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  struct timespec birth {};
  ASSERT_TRUE(platform::BirthTime(dir / "f", &birth));
  EXPECT_EQ(birth.tv_sec, st.st_birthtimespec.tv_sec);
  EXPECT_FALSE(platform::BirthTime(dir / "missing", &birth));
}

// The services of the guarded copy: the swap keeps both sides, working folders pass no access
// list on, locked nodes are found, origins are kept on read-only copies, mounts are told apart.
TEST(MacosPlatform, ServicesOfTheGuardedCopy) {
  ApfsVolume volume;
  VORLANE_APFS_OR_SKIP(volume);
  ASSERT_TRUE(WriteFile(volume / "item", "old"));
  ASSERT_TRUE(MakeDirs(volume / "replacement"));
  ASSERT_TRUE(platform::SwapInReplacement(volume / "item", volume / "replacement"));
  struct stat st;
  ASSERT_EQ(lstat((volume / "item").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ReadFile(volume / "replacement"), "old");
  EXPECT_FALSE(platform::SwapInReplacement(volume / "item", volume / "missing"));

  // A parent whose access list is inherited by everything made in it.
  ASSERT_TRUE(MakeDirs(volume / "shared"));
  ASSERT_EQ(Shell("chmod +a 'everyone allow read,write,delete,file_inherit,directory_inherit' " +
                  ShellQuote(volume / "shared")),
            0);
  ASSERT_TRUE(platform::CreatePrivateDirectory(volume / "shared/work"));
  ASSERT_EQ(lstat((volume / "shared/work").c_str(), &st), 0);
  EXPECT_EQ(static_cast<unsigned>(st.st_mode & 07777), 0700u);
  ASSERT_TRUE(WriteFile(volume / "shared/work/made", "x"));
  for (const std::string& path : {volume / "shared/work", volume / "shared/work/made"}) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_EXTENDED);
    acl_entry_t entry;
    EXPECT_TRUE(acl == nullptr || acl_get_entry(acl, ACL_FIRST_ENTRY, &entry) != 0) << path;
    if (acl) acl_free(acl);
  }

  std::string locked;
  ASSERT_TRUE(WriteFile(volume / "shared/work/locked", "x"));
  EXPECT_FALSE(platform::TreeHasLockedNode(volume / "shared", &locked));
  ASSERT_EQ(chflags((volume / "shared/work/locked").c_str(), UF_IMMUTABLE), 0);
  EXPECT_TRUE(platform::TreeHasLockedNode(volume / "shared", &locked));
  EXPECT_EQ(locked, volume / "shared/work/locked");
  chflags((volume / "shared/work/locked").c_str(), 0);

  ASSERT_TRUE(WriteFile(volume / "readonly", "x"));
  ASSERT_EQ(chmod((volume / "readonly").c_str(), 0444), 0);
  ASSERT_TRUE(platform::SetBackupOrigin(volume / "readonly", "/from/here"));
  EXPECT_EQ(platform::BackupOrigin(volume / "readonly"), "/from/here");
  platform::RemoveBackupOrigin(volume / "readonly");
  EXPECT_EQ(platform::BackupOrigin(volume / "readonly"), "");
  ASSERT_EQ(lstat((volume / "readonly").c_str(), &st), 0);
  EXPECT_EQ(static_cast<unsigned>(st.st_mode & 07777), 0444u);

  TempDir elsewhere;
  uint64_t onImage = 0, onImageToo = 0, onSystem = 0;
  ASSERT_TRUE(platform::MountIdentity(volume.mountPoint(), &onImage));
  ASSERT_TRUE(platform::MountIdentity(volume / "readonly", &onImageToo));
  ASSERT_TRUE(platform::MountIdentity(elsewhere.path(), &onSystem));
  EXPECT_EQ(onImage, onImageToo);
  EXPECT_NE(onImage, onSystem);
}

}  // namespace
}  // namespace vorlane::test
