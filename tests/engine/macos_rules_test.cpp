// The decisions of the macOS platform layer, which need no Mac: flag bits, the size and birth-time
// rules, what the copy tool would leave out, and the check of a finished copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "engine/platform/macos_rules.h"
#include "engine/base/stat_times.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

using namespace vorlane::platform::macos;

TEST(MacosRules, FlagsThatMarkCompressionOrLockANode) {
  struct Case {
    uint32_t flags;
    bool compressed;
    bool locked;
  };
  const Case cases[] = {
      {0, false, false},
      {0x20, true, false},                // compressed
      {0x20 | 0x8000, true, false},       // compressed and hidden
      {0x1 | 0x40 | 0x10000, false, false},  // nodump, tracked, archived
      {0x2, false, true},                 // locked by its owner (uchg)
      {0x4, false, true},                 // append-only (uappnd)
      {0x20000, false, true},             // locked by the administrator (schg)
      {0x40000, false, true},             // sappnd
      {0x80000, false, true},             // protected by the system
      {0x100000 | 0x20, true, true},      // may not be removed or renamed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlagsMarkCompressed(c.flags), c.compressed) << std::hex << c.flags;
    EXPECT_EQ(FlagsLockNode(c.flags), c.locked) << std::hex << c.flags;
  }
}

TEST(MacosRules, AllocatedBytesAndBirthTime) {
  EXPECT_EQ(AllocatedByBlocks(8, 100), 4096);
  EXPECT_EQ(AllocatedByBlocks(0, 100), 100);  // a file stored in its metadata
  EXPECT_EQ(AllocatedByBlocks(0, 0), 0);

  const struct timespec birth{1000, 5}, modified{2000, 7}, none{0, 0};
  EXPECT_EQ(BirthOrModified(birth, modified).tv_sec, 1000);
  EXPECT_EQ(BirthOrModified(none, modified).tv_sec, 2000);
  EXPECT_EQ(BirthOrModified(none, modified).tv_nsec, 7);
}

// The times are read from the fields the platform's stat has: Linux's st_mtim or macOS's
// st_mtimespec (stand-in structures here, so that both forms are tried on either system).
TEST(StatTimes, WhicheverFieldsTheStatHas) {
  struct MacStat {
    struct timespec st_mtimespec{1, 2};
    struct timespec st_ctimespec{3, 4};
  } onMac;
  struct LinuxStat {
    struct timespec st_mtim{5, 6};
    struct timespec st_ctim{7, 8};
  } onLinux;
  EXPECT_EQ(ModificationTimeNs(onMac), 1000000002);
  EXPECT_EQ(ChangeTimeNs(onMac), 3000000004);
  EXPECT_EQ(ModificationTimeNs(onLinux), 5000000006);
  EXPECT_EQ(ChangeTimeNs(onLinux), 7000000008);
}

TEST(MacosRules, NodesTheCopyToolLeavesOutAreRefused) {
  TempDir dir;
  MakeDirs(dir / "item/sub");
  WriteFile(dir / "item/sub/a.txt", "a");
  WriteFile(dir / "item/x.nfs1", "");  // only a name beginning with ".nfs" counts
  EXPECT_EQ(NodeTheCopyToolSkips(dir / "item"), "");
  std::rename((dir / "item/x.nfs1").c_str(), (dir / "item/sub/.nfs0001").c_str());
  EXPECT_EQ(NodeTheCopyToolSkips(dir / "item"),
            "The item holds a name that the copy tool leaves out; nothing was changed: " +
                (dir / "item/sub/.nfs0001"));
  unlink((dir / "item/sub/.nfs0001").c_str());
  WriteFile(dir / "item/.afpDeleted42", "");
  EXPECT_NE(NodeTheCopyToolSkips(dir / "item"), "");
  unlink((dir / "item/.afpDeleted42").c_str());

  ASSERT_EQ(mkfifo((dir / "item/sub/pipe").c_str(), 0600), 0);
  EXPECT_EQ(NodeTheCopyToolSkips(dir / "item"),
            "The item holds a fifo, which the copy tool leaves out; nothing was changed: " +
                (dir / "item/sub/pipe"));
  EXPECT_EQ(NodeTheCopyToolSkips(dir / "item/sub/a.txt"), "");
}

TEST(MacosRules, AFinishedCopyIsCheckedAgainstItsSource) {
  TempDir dir;
  MakeDirs(dir / "src/sub");
  WriteFile(dir / "src/sub/a.txt", "abc");
  WriteFile(dir / "src/b.txt", "");
  ASSERT_EQ(symlink("sub/a.txt", (dir / "src/link").c_str()), 0);
  ASSERT_EQ(Shell("cp -a " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "copy")), 0);
  EXPECT_EQ(IncompleteCopyText(dir / "src", dir / "copy"), "");
  // Extra nodes in the copy do no harm to the source's data.
  WriteFile(dir / "copy/extra", "x");
  EXPECT_EQ(IncompleteCopyText(dir / "src", dir / "copy"), "");

  const std::string missing = "The copy tool did not copy " + (dir / "src/sub/a.txt") +
                              " whole; nothing was changed";
  WriteFile(dir / "copy/sub/a.txt", "ab");  // shorter
  EXPECT_EQ(IncompleteCopyText(dir / "src", dir / "copy"), missing);
  unlink((dir / "copy/sub/a.txt").c_str());  // gone
  EXPECT_EQ(IncompleteCopyText(dir / "src", dir / "copy"), missing);
  MakeDirs(dir / "copy/sub/a.txt");  // another type
  EXPECT_EQ(IncompleteCopyText(dir / "src", dir / "copy"), missing);

  // A single file.
  EXPECT_EQ(IncompleteCopyText(dir / "src/b.txt", dir / "copy/b.txt"), "");
  EXPECT_NE(IncompleteCopyText(dir / "src/b.txt", dir / "copy/none"), "");
}

}  // namespace
}  // namespace vorlane::test
