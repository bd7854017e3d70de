#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "engine/base/tree_walk.h"
#include "engine/format.h"

namespace vorlane::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// "0:07", "12:30", "1:02:03"
std::string Duration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

// Columns of the terminal on standard error; a line that wrapped could not be redrawn in place.
size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string VerbOf(const CliOptions& o) {
  if (o.dryRun) return "Checking";
  return o.restore ? "Restoring" : "Compressing";
}

}  // namespace

std::string ProgressText(const std::string& verb, const ProgressFigures& f) {
  std::string text = verb + ": " + std::to_string(f.items) + (f.items == 1 ? " item, " : " items, ") +
                     FormatByteCount(f.bytesDone) + " of " +
                     FormatByteCount(std::max(f.bytesKnown, f.bytesDone));
  if (f.seconds < 1) return text;
  const double rate = f.bytesDone / f.seconds;
  text += ", " + FormatByteCount(static_cast<int64_t>(rate)) + "/s";
  if (f.allKnown && rate > 0) {
    const double left = std::max<int64_t>(f.bytesKnown - f.bytesDone, 0) / rate;
    text += ", about " + Duration(static_cast<int64_t>(left + 0.5)) + " left";
  }
  return text;
}

bool WantsProgress(const CliOptions& options) {
  return !options.noProgress && isatty(STDERR_FILENO) == 1;
}

TerminalProgress::TerminalProgress(const CliOptions& options, OutputBuffer& output,
                                   std::function<bool(const std::string& folder)> leftOut)
    : options_(options), output_(output), leftOut_(std::move(leftOut)), verb_(VerbOf(options)) {
  try {
    counter_ = std::thread([this] { Count(); });
  } catch (const std::system_error&) {
    // Without the counting thread the line shows what was done, without a total or time left.
  }
}

TerminalProgress::~TerminalProgress() {
  stop_ = true;
  if (counter_.joinable()) counter_.join();
  output_.SetStatusLine("");
}

void TerminalProgress::ItemDone(int64_t bytes) {
  ++items_;
  bytesDone_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  // The rate counts from the first item: a run may prepare for a while before it (a forecast
  // of the whole tree).
  if (items_ == 1) firstItem_ = now;
  if (items_ > 1 && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  ProgressFigures f;
  f.items = items_;
  f.bytesDone = bytesDone_;
  f.bytesKnown = bytesKnown_;
  f.allKnown = allKnown_;
  f.seconds = std::chrono::duration<double>(now - firstItem_).count();
  std::string text = ProgressText(verb_, f);
  const size_t columns = TerminalColumns();
  if (text.size() >= columns) text.resize(columns - 1);
  output_.SetStatusLine(text);
}

// The bytes the targets hold, read with one lstat per node the way the run measures them (the
// blocks of regular files), leaving out the folders the run leaves out. A folder that is not
// walked is one item of all it holds.
void TerminalProgress::Count() {
  for (const std::string& target : options_.targets) {
    std::string error;
    const bool finished = WalkTree(
        target, false,
        [&](const TreeNode& node) {
          if (stop_) return WalkStep::Stop;
          if (S_ISDIR(node.st.st_mode) && leftOut_(node.path))
            return WalkStep::SkipChildren;
          if (S_ISREG(node.st.st_mode)) bytesKnown_ += int64_t{node.st.st_blocks} * 512;
          return WalkStep::Continue;
        },
        &error);
    if (!finished && stop_) return;
  }
  allKnown_ = true;
}

}  // namespace vorlane::cli
