// A program a test starts in the background: a second run of the tool, a writer using the item,
// a run to be killed half way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorlane::test {

class BackgroundProcess {
 public:
  // Starts `args` (args[0] is the program's path) with standard output and error going to
  // `outputFile`, and HOME set to `home` when it is not empty.
  BackgroundProcess(const std::vector<std::string>& args, const std::string& outputFile,
                    const std::string& home = "");
  ~BackgroundProcess();  // a process still running is killed
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal) const;
  // Exit status, or 128 + the signal that ended it; -1 when it never ran.
  int Wait();
  // The same once it ended, waiting at most `seconds`; -1 while it still runs.
  int WaitAtMost(double seconds);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Waits until the file exists, up to `seconds`.
bool WaitForFile(const std::string& path, double seconds);

}  // namespace vorlane::test
