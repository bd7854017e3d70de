// The decisions of per-item processing, seen through the JSON lines of dry runs (any file
// system), and the walk: depth limit, cycles, unreadable folders, exclusions during a walk.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"

namespace vorlane::test {
namespace {

// One JSON item line reduced to what the decisions are about.
struct Item {
  std::string outcome, action, path, detail, verboseDetail;
  bool operator==(const Item&) const = default;
};

void PrintTo(const Item& i, std::ostream* os) {
  *os << "{" << i.outcome << ", " << i.action << ", " << i.path << ", " << i.detail << ", "
      << i.verboseDetail << "}";
}

std::vector<Item> Items(const CliResult& r) {
  std::vector<Item> items;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    EXPECT_TRUE(line.ok) << line.error;
    if (line["type"] != "item") continue;
    items.push_back({line["outcome"], line["action"], line["path"], line["detail"],
                     line.Has("verbose_detail") ? line["verbose_detail"] : ""});
  }
  return items;
}

class Processing : public CliTest {
 protected:
  std::string DefaultBackups() const { return DefaultBackupFolder(home_.path()) + "/"; }
};

TEST_F(Processing, DecisionsOfOneTarget) {
  MakeFile("f.txt");
  MakeFile("A.PNG");
  MakeDir("folder");
  MakeFile("folder/in.txt");
  MakeDir("pics.png");
  MakeDir("Kit.framework");
  MakeDir("Tool.app");
  MakeFile("Tool.app/binary");
  MakeDir("node_modules");
  ASSERT_EQ(symlink(W("f.txt").c_str(), W("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(W("gone").c_str(), W("dangling").c_str()), 0);
  const std::string b = DefaultBackups();
  const std::string nothing = "No backup found and item is not compressed";
  struct Case {
    std::vector<std::string> args;
    std::string target;
    Item expected;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, "", {"fail", "validate", "", "Invalid path", ""}, 1},
      {{}, "   ", {"fail", "validate", "   ", "Invalid path", ""}, 1},
      {{}, W("missing"),
       {"fail", "validate", W("missing"), "Path does not exist or is inaccessible", ""}, 1},
      {{}, W("dangling"),
       {"fail", "validate", W("dangling"), "Path does not exist or is inaccessible", ""}, 1},
      // Relative targets are put under the working directory, spaces and slashes trimmed.
      {{}, " f.txt/ ",
       {"dry_run", "compress", W("f.txt"), "(with backup to " + b + "f.txt)",
        "backup_dest=" + b + "f.txt"}, 0},
      {{"--no-backup"}, W("link.txt"),
       {"dry_run", "compress", W("link.txt"), "(without backup)", "backup=disabled"}, 0},
      {{"-e", "png"}, W("A.PNG"),
       {"skip", "filter", W("A.PNG"), "Excluded type '.png'", "matched --exclude"}, 0},
      // Folders are never excluded by extension, and restores ignore --exclude.
      {{"-e", "png", "--no-backup"}, W("pics.png"),
       {"dry_run", "compress", W("pics.png"), "(without backup)", "backup=disabled"}, 0},
      {{"-e", "png", "--restore"}, W("A.PNG"),
       {"skip", "restore", W("A.PNG"), nothing, "backup_dir=" + b}, 0},
      {{"--restore", "-o", "/"}, W("f.txt"),
       {"skip", "restore", W("f.txt"), nothing, "backup_dir=/"}, 0},
      // An empty backup folder holds no copy: the bare name would be looked up in the working
      // directory, where it names the item itself.
      {{"--restore", "-o", ""}, W("f.txt"),
       {"skip", "restore", W("f.txt"), nothing, "backup_dir="}, 0},
      // A folder without --recursive is one item.
      {{"--no-backup"}, W("folder"),
       {"dry_run", "compress", W("folder"), "(without backup)", "backup=disabled"}, 0},
      {{}, W("Kit.framework"),
       {"skip", "filter", W("Kit.framework"), "Unsupported bundle type", "type=framework"}, 0},
      {{"-R"}, W("Kit.framework"),
       {"skip", "filter", W("Kit.framework"), "Unsupported bundle type", "type=framework"}, 0},
      {{"--exclude-dir", "node_modules"}, W("node_modules/"),
       {"skip", "filter", W("node_modules"), "Excluded directory", "matched --exclude-dir"}, 0},
      // An application bundle is never excluded by folder name nor walked.
      {{"-R", "--exclude-dir", "tool.app", "--no-backup"}, W("Tool.app"),
       {"dry_run", "compress", W("Tool.app"), "(without backup)", "backup=disabled"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "-v", "-n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.target);
    const CliResult r = Run(args);
    EXPECT_THAT(Items(r), ::testing::ElementsAre(c.expected)) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(args);
  }
}

TEST_F(Processing, TargetsInOrderAndFailuresDoNotStopTheRun) {
  MakeFile("one.txt");
  MakeFile("two.txt");
  const CliResult r = Run({"--json", "-n", "--no-backup", W("one.txt"), W("missing"),
                           W("two.txt"), W("one.txt")});
  const std::vector<Item> items = Items(r);
  ASSERT_EQ(items.size(), 4u) << r.out;
  EXPECT_EQ(items[0].path, W("one.txt"));
  EXPECT_EQ(items[1].outcome, "fail");
  EXPECT_EQ(items[2].path, W("two.txt"));
  EXPECT_EQ(items[3].path, W("one.txt"));
  const JsonLine summary = ParseJsonLine(r.lines.back());
  EXPECT_EQ(summary["processed"], "4");
  EXPECT_EQ(summary["failed"], "1");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Processing, WalkReportsEntriesNotFolders) {
  MakeFile("tree/a.txt");
  MakeFile("tree/.hidden");
  MakeFile("tree/sub/b.txt");
  MakeFile("tree/sub/Tool.app/Contents/bin");
  MakeFile("tree/Kit.framework/x");
  MakeFile("tree/trail ");  // a trailing space is part of the name
  MakeFile("other/o.txt");
  ASSERT_EQ(symlink(W("other").c_str(), W("tree/linked").c_str()), 0);
  ASSERT_EQ(symlink(W("other").c_str(), W("tree/skipped_link").c_str()), 0);
  const CliResult r = Run({"--json", "-v", "-n", "--no-backup", "-R", "--exclude-dir",
                           "skipped_link", W("tree")});
  std::map<std::string, std::string> got;
  for (const Item& i : Items(r)) got[i.path] = i.outcome + " " + i.action + " " + i.detail;
  const std::string dry = "dry_run compress (without backup)";
  const std::map<std::string, std::string> expected = {
      {W("tree/a.txt"), dry},
      {W("tree/.hidden"), dry},
      {W("tree/sub/b.txt"), dry},
      {W("tree/sub/Tool.app"), dry},
      {W("tree/Kit.framework"), "skip filter Unsupported bundle type"},
      {W("tree/trail "), dry},
      // A link inside the tree is not followed, whatever its name.
      {W("tree/linked"), "skip walk Symbolic link (not followed)"},
      {W("tree/skipped_link"), "skip walk Symbolic link (not followed)"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Processing, VerboseWalkLinesInTextModeOnly) {
  MakeFile("tree/sub/b.txt");
  const CliResult text = Run({"-v", "-n", "--no-backup", "-R", W("tree")});
  EXPECT_THAT(LinesStartingWith(text, "[VERBOSE]"),
              ::testing::ElementsAre("[VERBOSE] Walking directory (depth=0): " + W("tree"),
                                     "[VERBOSE] Walking directory (depth=1): " + W("tree/sub")));
  for (const char* mode : {"--json", "-q"}) {
    const CliResult r = Run({"-v", mode, "-n", "--no-backup", "-R", W("tree")});
    EXPECT_TRUE(LinesStartingWith(r, "[VERBOSE]").empty()) << mode;
  }
}

// Folders down to depth 64 are listed; the one at depth 65 is reported instead.
TEST_F(Processing, WalkDepthLimit) {
  std::string relative = "deep";
  std::string at64;
  for (int level = 1; level <= 65; ++level) {
    relative += "/d" + std::to_string(level);
    if (level == 64) at64 = relative;
  }
  MakeDir(relative);
  MakeFile(at64 + "/file64.txt");
  MakeFile(relative + "/file65.txt");
  const CliResult r = Run({"--json", "-v", "-n", "--no-backup", "-R", W("deep")});
  EXPECT_THAT(Items(r),
              ::testing::UnorderedElementsAre(
                  Item{"dry_run", "compress", W(at64 + "/file64.txt"), "(without backup)",
                       "backup=disabled"},
                  Item{"fail", "walk", W(relative), "Maximum recursion depth exceeded",
                       "depth=65"}))
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// Links back to a folder being walked are not followed: each is one skip line, and the run
// succeeds. Named on the command line, a link to a folder is walked.
TEST_F(Processing, LinkCyclesEndAtOnce) {
  MakeFile("loop/f.txt");
  ASSERT_EQ(symlink(".", W("loop/self").c_str()), 0);
  ASSERT_EQ(symlink(W("loop").c_str(), W("loop/again").c_str()), 0);
  ASSERT_EQ(symlink(W("loop").c_str(), W("named").c_str()), 0);
  for (const std::string& root : {W("loop"), W("named")}) {
    const CliResult r = Run({"--json", "-v", "-n", "--no-backup", "-R", root});
    std::map<std::string, std::string> got;
    for (const Item& i : Items(r)) got[i.path] = i.outcome + " " + i.detail + " " + i.verboseDetail;
    const std::string link = "skip Symbolic link (not followed) target=";
    EXPECT_EQ(got, (std::map<std::string, std::string>{
                       {root + "/f.txt", "dry_run (without backup) backup=disabled"},
                       {root + "/self", link + "."},
                       {root + "/again", link + W("loop")}}));
    EXPECT_EQ(r.status, 0);
  }
}

// The backup directory met inside a walked tree is not entered when the run uses it.
TEST_F(Processing, WalkSkipsTheBackupDirectory) {
  MakeFile("tree/f.txt");
  MakeFile("tree/backups/f.txt");
  const std::string backups = W("tree/backups");
  const Item skipped{"skip", "walk", backups, "Backup directory", "backup_dir=" + backups + "/"};
  const Item file{"dry_run", "compress", W("tree/f.txt"),
                  "(with backup to " + backups + "/f.txt)", "backup_dest=" + backups + "/f.txt"};
  EXPECT_THAT(Items(Run({"--json", "-v", "-n", "-R", "-o", backups, W("tree")})),
              ::testing::UnorderedElementsAre(file, skipped));
  const Item restoreSkip{"skip", "restore", W("tree/f.txt"),
                         "No backup found and item is not compressed",
                         "backup_dir=" + backups + "/"};
  EXPECT_THAT(Items(Run({"--json", "-v", "-n", "-R", "--restore", "-o", backups, W("tree")})),
              ::testing::UnorderedElementsAre(restoreSkip, skipped));
  // Named as the target itself, it is not walked either.
  EXPECT_THAT(Items(Run({"--json", "-v", "-n", "-R", "-o", backups, backups})),
              ::testing::ElementsAre(skipped));
  // Without backups the folder is an ordinary one.
  const CliResult plain = Run({"--json", "-n", "-R", "-o", backups, "--no-backup", W("tree")});
  EXPECT_EQ(Items(plain).size(), 2u);
  EXPECT_EQ(Items(plain)[0].outcome, "dry_run");
  EXPECT_EQ(Items(plain)[1].outcome, "dry_run");
}

// Root reads every folder, so the run drops to the nobody user to meet a locked folder.
TEST_F(Processing, UnreadableFolders) {
  MakeFile("tree/ok.txt");
  MakeFile("tree/locked/secret.txt");
  ASSERT_EQ(chmod(work_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(W("tree").c_str(), 0777), 0);
  ASSERT_EQ(chmod(W("tree/ok.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod(W("tree/locked").c_str(), 0), 0);
  CliEnvironment env;
  env.home = home_.path();
  env.workingDir = "/";
  env.asNobody = geteuid() == 0;
  if (!env.asNobody && access(W("tree/locked").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads folders without permission";
  const CliResult walked = RunCli({"--json", "-n", "--no-backup", "-R", W("tree")}, env);
  std::map<std::string, std::string> got;
  for (const Item& i : Items(walked)) got[i.path] = i.outcome + " " + i.action + " " + i.detail;
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {W("tree/ok.txt"), "dry_run compress (without backup)"},
                     {W("tree/locked"), "fail walk Unable to read directory"}}));
  EXPECT_EQ(walked.status, 1);
  // Without --recursive the locked folder is one item that cannot be measured.
  const CliResult single = RunCli({"--json", "-n", "--no-backup", W("tree/locked")}, env);
  EXPECT_THAT(Items(single), ::testing::ElementsAre(Item{"fail", "compress", W("tree/locked"),
                                                         "Unable to measure size", ""}));
  EXPECT_EQ(single.status, 1);
}

// A backup that cannot be written stops the compression of that item only.
TEST_F(Processing, FailedBackupLeavesTheItemAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for chattr +i";
  MakeFile("item.txt", "original\n");
  MakeFile("next.txt", "original\n");
  MakeDir("backups");
  if (Shell("chattr +i " + ShellQuote(W("backups")) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "this file system has no immutable flag";
  const CliResult r = Run({"--json", "-o", W("backups"), W("item.txt"), W("next.txt")});
  Shell("chattr -i " + ShellQuote(W("backups")));
  const std::vector<Item> items = Items(r);
  ASSERT_EQ(items.size(), 2u) << r.out;
  EXPECT_EQ(items[0], (Item{"fail", "backup", W("item.txt"), "Backup failed to " + W("backups/"),
                            ""}));
  EXPECT_EQ(items[1].action, "backup");
  EXPECT_EQ(ReadFile(W("item.txt")), "original\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace vorlane::test
