// Items in use while vorlane-cli works on them: other programs writing, a second run on the
// same item, runs killed half way, and names and paths that are easy to get wrong. Every case
// runs the real tool and real writer processes on a real btrfs volume, and checks that nothing
// was lost: content, mode, owner, access lists, links.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "engine/paths.h"
#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/engine/tree_checks.h"
#include "tests/support/background_process.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

const std::string kWriter = VORLANE_WRITER_PATH;
constexpr size_t kLargeFile = 120 << 20;  // large enough that writes land mid-operation

// Repeats one mebibyte of text: compresses like text, and is quick to make.
const std::string& LargeText() {
  static const std::string text = [] {
    const std::string block = CompressibleText(1 << 20, 5);
    std::string all;
    all.reserve(kLargeFile);
    while (all.size() < kLargeFile) all += block;
    return all;
  }();
  return text;
}

void Pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

class InUse : public ::testing::Test {
 protected:
  // In memory: the cases write and compare several hundred megabytes.
  InUse() : volume_(1536, "noatime", "/dev/shm"), scratch_("/dev/shm") {}
  void SetUp() override { VORLANE_BTRFS_OR_SKIP(volume_); }

  std::string V(const std::string& relative) const { return volume_ / relative; }
  std::string S(const std::string& relative) const { return scratch_ / relative; }

  CliResult Cli(const std::vector<std::string>& args, bool asNobody = false) const {
    CliEnvironment env;
    env.home = home_.path();
    env.asNobody = asNobody;
    return RunCli(args, env);
  }
  std::unique_ptr<BackgroundProcess> StartCli(const std::vector<std::string>& args,
                                              const std::string& output) const {
    std::vector<std::string> argv = {VORLANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<BackgroundProcess>(argv, S(output), home_.path());
  }
  // A writer in MODE on PATH, running once its first write is done.
  std::unique_ptr<BackgroundProcess> StartWriter(const std::string& mode, const std::string& path,
                                                 const std::string& expected) const {
    auto writer = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kWriter, mode, path, S(expected)}, S(expected + ".log"));
    EXPECT_TRUE(WaitForFile(S(expected) + ".ready", 20)) << mode << ": " << ReadFile(S(expected + ".log"));
    return writer;
  }
  static int Stop(BackgroundProcess& process) {
    process.Signal(SIGTERM);
    return process.Wait();
  }

  BtrfsVolume volume_;
  TempDir scratch_;  // outside the volume: outputs and expected contents
  TempDir home_;
};

// The cases where many files are in flight run with one job and with several.
class InUseJobs : public InUse, public ::testing::WithParamInterface<int> {
 protected:
  std::vector<std::string> WithJobs(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-j", std::to_string(GetParam())});
    return args;
  }
};

INSTANTIATE_TEST_SUITE_P(Jobs, InUseJobs, ::testing::Values(1, 4),
                         [](const auto& info) { return "j" + std::to_string(info.param); });

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadFile(path);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Every item line of a JSON run is "ok" or "skip", and the run ends well.
void ExpectAllOk(const CliResult& r) {
  EXPECT_EQ(r.status, 0) << r.out;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    if (line["type"] == "item") {
      EXPECT_TRUE(line["outcome"] == "ok" || line["outcome"] == "skip") << r.out;
    }
  }
}

// --- other programs write while the item is compressed --------------------------------------

struct WriterCase {
  const char* mode;
  const char* item;         // relative to the volume: what vorlane-cli compresses
  const char* written;      // what the writer uses
  bool startsDuringRun;     // the writer's first write comes while the tool runs
  bool verify = false;      // with --verify: the writes are no damage to report
  const char* walked = nullptr;  // run with -R on this folder: the item is met by the walk
};

TEST_P(InUseJobs, WritesDuringCompressionAreKept) {
  const WriterCase cases[] = {
      {"append-fd", "a/log.txt", "a/log.txt", false},
      {"append-reopen", "b/log.txt", "b/log.txt", false},
      {"pwrite", "c/data.bin", "c/data.bin", false},
      {"truncate", "d/notes.txt", "d/notes.txt", true},
      {"rename-save", "e/doc.txt", "e/doc.txt", false},
      {"create", "f", "f", false},
      {"pwrite", "g/data.bin", "g/data.bin", false, true},
      {"append-fd", "h/log.txt", "h/log.txt", false, true},
      {"pwrite", "j/data.bin", "j/data.bin", false, false, "j"},
      {"append-fd", "k/log.txt", "k/log.txt", false, false, "k"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.verify ? " --verify" : "") + (c.walked ? " -R" : ""));
    const std::string item = V(c.item), written = V(c.written);
    const std::string name = std::string(c.item).substr(0, 1);  // names the case's own files
    MakeDirs(DirectoryPartOf(item));
    const std::string large = std::string(c.mode) == "create" ? item + "/large.txt" : item;
    MakeDirs(item == large ? DirectoryPartOf(item) : item);
    ASSERT_TRUE(WriteFile(large, LargeText()));
    volume_.Sync();
    const std::string expected = name + ".expected";

    std::unique_ptr<BackgroundProcess> writer;
    if (!c.startsDuringRun) writer = StartWriter(c.mode, written, expected);
    std::vector<std::string> args = {"--no-backup", "--json", c.walked ? V(c.walked) : item};
    if (c.verify) args.insert(args.begin(), "--verify");
    if (c.walked) args.insert(args.begin(), "-R");
    const std::string output = name + ".out";
    auto run = StartCli(WithJobs(args), output);
    if (c.startsDuringRun) {
      Pause(0.1);
      writer = StartWriter(c.mode, written, expected);
    }
    const int status = run->Wait();
    EXPECT_EQ(Stop(*writer), 0) << ReadFile(S(expected + ".log"));
    EXPECT_EQ(status, 0) << ReadFile(S(output));

    if (std::string(c.mode) == "create") {
      // Every file made during the run is there with its content, the large one is intact.
      const std::string listing = ReadFile(S(expected));
      size_t count = 0;
      for (size_t at = 0; at < listing.size();) {
        const size_t tab = listing.find('\t', at), end = listing.find('\n', tab);
        EXPECT_EQ(ReadFile(item + "/" + listing.substr(at, tab - at)),
                  listing.substr(tab + 1, end - tab));
        at = end + 1;
        ++count;
      }
      EXPECT_GT(count, 0u);
      EXPECT_TRUE(ReadFile(large) == LargeText());
      EXPECT_TRUE(HasEncodedExtent(large));
    } else {
      EXPECT_TRUE(SameContent(written, S(expected)));
    }
    EXPECT_TRUE(EntriesStartingWith(DirectoryPartOf(item), ".vorlane").empty());
  }
}

// A database in WAL mode keeps every transaction committed while its folder is compressed.
TEST_F(InUse, DatabaseCommittingDuringCompressionLosesNothing) {
  MakeDirs(V("app"));
  ASSERT_TRUE(WriteFile(V("app/large.txt"), LargeText()));
  volume_.Sync();
  auto writer = StartWriter("sqlite", V("app/state.db"), "sqlite.expected");
  const CliResult r = Cli({"--no-backup", "--json", V("app")});
  Pause(0.05);
  ASSERT_EQ(Stop(*writer), 0) << ReadFile(S("sqlite.expected.log"));
  ExpectAllOk(r);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(V("app/state.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(std::to_string(sqlite3_column_int64(count, 0)), ReadFile(S("sqlite.expected")));
  sqlite3_finalize(count);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
  EXPECT_TRUE(HasEncodedExtent(V("app/large.txt")));
}

// --- two runs on one item ---------------------------------------------------------------------

void MakeBusyFolder(const std::string& root) {
  MakeDirs(root + "/small");
  for (int i = 0; i < 4000; ++i) {
    WriteFile(root + "/small/f" + std::to_string(i) + ".txt", CompressibleText(3000, i));
  }
  WriteFile(root + "/large.txt", CompressibleText(60 << 20, 3));
}

TEST_P(InUseJobs, TwoRunsOnOneFolderLoseNothing) {
  MakeBusyFolder(V("tree"));
  MakeBusyFolder(V("timing"));
  volume_.Sync();
  const TreeSnapshot before = Snapshot(V("tree"));
  // The second run starts while the first is busy: a third of the way through a run on a tree
  // just like it.
  const auto start = std::chrono::steady_clock::now();
  ExpectAllOk(Cli({"--no-backup", "--json", V("timing")}));
  const double offset = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 3;

  struct Pair {
    std::vector<std::string> first, second;
  };
  const Pair pairs[] = {
      {{"--no-backup", "--json", V("tree")}, {"--no-backup", "--json", V("tree")}},
      {{"--restore", "-o", V("backups"), "--json", V("tree")}, {"--no-backup", "--json", V("tree")}},
      {{"-R", "--no-backup", "--json", V("tree")}, {"-R", "--no-backup", "--json", V("tree")}},
      {{"--restore", "-o", V("backups"), "--json", V("tree")}, {"--restore", "-o", V("backups"), "--json", V("tree")}},
  };
  // A backup for the restores, made first.
  ExpectAllOk(Cli({"-o", V("backups"), "--json", V("tree")}));
  for (const Pair& p : pairs) {
    auto first = StartCli(WithJobs(p.first), "first.out");
    Pause(offset);
    auto second = StartCli(WithJobs(p.second), "second.out");
    first->Wait();
    second->Wait();
    // Each run either did its work or said clearly why not; the tree is whole either way.
    for (const char* out : {"first.out", "second.out"}) {
      for (const JsonLine& line : ParseJsonLines(FileLines(S(out)))) {
        if (line["type"] != "item" || line["outcome"] != "fail") continue;
        EXPECT_NE(line["detail"].find("nothing was"), std::string::npos) << ReadFile(S(out));
      }
    }
    const TreeSnapshot after = Snapshot(V("tree"));
    EXPECT_EQ(after.size(), before.size()) << "nodes of the tree lost or added";
    EXPECT_EQ(after, before);
    EXPECT_TRUE(EntriesStartingWith(volume_.mountPoint(), ".vorlane").empty());
  }
}

// --- access, owners, links and sockets --------------------------------------------------------

// A file keeps its own access through compression, backup and restore; a folder's default
// access list is never handed to it.
TEST_F(InUse, AccessListsOfTheFolderAreNotPassedOn) {
  MakeDirs(V("shared"));
  const std::string file = V("shared/private.txt");
  WriteFile(file, CompressibleText(200000));
  chmod(file.c_str(), 0640);
  ASSERT_EQ(Shell("setfacl -d -m u:nobody:rwx " + ShellQuote(V("shared"))), 0);
  const TreeSnapshot before = Snapshot(file);

  ExpectAllOk(Cli({"-R", "-o", V("backups"), "--json", V("shared")}));
  EXPECT_EQ(Snapshot(file), before);
  EXPECT_TRUE(HasEncodedExtent(file));
  EXPECT_EQ(Xattr(V("backups/private.txt"), "system.posix_acl_access"), "");
  ExpectAllOk(Cli({"--restore", "-R", "-o", V("backups"), "--json", V("shared")}));
  EXPECT_EQ(Snapshot(file), before);
  EXPECT_FALSE(HasEncodedExtent(file));
  EXPECT_EQ(Xattr(file, "system.posix_acl_access"), "");
}

// An ordinary user's run over their own folder never takes over a file of someone else's.
TEST_F(InUse, AnotherUsersFileStaysTheirs) {
  chmod(DirectoryPartOf(volume_.mountPoint()).c_str(), 0711);
  MakeDirs(V("home/work"));
  WriteFile(V("home/work/mine.txt"), CompressibleText(200000, 1));
  WriteFile(V("home/work/roots.txt"), CompressibleText(200000, 2));
  ASSERT_EQ(Shell("chown -R 65534:65534 " + ShellQuote(V("home"))), 0);
  ASSERT_EQ(chown(V("home/work/roots.txt").c_str(), 0, 0), 0);
  const TreeSnapshot before = Snapshot(V("home/work"));

  // As one item: backed up, then refused whole before anything changes.
  const CliResult whole = Cli({"-o", V("home/backups"), "--json", V("home/work")}, true);
  EXPECT_EQ(whole.status, 1);
  EXPECT_NE(whole.out.find("Cannot compress " + V("home/work/roots.txt") + ": Permission denied"),
            std::string::npos) << whole.out;
  // File by file: the user's own file is compressed, the other one refused.
  const CliResult each = Cli({"-R", "--no-backup", "--json", V("home/work")}, true);
  EXPECT_EQ(each.status, 1);
  EXPECT_TRUE(HasEncodedExtent(V("home/work/mine.txt")));
  EXPECT_FALSE(HasEncodedExtent(V("home/work/roots.txt")));
  EXPECT_EQ(Snapshot(V("home/work")), before);
  // Decompressing where the data lies needs the owner; a restore by a copy would hand the
  // file to the user.
  const CliResult decompress = Cli({"--restore", "--json", "-o", V("home/none"), V("home/work")}, true);
  EXPECT_NE(decompress.out.find("Cannot decompress " + V("home/work/roots.txt") +
                                ": Operation not permitted"),
            std::string::npos) << decompress.out;
  const CliResult restore = Cli({"--restore", "--json", "-o", V("home/backups"), V("home/work")}, true);
  EXPECT_NE(restore.out.find("owned by another user"), std::string::npos) << restore.out;
  EXPECT_EQ(Snapshot(V("home/work")), before);
}

// A process listening on a socket inside the item; answers every connection with "pong".
class SocketServer {
 public:
  explicit SocketServer(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) _exit(1);
      (void)!write(ready[1], "r", 1);
      for (;;) {
        const int c = accept(s, nullptr, nullptr);
        if (c >= 0) {
          (void)!write(c, "pong", 4);
          close(c);
        }
      }
    }
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~SocketServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

std::string Ping(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buf[8];
    const ssize_t n = read(s, buf, sizeof buf);
    if (n > 0) answer.assign(buf, static_cast<size_t>(n));
  }
  close(s);
  return answer;
}

TEST_F(InUse, HardLinksAndLiveSocketsStayWhole) {
  MakeDirs(V("links"));
  WriteFile(V("links/a.txt"), CompressibleText(300000));
  ASSERT_EQ(link(V("links/a.txt").c_str(), V("links/b.txt").c_str()), 0);
  ASSERT_EQ(link(V("links/a.txt").c_str(), V("outside.txt").c_str()), 0);
  MakeDirs(V("svc"));
  WriteFile(V("svc/state.txt"), CompressibleText(300000, 2));
  SocketServer server(V("svc/control.sock"));
  ASSERT_EQ(Ping(V("svc/control.sock")), "pong");
  const TreeSnapshot links = Snapshot(V("links")), svc = Snapshot(V("svc"));

  ExpectAllOk(Cli({"-R", "-o", V("backups"), "--json", V("links")}));
  ExpectAllOk(Cli({"-o", V("backups"), "--json", V("svc")}));
  EXPECT_EQ(Snapshot(V("links")), links);
  EXPECT_EQ(Snapshot(V("svc")), svc);
  struct stat a, outside;
  ASSERT_EQ(lstat(V("links/a.txt").c_str(), &a), 0);
  ASSERT_EQ(lstat(V("outside.txt").c_str(), &outside), 0);
  EXPECT_EQ(a.st_ino, outside.st_ino);
  EXPECT_EQ(a.st_nlink, 3u);
  EXPECT_TRUE(HasEncodedExtent(V("outside.txt")));
  EXPECT_TRUE(HasEncodedExtent(V("svc/state.txt")));
  EXPECT_EQ(Ping(V("svc/control.sock")), "pong");

  // Restoring by a copy would split the links and leave a dead socket: refused.
  const CliResult file = Cli({"--restore", "-o", V("backups"), "--json", V("links/a.txt")});
  EXPECT_NE(file.out.find("hard links outside it"), std::string::npos) << file.out;
  const CliResult folder = Cli({"--restore", "-o", V("backups"), "--json", V("svc")});
  EXPECT_NE(folder.out.find("holds a socket"), std::string::npos) << folder.out;
  EXPECT_EQ(Ping(V("svc/control.sock")), "pong");
  EXPECT_EQ(Snapshot(V("links")), links);
  EXPECT_EQ(Snapshot(V("svc")), svc);
}

// A file open for writing elsewhere is not replaced by a restored copy: the writer would go on
// writing into the removed old file.
TEST_F(InUse, RestoreRefusesAFileOpenForWriting) {
  WriteFile(V("log.txt"), CompressibleText(400000));
  ExpectAllOk(Cli({"-o", V("backups"), "--json", V("log.txt")}));
  auto writer = StartWriter("append-fd", V("log.txt"), "append.expected");
  const CliResult r = Cli({"--restore", "-o", V("backups"), "--json", V("log.txt")});
  ASSERT_EQ(Stop(*writer), 0);
  EXPECT_NE(r.out.find("The item is open for writing in another program; nothing was changed"),
            std::string::npos) << r.out;
  EXPECT_TRUE(SameContent(V("log.txt"), S("append.expected")));
}

// --- runs killed half way ---------------------------------------------------------------------

TEST_P(InUseJobs, KilledRunsLeaveEveryFileAndTheNextRunCleansUp) {
  MakeDirs(V("proj/src"));
  WriteFile(V("proj/large.txt"), LargeText());
  for (int i = 0; i < 300; ++i) WriteFile(V("proj/src/f" + std::to_string(i)), CompressibleText(5000, i));
  volume_.Sync();
  const TreeSnapshot before = Snapshot(V("proj"));
  ExpectAllOk(Cli({"-o", V("backups"), "--json", V("proj")}));

  const std::vector<std::string> runs[] = {
      {"--restore", "-o", V("backups"), "--json", V("proj")},  // a copy replaces the folder
      {"-o", V("backups"), "--json", V("proj")},               // backup, then compression
      {"--restore", "-R", "--no-backup", "--json", V("proj")}, // decompression in place
      {"-R", "--no-backup", "--json", V("proj")},              // many files in flight
  };
  for (const auto& args : runs) {
    for (double at : {0.1, 0.5}) {
      SCOPED_TRACE(args[0] + " killed at " + std::to_string(at));
      auto run = StartCli(WithJobs(args), "killed.out");
      Pause(at);
      run->Signal(SIGKILL);
      run->Wait();
      EXPECT_EQ(Snapshot(V("proj")), before);
      // Nothing half made is ever listed as a backup.
      const CliResult listing = Cli({"--list-backups", "--json", "-o", V("backups")});
      EXPECT_EQ(listing.out.find(".vorlane"), std::string::npos) << listing.out;

      const CliResult next = Cli(WithJobs(args));
      ExpectAllOk(next);
      EXPECT_EQ(Snapshot(V("proj")), before);
      EXPECT_TRUE(EntriesStartingWith(volume_.mountPoint(), ".vorlane").empty());
      EXPECT_TRUE(EntriesStartingWith(V("backups"), ".vorlane").empty());
    }
  }
}

// What an interrupted run left that may be the only copy is kept and named; what is redundant
// goes with the next run on the item; the walk never enters either.
TEST_F(InUse, LeftoversOfInterruptedRuns) {
  MakeDirs(V("w"));
  const std::string text = CompressibleText(100000);
  WriteFile(V("w/item.txt"), text);
  MakeDirs(V("w/.vorlane_cli_tmp_100_1"));
  WriteFile(V("w/.vorlane_cli_tmp_100_1/item.txt"), text.substr(0, 5000));  // a partial copy
  MakeDirs(V("w/.vorlane_rb_100_2"));
  WriteFile(V("w/.vorlane_rb_100_2/gone.txt"), text);  // its item is gone: the only copy
  WriteFile(V("w/pinned.txt"), text);
  MakeDirs(V("w/.vorlane_cli_rb_100_3"));
  WriteFile(V("w/.vorlane_cli_rb_100_3/pinned.txt"), text);
  WriteFile(V("w/.vorlane_cli_rb_100_3/.vorlane_only_copy"), "");
  MakeDirs(V("b/.vorlane_backup_tmp_100_4"));
  WriteFile(V("b/.vorlane_backup_tmp_100_4/item.txt"), "half");
  WriteFile(V("b/kept.txt"), "a backup");

  const CliResult r = Cli({"-R", "--no-backup", "--json", V("w")});
  std::map<std::string, std::string> got;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    if (line["type"] == "item") got[line["path"]] = line["outcome"] + " " + line["detail"];
  }
  const std::map<std::string, std::string> expected = {
      {V("w/item.txt"), "ok "},
      {V("w/pinned.txt"),
       "fail An interrupted operation left what may be the only full copy of this item at: " +
           V("w/.vorlane_cli_rb_100_3/pinned.txt") + "; nothing was changed"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(PathExists(V("w/.vorlane_cli_tmp_100_1")));
  EXPECT_EQ(ReadFile(V("w/.vorlane_rb_100_2/gone.txt")), text);
  EXPECT_EQ(ReadFile(V("w/.vorlane_cli_rb_100_3/pinned.txt")), text);
  EXPECT_FALSE(HasEncodedExtent(V("w/pinned.txt")));

  const CliResult missing = Cli({"--no-backup", "--json", V("w/gone.txt")});
  EXPECT_NE(missing.out.find("Path does not exist; an interrupted run kept its data at: " +
                             V("w/.vorlane_rb_100_2/gone.txt")),
            std::string::npos) << missing.out;
  const CliResult listing = Cli({"--list-backups", "-o", V("b")});
  EXPECT_EQ(listing.out.find(".vorlane_backup_tmp_"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("Total backup items: 1"), std::string::npos) << listing.out;
}

// --- names and paths --------------------------------------------------------------------------

TEST_F(InUse, ExactNamesAreActedOn) {
  WriteFile(V("x"), CompressibleText(100000, 1));
  WriteFile(V("x "), CompressibleText(100000, 2));
  WriteFile(V("only "), CompressibleText(100000, 3));
  MakeDirs(V("p"));
  WriteFile(V("p/   "), CompressibleText(100000, 4));
  WriteFile(V("p/other.txt"), CompressibleText(100000, 5));

  const CliResult ambiguous = Cli({"-o", V("backups"), "--json", V("x ")});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_NE(ambiguous.out.find("Ambiguous path"), std::string::npos) << ambiguous.out;
  EXPECT_FALSE(HasEncodedExtent(V("x")));
  EXPECT_FALSE(HasEncodedExtent(V("x ")));
  EXPECT_FALSE(PathExists(V("backups/x")));

  const CliResult exact = Cli({"--no-backup", "--json", V("only ")});
  ExpectAllOk(exact);
  EXPECT_TRUE(HasEncodedExtent(V("only ")));

  const CliResult walked = Cli({"-R", "--no-backup", "--json", V("p")});
  ExpectAllOk(walked);
  std::vector<std::string> paths;
  for (const JsonLine& line : ParseJsonLines(walked.lines)) {
    if (line["type"] == "item") paths.push_back(line["path"]);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{V("p/   "), V("p/other.txt")}));
  EXPECT_TRUE(HasEncodedExtent(V("p/   ")));
}

TEST_F(InUse, PathsTooLongAreReportedNotSkipped) {
  // 25 folders of 200-character names: created relative to each open folder.
  int fd = open(volume_.mountPoint().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(mkdirat(fd, "deep", 0755), 0);
  int at = openat(fd, "deep", O_RDONLY | O_DIRECTORY);
  close(fd);
  const std::string name(200, 'n');
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  const int file = openat(at, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  (void)!write(file, "bottom", 6);
  close(file);
  close(at);

  const CliResult r = Cli({"-R", "--dry-run", "--json", V("deep")});
  EXPECT_EQ(r.status, 1);
  int tooLong = 0;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    if (line["type"] == "item" && line["outcome"] == "fail" && line["detail"] == "Path too long") {
      ++tooLong;
    }
    if (line["type"] == "summary") {
      EXPECT_EQ(line["failed"], "1");
    }
  }
  EXPECT_EQ(tooLong, 1) << r.out;
}

}  // namespace
}  // namespace vorlane::test
