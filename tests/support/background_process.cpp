/*
 * Starts a program as a child process and tracks it until it is reaped. The constructor forks and
 * execs; a status that stays negative until a wait succeeds tells the other methods that the pid
 * still belongs to the child.
 */
#include "tests/support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorlane::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args,
                                     const std::string& outputFile, const std::string& home) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  // The parent returns here, and so does a failed fork, whose pid of -1 makes the other methods do
  // nothing.
  if (pid_ != 0) return;
  const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  const int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (!home.empty()) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  execv(argv[0], argv.data());
  // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  _exit(127);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void BackgroundProcess::Signal(int signal) const {
  // Once reaped, the pid may be reused by an unrelated process, so nothing is sent.
  if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

int BackgroundProcess::Wait() {
  if (pid_ <= 0 || status_ >= 0) return status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
  }
  // Death by signal maps to 128 plus its number: SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

int BackgroundProcess::WaitAtMost(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (pid_ > 0 && status_ < 0) {
    int raw = 0;
    const pid_t ended = waitpid(pid_, &raw, WNOHANG);
    if (ended == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    // status_ stays negative, so the child can still be signalled or waited for.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

bool WaitForFile(const std::string& path, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  struct stat st;
  // Existence is enough; the file may still be incomplete.
  while (stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vorlane::test
