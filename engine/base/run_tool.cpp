#include "engine/base/run_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "engine/base/unique_fd.h"

namespace vorlane {

namespace {

// Reads everything from `fd` until end of file.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// The lines of `raw` joined by "\n", up to (not including) the first empty line.
std::string LinesUpToFirstEmpty(const std::string& raw) {
  std::string joined;
  size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(start, end - start);
    if (line.empty()) break;
    if (!first) joined += '\n';
    joined += line;
    first = false;
    start = end + 1;
  }
  return joined;
}

// A pipe whose ends close on exec (pipe2 is not available on macOS).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
bool MakePipe(Pipe* pipeEnds) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pipeEnds->read.Reset(fds[0]);
  pipeEnds->write.Reset(fds[1]);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& workingDirectory, bool collectStderr) {
  ToolResult result;
  if (tool.empty()) return result;

  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed (the windowed program has several threads).
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe errPipe;    // the child's standard error
  Pipe startPipe;  // carries errno when the child cannot start the tool
  if (!MakePipe(&startPipe)) return result;
  if (collectStderr && !MakePipe(&errPipe)) return result;
  // Standard input and output are not used by the tools; keeping them away from the
  // terminal also keeps the command-line tool's own output clean.
  UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));

  const char* dir = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only plain descriptor calls here: the child leaves by exec or _exit, never by the owners'
    // destructors.
    if (devNull.ok()) {
      dup2(devNull.get(), STDIN_FILENO);
      dup2(devNull.get(), STDOUT_FILENO);
      if (!collectStderr) dup2(devNull.get(), STDERR_FILENO);
    }
    if (collectStderr) dup2(errPipe.write.get(), STDERR_FILENO);
    int err = 0;
    if (dir && chdir(dir) != 0) {
      err = errno;
    } else {
      execv(tool.c_str(), argv.data());
      err = errno;
    }
    ssize_t ignored = write(startPipe.write.get(), &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  // The parent's copies of the child's ends go, so that reading ends when the child's do.
  startPipe.write.Reset();
  errPipe.write.Reset();
  devNull.Reset();
  if (pid < 0) return result;

  // The start pipe closes on a successful exec (close-on-exec) or carries the child's errno.
  const std::string startError = ReadAll(startPipe.read.get());
  startPipe.read.Reset();
  std::string errorOutput;
  if (errPipe.read.ok()) {
    errorOutput = ReadAll(errPipe.read.get());
    errPipe.read.Reset();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (!startError.empty()) return result;  // could not start: not started, no text

  result.started = true;
  result.errorText = LinesUpToFirstEmpty(errorOutput);
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
    result.succeeded = result.exitStatus == 0;
  }
  return result;
}

std::vector<std::string> CompressCopyArguments(int osMajorVersion, const std::string& source,
                                               const std::string& destination) {
  // From version 27 on, the copy tool clones by default; "--noclone" forces a real copy
  // so the data is rewritten compressed.
  if (osMajorVersion * 1000 >= 27000) {
    return {"--rsrc", "--noclone", "--hfsCompression", "--", source, destination};
  }
  return {"--rsrc", "--hfsCompression", "--", source, destination};
}

std::vector<std::string> PlainCopyArguments(const std::string& source,
                                            const std::string& destination) {
  // The copy tool keeps a file's compression by default; a backup, a restore and an in-place
  // decompression must write every file uncompressed.
  return {"--rsrc", "--noclone", "--nopreserveHFSCompression", "--", source, destination};
}

std::vector<std::string> ClearFlagArguments(const std::string& item) {
  return {"-R", "nocompressed", "--", item};
}

std::vector<std::string> ClearAttributeArguments(const std::string& item) {
  return {"-dr", "com.apple.decmpfs", "--", item};
}

}  // namespace vorlane
