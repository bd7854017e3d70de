// Data shared with a snapshot or a reflinked copy, on real btrfs volumes: what a run reports as
// saved is what the volume's used bytes say was freed (within metadata noise), shared files are
// left alone unless --include-shared, and a dry run makes the same decisions.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "engine/item.h"
#include "engine/shared_data.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/support/btrfs_volume.h"

namespace vorlane::test {
namespace {

std::string TextOf(const std::string& word, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += word + " " + std::to_string(i * 7919 % 100003) + ": lorem ipsum dolor sit amet\n";
  }
  return text;
}

// How a fixture shares its data.
enum class Sharing {
  ReflinkCopy,        // the target is a `cp --reflink` copy of another file
  ReflinkOriginal,    // the target is the original of such a copy
  InSnapshot,         // the target lies in a subvolume with a read-only snapshot
  AfterSnapshot,      // the target was written after the snapshot: its data is its own
  PartlyShared,       // its middle was rewritten after the snapshot
  MixedFolder,        // a folder holding all of these, as one item
  TwoSnapshots,       // two read-only snapshots hold its data
  RangeElsewhere,     // another file holds a range of it, reflinked at another offset
};

struct Case {
  const char* name;
  Sharing setup;
  std::string outcome;       // of the target's line in a default run (as root)
  bool noteOnLine;           // the line names shared data
  bool volumeShrinks;        // compressing it frees space
  bool reshared;             // the holders share the compressed data afterwards
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SharedData : public CliTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (!volume_.usable()) GTEST_SKIP() << volume_.skipReason();
  }
  std::string V(const std::string& relative) const { return volume_ / relative; }
  void Write(const std::string& relative, const std::string& content) const {
    ASSERT_TRUE(WriteFile(V(relative), content)) << relative;
  }
  void Sh(const std::string& command) const { ASSERT_EQ(Shell(command), 0) << command; }

  // Builds the fixture in subvolume "sv" and returns the target.
  std::string Build(Sharing setup) {
    Sh("btrfs subvolume create " + ShellQuote(V("sv")) + " >/dev/null");
    const std::string text = TextOf("alpha", 60000);  // about 2.4 MB, compresses to a quarter
    const auto snapshot = [&] {
      Sh("btrfs subvolume snapshot -r " + ShellQuote(V("sv")) + " " + ShellQuote(V("snap")) +
         " >/dev/null");
    };
    switch (setup) {
      case Sharing::ReflinkCopy:
      case Sharing::ReflinkOriginal:
        Write("sv/a.txt", text);
        volume_.Sync();
        Sh("cp --reflink=always " + ShellQuote(V("sv/a.txt")) + " " + ShellQuote(V("sv/b.txt")));
        return V(setup == Sharing::ReflinkCopy ? "sv/b.txt" : "sv/a.txt");
      case Sharing::InSnapshot:
        Write("sv/a.txt", text);
        volume_.Sync();
        snapshot();
        return V("sv/a.txt");
      case Sharing::AfterSnapshot:
        snapshot();
        Write("sv/a.txt", text);
        return V("sv/a.txt");
      case Sharing::PartlyShared:
        Write("sv/a.txt", text);
        volume_.Sync();
        snapshot();
        // One MiB in the middle rewritten: that range has an extent of its own.
        Sh("dd if=" + ShellQuote(V("sv/a.txt")) + " of=" + ShellQuote(V("sv/a.txt")) +
           " bs=1M count=1 skip=0 seek=1 conv=notrunc status=none");
        return V("sv/a.txt");
      case Sharing::MixedFolder:
        Sh("mkdir " + ShellQuote(V("sv/mix")));
        Write("sv/mix/a.txt", text);
        Write("sv/mix/old.txt", TextOf("old", 40000));
        volume_.Sync();
        Sh("cp --reflink=always " + ShellQuote(V("sv/mix/a.txt")) + " " +
           ShellQuote(V("sv/mix/b.txt")));
        snapshot();
        Write("sv/mix/new.txt", TextOf("new", 50000));
        return V("sv/mix");
      case Sharing::TwoSnapshots:
        Write("sv/a.txt", text);
        volume_.Sync();
        snapshot();
        Sh("btrfs subvolume snapshot -r " + ShellQuote(V("sv")) + " " + ShellQuote(V("snap2")) +
           " >/dev/null");
        return V("sv/a.txt");
      case Sharing::RangeElsewhere:
        Write("sv/a.txt", text);
        Write("sv/other.bin", std::string(3 << 20, 'x'));
        volume_.Sync();
        // The second MiB of a.txt, at 2 MiB of another file.
        Sh("python3 -c \"import fcntl,os,struct,sys; "
           "s=os.open(sys.argv[1],os.O_RDONLY); d=os.open(sys.argv[2],os.O_RDWR); "
           "fcntl.ioctl(d,0x4020940d,struct.pack('qQQQ',s,1<<20,1<<20,2<<20))\" " +
           ShellQuote(V("sv/a.txt")) + " " + ShellQuote(V("sv/other.bin")));
        return V("sv/a.txt");
    }
    return {};
  }

  // A checksum of every file on the volume, snapshots included, in path order.
  std::string Checksums(const std::string& name) const {
    const std::string list = W(name);
    Sh("cd " + ShellQuote(V("")) + " && find . -type f -print0 | sort -z | xargs -0 md5sum > " +
       ShellQuote(list));
    return ReadFile(list);
  }

  BtrfsVolume volume_{256};
};

int64_t Saved(const CliResult& r) {
  const JsonLine summary = ParseJsonLine(r.lines.back());
  return std::stoll(summary["original_bytes"]) - std::stoll(summary["after_bytes"]);
}

TEST_P(SharedData, SavingsAreSpaceFreedOnTheVolume) {
  const Case& c = GetParam();
  const std::string target = Build(c.setup);
  volume_.Sync();

  // The dry run decides as the real run will.
  const CliResult preview = Run({"--json", "--no-backup", "-n", target});
  const JsonLine planned = ItemsByPath(preview)[target];
  EXPECT_EQ(planned["outcome"], c.outcome == "ok" ? "dry_run" : c.outcome) << preview.out;
  EXPECT_EQ(planned["detail"].find("hare") != std::string::npos,
            c.noteOnLine || c.outcome == "skip")
      << preview.out;

  const std::string contents = Checksums("before");
  const int64_t usedBefore = volume_.UsedBytes();
  // A folder is walked: as one item, a file and its reflinked copy beside it would each count
  // the data they share in the size before.
  const CliResult run = Run({"--json", "--no-backup", "-R", target});
  const int64_t freed = usedBefore - volume_.UsedBytes();
  EXPECT_EQ(run.status, 0) << run.out;
  // Every file, every holder in every snapshot, reads as before.
  EXPECT_EQ(Checksums("after"), contents);
  // The folder's own files are told of in the walked-tree test below.
  const JsonLine line = ItemsByPath(run)[c.setup == Sharing::MixedFolder ? target + "/a.txt" : target];
  EXPECT_EQ(line["outcome"], c.outcome) << run.out;
  if (c.outcome == "ok") {
    EXPECT_EQ(line["detail"].find("again with") != std::string::npos, c.reshared) << run.out;
  }
  const int64_t saved = Saved(run);
  // What was reported saved was freed: within 192 KiB of metadata and rounding.
  EXPECT_NEAR(static_cast<double>(freed), static_cast<double>(saved), 192.0 * 1024)
      << "reported " << saved << ", freed " << freed << "\n"
      << run.out;
  if (c.volumeShrinks) {
    EXPECT_GT(saved, 512 * 1024) << run.out;
  } else {
    EXPECT_EQ(saved, 0) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedData,
    ::testing::Values(Case{"ReflinkCopy", Sharing::ReflinkCopy, "ok", true, true, true},
                      Case{"ReflinkOriginal", Sharing::ReflinkOriginal, "ok", true, true, true},
                      Case{"InSnapshot", Sharing::InSnapshot, "ok", true, true, true},
                      Case{"AfterSnapshot", Sharing::AfterSnapshot, "ok", false, true, false},
                      Case{"PartlyShared", Sharing::PartlyShared, "ok", true, true, false},
                      Case{"MixedFolder", Sharing::MixedFolder, "ok", true, true, true},
                      Case{"TwoSnapshots", Sharing::TwoSnapshots, "ok", true, true, true},
                      Case{"RangeElsewhere", Sharing::RangeElsewhere, "ok", true, true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class SharedDataRun : public SharedData {};

// Met by a walk, each file is judged on its own, through its open folder: files that a
// snapshot or a copy shares whole are compressed and their holders share the compressed data,
// the others are compressed, and what is reported saved is freed, every holder unchanged.
TEST_F(SharedDataRun, WalkedSharedFilesAreSharedAgainWithTheirHolders) {
  const std::string folder = Build(Sharing::MixedFolder);
  volume_.Sync();
  const std::string contents = Checksums("before");
  const int64_t usedBefore = volume_.UsedBytes();
  const CliResult run = Run({"--json", "-v", "--no-backup", "-R", folder});
  const int64_t freed = usedBefore - volume_.UsedBytes();
  EXPECT_EQ(run.status, 0) << run.out;
  std::map<std::string, JsonLine> walked = ItemsByPath(run);
  // b.txt shares a.txt's compressed data once a.txt is done.
  EXPECT_EQ(walked[folder + "/b.txt"]["detail"], "Already compressed") << run.out;
  for (const char* name : {"a.txt", "old.txt"}) {
    const std::string file = folder + "/" + name;
    EXPECT_EQ(walked[file]["outcome"], "ok") << file << "\n" << run.out;
    EXPECT_NE(walked[file]["detail"].find("again with"), std::string::npos) << run.out;
    EXPECT_TRUE(IsItemCompressed(file)) << file;
  }
  EXPECT_EQ(walked[folder + "/new.txt"]["outcome"], "ok") << run.out;
  EXPECT_GT(Saved(run), 512 * 1024) << run.out;
  EXPECT_NEAR(static_cast<double>(freed), static_cast<double>(Saved(run)), 192.0 * 1024)
      << run.out;
  EXPECT_EQ(Checksums("after"), contents);
}

// A dry run over a tree tells of each file's shared data what a dry run of that file alone
// tells: in a folder of a few entries and in one large enough to be read ahead, for data in a
// snapshot, reflinked copies (of data older and newer than the snapshot; one made a moment ago,
// before the volume committed it), data
// written after the snapshot, and small files stored inline.
TEST_F(SharedDataRun, WalkedDryRunTellsOfEachFileWhatItTellsAlone) {
  Sh("btrfs subvolume create " + ShellQuote(V("sv")) + " >/dev/null");
  Sh("mkdir " + ShellQuote(V("sv/few")) + " " + ShellQuote(V("sv/many")));
  Write("sv/few/a.txt", TextOf("alpha", 20000));
  Write("sv/few/tiny.txt", "a small file stored inline\n");
  for (int i = 0; i < 70; ++i)
    Write("sv/many/f" + std::to_string(i), TextOf("f" + std::to_string(i), i % 2 ? 400 : 1000));
  volume_.Sync();
  Sh("cp --reflink=always " + ShellQuote(V("sv/few/a.txt")) + " " + ShellQuote(V("sv/few/b.txt")));
  volume_.Sync();
  Sh("btrfs subvolume snapshot -r " + ShellQuote(V("sv")) + " " + ShellQuote(V("snap")) +
     " >/dev/null");
  for (const char* folder : {"sv/few/", "sv/many/"}) {
    Write(std::string(folder) + "new.txt", TextOf("new", 20000));
    Write(std::string(folder) + "tiny_new.txt", "written after the snapshot\n");
  }
  volume_.Sync();
  const auto reflink = [&](const std::string& from, const std::string& to) {
    Sh("cp --reflink=always " + ShellQuote(V(from)) + " " + ShellQuote(V(to)));
  };
  reflink("sv/few/new.txt", "sv/few/copy.txt");
  volume_.Sync();
  reflink("sv/many/new.txt", "sv/many/fresh.txt");  // not committed yet

  const CliResult walked = Run({"--json", "--no-backup", "-n", "-R", V("sv")});
  EXPECT_EQ(walked.status, 0) << walked.out;
  const std::map<std::string, JsonLine> items = ItemsByPath(walked);
  int noted = 0;
  for (const auto& [path, line] : items) {
    if (line["type"] != "item" || path == V("sv")) continue;
    const CliResult alone = Run({"--json", "--no-backup", "-n", path});
    EXPECT_EQ(line["detail"], ItemsByPath(alone)[path]["detail"]) << path;
    noted += line["detail"].find("hare") != std::string::npos;
  }
  EXPECT_GE(items.size(), 78u) << walked.out;
  // a, b, the 35 larger files of the snapshot, both copies made after it and their originals.
  EXPECT_GE(noted, 41) << walked.out;
}

// Asked to, a run compresses shared data too and says its space is freed only later; a restore
// of it says it uses more space.
TEST_F(SharedDataRun, IncludeSharedCompressesAndSaysWhenTheSpaceIsFreed) {
  const std::string target = Build(Sharing::ReflinkCopy);
  volume_.Sync();
  const CliResult run = Run({"--json", "--no-backup", "--include-shared", target});
  EXPECT_EQ(run.status, 0) << run.out;
  const JsonLine line = ItemsByPath(run)[target];
  EXPECT_EQ(line["outcome"], "ok") << run.out;
  EXPECT_EQ(line["detail"], SharedDataNote(1, SharedDataFate::Compressed));
  EXPECT_TRUE(IsItemCompressed(target));

  // The copy's data is its own now; the original still shares nothing with it.
  const CliResult again = Run({"--json", "--no-backup", V("sv/a.txt")});
  EXPECT_EQ(ItemsByPath(again)[V("sv/a.txt")]["outcome"], "ok") << again.out;

  Sh("btrfs subvolume snapshot -r " + ShellQuote(V("sv")) + " " + ShellQuote(V("snap2")) +
     " >/dev/null");
  const CliResult restore = Run({"--json", "-n", "--restore", target});
  EXPECT_EQ(ItemsByPath(restore)[target]["detail"],
            "(in-place decompression); " + SharedDataNote(1, SharedDataFate::AddsSpace))
      << restore.out;
}

// A run killed between a file's rewrite and the sharing loses nothing: the snapshot keeps its
// old data, and the file reads as before. The next run finds the file compressed, finishes the
// sharing from what the first run wrote down, and the space is freed.
TEST_F(SharedDataRun, ResharingCutShortIsFinishedByTheNextRun) {
  const std::string target = Build(Sharing::InSnapshot);
  volume_.Sync();
  const std::string contents = Checksums("before");
  const int64_t usedBefore = volume_.UsedBytes();
  setenv("VORLANE_TEST_KILL_BEFORE_RESHARE", "1", 1);
  const CliResult killed = Run({"--json", "--no-backup", target});
  unsetenv("VORLANE_TEST_KILL_BEFORE_RESHARE");
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out;
  EXPECT_TRUE(IsItemCompressed(target));
  EXPECT_EQ(Checksums("killed"), contents);
  // The snapshot still holds the old data beside the compressed copy.
  const int64_t usedKilled = volume_.UsedBytes();
  EXPECT_GE(usedKilled, usedBefore);

  const CliResult next = Run({"--json", "--no-backup", "-R", V("sv")});
  const int64_t usedAfter = volume_.UsedBytes();
  EXPECT_EQ(next.status, 0) << next.out;
  const JsonLine line = ItemsByPath(next)[target];
  EXPECT_EQ(line["outcome"], "ok") << next.out;
  EXPECT_NE(line["detail"].find("again with 1 snapshot"), std::string::npos) << next.out;
  EXPECT_GT(usedBefore - usedAfter, 1 << 20);
  // This run freed the snapshot's old data, and says so.
  EXPECT_NEAR(static_cast<double>(usedKilled - usedAfter), static_cast<double>(Saved(next)),
              192.0 * 1024)
      << next.out;
  EXPECT_EQ(Checksums("after"), contents);

  // Finished: a third run has nothing left to do.
  const CliResult third = Run({"--json", "--no-backup", target});
  EXPECT_EQ(ItemsByPath(third)[target]["detail"], "Already compressed") << third.out;
}

// While `btrfs send` reads a snapshot, the kernel changes none of its extents: a file whose data
// the snapshot holds is left as it is, with the reason, before anything is rewritten, and the
// volume does not grow. Once the send is over, the next run frees the space.
TEST_F(SharedDataRun, SnapshotBeingSentLeavesTheFileUntilTheSendEnds) {
  const std::string target = Build(Sharing::InSnapshot);
  volume_.Sync();
  const std::string contents = Checksums("before");
  // The send writes into a pipe that nothing reads, so it stays at work on the snapshot.
  const std::string group = W("send.pid");
  Sh("setsid sh -c " + ShellQuote("btrfs send -q " + ShellQuote(V("snap")) + " | sleep 600") +
     " >/dev/null 2>&1 & echo $! > " + ShellQuote(group));
  const std::string pgid = std::to_string(std::stoll(ReadFile(group)));
  const auto stopSend = [&] { Shell("/bin/kill -9 -- -" + pgid + " 2>/dev/null; sleep 0.2"); };
  const int blocked = Shell("for i in $(seq 200); do for p in $(pgrep -g " + pgid +
                            " -x btrfs); do grep -qs pipe_write /proc/$p/wchan && exit 0; done; "
                            "sleep 0.05; done; exit 1");
  if (blocked != 0) {
    stopSend();
    FAIL() << "the send did not start";
  }
  const int64_t usedBefore = volume_.UsedBytes();
  const CliResult during = Run({"--json", "--no-backup", target});
  const int64_t usedDuring = volume_.UsedBytes();
  stopSend();
  EXPECT_EQ(during.status, 0) << during.out;
  const JsonLine left = ItemsByPath(during)[target];
  EXPECT_EQ(left["outcome"], "skip") << during.out;
  EXPECT_EQ(left["detail"], SharedFileText(platform::SharedDataReach::BeingSent)) << during.out;
  EXPECT_FALSE(IsItemCompressed(target));
  EXPECT_LE(usedDuring, usedBefore + 64 * 1024);
  EXPECT_EQ(Checksums("during"), contents);

  const CliResult after = Run({"--json", "--no-backup", target});
  const int64_t freed = usedBefore - volume_.UsedBytes();
  EXPECT_EQ(ItemsByPath(after)[target]["outcome"], "ok") << after.out;
  EXPECT_GT(Saved(after), 512 * 1024) << after.out;
  EXPECT_NEAR(static_cast<double>(freed), static_cast<double>(Saved(after)), 192.0 * 1024)
      << after.out;
  EXPECT_EQ(Checksums("after"), contents);
}

// Another program rewriting a reflinked copy while its original is compressed and the copy
// made to share the compressed data: the kernel compares the bytes under its locks, so every
// block of the copy ends as the writer left it or as it was, never anything else, and the
// original reads as before.
TEST_F(SharedDataRun, WriterOnACopyDuringTheSharingLosesNothing) {
  const std::string target = Build(Sharing::ReflinkOriginal);
  const std::string copy = V("sv/b.txt");
  const std::string old = ReadFile(copy);
  const std::string fresh = TextOf("omega", 60000).substr(0, old.size());
  ASSERT_TRUE(WriteFile(W("fresh"), fresh));
  volume_.Sync();
  const std::string group = W("writer.pid");
  // Block by block, from the end back, over and over.
  Sh("setsid sh -c " +
     ShellQuote("while :; do for b in $(seq " + std::to_string(old.size() / 4096) +
                " -1 0); do dd if=" + ShellQuote(W("fresh")) + " of=" + ShellQuote(copy) +
                " bs=4096 skip=$b seek=$b count=1 conv=notrunc status=none; done; done") +
     " >/dev/null 2>&1 & echo $! > " + ShellQuote(group));
  const CliResult run = Run({"--json", "--no-backup", target});
  Shell("/bin/kill -9 -- -" + std::to_string(std::stoll(ReadFile(group))) + "; sleep 0.2");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(target), TextOf("alpha", 60000));
  const std::string now = ReadFile(copy);
  ASSERT_EQ(now.size(), old.size());
  size_t firstBad = std::string::npos;
  for (size_t at = 0; at < now.size() && firstBad == std::string::npos; at += 4096) {
    const std::string block = now.substr(at, 4096);
    if (block != old.substr(at, 4096) && block != fresh.substr(at, 4096)) firstBad = at;
  }
  EXPECT_EQ(firstBad, std::string::npos) << run.out;
}

// In the layout of Ubuntu and Timeshift only the subvolume is mounted, and its snapshots lie
// beside it in the volume's top level, where no mount shows them: the run reaches them through
// the top level, the snapshot shares the compressed data and the space is freed, and no mount
// is left behind.
TEST_F(SharedDataRun, SnapshotsBesideTheMountedSubvolumeAreReached) {
  Build(Sharing::InSnapshot);
  volume_.Sync();
  const std::string point = volume_.mountPoint();
  const std::string mounts = W("mounts");
  Sh("findmnt -n -o SOURCE " + ShellQuote(point) + " > " + ShellQuote(W("device")));
  std::string device = ReadFile(W("device"));
  device.erase(device.find_last_not_of("\n") + 1);
  // The subvolume alone takes the top level's place (the destructor unmounts it).
  Sh("mkdir " + ShellQuote(W("sv")) + " && mount -o subvol=sv " + ShellQuote(device) + " " +
     ShellQuote(W("sv")) + " && umount " + ShellQuote(point) + " && mount --move " +
     ShellQuote(W("sv")) + " " + ShellQuote(point));
  const std::string target = V("a.txt");
  Sh("md5sum < " + ShellQuote(target) + " > " + ShellQuote(W("sum.before")));
  // Mounts of this volume (other tests mount theirs meanwhile).
  const std::string countMounts = "grep -c -- " + ShellQuote("- btrfs " + device + " ") +
                                  " /proc/self/mountinfo > ";
  Sh(countMounts + ShellQuote(mounts + ".before"));

  const int64_t usedBefore = volume_.UsedBytes();
  const CliResult run = Run({"--json", "--no-backup", target});
  const int64_t freed = usedBefore - volume_.UsedBytes();
  EXPECT_EQ(run.status, 0) << run.out;
  const JsonLine line = ItemsByPath(run)[target];
  EXPECT_EQ(line["outcome"], "ok") << run.out;
  EXPECT_NE(line["detail"].find("again with 1 snapshot"), std::string::npos) << run.out;
  EXPECT_GT(Saved(run), 512 * 1024) << run.out;
  EXPECT_NEAR(static_cast<double>(freed), static_cast<double>(Saved(run)), 192.0 * 1024)
      << run.out;
  Sh("md5sum < " + ShellQuote(target) + " > " + ShellQuote(W("sum.after")));
  EXPECT_EQ(ReadFile(W("sum.after")), ReadFile(W("sum.before")));
  Sh(countMounts + ShellQuote(mounts + ".after"));
  EXPECT_EQ(ReadFile(mounts + ".after"), ReadFile(mounts + ".before"));
}

// Many small files in a snapshotted subvolume, where every rewritten file copies the tree leaf
// the snapshot shares: files of one sector are left, folders whose files would free less than
// the leaves they sit in cost are left whole, the others are compressed and re-shared. The
// volume never grows, what the run reports saved is what the volume freed (metadata counted),
// the dry run decided alike, and every file, snapshot included, reads as before.
TEST_F(SharedDataRun, ManySmallFilesInASnapshotFreeWhatTheyReport) {
  Sh("btrfs subvolume create " + ShellQuote(V("sv")) + " >/dev/null");
  Sh("mkdir " + ShellQuote(V("sv/tiny")) + " " + ShellQuote(V("sv/mixed")) + " " +
     ShellQuote(V("sv/large")));
  for (int i = 0; i < 1500; ++i)
    Write("sv/tiny/f" + std::to_string(i) + ".txt", TextOf("s" + std::to_string(i), 30 + i % 70));
  // Two-sector files among one-sector ones: each frees a sector at most.
  for (int d = 0; d < 12; ++d) {
    const std::string folder = "sv/mixed/d" + std::to_string(d);
    Sh("mkdir " + ShellQuote(V(folder)));
    for (int i = 0; i < 60; ++i)
      Write(folder + "/f" + std::to_string(i), TextOf("m" + std::to_string(i), i % 2 ? 40 : 150));
  }
  for (int i = 0; i < 40; ++i)
    Write("sv/large/f" + std::to_string(i) + ".txt", TextOf("l" + std::to_string(i), 2000 + 150 * i));
  volume_.Sync();
  Sh("btrfs subvolume snapshot -r " + ShellQuote(V("sv")) + " " + ShellQuote(V("snap")) +
     " >/dev/null");
  const std::string contents = Checksums("before");

  const CliResult preview = Run({"--json", "--no-backup", "-n", "-R", V("sv")});
  const int64_t usedBefore = volume_.UsedBytes();
  const CliResult run = Run({"--json", "--no-backup", "-R", V("sv")});
  const int64_t freed = usedBefore - volume_.UsedBytes();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Checksums("after"), contents);

  const int64_t saved = Saved(run);
  EXPECT_GT(saved, 1 << 20) << run.out;
  EXPECT_GE(freed, 0);
  EXPECT_NEAR(static_cast<double>(freed), static_cast<double>(saved),
              std::max(0.01 * static_cast<double>(saved), 1024.0 * 1024))
      << "reported " << saved << ", freed " << freed;

  const std::map<std::string, JsonLine> planned = ItemsByPath(preview);
  int compressed = 0;
  for (const auto& [path, line] : ItemsByPath(run)) {
    EXPECT_EQ(planned.at(path)["outcome"] == "dry_run", line["outcome"] == "ok") << path;
    if (path.find("/tiny/") != std::string::npos) {
      EXPECT_EQ(line["outcome"] + " " + line["detail"], std::string("skip ") + kTooSmallText) << path;
    }
    if (path.find("/large/") != std::string::npos) {
      EXPECT_EQ(line["outcome"], "ok") << path;
    }
    compressed += line["outcome"] == "ok";
  }
  EXPECT_GE(compressed, 40);
}

}  // namespace
}  // namespace vorlane::test
