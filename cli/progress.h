// The progress line vorlane-cli keeps on standard error while a run lasts, when standard error is
// a terminal: items done, bytes done of the bytes known so far, the rate and, once every item of
// the targets has been counted, the time left. Standard output never sees it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "cli/options.h"
#include "cli/output_buffer.h"

namespace vorlane::cli {

// What one drawing of the line shows.
struct ProgressFigures {
  int64_t items = 0;
  int64_t bytesDone = 0;
  int64_t bytesKnown = 0;   // counted ahead of the run; never less than bytesDone
  bool allKnown = false;    // the counting has finished
  double seconds = 0;       // since the first item was done
};

// The line's text, e.g. "Compressing: 120 items, 31.2 MB of 80.5 MB, 10.4 MB/s, about 0:05 left".
// `verb` names what the run does. The rate shows after a second, the time left once everything
// is counted and something was done.
std::string ProgressText(const std::string& verb, const ProgressFigures& figures);

// True when the run shows the line: standard error is a terminal and --no-progress was not given.
bool WantsProgress(const CliOptions& options);

// Counts the targets' bytes on a thread of its own while the run goes on, and redraws the line
// from the thread that prints the items (so it follows their order) at most ten times a second.
class TerminalProgress {
 public:
  // `leftOut` tells the folders the run does not walk into (its exclusions).
  TerminalProgress(const CliOptions& options, OutputBuffer& output,
                   std::function<bool(const std::string& folder)> leftOut);
  // Stops the counting and clears the line.
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // One item was reported; `bytes` is its size before the action.
  void ItemDone(int64_t bytes);

 private:
  void Count();

  const CliOptions& options_;
  OutputBuffer& output_;
  const std::function<bool(const std::string&)> leftOut_;
  const std::string verb_;
  std::chrono::steady_clock::time_point firstItem_{};
  std::chrono::steady_clock::time_point lastDrawn_{};
  int64_t items_ = 0;
  int64_t bytesDone_ = 0;
  std::atomic<int64_t> bytesKnown_{0};
  std::atomic<bool> allKnown_{false};
  std::atomic<bool> stop_{false};
  std::thread counter_;
};

}  // namespace vorlane::cli
