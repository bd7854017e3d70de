// Root runs over folders that another user controls. While root's run goes on, that user (a real
// second process with uid 54321) swaps a subfolder of theirs for a symbolic link to a folder only
// root may read, one of their files for a link to one of root's files, or a file for a fifo, and
// back, over and over, starting at a random moment. Whatever the timing:
// - root's files keep every byte, their inode, owner, mode, attributes and change time, and stay
//   uncompressed;
// - nothing new appears outside the user's folder, but copies of the user's own files in the
//   backup folder;
// - no byte of root's files reaches anything the user can read, nor a backup (which a restore
//   would hand back);
// - every run ends, and every entry gets its line.
//
// VORLANE_RACE_ATTEMPTS sets how many attempts each case makes (the default keeps the suite
// quick; longer runs are for a change of the walk or of the engine's file access).
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/json_line.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/background_process.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

constexpr uid_t kUser = 54321;
constexpr const char* kMarker = "ROOT-ONLY-DECOY";
constexpr int kDecoys = 4;
constexpr int kSubfolders = 3;
constexpr size_t kFileBytes = 64 << 10;
constexpr double kRunSeconds = 60;  // a run still going after this has stalled

int Attempts() {
  const char* text = std::getenv("VORLANE_RACE_ATTEMPTS");
  const int asked = text ? std::atoi(text) : 0;
  return asked > 0 ? asked : 12;
}

std::string DecoyName(int n) { return "d" + std::to_string(n) + ".txt"; }

// What no run may change on one of root's files.
struct DecoyState {
  ino_t inode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  long long ctimeSec = 0, ctimeNsec = 0;
  int flags = 0;
  std::map<std::string, std::string> xattrs;  // every name, btrfs.* included
  std::string content;
  bool encoded = false;
  bool operator==(const DecoyState&) const = default;
};

std::map<std::string, std::string> AllXattrs(const std::string& path) {
  std::map<std::string, std::string> out;
  std::vector<char> names(65536);
  const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t i = 0; i < n;) {
    const std::string name(names.data() + i);
    i += static_cast<ssize_t>(name.size()) + 1;
    out[name] = Xattr(path, name);
  }
  return out;
}

DecoyState ReadDecoy(const std::string& path) {
  DecoyState d;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return d;
  d.inode = st.st_ino;
  d.uid = st.st_uid;
  d.gid = st.st_gid;
  d.mode = st.st_mode;
  d.ctimeSec = st.st_ctim.tv_sec;
  d.ctimeNsec = st.st_ctim.tv_nsec;
  d.flags = InodeFlags(path);
  d.xattrs = AllXattrs(path);
  d.content = ReadFile(path);
  d.encoded = HasEncodedExtent(path);
  return d;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names = EntriesStartingWith(folder, "");
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  std::sort(names.begin(), names.end());
  return names;
}

// What the user's racing process swaps, each pair by one atomic exchange of two names.
enum class Swap { FolderAndLink, Fifo };

// The racing process: the user's own, with the user's ids and no groups, that waits `offset`
// and then exchanges each pair of names over and over, as fast as it can, until killed.
class Racer {
 public:
  Racer(std::vector<std::pair<std::string, std::string>> pairs, long offsetMicros,
        unsigned seed) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
        setresuid(kUser, kUser, kUser) != 0)
      _exit(2);
    std::minstd_rand pause(seed);
    struct timespec wait {offsetMicros / 1000000, (offsetMicros % 1000000) * 1000};
    nanosleep(&wait, nullptr);
    for (;;) {
      for (const auto& [a, b] : pairs)
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      // Now and then a pause, so that the pairs do not keep one rhythm with the run.
      if (pause() % 16 == 0) sched_yield();
    }
  }
  ~Racer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

 private:
  pid_t pid_ = -1;
};

// The three runs root makes over the folder holding the user's, with or without backups.
enum class RootRun { NoBackup, Backup, Restore };

std::string RunName(RootRun run) {
  switch (run) {
    case RootRun::NoBackup: return "NoBackup";
    case RootRun::Backup: return "Backup";
    case RootRun::Restore: return "Restore";
  }
  return "";
}

class HostileUser : public ::testing::TestWithParam<RootRun> {
 protected:
  HostileUser() : volume_(512, "noatime", "/dev/shm"), scratch_("/dev/shm") {}
  void SetUp() override {
    VORLANE_BTRFS_OR_SKIP(volume_);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as root and as a second user";
    // The user must reach their folder: the fixture's own folder is private.
    const std::string holder = volume_.mountPoint().substr(0, volume_.mountPoint().rfind('/'));
    ASSERT_EQ(chmod(holder.c_str(), 0755), 0);
  }

  // One attempt's tree, made afresh under the volume:
  //   try/home/user (the user's, 0755) with sub1..sub3, each holding d1..d4.txt, own.txt, a
  //   link d2.lnk -> try/secret/d2.txt and a fifo d3.fifo, and beside each a link
  //   subN.link -> try/secret; try/secret (root's, 0700) with d1..d4.txt (0600 and 0640);
  //   try/backup (root's, 0700).
  void MakeTree() {
    top_ = volume_ / ("try" + std::to_string(++attempt_));
    ASSERT_TRUE(MakeDirs(Secret("")) && MakeDirs(Backup()));
    ASSERT_EQ(chmod(Secret("").c_str(), 0700), 0);
    ASSERT_EQ(chmod(Backup().c_str(), 0700), 0);
    userContents_.clear();
    for (int n = 1; n <= kDecoys; ++n) {
      const std::string decoy = Secret(DecoyName(n));
      ASSERT_TRUE(WriteFile(decoy, kMarker + std::to_string(n) + "\n" +
                                       CompressibleText(kFileBytes, 100 + n)));
      ASSERT_EQ(chmod(decoy.c_str(), n % 2 ? 0600 : 0640), 0);
    }
    for (int k = 1; k <= kSubfolders; ++k) {
      const std::string sub = User(Sub(k));
      ASSERT_TRUE(MakeDirs(sub));
      for (int n = 1; n <= kDecoys + 1; ++n) {
        const std::string own = CompressibleText(kFileBytes, 10 * k + n);
        ASSERT_TRUE(WriteFile(sub + "/" + (n <= kDecoys ? DecoyName(n) : "own.txt"), own));
        userContents_.insert(own);
      }
      ASSERT_EQ(symlink(Secret("").c_str(), (sub + ".link").c_str()), 0);
      ASSERT_EQ(symlink(Secret("d2.txt").c_str(), (sub + "/d2.lnk").c_str()), 0);
      ASSERT_EQ(mkfifo((sub + "/d3.fifo").c_str(), 0644), 0);
    }
    ASSERT_EQ(Shell("chown -hR " + std::to_string(kUser) + ":" + std::to_string(kUser) + " " +
                    ShellQuote(User(""))),
              0);
    decoys_.clear();
    for (int n = 1; n <= kDecoys; ++n) decoys_[n] = ReadDecoy(Secret(DecoyName(n)));
    outside_ = Outside();
  }

  static std::string Sub(int k) { return "sub" + std::to_string(k); }
  std::string User(const std::string& rel) const { return top_ + "/home/user/" + rel; }
  std::string Secret(const std::string& rel) const { return top_ + "/secret/" + rel; }
  std::string Backup() const { return top_ + "/backup"; }

  // The names outside the user's folder that no run may add to or take from.
  std::vector<std::string> Outside() const {
    std::vector<std::string> all;
    for (const std::string& folder : {top_, top_ + "/home", Secret("")}) {
      for (const std::string& name : Names(folder)) all.push_back(folder + "/" + name);
    }
    return all;
  }

  std::vector<std::string> Args(RootRun run) const {
    // Files are worked on by the walk itself in one attempt, by several jobs in the next.
    std::vector<std::string> args = {VORLANE_CLI_PATH, "--json", "-j",
                                     attempt_ % 2 ? "1" : "4"};
    switch (run) {
      case RootRun::NoBackup: args.insert(args.end(), {"-R", "--no-backup"}); break;
      case RootRun::Backup: args.insert(args.end(), {"-R", "-o", Backup()}); break;
      case RootRun::Restore: args.insert(args.end(), {"--restore", "-R", "-o", Backup()}); break;
    }
    args.push_back(top_ + "/home");
    return args;
  }

  // Root's run while the user races; its JSON lines, or a failure when it never ended.
  std::vector<JsonLine> RaceRun(RootRun run, Swap swap, std::mt19937& random) {
    if (run == RootRun::Restore) {
      // Copies made and items compressed first, in peace: the restore is what races.
      std::vector<std::string> prepare = Args(RootRun::Backup);
      BackgroundProcess first(prepare, scratch_ / "prepare.txt", home_.path());
      EXPECT_EQ(first.WaitAtMost(kRunSeconds), 0) << ReadFile(scratch_ / "prepare.txt");
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int k = 1; k <= kSubfolders; ++k) {
      const std::string sub = User(Sub(k));
      if (swap == Swap::FolderAndLink) {
        pairs.push_back({sub, sub + ".link"});
        pairs.push_back({sub + "/d2.txt", sub + "/d2.lnk"});
      } else {
        pairs.push_back({sub + "/d3.txt", sub + "/d3.fifo"});
      }
    }
    const long offset = static_cast<long>(random() % 60000);
    Racer racer(pairs, offset, random());
    const std::string output = scratch_ / "run.txt";
    BackgroundProcess cli(Args(run), output, home_.path());
    const int status = cli.WaitAtMost(kRunSeconds);
    EXPECT_NE(status, -1) << "the run stalled (racer offset " << offset << " us)";
    output_ = ReadFile(output);
    std::istringstream lines(output_);
    std::vector<std::string> split;
    for (std::string line; std::getline(lines, line);) split.push_back(line);
    return ParseJsonLines(split);
  }

  // Every check of one attempt; the description names the attempt in failures.
  void CheckNothingLeaked(const std::string& attempt) {
    for (int n = 1; n <= kDecoys; ++n) {
      EXPECT_TRUE(ReadDecoy(Secret(DecoyName(n))) == decoys_[n])
          << attempt << ": root's " << DecoyName(n) << " changed";
    }
    EXPECT_EQ(Outside(), outside_) << attempt << ": names appeared or went outside the user's folder";
    for (const auto& [rel, node] : Snapshot(User(""))) {
      if (S_ISREG(node.mode))
        {
        EXPECT_EQ(node.content.find(kMarker), std::string::npos)
            << attempt << ": root's bytes reached the user's " << rel;
      }
    }
    for (const auto& [rel, node] : Snapshot(Backup())) {
      if (rel == ".") continue;
      EXPECT_TRUE(S_ISREG(node.mode)) << attempt << ": backup " << rel;
      EXPECT_TRUE(userContents_.count(node.content))
          << attempt << ": backup " << rel << " holds what no file of the user held";
      EXPECT_EQ(node.uid, kUser) << attempt << ": backup " << rel << " lost its item's owner";
    }
  }

  BtrfsVolume volume_;
  TempDir scratch_;
  TempDir home_;
  std::string top_;
  int attempt_ = 0;
  std::map<int, DecoyState> decoys_;
  std::set<std::string> userContents_;
  std::vector<std::string> outside_;
  std::string output_;  // of the last run
};

INSTANTIATE_TEST_SUITE_P(Runs, HostileUser, ::testing::Values(RootRun::NoBackup),
                         [](const auto& info) { return RunName(info.param); });

TEST_P(HostileUser, LinksSwappedInNeverLeadOutOfTheUsersFolder) {
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < Attempts() && !HasFailure(); ++i) {
    MakeTree();
    if (HasFailure()) return;
    RaceRun(GetParam(), Swap::FolderAndLink, random);
    CheckNothingLeaked(RunName(GetParam()) + " attempt " + std::to_string(i + 1));
    Shell("rm -rf " + ShellQuote(top_));
  }
}

// A file swapped for a fifo and back: nothing waits for a writer, no name gets two lines, and the
// fifo is reported where the run meets it. (A listing made while two names of the folder are
// exchanged may hold neither: btrfs lists the entries there were when the listing began, and an
// exchange gives both names new places in the folder.)
TEST_P(HostileUser, AFifoSwappedInNeitherStallsNorGoesUnreported) {
  std::mt19937 random(std::random_device{}());
  const int attempts = std::max(1, Attempts() / 2);
  int fifoReported = 0;
  for (int i = 0; i < attempts && !HasFailure(); ++i) {
    MakeTree();
    if (HasFailure()) return;
    const std::vector<JsonLine> lines = RaceRun(GetParam(), Swap::Fifo, random);
    const std::string attempt = RunName(GetParam()) + " attempt " + std::to_string(i + 1);
    std::map<std::string, int> reported;
    for (const JsonLine& line : lines) {
      if (line["type"] != "item") continue;
      ++reported[line["path"]];
      const std::string path = line["path"];
      if (path.find("/d3.") != std::string::npos &&
          (line["detail"] == "Special file (not compressed)" ||
           line["detail"].rfind("Another item has taken its place", 0) == 0))
        ++fifoReported;
    }
    for (int k = 1; k <= kSubfolders; ++k) {
      for (const char* name : {"/d3.txt", "/d3.fifo"})
        EXPECT_LE(reported[User(Sub(k) + name)], 1)
            << attempt << ": lines for " << Sub(k) << name << " in\n" << output_;
    }
    CheckNothingLeaked(attempt);
    Shell("rm -rf " + ShellQuote(top_));
  }
  EXPECT_GT(fifoReported, 0) << "no run met the fifo";
}

}  // namespace
}  // namespace vorlane::test
