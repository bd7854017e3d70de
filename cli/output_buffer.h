// Standard output of vorlane-cli, gathered into large writes: when the buffer fills, when the
// run has printed nothing new for a few milliseconds (and at the latest some 50 ms after a line
// was printed), and at the end, so a reader still sees the run's progress as it happens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vorlane::cli {

// A second thread writes what is pending once nothing new came for kQuietTime, or after
// kQuietTime * kQuietChecks at the latest, so that lines of a run that pauses (a large file
// being compressed, a slow disk) still show at once. What is pending when it goes is written.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Adds the text and a newline after everything appended before.
  void Append(const std::string& text);
  void Flush();
  // A line kept on standard error below what is printed (the progress on a terminal): drawn at
  // once over the one before, taken away while standard output is written to a terminal and
  // drawn again after it. Empty: clears it.
  void SetStatusLine(const std::string& text);

 private:
  static constexpr size_t kFullSize = 64 * 1024;
  static constexpr auto kQuietTime = std::chrono::milliseconds(5);
  static constexpr int kQuietChecks = 10;

  void WriteOut();
  void Watch();
  void DrawStatusLine(bool shown);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  uint64_t appends_ = 0;
  bool stop_ = false;
  std::thread watcher_;
  bool watcherRefused_ = false;
  std::string statusLine_;
};

}  // namespace vorlane::cli
