// The guards of operations on items in use: the per-item lock, the names of the engine's own
// temporary folders, compressing and decompressing where the data lies, and a restore that
// meets an item changing under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/settings.h"
#include "engine/item.h"
#include "engine/item_lock.h"
#include "engine/temporary_directory.h"
#include "engine/base/unique_fd.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

class GuardTest : public EngineOperationTest {
 protected:
  GuardTest() : EngineOperationTest(CommandLineSettings()) {}
};

// Another process holds the item's lock for `seconds`.
pid_t HoldLockElsewhere(const std::string& path, double seconds) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDONLY);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "r", 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    _exit(0);
  }
  char byte;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  close(ready[1]);
  return pid;
}

TEST_F(GuardTest, ItemLockWaitsForAnotherProcessThenGivesUpClearly) {
  TempDir dir;
  WriteFile(dir / "item", "data");
  const int wait = 3000;

  const pid_t shortHolder = HoldLockElsewhere(dir / "item", 0.3);
  const auto start = std::chrono::steady_clock::now();
  ItemLock lock;
  std::string error;
  EXPECT_TRUE(lock.Take(dir / "item", ItemLock::Mode::Exclusive, wait, &error)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  lock.Release();
  waitpid(shortHolder, nullptr, 0);

  const pid_t longHolder = HoldLockElsewhere(dir / "item", 5);
  EXPECT_FALSE(lock.Take(dir / "item", ItemLock::Mode::Shared, 200, &error));
  EXPECT_EQ(error, "Another operation is working on this item; nothing was changed: " + (dir / "item"));
  kill(longHolder, SIGKILL);
  waitpid(longHolder, nullptr, 0);
}

// An item replaced while a second operation waited: the lock is taken on what lies at the path
// now, not on the old node.
TEST_F(GuardTest, ItemLockFollowsAnItemSwappedInMeanwhile) {
  TempDir dir;
  WriteFile(dir / "item", "old");
  WriteFile(dir / "new", "new");
  const pid_t holder = HoldLockElsewhere(dir / "item", 0.3);
  std::thread swapper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rename((dir / "new").c_str(), (dir / "item").c_str());
  });
  ItemLock lock;
  std::string error;
  ASSERT_TRUE(lock.Take(dir / "item", ItemLock::Mode::Exclusive, 3000, &error)) << error;
  swapper.join();
  struct stat held, now;
  ASSERT_EQ(fstat(lock.fd(), &held), 0);
  ASSERT_EQ(lstat((dir / "item").c_str(), &now), 0);
  EXPECT_EQ(held.st_ino, now.st_ino);
  waitpid(holder, nullptr, 0);
}

// A file met by a walk is taken through its open folder only as the node the walk saw, waiting
// for another operation that holds it. A file, a link or a fifo put in its place is left alone
// (the fifo without waiting for a writer), and so is whatever the link leads to.
TEST_F(GuardTest, PlacedItemIsTakenOnlyAsTheWalkSawIt) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  enum class Change { None, FileSwappedIn, LinkSwappedIn, FifoSwappedIn, HeldElsewhere };
  const std::string item = volume / "item.txt", other = volume / "other.txt";
  const std::string text = CompressibleText(256 << 10);
  for (const Change change : {Change::None, Change::FileSwappedIn, Change::LinkSwappedIn,
                              Change::FifoSwappedIn, Change::HeldElsewhere}) {
    SCOPED_TRACE(static_cast<int>(change));
    WriteFile(item, text);
    WriteFile(other, text);
    const UniqueFd folder(open(volume.mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat seen;
    ASSERT_EQ(lstat(item.c_str(), &seen), 0);
    pid_t holder = -1;
    if (change == Change::FileSwappedIn) {
      ASSERT_EQ(rename(other.c_str(), item.c_str()), 0);
    }
    if (change == Change::LinkSwappedIn) {
      ASSERT_EQ(symlink(other.c_str(), (volume / "link").c_str()), 0);
      ASSERT_EQ(rename((volume / "link").c_str(), item.c_str()), 0);
    }
    if (change == Change::FifoSwappedIn) {
      ASSERT_EQ(mkfifo((volume / "fifo").c_str(), 0644), 0);
      ASSERT_EQ(rename((volume / "fifo").c_str(), item.c_str()), 0);
    }
    if (change == Change::HeldElsewhere) holder = HoldLockElsewhere(item, 0.3);
    const bool same = change == Change::None || change == Change::HeldElsewhere;
    {
      PlacedItem placed;  // holds the lock until the end of this block
      std::string refusal;
      EXPECT_EQ(placed.Take(item, {folder.get(), "item.txt", &seen, true},
                            settings_.lockWaitMilliseconds, &refusal),
                same ? PlacedItem::Outcome::Taken : PlacedItem::Outcome::Changed);
      if (placed.taken()) {
        EXPECT_EQ(placed.status().st_ino, seen.st_ino);
        SharedDataTally tally;
        EXPECT_TRUE(CompressItemInPlace(item, placed, settings_, {}, &tally, &error_)) << error_;
      }
    }
    if (holder > 0) waitpid(holder, nullptr, 0);
    EXPECT_EQ(IsItemCompressed(item), same);
    EXPECT_FALSE(IsItemCompressed(other));
    if (change != Change::FifoSwappedIn) {
      EXPECT_EQ(ReadFile(item), text);
    }
    unlink(item.c_str());
    unlink(other.c_str());
    unlink((volume / "link").c_str());
  }
}

TEST_F(GuardTest, TemporaryDirectoryNames) {
  const std::pair<const char*, bool> cases[] = {
      {".vorlane_tmp_1797440000_12", true},       {".vorlane_rb_1_0", true},
      {".vorlane_cli_tmp_1797440000_999999", true}, {".vorlane_cli_rb_5_5", true},
      {".vorlane_backup_tmp_1_2", true},          {".vorlane_tmp_", false},
      {".vorlane_tmp_12", false},                 {".vorlane_tmp_12_", false},
      {".vorlane_tmp_1x_2", false},               {"vorlane_tmp_1_2", false},
      {".vorlane_other_1_2", false},              {".vorlane_cli_tmp_1_2 copy", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(IsTemporaryDirectoryName(name), expected) << name;
}

// Compressing where the data lies forces compression past an incompressible head, keeps the
// inode and the times, and decompressing does the same the other way.
TEST_F(GuardTest, InPlaceKeepsTheInodeAndCompressesPastAnIncompressibleHead) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string file = volume / "archive.dat";
  const std::string content = RandomBytes(64 << 10) + CompressibleText(4 << 20);
  WriteFile(file, content);
  SetTimes(file, 1600000000, 1500000000, 7);
  struct stat before, after;
  ASSERT_EQ(lstat(file.c_str(), &before), 0);

  ASSERT_TRUE(CompressItemInPlace(file, settings_, &error_)) << error_;
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const auto [encoded, total] = ExtentCounts(file);
  EXPECT_GE(encoded, total - 1) << "only the random head may stay raw";
  EXPECT_EQ(Xattr(file, "btrfs.compression"), "zstd");
  ItemSizes sizes;
  ASSERT_TRUE(MeasureItemSize(file, &sizes));
  EXPECT_LT(sizes.physicalBytes, static_cast<int64_t>(content.size() / 3));

  settings_ = CommandLineSettings();
  ASSERT_TRUE(DecompressItemInPlace(file, settings_, &error_)) << error_;
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(HasEncodedExtent(file));
  EXPECT_FALSE(IsItemCompressed(file));
  EXPECT_EQ(InodeFlags(file) & (FS_COMPR_FL | FS_NOCOMP_FL), 0);
  EXPECT_EQ(ReadFile(file), content);
}

// A folder that gains files while its backup is copied back is not replaced: the new files
// would be lost.
TEST_F(GuardTest, RestoreOfAnItemChangingMeanwhileReplacesNothing) {
  BtrfsVolume volume(512);
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "work/project");
  WriteFile(volume / "work/project/large.txt", CompressibleText(64 << 20));
  const std::string backup = Backup(volume / "work/project", volume / "backups");
  ASSERT_FALSE(backup.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread writer([&] {
    while (!stop) {
      WriteFile(volume / ("work/project/new" + std::to_string(made) + ".txt"), "new");
      ++made;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Restore(volume / "work/project", backup).ok);
  stop = true;
  writer.join();
  EXPECT_EQ(error_, "The item changed while it was being restored; nothing was replaced: " +
                                   (volume / "work/project"));
  for (int i = 0; i < made; ++i) {
    EXPECT_EQ(ReadFile(volume / ("work/project/new" + std::to_string(i) + ".txt")), "new") << i;
  }
  EXPECT_TRUE(EntriesStartingWith(volume / "work", ".vorlane").empty());
}

}  // namespace
}  // namespace vorlane::test
