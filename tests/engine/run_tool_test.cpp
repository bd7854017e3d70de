// Starting tools with an argument list: exit statuses, collected error text, signals.
#include <gtest/gtest.h>

#include "engine/base/run_tool.h"
#include "tests/support/temp_dir.h"

namespace vorlane::test {
namespace {

// One script for /bin/sh and what RunTool must report for it; errorText is the text expected after
// trimming, not the raw bytes the script wrote.
struct ScriptCase {
  const char* script;
  bool succeeded;
  int exitStatus;
  const char* errorText;
};

// The collected text ends at the first empty line and drops its last line break, so
// "one\ntwo\n\nafter the gap\n" gives "one\ntwo", and text that opens with an empty line gives
// nothing. Success follows the exit status alone: a script that writes to standard error but exits
// 0 still succeeds.
TEST(RunTool, ExitStatusAndErrorTextUpToTheFirstEmptyLine) {
  const ScriptCase cases[] = {
      {"exit 0", true, 0, ""},
      {"exit 3", false, 3, ""},
      {"echo one >&2; exit 1", false, 1, "one"},
      {"printf 'one\\ntwo\\n' >&2; exit 2", false, 2, "one\ntwo"},
      {"printf 'one\\ntwo\\n\\nafter the gap\\n' >&2; exit 1", false, 1, "one\ntwo"},
      {"printf '\\nonly after a gap\\n' >&2; exit 1", false, 1, ""},
      {"printf 'no final newline' >&2", true, 0, "no final newline"},
      {"echo standard output is not collected", true, 0, ""},
  };
  for (const ScriptCase& c : cases) {
    const ToolResult r = RunTool("/bin/sh", {"-c", c.script}, "", true);
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_EQ(r.succeeded, c.succeeded) << c.script;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(r.errorText, c.errorText) << c.script;
  }
}

TEST(RunTool, DeathBySignalIsFailure) {
  // $$ is the shell's own process id, so the shell kills itself after writing. There is no exit
  // status then and -1 takes its place, but the text written before the signal is kept.
  const ToolResult r = RunTool("/bin/sh", {"-c", "echo dying >&2; kill -KILL $$"}, "", true);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.errorText, "dying");
}

TEST(RunTool, ToolThatCannotStartHasNoText) {
  TempDir dir;
  WriteFile(dir / "not-executable", "#!/bin/sh\necho hi >&2\n");
  // A started flag of false tells these cases apart from a tool that ran and failed.
  for (const std::string& tool : {std::string("/nonexistent/tool"), dir / "not-executable", std::string()}) {
    const ToolResult r = RunTool(tool, {}, "", true);
    EXPECT_FALSE(r.started) << tool;
    EXPECT_FALSE(r.succeeded) << tool;
    EXPECT_EQ(r.errorText, "") << tool;
  }
  // A working directory that does not exist also keeps the tool from starting.
  EXPECT_FALSE(RunTool("/bin/sh", {"-c", "exit 0"}, dir / "missing", true).started);
}

TEST(RunTool, ArgumentsArePassedAsTheyAreInTheWorkingDirectory) {
  TempDir dir;
  // Each argument arrives whole: no shell ever sees the text.
  const std::string odd = "a \"b\" $HOME; `c` 'd'";
  // With -c, the argument after the script becomes $0, so "sh" fills that place and the odd text
  // arrives as $1. The script prints to standard error because that is the stream RunTool
  // collects.
  ToolResult r = RunTool("/bin/sh", {"-c", "printf '%s|%s' \"$1\" \"$(pwd)\" >&2", "sh", odd},
                         dir.path(), true);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.errorText, odd + "|" + dir.path());
  // Nothing collected when not asked for.
  r = RunTool("/bin/sh", {"-c", "echo ignored >&2; exit 4"}, "/", false);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.errorText, "");
}

TEST(RunTool, CopyToolArgumentListsByVersion) {
  using V = std::vector<std::string>;
  // --noclone appears from version 27 on; version 0 gets the same list as 26. The "--" ends the
  // options, so a path that begins with a dash is still taken as a path.
  EXPECT_EQ(CompressCopyArguments(26, "/s", "/d"), (V{"--rsrc", "--hfsCompression", "--", "/s", "/d"}));
  EXPECT_EQ(CompressCopyArguments(0, "/s", "/d"), (V{"--rsrc", "--hfsCompression", "--", "/s", "/d"}));
  EXPECT_EQ(CompressCopyArguments(27, "/s", "/d"),
            (V{"--rsrc", "--noclone", "--hfsCompression", "--", "/s", "/d"}));
  EXPECT_EQ(CompressCopyArguments(28, "/s", "/d"),
            (V{"--rsrc", "--noclone", "--hfsCompression", "--", "/s", "/d"}));
  EXPECT_EQ(PlainCopyArguments("/s", "/d"),
            (V{"--rsrc", "--noclone", "--nopreserveHFSCompression", "--", "/s", "/d"}));
  EXPECT_EQ(ClearFlagArguments("/i"), (V{"-R", "nocompressed", "--", "/i"}));
  EXPECT_EQ(ClearAttributeArguments("/i"), (V{"-dr", "com.apple.decmpfs", "--", "/i"}));
}

}  // namespace
}  // namespace vorlane::test
