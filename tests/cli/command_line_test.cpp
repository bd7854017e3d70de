// Usage text, option grammar, parse errors, dispatch order and the backup-directory checks.
#include <sys/stat.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cli/cli_runner.h"
#include "tests/cli/json_line.h"

namespace vorlane::test {
namespace {

using ::testing::ElementsAreArray;

// The first list is taken by value, so the caller's copy stays as it was.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CommandLine : public CliTest {};

TEST_F(CommandLine, UsageForNoArgumentsAndHelp) {
  // Help wins over other options and over targets, wherever it stands. "-psn_0_12345" on its own
  // also gives the usage text and status 0, not the unknown-option error that "-x" gets.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-h"}, {"--help"}, {"-psn_0_12345"}, {"--help", "-n", "some/target"},
      {"--json", "-h"}, {"--list-backups", "-h"}};
  for (const auto& args : cases) {
    const CliResult r = Run(args);
    EXPECT_THAT(r.lines, ElementsAreArray(UsageLines())) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// Every case expects the full output, in order, and status 1. Errors come in the order of the
// arguments, followed by a single closing hint however many there are.
TEST_F(CommandLine, ParseErrors) {
  const std::string help = "Use --help for usage information.";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // When --help is among the arguments, the whole usage text takes the place of the one-line hint,
  // yet the status is still 1. A value option swallows the next argument even if it looks like an
  // option or is empty: "--level -3" complains about the level '-3', not about an unknown option.
  // Numbers with leading zeros are refused although their value is in range: "015" would be 15 and
  // "0004" would be 4. "16" and "257" sit one above their upper limits.
  const std::vector<Case> cases = {
      {{"-x", "--help"}, Concat({"Error: Unknown option '-x'"}, UsageLines())},
      {{"-o"}, {"Error: Missing argument for -o", help}},
      {{"f", "--backup-dir"}, {"Error: Missing argument for --backup-dir", help}},
      {{"f", "-e"}, {"Error: Missing argument for -e", help}},
      {{"f", "--exclude-dir"}, {"Error: Missing argument for --exclude-dir", help}},
      // Combined short options, "=" values, "-", "--" and wrong case are all unknown; parsing
      // goes on after each.
      {{"-nR", "--exclude=png", "-", "--", "-H", "f"},
       {"Error: Unknown option '-nR'", "Error: Unknown option '--exclude=png'",
        "Error: Unknown option '-'", "Error: Unknown option '--'", "Error: Unknown option '-H'",
        help}},
      {{"-x", "-o"}, {"Error: Unknown option '-x'", "Error: Missing argument for -o", help}},
      // A parse error wins over --list-backups; error lines stay plain text with --json.
      {{"--list-backups", "--json", "-z"}, {"Error: Unknown option '-z'", help}},
      // A level is a whole number from 1 to 15; a bad one is named, and parsing goes on.
      {{"f", "--level"}, {"Error: Missing argument for --level", help}},
      {{"--level", "16", "--level", "0", "--level", "x", "--level", "-3", "--level", "", "f"},
       {"Error: Invalid compression level '16' (use 1 to 15)",
        "Error: Invalid compression level '0' (use 1 to 15)",
        "Error: Invalid compression level 'x' (use 1 to 15)",
        "Error: Invalid compression level '-3' (use 1 to 15)",
        "Error: Invalid compression level '' (use 1 to 15)", help}},
      {{"--level", "9.5", "--level", "015", "f"},
       {"Error: Invalid compression level '9.5' (use 1 to 15)",
        "Error: Invalid compression level '015' (use 1 to 15)", help}},
      // So is a job count, from 1 to 256.
      {{"f", "-j"}, {"Error: Missing argument for -j", help}},
      {{"-j", "0", "--jobs", "257", "-j", "x", "--jobs", "-2", "-j", "0004", "f"},
       {"Error: Invalid job count '0' (use 1 to 256)",
        "Error: Invalid job count '257' (use 1 to 256)",
        "Error: Invalid job count 'x' (use 1 to 256)",
        "Error: Invalid job count '-2' (use 1 to 256)",
        "Error: Invalid job count '0004' (use 1 to 256)", help}},
  };
  for (const Case& c : cases) {
    const CliResult r = Run(c.args);
    EXPECT_THAT(r.lines, ElementsAreArray(c.lines)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
}

// Options without a target are an error with status 1, unlike an empty command line, which shows
// the same usage text with status 0.
TEST_F(CommandLine, NoTargets) {
  // In the last case "/x" is the value of "-o", so no target remains. Only the first list spells
  // out its type; the element type is deduced from it, and the other two lists convert to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n"}, {"--json", "-v", "-R"}, {"-o", "/x"}}) {
    const CliResult r = Run(args);
    EXPECT_THAT(r.lines,
                ElementsAreArray(Concat(
                    {"Error: No target files, folders, or .app bundles specified."}, UsageLines())));
    EXPECT_EQ(r.status, 1);
  }
}

// None of the backup folders named here exists, so the message about the missing one reveals how
// the tool resolved the path. A missing folder is not a failure when listing: the status is 0.
TEST_F(CommandLine, BackupDirectoryDefaultAndOptionValues) {
  MakeDir("cwd");
  const std::string cwd = W("cwd");
  const std::string missing = "Backup directory does not exist: ";
  struct Case {
    std::vector<std::string> args;
    std::string dataHome;
    std::string line;
  };
  // Expected whenever XDG_DATA_HOME is unset or relative, and on macOS also when it is absolute.
  const std::string fallback = missing + DefaultBackupFolder(home_.path());
  // Outer spaces and trailing slashes are dropped and a relative path is joined to the working
  // directory: "  rel/dir/// " becomes cwd + "/rel/dir". A "~" that reaches the tool is an
  // ordinary folder name, as expanding it is the shell's work. An empty value stays empty and does
  // not fall back to the default.
  const std::vector<Case> cases = {
      {{"--list-backups"}, "", fallback},
      {{"--list-backups"}, W("data"),
       kMacos ? fallback : missing + W("data") + "/Vorlane_Backups"},
      // A relative XDG_DATA_HOME is not used.
      {{"--list-backups"}, "rel", fallback},
      // Targets are ignored by --list-backups.
      {{"--list-backups", "/no/such/target", "-o", "/b/"}, "", missing + "/b"},
      {{"--list-backups", "-o", "rel/dir"}, "", missing + cwd + "/rel/dir"},
      {{"--list-backups", "-o", "  rel/dir/// "}, "", missing + cwd + "/rel/dir"},
      {{"--list-backups", "-o", "~/b"}, "", missing + cwd + "/~/b"},
      {{"--list-backups", "-o", "-R"}, "", missing + cwd + "/-R"},
      {{"--list-backups", "-o", "/first", "-o", "/second"}, "", missing + "/second"},
      {{"--list-backups", "-o", ""}, "", missing},
  };
  for (const Case& c : cases) {
    // RunCli is called directly because Run has no way to set XDG_DATA_HOME.
    CliEnvironment env;
    env.home = home_.path();
    env.dataHome = c.dataHome;
    env.workingDir = cwd;
    const CliResult r = RunCli(c.args, env);
    EXPECT_THAT(r.lines, ElementsAreArray({c.line})) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0);
  }
}

// "-o" takes the next argument whatever it is, and the last of -b/--no-backup/-o wins.
TEST_F(CommandLine, BackupFlagsLastOneWins) {
  // The inner file would make a recursive run visible, since the test expects the folder itself as
  // the one item.
  MakeDir("folder");
  MakeFile("folder/inner.txt");
  const std::string b = W("b");
  struct Case {
    std::vector<std::string> args;
    std::string detail;
  };
  // "--no-backup" switches backups off but does not forget the folder: in "-o b --no-backup -b"
  // the last flag brings b back into use. With an empty backup directory the item's name stands
  // alone, without a slash in front.
  const std::vector<Case> cases = {
      {{"--no-backup"}, "(without backup)"},
      {{"--no-backup", "-o", b}, "(with backup to " + b + "/folder)"},
      {{"-o", b, "--no-backup"}, "(without backup)"},
      {{"-o", b, "--no-backup", "-b"}, "(with backup to " + b + "/folder)"},
      // The folder "-R" under the working directory; recursion stays off.
      {{"-o", "-R"}, "(with backup to " + W("-R") + "/folder)"},
      {{"--backup-dir", ""}, "(with backup to folder)"},
  };
  for (const Case& c : cases) {
    // The target comes last, so an "-o" in the case takes its own value and not the target.
    const CliResult r = Run(Concat(Concat({"--json", "-n"}, c.args), {W("folder")}));
    // One item and the summary. This is an ASSERT because the next line reads the first element.
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    const JsonLine item = ParseJsonLine(r.lines[0]);
    EXPECT_EQ(item["path"], W("folder")) << ::testing::PrintToString(c.args);
    EXPECT_EQ(item["detail"], c.detail) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0);
  }
  struct stat st;
  EXPECT_NE(stat(b.c_str(), &st), 0) << "a dry run must not create the backup directory";
}

TEST_F(CommandLine, BackupDirectoryThatCannotBePrepared) {
  MakeFile("item.txt", "keep me\n");
  MakeFile("plain", "a regular file\n");
  // A regular file stands where a parent folder is needed, so creating "plain/sub" fails even for
  // root, whom permissions alone would not stop.
  const std::string through = W("plain") + "/sub";
  const CliResult blocked = Run({"-o", through, W("item.txt")});
  EXPECT_THAT(blocked.lines,
              ElementsAreArray({"Error: Unable to prepare backup directory: " + through + "/"}));
  EXPECT_EQ(blocked.status, 1);
  // The run has to stop before it touches the target, as there would be no backup of it.
  EXPECT_EQ(ReadFile(W("item.txt")), "keep me\n");

  const CliResult empty = Run({"--backup-dir", "", W("item.txt")});
  EXPECT_THAT(empty.lines, ElementsAreArray({"Error: Unable to prepare backup directory: "}));
  EXPECT_EQ(empty.status, 1);

  // Dry runs, restores and runs without backups never look at the backup directory ("-o" turns
  // backups on, so "--no-backup" comes after it).
  for (const char* flag : {"--dry-run", "--restore", "--no-backup"}) {
    const CliResult r = Run({"-o", through, flag, W("item.txt")});
    // Guards the access to the first line below.
    ASSERT_FALSE(r.lines.empty()) << flag;
    EXPECT_EQ(r.lines[0].find("Error: Unable to prepare"), std::string::npos) << flag;
    // The space after "processed=1" keeps a count such as 10 from matching.
    EXPECT_EQ(LinesStartingWith(r, "Summary: processed=1 ").size(), 1u) << flag << r.out;
  }
}

TEST_F(CommandLine, CreatedBackupDirectoriesAreOwnerOnly) {
  MakeFile("item.txt");
  // None of the three levels exists yet, so the tool has to create them all.
  Run({"-o", W("a/b/c"), W("item.txt")});
  for (const char* dir : {"a", "a/b", "a/b/c"}) {
    struct stat st;
    ASSERT_EQ(stat(W(dir).c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison along with the
    // permissions. Parents are checked too, not just the last folder.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

TEST_F(CommandLine, ExclusionOptionsAccumulateAndNormalize) {
  for (const char* f : {"a.png", "b.MP4", "c.jpg", "d.txt"}) MakeFile(std::string("tree/") + f);
  for (const char* d : {"node_modules", ".git", "Build", "src"}) MakeDir(std::string("tree/") + d);
  MakeFile("tree/src/e.txt");
  // The extension list is split at commas, then case, spaces, a leading dot, empty parts and
  // repeats stop mattering: "PNG, .mp4,,png" means png and mp4, and the second option adds jpg.
  // Folder names lose a trailing slash and any path in front, so "/x/Build" excludes "Build".
  const CliResult r = Run({"--json", "-n", "-R", "-e", "PNG, .mp4,,png", "--exclude", "jpg",
                           "--exclude-dir", "node_modules/,.git,/x/Build", W("tree")});
  // Keyed by the last part of the path, which works because no name occurs twice in the tree.
  std::map<std::string, std::string> outcomeByName;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    ASSERT_TRUE(line.ok) << line.error;
    if (line["type"] != "item") continue;
    const std::string path = line["path"];
    outcomeByName[path.substr(path.rfind('/') + 1)] =
        line["outcome"] + " " + line["action"] + " " + line["detail"];
  }
  // The whole map is compared, so an unexpected item fails the test as well. "src" is absent
  // because a folder that is walked gives no item of its own; its file does. "e.txt" is backed up
  // directly under the backup folder, without "src" in its path.
  const std::map<std::string, std::string> expected = {
      {"a.png", "skip filter Excluded type '.png'"},
      {"b.MP4", "skip filter Excluded type '.mp4'"},
      {"c.jpg", "skip filter Excluded type '.jpg'"},
      {"d.txt", "dry_run compress (with backup to " + DefaultBackupFolder(home_.path()) +
                    "/d.txt)"},
      {"node_modules", "skip walk Excluded directory"},
      {".git", "skip walk Excluded directory"},
      {"Build", "skip walk Excluded directory"},
      {"e.txt", "dry_run compress (with backup to " + DefaultBackupFolder(home_.path()) +
                    "/e.txt)"},
  };
  EXPECT_EQ(outcomeByName, expected);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vorlane::test
