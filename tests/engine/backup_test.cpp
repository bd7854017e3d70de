// Backups, restore and in-place decompression on real btrfs loop volumes (root and btrfs-progs
// needed; skipped with the reason otherwise).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/replace.h"
#include "engine/settings.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/temporary_directory.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checks.h"
#include "tests/engine/unprivileged.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

using BackupTest = EngineOperationTest;

std::vector<std::string> Leftovers(const std::string& dir) { return EntriesStartingWith(dir, ".vorlane_"); }

// Nothing of the tree is stored compressed or carries a compression mark.
void ExpectUncompressedAndUnmarked(const std::string& root) {
  EXPECT_FALSE(IsItemCompressed(root)) << root;
  for (const auto& [rel, r] : Snapshot(root)) {
    if (!S_ISREG(r.mode) && !S_ISDIR(r.mode)) continue;
    const std::string path = root + rel.substr(1);
    if (S_ISREG(r.mode)) {
      EXPECT_FALSE(HasEncodedExtent(path)) << path;
    }
    EXPECT_EQ(InodeFlags(path) & (FS_COMPR_FL | FS_NOCOMP_FL), 0) << path;
    EXPECT_EQ(Xattr(path, "btrfs.compression"), "") << path;
  }
}

TEST_F(BackupTest, PrepareBackupDirectoryCreatesPrivateParentsAndRefusesFiles) {
  TempDir dir;
  EXPECT_TRUE(PrepareBackupDirectory(dir / "a/b/c/"));
  struct stat st;
  ASSERT_EQ(stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareBackupDirectory(dir / "a/b/c"));  // already there

  WriteFile(dir / "file", "x");
  EXPECT_FALSE(PrepareBackupDirectory(dir / "file"));
  EXPECT_FALSE(PrepareBackupDirectory(dir / "file/backups"));
  EXPECT_FALSE(PrepareBackupDirectory("relative/backups"));
  EXPECT_FALSE(PrepareBackupDirectory(""));
}

TEST_F(BackupTest, CompressWithBackupThenRestoreAndDecompress) {
  BtrfsVolume volume(256, "compress=zstd,noatime");  // even with a compressing mount
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeMixedTree(volume / "work/project");
  const TreeSnapshot original = Snapshot(volume / "work/project");

  const std::string backup = Backup(volume / "work/project", volume / "backups");
  ASSERT_EQ(backup, volume / "backups/project");
  EXPECT_EQ(Snapshot(backup), original);
  EXPECT_EQ(BackupOriginOf(backup), volume / "work/project");
  for (const std::string& file : RegularFiles(backup)) EXPECT_FALSE(HasEncodedExtent(file)) << file;

  ASSERT_TRUE(CompressItemInPlace(volume / "work/project", settings_, &error_)) << error_;
  EXPECT_TRUE(HasEncodedExtent(volume / "work/project/src/main.cpp"));
  EXPECT_TRUE(IsItemCompressed(volume / "work/project"));
  EXPECT_FALSE(IsItemCompressed(backup));  // the backup is stored uncompressed

  const Restored restored = Restore(volume / "work/project", backup);
  EXPECT_TRUE(restored.ok) << error_;
  EXPECT_TRUE(restored.usedBackup);
  EXPECT_EQ(Snapshot(volume / "work/project"), original);
  EXPECT_EQ(BackupOriginOf(volume / "work/project"), "");  // the origin record stays on the copy
  ExpectUncompressedAndUnmarked(volume / "work/project");
  EXPECT_EQ(Snapshot(backup), original);  // the backup stays
  EXPECT_TRUE(Leftovers(volume / "work").empty());
  EXPECT_TRUE(Leftovers(volume / "backups").empty());

  // Compressed again, then decompressed in place without a backup.
  ASSERT_TRUE(CompressItemInPlace(volume / "work/project", settings_, &error_)) << error_;
  ASSERT_TRUE(DecompressItemInPlace(volume / "work/project", settings_, &error_)) << error_;
  EXPECT_EQ(Snapshot(volume / "work/project"), original);
  ExpectUncompressedAndUnmarked(volume / "work/project");
  EXPECT_TRUE(Leftovers(volume / "work").empty());
}

TEST_F(BackupTest, SameNamedItemsKeepTheirOwnCopies) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "one");
  MakeDirs(volume / "two");
  MakeDirs(volume / "three");
  WriteFile(volume / "one/report.txt", "first");
  WriteFile(volume / "two/report.txt", "second");
  WriteFile(volume / "three/report.txt", "third");
  const std::string dir = volume / "backups";

  EXPECT_EQ(Backup(volume / "one/report.txt", dir), dir + "/report.txt");
  EXPECT_EQ(Backup(volume / "two/report.txt", dir), dir + "/report (2).txt");
  EXPECT_EQ(Backup(volume / "three/report.txt", dir), dir + "/report (3).txt");
  // A repeated backup replaces the item's own copy with the newer content, nobody else's.
  WriteFile(volume / "two/report.txt", "second, edited");
  EXPECT_EQ(Backup(volume / "two/report.txt", dir), dir + "/report (2).txt");
  EXPECT_EQ(ReadFile(dir + "/report.txt"), "first");
  EXPECT_EQ(ReadFile(dir + "/report (2).txt"), "second, edited");
  EXPECT_EQ(ReadFile(dir + "/report (3).txt"), "third");
  EXPECT_EQ(EntriesStartingWith(dir, "").size(), 5u);  // ".", "..", three copies

  EXPECT_EQ(ResolveOwnBackupPath(volume / "one/report.txt", dir), dir + "/report.txt");
  EXPECT_EQ(ResolveOwnBackupPath(volume / "two/report.txt", dir), dir + "/report (2).txt");
  EXPECT_EQ(ResolveOwnBackupPath(volume / "four/report.txt", dir), "");

  // Names without an extension, and folders, get the number at the end.
  MakeDirs(volume / "a/Data");
  MakeDirs(volume / "b/Data");
  EXPECT_EQ(Backup(volume / "a/Data", dir), dir + "/Data");
  EXPECT_EQ(Backup(volume / "b/Data", dir), dir + "/Data (2)");
}

TEST_F(BackupTest, ResolveBackupPathNeverPicksAnotherItemsCopy) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "one");
  MakeDirs(volume / "two");
  WriteFile(volume / "one/x", "one");
  WriteFile(volume / "two/x", "two");
  const std::string dir = volume / "backups";
  const std::string copyOfOne = Backup(volume / "one/x", dir);
  ASSERT_EQ(copyOfOne, dir + "/x");
  WriteFile(volume / "recorded", "recorded copy");

  // A recorded copy that exists wins.
  EXPECT_EQ(ResolveBackupPath(volume / "two/x", volume / "recorded", dir), volume / "recorded");
  // Without it, only the item's own copy by name: two/x has none.
  EXPECT_EQ(ResolveBackupPath(volume / "two/x", volume / "deleted", dir), "");
  EXPECT_EQ(ResolveBackupPath(volume / "one/x", volume / "deleted", dir), copyOfOne);
  EXPECT_EQ(ResolveBackupPath(volume / "one/x", "", "/"), "");
  // A copy without an origin record (made elsewhere) is not used by name.
  WriteFile(dir + "/y", "unknown origin");
  EXPECT_EQ(ResolveOwnBackupPath(volume / "one/y", dir), "");
}

TEST_F(BackupTest, BadBackupInputsFail) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  WriteFile(volume / "item.txt", "data");
  symlink((volume / "item.txt").c_str(), (volume / "link.txt").c_str());
  WriteFile(volume / "plainfile", "x");
  MakeDirs(volume / "real-backups");
  symlink((volume / "real-backups").c_str(), (volume / "linked-backups").c_str());

  EXPECT_EQ(Backup(volume / "link.txt", volume / "backups"), "");           // link as item
  EXPECT_EQ(Backup(volume / "item.txt", volume / "plainfile/backups"), "");  // through a file
  EXPECT_EQ(Backup(volume / "item.txt", volume / "plainfile"), "");
  EXPECT_EQ(Backup(volume / "item.txt", volume / "linked-backups"), "");     // link as folder
  EXPECT_EQ(Backup(volume / "item.txt", volume / "quo\"te"), "");
  EXPECT_FALSE(PathExists(volume / "quo\"te"));  // refused before creating anything
  EXPECT_EQ(Backup(volume / "item.txt", volume / "line\nfeed"), "");
  EXPECT_EQ(Backup(volume / "item.txt", ""), "");
  EXPECT_EQ(Backup(volume.mountPoint(), volume / "inside/backups"), "");  // into itself
  // Clearing the marks reports a path it may not use instead of passing over it.
  error_.clear();
  EXPECT_FALSE(ClearCompressionMarks(volume / "link.txt", &error_));
  EXPECT_EQ(error_, kInvalidTargetText);
  EXPECT_TRUE(ClearCompressionMarks(volume / "item.txt", &error_)) << error_;
}

// An ordinary user's read-only file: its copy is read-only too, and its origin is still
// recorded on it (and not carried over to the restored item).
TEST_F(BackupTest, ReadOnlyFileOfAnOrdinaryUserIsBackedUpAndRestored) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  // The loop volume's mount point lies in a private folder; let nobody through it.
  chmod(DirectoryPartOf(volume.mountPoint()).c_str(), 0711);
  const std::string home = volume / "home";
  MakeDirs(home);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    const std::string item = home + "/notes.txt";
    if (!WriteFile(item, "read only") || chmod(item.c_str(), 0444) != 0) return false;
    for (int round = 0; round < 2; ++round) {  // a first copy, then one that replaces it
      const std::string backup = Backup(item, home + "/backups");
      struct stat st;
      if (backup != home + "/backups/notes.txt" || BackupOriginOf(backup) != item ||
          lstat(backup.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444)
        return false;
      if (!Restore(item, backup).ok || ReadFile(item) != "read only" ||
          Xattr(item, "user.vorlane.origin") != "" || lstat(item.c_str(), &st) != 0 ||
          (st.st_mode & 07777) != 0444)
        return false;
    }
    return Leftovers(home).empty() && Leftovers(home + "/backups").empty();
  }));
}

// A new copy that cannot be completed leaves the earlier copy as it was.
TEST_F(BackupTest, FailedRebackupKeepsTheEarlierCopy) {
  BtrfsVolume items;
  BtrfsVolume small(120);
  VORLANE_BTRFS_OR_SKIP(items);
  VORLANE_BTRFS_OR_SKIP(small);
  WriteFile(items / "data.bin", "version 1");
  const std::string dir = small / "backups";
  ASSERT_EQ(Backup(items / "data.bin", dir), dir + "/data.bin");
  Shell("dd if=/dev/urandom of=" + ShellQuote(small / "filler") + " bs=1M >/dev/null 2>&1");
  WriteFile(items / "data.bin", RandomBytes(32 << 20));

  EXPECT_EQ(Backup(items / "data.bin", dir), "");
  EXPECT_EQ(ReadFile(dir + "/data.bin"), "version 1");
  EXPECT_EQ(BackupOriginOf(dir + "/data.bin"), items / "data.bin");
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST_F(BackupTest, RestoreWithoutUsableBackupByProgram) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "work");
  WriteFile(volume / "work/a.txt", CompressibleText(400000));
  const TreeSnapshot original = Snapshot(volume / "work/a.txt");
  const std::string backup = Backup(volume / "work/a.txt", volume / "backups");
  ASSERT_FALSE(backup.empty());
  symlink(backup.c_str(), (volume / "backup-link").c_str());
  ASSERT_TRUE(CompressItemInPlace(volume / "work/a.txt", settings_, &error_));
  ASSERT_EQ(unlink(backup.c_str()), 0);  // the backup vanished

  // The windowed program never restores without its backup: no change, no text.
  for (const std::string& source : {backup, volume / "backup-link", std::string()}) {
    const Restored r = Restore(volume / "work/a.txt", source);
    EXPECT_FALSE(r.ok) << source;
    EXPECT_EQ(error_, "");
    EXPECT_TRUE(HasEncodedExtent(volume / "work/a.txt"));
  }

  // The command-line tool decompresses in place instead and says so.
  settings_ = CommandLineSettings();
  for (const std::string& source : {backup, volume / "backup-link"}) {
    ASSERT_TRUE(CompressItemInPlace(volume / "work/a.txt", settings_, &error_));
    const Restored r = Restore(volume / "work/a.txt", source);
    EXPECT_TRUE(r.ok) << error_;
    EXPECT_FALSE(r.usedBackup);
    EXPECT_EQ(Snapshot(volume / "work/a.txt"), original);
    ExpectUncompressedAndUnmarked(volume / "work/a.txt");
  }
  EXPECT_TRUE(Leftovers(volume / "work").empty());

  // An item that may not be modified stays as it is.
  ASSERT_TRUE(CompressItemInPlace(volume / "work/a.txt", settings_, &error_));
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(volume / "work/a.txt")), 0);
  EXPECT_FALSE(Restore(volume / "work/a.txt", "").ok);
  EXPECT_EQ(error_, "The item may not be modified (immutable): " + (volume / "work/a.txt"));
  EXPECT_TRUE(HasEncodedExtent(volume / "work/a.txt"));
  Shell("chattr -i " + ShellQuote(volume / "work/a.txt"));

  // Its own texts for a bad item.
  EXPECT_FALSE(Restore(volume / "work/missing", "").ok);
  EXPECT_EQ(error_, "Invalid or missing target path.");
  const std::string rootItem = "/vorlane_restore_test_" + std::to_string(getpid());
  WriteFile(rootItem, "x");
  EXPECT_FALSE(Restore(rootItem, "").ok);
  EXPECT_EQ(error_, "Invalid parent directory.");
  unlink(rootItem.c_str());
}

bool SwapUnsupported(const std::string&, const std::string&, bool* itemRefused, std::string*) {
  if (itemRefused) *itemRefused = false;
  return false;
}
bool MoveFails(const std::string&, const std::string&) {
  errno = EIO;
  return false;
}

// Decompression by a copy (where the kernel cannot rewrite in place): once the fallback has
// removed the item, the working copy is the only copy of the data and must survive a failed
// move, and later runs point to it.
TEST_F(BackupTest, FailedMoveDuringDecompressionKeepsTheOnlyCopy) {
  settings_ = CommandLineSettings();
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "work/folder");
  const std::string text = CompressibleText(200000);
  WriteFile(volume / "work/folder/a.txt", text);
  ASSERT_TRUE(CompressItemInPlace(volume / "work/folder", settings_, &error_));
  settings_.inPlace = false;
  settings_.swap = SwapUnsupported;
  settings_.move = MoveFails;

  EXPECT_FALSE(DecompressItemInPlace(volume / "work/folder", settings_, &error_));
  const std::string error = error_;
  const std::string marker = "its data is kept at: ";
  ASSERT_NE(error.find(marker), std::string::npos) << error;
  EXPECT_EQ(error.rfind("Unable to replace target with restored item.", 0), 0u) << error;
  const std::string kept = error.substr(error.find(marker) + marker.size());
  EXPECT_EQ(kept.rfind(volume / "work/.vorlane_cli_rb_", 0), 0u) << kept;
  EXPECT_EQ(ReadFile(kept + "/a.txt"), text);
  EXPECT_EQ(KeptCopyOf(volume / "work/folder"), kept);
}

}  // namespace
}  // namespace vorlane::test
