// The progress line on a terminal's standard error: its text, shown under a pseudo-terminal and
// cleared before the summary, absent when standard error is no terminal or --no-progress is given,
// and standard output the same either way.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/progress.h"
#include "tests/cli/cli_runner.h"

namespace vorlane::test {
namespace {

using cli::ProgressFigures;
using cli::ProgressText;

TEST(ProgressText, ShowsRateAfterASecondAndTimeLeftOnceEverythingIsCounted) {
  struct Case {
    ProgressFigures figures;
    const char* text;
  };
  const Case cases[] = {
      {{1, 20000, 20000, false, 0.01}, "Compressing: 1 item, 20 KB of 20 KB"},
      {{3, 5000000, 4000000, false, 0.5}, "Compressing: 3 items, 5 MB of 5 MB"},
      {{120, 10000000, 80000000, false, 2}, "Compressing: 120 items, 10 MB of 80 MB, 5 MB/s"},
      {{120, 10000000, 80000000, true, 2},
       "Compressing: 120 items, 10 MB of 80 MB, 5 MB/s, about 0:14 left"},
      {{9, 1000000, 7201000000, true, 1}, "Compressing: 9 items, 1 MB of 7.2 GB, 1 MB/s, about 2:00:00 left"},
      {{9, 0, 1000, true, 3}, "Compressing: 9 items, Zero KB of 1 KB, Zero KB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText("Compressing", c.figures), c.text);
}

struct TerminalRun {
  std::string out;       // standard output (a pipe)
  std::string terminal;  // what reached the pseudo-terminal on standard error
  int status = -1;
};

// Runs vorlane-cli with standard error on a pseudo-terminal and standard output on a pipe.
TerminalRun RunWithTerminal(const std::vector<std::string>& args, const std::string& home) {
  TerminalRun run;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 24;
  int out[2];
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(out[0]);
    setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(VORLANE_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.terminal};
  int open = 2;
  while (open > 0 && poll(fds, 2, 20000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else {  // end of the pipe, or EIO once the terminal's last writer is gone
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class Progress : public CliTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i) MakeFile("tree/f" + std::to_string(i), std::string(5000, 'x'));
  }
};

TEST_F(Progress, IsDrawnOnATerminalAndClearedBeforeTheSummary) {
  const std::vector<std::string> args = {"-n", "-R", W("tree")};
  const TerminalRun shown = RunWithTerminal(args, home_.path());
  const CliResult plain = Run(args);
  EXPECT_EQ(shown.status, plain.status);
  EXPECT_EQ(shown.out, plain.out);  // standard output is the same
  EXPECT_EQ(plain.err, "");         // and nothing is written where no terminal is
  EXPECT_NE(shown.terminal.find("\rChecking: 1 item, "), std::string::npos) << shown.terminal;
  // The last thing written is the erasing of the line.
  const std::string erase = "\r\033[K";
  ASSERT_GE(shown.terminal.size(), erase.size());
  EXPECT_EQ(shown.terminal.substr(shown.terminal.size() - erase.size()), erase);
  EXPECT_EQ(shown.terminal.find('\n'), std::string::npos);  // one line, redrawn in place
}

TEST_F(Progress, NoProgressOptionKeepsTheTerminalQuiet) {
  const TerminalRun run = RunWithTerminal({"-n", "-q", "-R", "--no-progress", W("tree")},
                                          home_.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.terminal, "");
  EXPECT_NE(run.out.find("Summary: processed=40 "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vorlane::test
