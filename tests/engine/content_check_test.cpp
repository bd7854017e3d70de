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

// Flips one byte in the middle of the file (or of a.txt in the folder) the hook is given.
void Damage(const std::string& path) {
  struct stat st;
  const std::string file = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? path + "/a.txt"
                                                                               : path;
  const int fd = open(file.c_str(), O_RDWR);
  if (fd < 0) return;
  char byte = 0;
  const off_t middle = lseek(fd, 0, SEEK_END) / 2;
  pread(fd, &byte, 1, middle);
  byte = static_cast<char>(byte ^ 0x5a);
  pwrite(fd, &byte, 1, middle);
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
        backup = BackupItem(folder, backups, settings_);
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

}  // namespace
}  // namespace vorlane::test
