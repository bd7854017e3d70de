// Compressing in place on real btrfs loop volumes (root and btrfs-progs needed; skipped with the
// reason otherwise), and the working-copy primitives.
#include <errno.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>

#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/replace.h"
#include "engine/settings.h"
#include "engine/temporary_directory.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/tree_checks.h"
#include "tests/engine/unprivileged.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

class CompressTest : public EngineOperationTest {
 protected:
  CompressTest() : EngineOperationTest(CommandLineSettings()) {}
};

// Hidden temporary directories of any operation left in `dir`.
std::vector<std::string> Leftovers(const std::string& dir) { return EntriesStartingWith(dir, ".vorlane_"); }

TEST_F(CompressTest, FolderRoundTripKeepsEverythingAndSavesSpace) {
  settings_ = WindowedProgramSettings();
  // Mounting with noatime keeps the reads done by the snapshots and by the engine from moving
  // access times, so reading alone cannot make the item differ.
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeMixedTree(volume / "project");
  // btrfs allocates extents only when data is written back, so sizes measured before a sync could
  // miss data still in memory.
  volume.Sync();
  const TreeSnapshot before = Snapshot(volume / "project");
  const long long diskBefore = CompsizeDiskBytes(volume / "project");
  ItemSizes sizeBefore, sizeAfter;
  ASSERT_TRUE(MeasureItemSize(volume / "project", &sizeBefore));

  // The trailing slash is deliberate input: the path must be taken as the same folder that the
  // later checks name without it.
  ASSERT_TRUE(CompressItemInPlace(volume / "project/", settings_, &error_)) << error_;
  EXPECT_EQ(error_, "");
  EXPECT_EQ(Snapshot(volume / "project"), before);
  EXPECT_TRUE(HasEncodedExtent(volume / "project/src/main.cpp"));
  EXPECT_TRUE(HasEncodedExtent(volume / "project/src/nested/notes.txt"));
  // The item's parent is searched because that is where an operation puts its temporary directory.
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
  EXPECT_TRUE(IsItemCompressed(volume / "project"));
  ASSERT_TRUE(MeasureItemSize(volume / "project", &sizeAfter));
  EXPECT_LT(sizeAfter.physicalBytes, sizeBefore.physicalBytes / 2);
  // compsize is an optional tool, so its independent figure is compared only where it is
  // installed; the engine's own measurement above is checked regardless.
  if (HaveCompsize()) {
    EXPECT_LT(CompsizeDiskBytes(volume / "project"), diskBefore / 2);
  }
}

TEST_F(CompressTest, FileKeepsItsPathModeAndAttributes) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  const std::string item = volume / "report draft 1.txt";
  WriteFile(item, CompressibleText(1 << 20));
  // The size 4 leaves out the terminating null, so the stored value is exactly the four letters.
  setxattr(item.c_str(), "user.tag", "blue", 4, 0);
  // Mode 0604 is not what a usual umask gives a new file (022 gives 0644), so a result created
  // with default permissions would show up in the snapshot.
  chmod(item.c_str(), 0604);
  // Times are set after the content because writing would move the modification time again.
  SetTimes(item, 1650000000, 1550000000, 42);
  volume.Sync();
  const TreeSnapshot before = Snapshot(item);
  ItemSizes sizeBefore;
  ASSERT_TRUE(MeasureItemSize(item, &sizeBefore));
  // Establishes the starting state; without it the later positive check would prove nothing about
  // the call.
  EXPECT_FALSE(IsItemCompressed(item));

  ASSERT_TRUE(CompressItemInPlace(item, settings_, &error_)) << error_;
  EXPECT_EQ(Snapshot(item), before);
  EXPECT_TRUE(HasEncodedExtent(item));
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
  // The engine's own inspection sees the compression, and the saving as compsize does.
  EXPECT_TRUE(IsItemCompressed(item));
  ItemSizes sizeAfter;
  ASSERT_TRUE(MeasureItemSize(item, &sizeAfter));
  EXPECT_LT(sizeAfter.physicalBytes, sizeBefore.physicalBytes / 2);
  if (HaveCompsize()) {
    // For a single file the two figures must agree to the byte, a stricter check than the halving
    // bound above.
    EXPECT_EQ(sizeAfter.physicalBytes, CompsizeDiskBytes(item));
  }
}

TEST_F(CompressTest, TemporaryDirectoryNameHasPrefixLocalSecondsAndNumber) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // Shifts the UTC clock by the zone's offset: at one hour east, 1700000000 becomes 1700003600.
  // The name carries this local count and not plain UTC seconds.
  const long long localSeconds = now + local.tm_gmtoff;

  const std::string path = TemporaryDirectoryPath("/a/b", ".vorlane_cli_tmp_");
  std::smatch m;
  // regex_match needs the whole path to fit, so nothing may follow the second number. Both groups
  // are digits only, which makes the conversions below valid and rules out a negative number.
  ASSERT_TRUE(std::regex_match(path, m, std::regex(R"(/a/b/\.vorlane_cli_tmp_(\d+)_(\d+))"))) << path;
  // The clock was read before the name was made, so a second may have ticked over in between; a
  // difference of up to 2 is accepted.
  EXPECT_NEAR(std::stoll(m[1]), localSeconds, 2);
  EXPECT_LE(std::stoll(m[2]), 999999);
}

// Items that are refused before anything is copied; each leaves its parent as it was.
TEST_F(CompressTest, RefusedItemsFailWithTheirTextAndStayUntouched) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  WriteFile(volume / "target.txt", "data");
  // The link points at an existing readable file, so a refusal can only come from the item being a
  // link and not from a dangling target.
  symlink((volume / "target.txt").c_str(), (volume / "link.txt").c_str());
  WriteFile(volume / "quote\"d.txt", "data");
  WriteFile(volume / "line\nfeed.txt", "data");
  // This item lies in the real root directory, outside the volume; the process id keeps parallel
  // runs from using the same name.
  const std::string rootItem = "/vorlane_compress_test_" + std::to_string(getpid());
  WriteFile(rootItem, "data at the root");

  struct Case {
    std::string path;
    std::string text;
  };
  // The first six paths fail the check of the path itself. The root item is a valid path to an
  // existing file and gets past that check, but is refused for its parent, hence the different
  // text.
  const Case cases[] = {
      {volume / "link.txt", "Invalid or inaccessible target path."},
      {volume / "missing.txt", "Invalid or inaccessible target path."},
      {volume / "quote\"d.txt", "Invalid or inaccessible target path."},
      {volume / "line\nfeed.txt", "Invalid or inaccessible target path."},
      {"relative.txt", "Invalid or inaccessible target path."},
      {"/", "Invalid or inaccessible target path."},
      {rootItem, "Invalid parent directory."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CompressItemInPlace(c.path, settings_, &error_)) << c.path;
    EXPECT_EQ(error_, c.text) << c.path;
  }
  // The windowed program fails the same checks, with texts it shows in its own words.
  settings_ = WindowedProgramSettings();
  // One case is repeated for each of the two texts, the path refusal and the parent refusal.
  EXPECT_FALSE(CompressItemInPlace(volume / "link.txt", settings_, &error_));
  EXPECT_TRUE(IsCommandLineOnlyText(error_)) << error_;
  EXPECT_FALSE(CompressItemInPlace(rootItem, settings_, &error_));
  EXPECT_TRUE(IsCommandLineOnlyText(error_)) << error_;

  EXPECT_EQ(ReadFile(rootItem), "data at the root");
  // Nothing else removes this file. Only EXPECT checks stand between its creation and here, so a
  // failed check cannot end the test early and leave it in the root directory; an ASSERT added
  // above would break that.
  unlink(rootItem.c_str());
  EXPECT_TRUE(Leftovers("/").empty());
  // Reading through the link shows in one step that the link still exists and that its target kept
  // its data.
  EXPECT_EQ(ReadFile(volume / "link.txt"), "data");
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
}

TEST_F(CompressTest, FileSystemWithoutCompressionFailsClearlyAndLeavesItem) {
  // tmpfs has no transparent compression, and this test needs no btrfs volume, so it has no skip.
  TempDir dir("/dev/shm");  // tmpfs
  ASSERT_FALSE(dir.path().empty());
  MakeDirs(dir / "folder");
  WriteFile(dir / "folder/a.txt", "text");

  EXPECT_FALSE(CompressItemInPlace(dir / "folder", settings_, &error_));
  EXPECT_EQ(error_,
            "Transparent compression is not supported on this file system: " + (dir / "folder"));
  EXPECT_EQ(ReadFile(dir / "folder/a.txt"), "text");
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// New files in a No_COW folder inherit No_COW, which btrfs never compresses.
TEST_F(CompressTest, ItemInNoCowFolderIsCompressed) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "vm");
  // The flag goes on the still empty parent first, so that the folder made next, and then the file
  // in it, inherit it. Setting it after the file had data would not give the same state.
  ASSERT_EQ(Shell("chattr +C " + ShellQuote(volume / "vm")), 0);
  MakeDirs(volume / "vm/disk");
  const std::string text = CompressibleText(1 << 20);
  WriteFile(volume / "vm/disk/a.txt", text);

  ASSERT_TRUE(CompressItemInPlace(volume / "vm/disk", settings_, &error_)) << error_;
  EXPECT_EQ(ReadFile(volume / "vm/disk/a.txt"), text);
  // An encoded extent proves that the inherited flag was dealt with, since a successful return
  // alone would not show it.
  EXPECT_TRUE(HasEncodedExtent(volume / "vm/disk/a.txt"));
  EXPECT_TRUE(Leftovers(volume / "vm").empty());
}

TEST_F(CompressTest, FullVolumeLeavesItemIntactAndNoTemporaryDirectory) {
  BtrfsVolume volume(120);
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "docs");
  // 24 << 20 is 24 MiB, enough that rewriting the file needs far more room than the filled volume
  // has left.
  const std::string text = CompressibleText(24 << 20);
  WriteFile(volume / "docs/big.txt", text);
  WriteFile(volume / "docs/small.txt", "small");
  // Without a count, dd writes until the volume is full and then fails, so its exit status is
  // expected to be bad and is not checked.
  Shell("dd if=/dev/urandom of=" + ShellQuote(volume / "filler") + " bs=1M >/dev/null 2>&1");
  // Small files take up the gaps that dd's 1 MiB blocks leave. Random bytes do not shrink, and
  // writes that fail here are expected, so their results are ignored.
  for (int i = 0; i < 200; ++i) WriteFile(volume / ("f" + std::to_string(i)), RandomBytes(4096, i));
  volume.Sync();

  EXPECT_FALSE(CompressItemInPlace(volume / "docs", settings_, &error_));
  // Only the reason is looked for, because the operation may run out of space at different steps
  // and the rest of the text may vary with it.
  EXPECT_NE(error_.find("No space left on device"), std::string::npos) << error_;
  EXPECT_EQ(ReadFile(volume / "docs/big.txt"), text);
  EXPECT_EQ(ReadFile(volume / "docs/small.txt"), "small");
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
}

TEST_F(CompressTest, ReadOnlyMountFailsBeforeAnyChange) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  WriteFile(volume / "a.txt", CompressibleText(100000));
  volume.Sync();
  // The data is synced and the mount then turned read-only, so the item exists in full and only
  // the attempt to change it can fail.
  ASSERT_EQ(Shell("mount -o remount,ro " + ShellQuote(volume.mountPoint())), 0);

  EXPECT_FALSE(CompressItemInPlace(volume / "a.txt", settings_, &error_));
  EXPECT_EQ(error_, "Cannot compress " + (volume / "a.txt") + ": Read-only file system");
  // Generating the text again relies on CompressibleText giving the same bytes for the same
  // arguments.
  EXPECT_EQ(ReadFile(volume / "a.txt"), CompressibleText(100000));
  // Makes the volume writable again, as it was when mounted, before the BtrfsVolume object goes
  // away.
  Shell("mount -o remount,rw " + ShellQuote(volume.mountPoint()));
}

TEST_F(CompressTest, ItemThatMayNotBeModifiedStaysUntouched) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  WriteFile(volume / "locked.txt", "locked");
  MakeDirs(volume / "folder");
  WriteFile(volume / "folder/a.txt", "a");
  WriteFile(volume / "folder/locked.txt", "inner");
  // Two places for the immutable flag: on the item itself, and on a file inside a folder that is
  // itself free to change.
  ASSERT_EQ(Shell("chattr +i " + ShellQuote(volume / "locked.txt") + " " +
                  ShellQuote(volume / "folder/locked.txt")),
            0);

  for (const std::string& item : {volume / "locked.txt", volume / "folder"}) {
    const TreeSnapshot before = Snapshot(item);
    EXPECT_FALSE(CompressItemInPlace(item, settings_, &error_)) << item;
    EXPECT_NE(error_.find("may not be modified"), std::string::npos) << error_;
    EXPECT_EQ(Snapshot(item), before);
    // The folder must not even be marked for compression, so the locked file inside has to be
    // found before the first change and not on reaching it.
    EXPECT_EQ(InodeFlags(item) & FS_COMPR_FL, 0);
  }
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
}

// Mounts inside an item: compressing where the data lies leaves other mounts alone (a bind mount
// of a folder elsewhere on the same volume is no part of the item) and takes subvolumes and a
// volume's own root like any folder; a copy never turns any of them into a plain folder.
TEST_F(CompressTest, MountsInsideItems) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  MakeDirs(volume / "folder/mounted");
  WriteFile(volume / "folder/a.txt", CompressibleText(100000));
  // The tmpfs hides whatever the volume holds at that path, so b.txt, written next, lands in
  // memory and not on the volume.
  ASSERT_EQ(Shell("mount -t tmpfs vorlane-test " + ShellQuote(volume / "folder/mounted")), 0);
  WriteFile(volume / "folder/mounted/b.txt", "on tmpfs");
  ASSERT_EQ(Shell("btrfs -q subvolume create " + ShellQuote(volume / "subvolume") + " >/dev/null"), 0);
  WriteFile(volume / "subvolume/c.txt", CompressibleText(100000));
  // A bind mount of a folder of the same volume has the volume's device number.
  MakeDirs(volume / "elsewhere");
  // The argument 9 gives this file a different text from the others, so a mix-up of contents would
  // be noticed.
  const std::string outside = CompressibleText(100000, 9);
  WriteFile(volume / "elsewhere/kept.txt", outside);
  MakeDirs(volume / "binding/bound");
  WriteFile(volume / "binding/d.txt", CompressibleText(100000));
  // The device number alone cannot reveal this mount, so the engine has to recognise it in some
  // other way, both to refuse the copy and to stay out of it in place.
  ASSERT_EQ(Shell("mount --bind " + ShellQuote(volume / "elsewhere") + " " +
                  ShellQuote(volume / "binding/bound")),
            0);
  volume.Sync();

  // By a copy: refused before anything is copied.
  settings_.inPlace = false;
  const std::string text = "A mount point or subvolume cannot be replaced by a copy: ";
  EXPECT_FALSE(CompressItemInPlace(volume / "folder", settings_, &error_));
  // The text names the offending path, which is the inner mount for a folder that holds one, and
  // the item itself when that is the subvolume or the mount point.
  EXPECT_EQ(error_, text + (volume / "folder/mounted"));
  EXPECT_FALSE(CompressItemInPlace(volume / "subvolume", settings_, &error_));
  EXPECT_EQ(error_, text + (volume / "subvolume"));
  EXPECT_FALSE(CompressItemInPlace(volume.mountPoint(), settings_, &error_));
  EXPECT_EQ(error_, text + volume.mountPoint());
  EXPECT_FALSE(CompressItemInPlace(volume / "binding", settings_, &error_));
  EXPECT_EQ(error_, text + (volume / "binding/bound"));
  // The refusal comes first, so even the ordinary file beside the mount is still uncompressed.
  EXPECT_FALSE(HasEncodedExtent(volume / "folder/a.txt"));
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());

  // Where the data lies.
  settings_.inPlace = true;
  for (const std::string& item : {volume / "folder", volume / "subvolume", volume / "binding"}) {
    EXPECT_TRUE(CompressItemInPlace(item, settings_, &error_)) << item << ": " << error_;
  }
  EXPECT_TRUE(HasEncodedExtent(volume / "folder/a.txt"));
  EXPECT_TRUE(HasEncodedExtent(volume / "subvolume/c.txt"));
  EXPECT_TRUE(HasEncodedExtent(volume / "binding/d.txt"));
  // kept.txt is reachable as binding/bound/kept.txt, so walking into the bind mount would have
  // compressed it.
  EXPECT_FALSE(HasEncodedExtent(volume / "elsewhere/kept.txt"));
  // The file must carry no compression property either, since a mark alone would affect later
  // writes.
  EXPECT_EQ(Xattr(volume / "elsewhere/kept.txt", "btrfs.compression"), "");
  EXPECT_EQ(ReadFile(volume / "folder/mounted/b.txt"), "on tmpfs");
  EXPECT_TRUE(CompressItemInPlace(volume.mountPoint(), settings_, &error_)) << error_;
  EXPECT_TRUE(HasEncodedExtent(volume / "elsewhere/kept.txt"));  // now as part of the volume
  EXPECT_EQ(ReadFile(volume / "elsewhere/kept.txt"), outside);
  // The reverse direction keeps to the same border: d.txt is decompressed, while kept.txt,
  // compressed a moment ago through the whole volume, stays so.
  EXPECT_TRUE(DecompressItemInPlace(volume / "binding", settings_, &error_)) << error_;
  EXPECT_FALSE(HasEncodedExtent(volume / "binding/d.txt"));
  EXPECT_TRUE(HasEncodedExtent(volume / "elsewhere/kept.txt"));
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
  // Both inner mounts must go before the volume, because a file system with something mounted
  // inside it cannot be unmounted.
  Shell("umount " + ShellQuote(volume / "folder/mounted"));
  Shell("umount " + ShellQuote(volume / "binding/bound"));
}

// Root reads everything, so the unreadable file is met by a child process running as nobody.
TEST_F(CompressTest, UnreadableFileInsideFolderFailsAndLeavesFolder) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  const uid_t nobody = 65534;
  // The loop volume's mount point lies in a private folder; let nobody through it.
  chmod(DirectoryPartOf(volume.mountPoint()).c_str(), 0711);
  MakeDirs(volume / "home/folder");
  WriteFile(volume / "home/folder/readable.txt", "fine");
  WriteFile(volume / "home/folder/secret.txt", "hidden");
  ASSERT_EQ(Shell("chown -R 65534:65534 " + ShellQuote(volume / "home")), 0);
  // Mode 0 shuts out even the owner, so the child fails although it owns the file; root ignores
  // the mode, which lets the parent read the file afterwards.
  chmod((volume / "home/folder/secret.txt").c_str(), 0);

  // After fork the child works on its own copy of error_, so the pipe is needed to bring the text
  // back to the parent.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Groups are dropped before the user id, because after setuid the process may no longer change
    // them. Status 3 keeps a failed setup apart from the expected failure, status 1.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
    const bool ok = CompressItemInPlace(volume / "home/folder", settings_, &error_);
    const std::string text = error_;
    (void)!write(fds[1], text.data(), text.size());
    // _exit skips destructors and exit handlers, so the child does not tear down the volume or
    // finish the test run that belong to the parent.
    _exit(ok ? 0 : 1);
  }
  // The parent must close its writing end, or the read loop below would never see the end of the
  // data.
  close(fds[1]);
  std::string text;
  char buf[512];
  // Reads until the child's end is closed, and before waitpid, so a long text cannot leave the
  // child blocked on a full pipe while the parent waits for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text, "Cannot read " + (volume / "home/folder/secret.txt") + ": Permission denied");
  EXPECT_EQ(ReadFile(volume / "home/folder/secret.txt"), "hidden");
  EXPECT_EQ(ReadFile(volume / "home/folder/readable.txt"), "fine");
  EXPECT_TRUE(Leftovers(volume / "home").empty());
}

// The old item, now in the temporary directory, is removed even where its owner had made a
// folder read-only; the copy keeps that mode.
TEST_F(CompressTest, ReadOnlySubfolderOfAnOrdinaryUserLeavesNothingBehind) {
  BtrfsVolume volume(256, "noatime");
  VORLANE_BTRFS_OR_SKIP(volume);
  chmod(DirectoryPartOf(volume.mountPoint()).c_str(), 0711);
  const std::string home = volume / "home";
  MakeDirs(home);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const std::string text = CompressibleText(200000);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    const std::string locked = home + "/module/pinned";
    // The file is written before the mode becomes 0555, since afterwards the owner can neither add
    // nor delete entries there. That is also what makes removing the old folder hard.
    if (!MakeDirs(locked) || !WriteFile(locked + "/a.txt", text) || chmod(locked.c_str(), 0555) != 0)
      return false;
    const TreeSnapshot before = Snapshot(home + "/module");
    const bool compressed = CompressItemInPlace(home + "/module", settings_, &error_) && HasEncodedExtent(locked + "/a.txt") &&
                            Snapshot(home + "/module") == before && Leftovers(home).empty();
    // Decompression is compared with the same first snapshot, so both directions must restore the
    // 0555 mode and the rest exactly.
    const bool decompressed = DecompressItemInPlace(home + "/module", settings_, &error_) &&
                              !HasEncodedExtent(locked + "/a.txt") &&
                              Snapshot(home + "/module") == before && Leftovers(home).empty();
    return compressed && decompressed;
  }));
}

// --- replacing: the platform swap scripted to fail ----------------------------------------------

// A swap the file system cannot do (another device); a swap refused for the item itself.
bool SwapUnsupported(const std::string&, const std::string&, bool* itemRefused, std::string*) {
  // The pointer may be null. False tells the engine that the item itself is not the obstacle,
  // which opens the way to removing it and moving the copy.
  if (itemRefused) *itemRefused = false;
  return false;
}
bool SwapRefused(const std::string&, const std::string&, bool* itemRefused, std::string*) {
  // True means that the item may not be changed, so removing it is no way out and the engine must
  // stop.
  if (itemRefused) *itemRefused = true;
  return false;
}
// An I/O error, unlike a move across devices, is not answered by copying, so the engine has to
// give up with the working copy still in the temporary directory.
bool MoveFails(const std::string&, const std::string&) {
  errno = EIO;
  return false;
}
// EXDEV is the error that makes the engine copy the data over instead of renaming it.
bool RenameAcrossDevices(const std::string&, const std::string&) {
  errno = EXDEV;
  return false;
}

TEST_F(CompressTest, FallbackMoveFailureKeepsTheWorkingCopyAndNamesIt) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  // Swap and move matter only when a compressed copy replaces the item, so working in place has to
  // be off.
  settings_.inPlace = false;
  const std::string text = CompressibleText(300000);
  WriteFile(volume / "notes.txt", text);
  settings_.swap = SwapUnsupported;
  settings_.move = MoveFails;

  EXPECT_FALSE(CompressItemInPlace(volume / "notes.txt", settings_, &error_));
  const std::string error = error_;
  const std::string marker = "its data is kept at: ";
  const size_t at = error.find(marker);
  ASSERT_NE(at, std::string::npos) << error;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(error.rfind("Unable to replace original item with compressed copy.", 0), 0u) << error;
  // The path is the last part of the message, so everything after the marker is taken as it
  // stands, ready to be opened.
  const std::string kept = error.substr(at + marker.size());
  EXPECT_EQ(kept.rfind(volume / ".vorlane_cli_tmp_", 0), 0u) << kept;
  EXPECT_EQ(FileNameOf(kept), "notes.txt");
  // The original had already been removed when the move failed, so deleting the temporary
  // directory here would lose the data.
  EXPECT_EQ(ReadFile(kept), text);  // the only copy of the data survives
}

TEST_F(CompressTest, FallbackAndRefusedSwap) {
  BtrfsVolume volume;
  VORLANE_BTRFS_OR_SKIP(volume);
  settings_.inPlace = false;
  const std::string text = CompressibleText(300000);
  WriteFile(volume / "a.txt", text);
  WriteFile(volume / "b.txt", text);

  // A swap the file system cannot do: the fallback removes the item and renames the copy.
  settings_.swap = SwapUnsupported;
  // A null move leaves the renaming to the engine itself.
  settings_.move = nullptr;
  ASSERT_TRUE(CompressItemInPlace(volume / "a.txt", settings_, &error_)) << error_;
  EXPECT_EQ(ReadFile(volume / "a.txt"), text);
  EXPECT_TRUE(HasEncodedExtent(volume / "a.txt"));

  // ... and when the rename cannot be done either, copies it and deletes the working copy.
  settings_.swap = SwapUnsupported;
  settings_.move = RenameAcrossDevices;
  MakeDirs(volume / "folder/sub");
  WriteFile(volume / "folder/sub/c.txt", text);
  ASSERT_TRUE(CompressItemInPlace(volume / "folder", settings_, &error_)) << error_;
  EXPECT_EQ(ReadFile(volume / "folder/sub/c.txt"), text);
  EXPECT_TRUE(HasEncodedExtent(volume / "folder/sub/c.txt"));

  // A swap refused because the item may not be changed: no fallback, the item stays.
  settings_.swap = SwapRefused;
  settings_.move = nullptr;
  EXPECT_FALSE(CompressItemInPlace(volume / "b.txt", settings_, &error_));
  // The whole text is compared: no kept path is added, because the original is still in place and
  // the working copy can be deleted.
  EXPECT_EQ(error_, "Unable to replace original item with compressed copy.");
  EXPECT_EQ(ReadFile(volume / "b.txt"), text);
  EXPECT_FALSE(HasEncodedExtent(volume / "b.txt"));
  // One look covers all three cases, since their items share this parent.
  EXPECT_TRUE(Leftovers(volume.mountPoint()).empty());
}

TEST_F(CompressTest, RemoveItemNeverFollowsLinks) {
  TempDir dir;
  WriteFile(dir / "outside.txt", "keep me");
  MakeDirs(dir / "folder/sub");
  WriteFile(dir / "folder/sub/a", "a");
  symlink((dir / "outside.txt").c_str(), (dir / "folder/link").c_str());
  symlink((dir / "outside.txt").c_str(), (dir / "top-link").c_str());

  EXPECT_FALSE(RemoveItem(dir / "missing"));
  // The check at line end is not enough by itself; the reads at the end show that neither the link
  // nor its target was removed.
  EXPECT_FALSE(RemoveItem(dir / "top-link"));  // a link given as the item is refused
  // The folder holds a link to outside.txt; only the link may be deleted with it, not the file it
  // points to.
  EXPECT_TRUE(RemoveItem(dir / "folder"));
  EXPECT_FALSE(PathExists(dir / "folder"));
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "keep me");
  EXPECT_EQ(ReadFile(dir / "top-link"), "keep me");
}

}  // namespace
}  // namespace vorlane::test
