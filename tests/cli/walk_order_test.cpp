// Dry runs read entries ahead on a second thread. Their lines must still come in the order of a
// one-thread walk (depth first, each folder in the order of its own listing), and every figure
// must be the one the plain rules give.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"
#include "tests/engine/unprivileged.h"
#include "tests/support/btrfs_volume.h"
#include "tests/support/plain_measure.h"
#include "tests/support/storage_zoo.h"

namespace vorlane::test {
namespace {

// A run's lines reduced to what order is about: "walk <folder>" for a verbose walking line,
// and the path of each item.
std::vector<std::string> JsonSequence(const CliResult& r) {
  std::vector<std::string> seq;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    EXPECT_TRUE(line.ok) << line.error;
    if (line["type"] == "item") seq.push_back(line["path"]);
  }
  return seq;
}

std::vector<std::string> TextSequence(const CliResult& r) {
  std::vector<std::string> seq;
  const std::string walking = "[VERBOSE] Walking directory (depth=";
  for (const std::string& line : r.lines) {
    if (line.rfind(walking, 0) == 0) {
      seq.push_back("walk " + line.substr(line.find("): ") + 3));
    } else if (line.rfind("    path=", 0) == 0) {
      seq.push_back(line.substr(9, line.find(" | ") - 9));
    } else if (line.rfind("[SKIP] ", 0) == 0 || line.rfind("[ERROR] ", 0) == 0) {
      seq.push_back(line.substr(line.find(": /") + 2));
    }
  }
  return seq;
}

// The order of a one-thread walk over what the run reported: the folder's walking line, then
// its entries in the order of its listing, going into a folder (through links too) before the
// next entry. Reads the listings as the test's own user.
void OneThreadOrder(const std::string& folder, const std::set<std::string>& reported,
                    const std::set<std::string>& walked, std::vector<std::string>* seq) {
  if (walked.count(folder)) seq->push_back("walk " + folder);
  bool opened = false;
  for (const std::string& name : PlainChildren(folder, &opened)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    const auto below = reported.lower_bound(path + "/");
    const bool entered = walked.count(path) ||
                         (below != reported.end() && below->rfind(path + "/", 0) == 0);
    if (entered && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      OneThreadOrder(path, reported, walked, seq);
    // A folder walked has no line of its own, except the failure to list it after its walking line.
    if (reported.count(path)) seq->push_back(path);
  }
}

std::vector<std::string> ExpectedOrder(const std::string& root, const std::vector<std::string>& seq) {
  std::set<std::string> reported, walked;
  for (const std::string& s : seq) {
    if (s.rfind("walk ", 0) == 0) {
      walked.insert(s.substr(5));
    } else {
      EXPECT_TRUE(reported.insert(s).second) << "reported twice: " << s;
    }
  }
  std::vector<std::string> expected;
  OneThreadOrder(root, reported, walked, &expected);
  return expected;
}

class WalkOrder : public CliTest {
 protected:
  // Trees under the work folder, by relative name. Many files (more than the second thread
  // reads at once) with folders between them:
  void Wide(const std::string& root) const {
    MakeDir(root);
    for (int f = 0; f < 3000; ++f) {
      MakeFile(root + "/" + std::to_string(f * 7919 % 3001) + (f % 3 ? ".txt" : ""),
               std::string(f % 700, 'w'));
      if (f % 600 == 0) {
        for (int g = 0; g < 40; ++g) {
          MakeFile(root + "/sub" + std::to_string(f) + "/." + std::to_string(g), "hidden");
        }
      }
    }
  }
  void Deep(const std::string& root) const {
    std::string dir = root;
    for (int level = 0; level < 70; ++level) {
      MakeFile(dir + "/f" + std::to_string(level), "level");
      MakeFile(dir + "/g" + std::to_string(level), "level");
      dir += "/d";
    }
  }
  // Exclusions, bundles, Vorlane's own folders and the run's backup folder among the entries.
  void Mixed(const std::string& root) const {
    for (int i = 0; i < 5; ++i) {
      const std::string dir = root + "/part" + std::to_string(i);
      MakeFile(dir + "/node_modules/x.js");
      MakeFile(dir + "/Tool.app/Contents/bin");
      MakeDir(dir + "/Kit.framework");
      MakeDir(dir + "/.vorlane_tmp_100_" + std::to_string(i));
      MakeFile(dir + "/photo.PNG");
      for (int f = 0; f < 50; ++f) MakeFile(dir + "/n" + std::to_string(f) + ".c");
    }
    MakeFile(root + "/backups/old.c");
  }
  void Cycles(const std::string& root) const {
    for (int f = 0; f < 40; ++f) {
      MakeFile(root + "/a/" + std::to_string(f));
      MakeFile(root + "/a/b/" + std::to_string(f));
      MakeFile(root + "/other/" + std::to_string(f));
    }
    symlink(".", W(root + "/a/self").c_str());
    symlink("..", W(root + "/a/b/up").c_str());
    symlink(W(root + "/other").c_str(), W(root + "/a/b/sideways").c_str());
    symlink("gone", W(root + "/a/dangling").c_str());
  }
  void Unreadable(const std::string& root) const {
    for (int f = 0; f < 100; ++f) MakeFile(root + "/open/" + std::to_string(f));
    MakeFile(root + "/closed/secret");
    MakeFile(root + "/listed/unexaminable");
    for (int f = 0; f < 100; ++f) MakeFile(root + "/z" + std::to_string(f));
    chmod(W(root).c_str(), 0777);
    chmod(W(root + "/closed").c_str(), 0);
    chmod(W(root + "/listed").c_str(), 0644);
  }
};

TEST_F(WalkOrder, LinesComeInTheOrderOfAOneThreadWalk) {
  Wide("wide");
  Deep("deep");
  Mixed("mixed");
  Cycles("cycles");
  Unreadable("unreadable");
  chmod(work_.path().c_str(), 0755);
  struct Case {
    std::string root;
    std::vector<std::string> args;
    bool asNobody;
    size_t items;  // item lines
  };
  const std::vector<Case> cases = {
      {W("wide"), {"--no-backup"}, false, 3200},
      // 65 levels of two files each, then the folder past the depth limit.
      {W("deep"), {"--no-backup"}, false, 131},
      {W("mixed"), {"-o", W("mixed/backups"), "--exclude-dir", "node_modules", "-e", "png"}, false, 271},
      // Four links inside the tree (two to folders above, one beside, one dangling): each is
      // one line.
      {W("cycles"), {"--no-backup"}, false, 124},
      // The folder that cannot be read fails; entries that cannot be examined are left out.
      {W("unreadable"), {"--no-backup"}, true, 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    CliEnvironment env;
    env.home = home_.path();
    env.asNobody = c.asNobody && geteuid() == 0;
    // The second thread's timing differs from run to run: several runs give it more chances
    // to get ahead of the walk, or behind it.
    for (const char* mode : {"--json", "--verbose", "--json", "--json"}) {
      std::vector<std::string> args = {"-n", "-R", "-v", mode};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(c.root);
      const CliResult r = RunCli(args, env);
      const bool json = std::string(mode) == "--json";
      const std::vector<std::string> seq = json ? JsonSequence(r) : TextSequence(r);
      if (json) {
        EXPECT_EQ(seq.size(), c.items);
      }
      EXPECT_TRUE(seq == ExpectedOrder(c.root, seq)) << mode << "\n" << r.out;
    }
  }
  chmod(W("unreadable/closed").c_str(), 0755);
  chmod(W("unreadable/listed").c_str(), 0755);
}

// Whether every item line of a dry run carries the figures of the plain rules, read by the
// same user: skipped exactly when the node is compressed (a restore: when it is not), otherwise
// its size on disk; and the summary adds them up.
bool FiguresMatchThePlainRules(const std::vector<JsonLine>& lines, bool restore) {
  bool same = true;
  int64_t before = 0, items = 0;
  for (const JsonLine& line : lines) {
    if (line["type"] == "summary") {
      same = same && line["original_bytes"] == std::to_string(before) &&
             line["processed"] == std::to_string(items);
      continue;
    }
    ++items;
    before += std::stoll(line["original_bytes"]);
    // Past the depth limit, or a link the walk does not follow.
    if (line["outcome"] == "fail" || line["action"] == "walk") continue;
    const std::string& path = line["path"];
    ItemSizes sizes;
    const bool measured = PlainMeasureItemSize(path, &sizes);
    const bool compressed = PlainIsCompressed(path);
    const bool skipped = line["outcome"] == "skip";
    const int64_t expected = skipped ? 0 : sizes.physicalBytes;
    if (!measured || skipped != (restore ? !compressed : compressed) ||
        line["original_bytes"] != std::to_string(expected)) {
      std::fprintf(stderr, "%s: %s %s bytes, plain rules: compressed %d, %lld bytes\n",
                   path.c_str(), line["outcome"].c_str(), line["original_bytes"].c_str(),
                   compressed, static_cast<long long>(sizes.physicalBytes));
      same = false;
    }
  }
  return same && items > 2800;
}

TEST_F(WalkOrder, DryRunFiguresMatchThePlainRules) {
  BtrfsVolume volume(512);
  if (!volume.usable()) GTEST_SKIP() << volume.skipReason();
  const std::string root = volume / "zoo";
  MakeStorageZoo(volume, root);
  for (const bool asNobody : {false, true}) {
    for (const bool restore : {false, true}) {
      SCOPED_TRACE(std::string(asNobody ? "nobody" : "root") + (restore ? " restore" : ""));
      CliEnvironment env;
      env.home = home_.path();
      env.asNobody = asNobody;
      std::vector<std::string> args = {"--json", "-n", "-R", "--no-backup", root};
      if (restore) args.insert(args.begin(), "--restore");
      const std::vector<JsonLine> lines = ParseJsonLines(RunCli(args, env).lines);
      const auto check = [&] { return FiguresMatchThePlainRules(lines, restore); };
      EXPECT_TRUE(asNobody ? AsOrdinaryUser(check) : check());
    }
  }
}

// A compressing run goes on with the next files while the file system writes each one: every
// line still carries the size the file has on disk once written, in walk order.
TEST_F(WalkOrder, CompressedFilesReportTheirSizesOnceWritten) {
  BtrfsVolume volume(512);
  if (!volume.usable()) GTEST_SKIP() << volume.skipReason();
  const std::string root = volume / "many";
  for (int f = 0; f < 600; ++f) {
    const std::string dir = root + "/d" + std::to_string(f % 4);
    MakeDirs(dir);
    WriteFile(dir + "/" + std::to_string(f), Text(1000 + f * 97, f));
    if (f % 150 == 0) WriteFile(dir + "/large" + std::to_string(f), Text(3 << 20, f));
  }
  volume.Sync();
  CliEnvironment env;
  env.home = home_.path();
  const CliResult r = RunCli({"--json", "-R", "--no-backup", root}, env);
  EXPECT_EQ(r.status, 0) << r.out;
  volume.Sync();
  std::vector<std::string> seq;
  int64_t after = 0;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    if (line["type"] == "summary") {
      EXPECT_EQ(line["after_bytes"], std::to_string(after));
      continue;
    }
    seq.push_back(line["path"]);
    ItemSizes sizes;
    ASSERT_TRUE(PlainMeasureItemSize(line["path"], &sizes));
    EXPECT_EQ(line["outcome"], "ok");
    EXPECT_EQ(line["after_bytes"], std::to_string(sizes.physicalBytes)) << line["path"];
    EXPECT_LT(sizes.physicalBytes, std::stoll(line["original_bytes"])) << line["path"];
    after += sizes.physicalBytes;
  }
  EXPECT_EQ(seq.size(), 604u);
  EXPECT_EQ(seq, ExpectedOrder(root, seq));
}

}  // namespace
}  // namespace vorlane::test
