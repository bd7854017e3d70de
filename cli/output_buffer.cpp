#include "cli/output_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <system_error>

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

namespace vorlane::cli {

OutputBuffer::~OutputBuffer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  Flush();
}

void OutputBuffer::Append(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool wasEmpty = pending_.empty();
  pending_ += text;
  pending_ += '\n';
  ++appends_;
  if (pending_.size() >= kFullSize) {
    WriteOut();
  } else if (wasEmpty) {
    if (!watcher_.joinable() && !watcherRefused_) {
      try {
        watcher_ = std::thread([this] { Watch(); });
      } catch (const std::system_error&) {
        watcherRefused_ = true;  // without it, lines go out as the buffer fills and at the end
      }
    }
    wake_.notify_all();
  }
}

void OutputBuffer::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteOut();
}

// Called with the lock held. A reader that went away ends the writing, as it would a flush.
void OutputBuffer::WriteOut() {
  // Printed lines would land behind the status line on a shared terminal.
  const bool hide = !statusLine_.empty() && !pending_.empty() && isatty(STDOUT_FILENO) == 1;
  if (hide) DrawStatusLine(false);
  WriteAll(STDOUT_FILENO, pending_.data(), pending_.size());
  pending_.clear();
  if (hide) DrawStatusLine(true);
}

void OutputBuffer::SetStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text.empty() && statusLine_.empty()) return;
  statusLine_ = text;
  DrawStatusLine(!text.empty());
}

// Called with the lock held: carriage return, the text, erase to the end of the line.
void OutputBuffer::DrawStatusLine(bool shown) {
  const std::string line = "\r" + (shown ? statusLine_ : std::string()) + "\033[K";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

void OutputBuffer::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    uint64_t seen = appends_;
    for (int check = 1; !stop_ && !pending_.empty(); ++check) {
      wake_.wait_for(lock, kQuietTime);
      if (appends_ == seen || check >= kQuietChecks) {
        WriteOut();
        break;
      }
      seen = appends_;
    }
  }
}

}  // namespace vorlane::cli
