// Checking written data: a damaged copy never takes the item's place, and a damaged read-back
// after compressing in place fails the item (the damage is done through the engine's hook).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/content_check.h"
#include "engine/item.h"
#include "engine/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/btrfs_volume.h"

namespace vorlane::test {
namespace {

// Flips one byte in the middle of the file (or of a.txt in the folder) the hook is given, and
// puts its time stamp back, as damage below the file system would leave it.
void Damage(const std::string& path) {
  struct stat st;
  const std::string file = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? path + "/a.txt"
                                                                               : path;
  const int fd = open(file.c_str(), O_RDWR);
  if (fd < 0) return;
  struct stat before;
  fstat(fd, &before);
  char byte = 0;
  const off_t middle = lseek(fd, 0, SEEK_END) / 2;
  pread(fd, &byte, 1, middle);
  byte = static_cast<char>(byte ^ 0x5a);
  pwrite(fd, &byte, 1, middle);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  futimens(fd, times);
  close(fd);
}

// Another program's write to a.txt: a new line at its end.
void Append(const std::string& folder) {
  const int fd = open((folder + "/a.txt").c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return;
  write(fd, "written meanwhile\n", 18);
  close(fd);
}

class ContentCheckTest : public EngineOperationTest {
 protected:
  ContentCheckTest() : EngineOperationTest(CommandLineSettings()) {}
};

TEST_F(ContentCheckTest, DamagedDataIsCaughtBeforeItCounts) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string text = CompressibleText(600 * 1024, 4);
  const std::string backups = volume / "backups/";
  ASSERT_TRUE(PrepareBackupDirectory(backups));
  enum class Path { CopyCompress, Restore, VerifiedInPlace };
  for (Path path : {Path::CopyCompress, Path::Restore, Path::VerifiedInPlace}) {
    for (bool damaged : {true, false}) {
      const std::string folder = volume / ("item" + std::to_string(static_cast<int>(path)) +
                                           (damaged ? "d" : "k"));
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      ASSERT_TRUE(WriteFile(folder + "/a.txt", text));
      ASSERT_TRUE(WriteFile(folder + "/b.txt", text.substr(100)));
      volume.Sync();
      const TreeSnapshot original = Snapshot(folder);
      settings_ = CommandLineSettings();
      std::string backup;
      if (path == Path::Restore) {
        backup = Backup(folder, backups);
        ASSERT_FALSE(backup.empty());
        ASSERT_TRUE(CompressItemInPlace(folder, settings_, &error_)) << error_;
      }
      settings_.inPlace = path == Path::VerifiedInPlace;
      settings_.verifyInPlace = path == Path::VerifiedInPlace;
      settings_.afterWrite = damaged ? &Damage : nullptr;
      bool usedBackup = false;
      const bool done = path == Path::Restore
                            ? RestoreItemFromBackup(folder, backup, settings_, &usedBackup, &error_)
                            : CompressItemInPlace(folder, settings_, &error_);
      const int p = static_cast<int>(path);
      EXPECT_EQ(done, !damaged) << p << ": " << error_;
      if (!damaged) continue;
      if (path == Path::VerifiedInPlace) {
        EXPECT_EQ(error_, "The data read back after compressing differs from the original: " +
                              folder + "/a.txt");
      } else {
        EXPECT_EQ(error_, CopyDiffersText(folder)) << p;
        // Nothing was replaced: the item holds what it held, and no working copy is left.
        EXPECT_EQ(Snapshot(folder), original) << p;
        EXPECT_TRUE(EntriesStartingWith(volume.mountPoint(), ".vorlane_").empty()) << p;
      }
    }
  }
}

// Data another program writes between the digest and the read-back is no damage: the item is
// compressed and kept with that data.
TEST_F(ContentCheckTest, WritesByOthersDuringTheCheckAreNoDamage) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string folder = volume / "item";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string text = CompressibleText(600 * 1024, 4);
  ASSERT_TRUE(WriteFile(folder + "/a.txt", text));
  ASSERT_TRUE(WriteFile(folder + "/b.txt", text));
  volume.Sync();
  settings_.inPlace = true;
  settings_.verifyInPlace = true;
  settings_.afterWrite = &Append;
  EXPECT_TRUE(CompressItemInPlace(folder, settings_, &error_)) << error_;
  EXPECT_EQ(ReadFile(folder + "/a.txt"), text + "written meanwhile\n");
  EXPECT_TRUE(HasEncodedExtent(folder + "/b.txt"));
}

}  // namespace
}  // namespace vorlane::test
