/*
 * Runs the command-line tool as a child process for the tests and turns what it printed into lines
 * and JSON items that a test can compare. A fixture method builds an environment from its own
 * temporary home and work folders and hands it to the runner, which forks, sets up the child,
 * waits, and reads the captured output back. Helpers then filter the split lines by prefix or
 * index the JSON ones by path. The expected usage text and default backup folder are built here
 * too, so that tests share one copy of each.
 */
#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vorlane::test {

namespace {

// Falls back to the path as given when it cannot be resolved, for example because the folder does
// not exist.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "", "b", and empty text gives no lines at all.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Output goes to files and not to pipes, so the parent can simply wait: a child that prints a lot
// cannot block on a full pipe that nobody reads.
CliResult RunCli(const std::vector<std::string>& args, const CliEnvironment& env) {
  TempDir capture;
  const std::string outPath = capture / "out", errPath = capture / "err";
  std::vector<char*> argv;
  std::string program = VORLANE_CLI_PATH;
  argv.push_back(program.data());
  // argv holds bare pointers into these strings, and execv wants them writable in type, hence the
  // copy. The vector must not grow or change once the pointers are taken.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // The capture files are opened before the change of folder and of user, so the child keeps its
    // open descriptors even if uid 65534 could not open the files itself.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Setup failures leave through _exit with a status of their own, 121 to 124, which shows the
    // step that failed. _exit also skips the exit handlers and stdio flushing inherited from the
    // test process.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
    if (!env.workingDir.empty() && chdir(env.workingDir.c_str()) != 0) _exit(122);
    // The environment is changed after the fork, so the test process keeps its own HOME and
    // XDG_DATA_HOME.
    setenv("HOME", env.home.c_str(), 1);
    // Foundation takes the home folder from the user database, not HOME, unless told so; given
    // without links, so that the folders it names are the ones the tests expect.
    if (kMacos) setenv("CFFIXED_USER_HOME", RealPath(env.home).c_str(), 1);
    if (env.dataHome.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", env.dataHome.c_str(), 1);
    // The group goes first: once the user id is dropped, the process no longer has the right to
    // change its group.
    if (env.asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(123);
    execv(argv[0], argv.data());
    // Reached only when execv fails, since on success it does not return.
    _exit(124);
  }
  CliResult result;
  int raw = 0;
  if (pid > 0 && waitpid(pid, &raw, 0) == pid) {
    // A child killed by signal 9 gives 128 + 9 = 137. If fork or waitpid fails, status keeps its
    // initial -1, which no finished child can produce.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  result.lines = SplitLines(result.out);
  return result;
}

std::string DefaultBackupFolder(const std::string& home) {
  if (!kMacos) return home + "/.local/share/Vorlane_Backups";
  // Links are resolved just as for CFFIXED_USER_HOME in the runner, so both name the same folder.
  // Elsewhere the child gets HOME unresolved, and so does this result.
  return RealPath(home) + "/Library/Application Support/Vorlane_Backups";
}

CliTest::CliTest() {
  // Every home on macOS has a Library folder; the tool makes only the last folder it needs.
  if (kMacos) mkdir((home_ / "Library").c_str(), 0700);
}

CliResult CliTest::Run(const std::vector<std::string>& args) const {
  return RunIn(work_.path(), args);
}

CliResult CliTest::RunIn(const std::string& workingDir,
                         const std::vector<std::string>& args) const {
  CliEnvironment env;
  // dataHome stays empty, so XDG_DATA_HOME is unset in the child; a test that needs it must call
  // RunCli itself.
  env.home = home_.path();
  env.workingDir = workingDir;
  CliResult result = RunCli(args, env);
  // This check does not stop the test, so the caller still gets the result to examine.
  EXPECT_EQ(result.err, "") << "the tool writes nothing to standard error";
  return result;
}

void CliTest::MakeFile(const std::string& relative, const std::string& content) const {
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos) {
    // "tree/src/e.txt" needs "tree/src" first. A failed ASSERT leaves just this helper; the
    // calling test goes on.
    ASSERT_TRUE(MakeDirs(W(relative.substr(0, slash))));
  }
  ASSERT_TRUE(WriteFile(W(relative), content)) << relative;
}

void CliTest::MakeDir(const std::string& relative) const {
  ASSERT_TRUE(MakeDirs(W(relative))) << relative;
}

// Tests compare these lines one by one for equality, so spacing and blank lines count. A change to
// the tool's help text must be made here as well.
std::vector<std::string> UsageLines() {
  const std::string t = "vorlane-cli";
  return {
      "Vorlane CLI - by the Vorlane developers v1.00 (2026-12-16)",
      "Usage: " + t + " [options] <path> [path2 ...]",
      "",
      "Options:",
      "  -h, --help              Show this help message and exit",
      "  -n, --dry-run           Preview actions without modifying files or creating backups",
      "  -r, --restore           Restore/decompress targets from backup dir (or in-place fallback)",
      "  -R, --recursive         Recursively process files inside folders",
      "  -e, --exclude <ext>     Exclude file extension (comma-separated or repeated, e.g. png,mp4)",
      "      --exclude-dir <d>   Exclude directory name (comma-separated or repeated, e.g. node_modules,.git)",
      "  -b, --backup            Enable backups before compressing (default: enabled)",
      "      --no-backup         Disable backups before compressing",
      "  -o, --backup-dir <dir>  Set backup directory (also enables backups for compression)",
      "      --list-backups      List items in the backup directory and exit",
      "      --json              Output machine-readable JSON lines and summary",
      "  -q, --quiet             Suppress per-item progress output; print final summary only",
      "  -v, --verbose           Show extra details (skipped items, backup paths, target paths)",
      "      --include-shared    Also compress files sharing data with snapshots or copies (space freed once those go)",
      "      --level <n>         Compression level 1-15 (zstd; default: the file system's own)",
      "      --recompress        Also compress items that are already compressed (at the chosen level)",
      "      --estimate          Forecast each item's size after compression (implies --dry-run)",
      "      --verify            Read back each file compressed in place and compare it with the original",
      "      --no-progress       Show no progress line on a terminal's standard error",
      "  -j, --jobs <n>          Files compressed or restored at once in folders (default: one per CPU)",
      "",
      "Targets:",
      "  Supports individual files, folders, and .app bundles on macOS.",
      "",
      "Examples:",
      "  " + t + " -v -R /path/to/folder",
      "  " + t + " --dry-run -R /path/to/folder",
      "  " + t + " -R --exclude-dir node_modules,.git /path/to/project",
      "  " + t + " -e png,zip -o ~/Backups/Vorlane /Applications/MyApp.app",
      "  " + t + " --restore -o ~/Backups/Vorlane /path/to/folder",
      "  " + t + " --list-backups -o ~/Backups/Vorlane",
  };
}

std::vector<std::string> LinesStartingWith(const CliResult& r, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : r.lines) {
    // Searching backwards from position 0 can match only at the start of the line, so a prefix
    // found further in does not count.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::map<std::string, JsonLine> ItemsByPath(const CliResult& r) {
  std::map<std::string, JsonLine> items;
  for (const JsonLine& line : ParseJsonLines(r.lines)) {
    EXPECT_TRUE(line.ok) << line.error;
    // Other types, such as the summary, are left out. If two items name the same path, the later
    // one replaces the earlier.
    if (line["type"] == "item") items[line["path"]] = line;
  }
  return items;
}

}  // namespace vorlane::test
