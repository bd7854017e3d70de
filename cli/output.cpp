#include "cli/output.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/options.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/temporary_directory.h"

namespace vorlane::cli {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the byte there does
// not start one (Unicode table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string HexEscape(const char* prefix, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%s%02x", prefix, byte);
  return buffer;
}

// Standard output, gathered into large writes. A second thread writes what is pending once
// nothing new came for kQuietTime, or after kQuietTime * kQuietChecks at the latest, so that
// lines of a run that pauses (a large file being compressed, a slow disk) still show at once.
class OutputBuffer {
 public:
  ~OutputBuffer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      wake_.notify_all();
    }
    if (watcher_.joinable()) watcher_.join();
    Flush();
  }

  void Append(const std::string& text) {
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

  void Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteOut();
  }

 private:
  static constexpr size_t kFullSize = 64 * 1024;
  static constexpr auto kQuietTime = std::chrono::milliseconds(5);
  static constexpr int kQuietChecks = 10;

  // Called with the lock held. A reader that went away ends the writing, as it would a flush.
  void WriteOut() {
    size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t n = write(STDOUT_FILENO, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    pending_.clear();
  }

  void Watch() {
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

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  uint64_t appends_ = 0;
  bool stop_ = false;
  std::thread watcher_;
  bool watcherRefused_ = false;
};

OutputBuffer& Output() {
  static OutputBuffer output;
  return output;
}

void Write(const std::string& text) { Output().Append(text); }

// Appends the JSON string body of `text` (see JsonEscape).
void AppendJsonEscaped(std::string& out, const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII, the bulk of every path, goes as it is.
    size_t plain = i;
    while (plain < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += HexEscape("\\u00", c);
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += HexEscape("\\udc", c);  // a stray byte: surrogate escape, see the header
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
}

// "key":value pairs joined into one object without spaces.
class JsonObject {
 public:
  JsonObject& String(const char* key, const std::string& value) {
    Key(key);
    text_ += '"';
    AppendJsonEscaped(text_, value);
    text_ += '"';
    return *this;
  }
  JsonObject& Integer(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Raw(const char* key, const std::string& value) {
    Key(key);
    text_ += value;
    return *this;
  }
  std::string Text() {
    text_ += '}';
    return std::move(text_);
  }

 private:
  void Key(const char* key) {
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_ += key;
    text_ += "\":";
  }

  std::string text_ = Opening();

  static std::string Opening() {
    std::string text;
    text.reserve(256);  // an item line, without growing on the way
    text += '{';
    return text;
  }
};

std::string OneDecimal(double percent) { return FormatFixed(percent, 1); }
std::string TwoDecimals(double percent) { return FormatFixed(percent, 2); }

void PrintItemJson(const std::string& outcome, const std::string& action, const std::string& path,
                   int64_t before, int64_t after, const std::string& detail,
                   const std::string& verboseDetail, double percent) {
  JsonObject line;
  line.String("type", "item")
      .String("outcome", outcome)
      .Raw("dry_run", outcome == "dry_run" ? "true" : "false")
      .String("action", action)
      .String("path", path)
      .Integer("original_bytes", before)
      .Integer("after_bytes", after)
      .Raw("saved_pct", TwoDecimals(percent))
      .String("detail", detail);
  if (Options().verbose && !verboseDetail.empty()) line.String("verbose_detail", verboseDetail);
  Write(line.Text());
}

void PrintItemText(const std::string& outcome, const std::string& action, const std::string& path,
                   int64_t before, int64_t after, const std::string& detail,
                   const std::string& verboseDetail, double percent) {
  const std::string name = FileNameOf(path);
  const bool verbose = Options().verbose;
  if (outcome == "dry_run" || outcome == "ok") {
    if (outcome == "dry_run") {
      Write(std::string(action == "restore" ? "[DRY-RUN] Would restore '"
                                                : "[DRY-RUN] Would compress '") +
                name + "' (" + FormatByteCount(before) + ") " + detail);
    } else if (action == "restore") {
      Write("[RESTORED] '" + name + "' (" + FormatByteCount(before) + " -> " +
                FormatByteCount(after) + ") " + detail);
    } else {
      Write("[OK] Compressed '" + name + "' (" + FormatByteCount(before) + " -> " +
                FormatByteCount(after) + ", " + OneDecimal(percent) + "% saved)" +
                (detail.empty() ? "" : " " + detail));
    }
    if (verbose) {
      Write("    path=" + path + (verboseDetail.empty() ? "" : " | " + verboseDetail));
    }
    return;
  }
  Write(std::string(outcome == "skip" ? "[SKIP] " : "[ERROR] ") + detail + ": " + path);
  if (verbose && !verboseDetail.empty()) Write("    detail=" + verboseDetail);
}

}  // namespace

RunTotals& Totals() {
  static RunTotals totals;
  return totals;
}


std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendJsonEscaped(out, text);
  return out;
}

namespace {

// The counting and printing of one item.
void EmitItem(const std::string& outcome, const std::string& action, const std::string& path,
              int64_t bytesBefore, int64_t bytesAfter, const std::string& detail,
              const std::string& verboseDetail) {
  const double percent = SavingsPercent(bytesBefore, bytesAfter);
  RunTotals& t = Totals();
  ++t.processed;
  t.original_bytes += bytesBefore;
  t.after_bytes += bytesAfter;
  if (outcome == "ok") ++t.succeeded;
  else if (outcome == "dry_run") ++t.dry_run_count;
  else if (outcome == "skip") ++t.skipped;
  else ++t.failed;

  const CliOptions& o = Options();
  if (o.json) {
    PrintItemJson(outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail, percent);
  } else if (!o.quiet) {
    PrintItemText(outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail, percent);
  }
}

// A report or line that waits for an earlier report whose size after is not read yet.
struct HeldLine {
  bool item = false;
  std::string outcome, action, path, detail, verboseDetail;  // an item
  int64_t before = 0, after = 0;
  std::function<int64_t()> measureAfter;                     // empty once the size is known
  std::string text;                                          // a plain line
  std::chrono::steady_clock::time_point since;
};

// How many reports may wait for their size after, and for how long once more items come.
constexpr size_t kMostHeldReports = 200;
constexpr auto kLongestHold = std::chrono::milliseconds(50);

struct HeldLines {
  std::deque<HeldLine> lines;
  size_t measuring = 0;  // lines with measureAfter
};

HeldLines& Held() {
  static HeldLines held;
  return held;
}

void EmitFront() {
  HeldLines& held = Held();
  HeldLine line = std::move(held.lines.front());
  held.lines.pop_front();
  if (!line.item) {
    Write(line.text);
    return;
  }
  if (line.measureAfter) {
    --held.measuring;
    line.after = line.measureAfter();
  }
  EmitItem(line.outcome, line.action, line.path, line.before, line.after, line.detail,
           line.verboseDetail);
}

// Emits held lines from the front: every one when `all`, else those that need no measuring,
// and measured ones while too many are held or the oldest has waited too long.
void EmitHeld(bool all) {
  HeldLines& held = Held();
  const auto now = std::chrono::steady_clock::now();
  while (!held.lines.empty()) {
    const HeldLine& front = held.lines.front();
    if (!all && front.measureAfter && held.measuring <= kMostHeldReports &&
        now - front.since < kLongestHold)
      return;
    EmitFront();
  }
}

void Hold(HeldLine line) {
  line.since = std::chrono::steady_clock::now();
  if (line.measureAfter) ++Held().measuring;
  Held().lines.push_back(std::move(line));
  EmitHeld(false);
}

}  // namespace

void PrintLine(const std::string& text) {
  if (Held().lines.empty()) {
    Write(text);
    return;
  }
  HeldLine line;
  line.text = text;
  Hold(std::move(line));
}

void FlushOutput() {
  CompleteHeldReports();
  Output().Flush();
}

void ReportItem(const std::string& outcome, const std::string& action, const std::string& path,
                int64_t bytesBefore, int64_t bytesAfter, const std::string& detail,
                const std::string& verboseDetail) {
  if (Held().lines.empty()) {
    EmitItem(outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail);
    return;
  }
  Hold({true, outcome, action, path, detail, verboseDetail, bytesBefore, bytesAfter, {}, {}, {}});
}

void ReportItemWhenMeasured(const std::string& outcome, const std::string& action,
                            const std::string& path, int64_t bytesBefore,
                            const std::string& detail, const std::string& verboseDetail,
                            std::function<int64_t()> measureAfter) {
  Hold({true, outcome, action, path, detail, verboseDetail, bytesBefore, bytesBefore,
        std::move(measureAfter), {}, {}});
}

void CompleteHeldReports() { EmitHeld(true); }

void PrintSummary() {
  CompleteHeldReports();
  const RunTotals& t = Totals();
  const double percent = SavingsPercent(t.original_bytes, t.after_bytes);
  if (Options().json) {
    PrintLine(JsonObject()
                  .String("type", "summary")
                  .Integer("dry_run", Options().dryRun ? 1 : 0)
                  .Integer("processed", t.processed)
                  .Integer("succeeded", t.succeeded)
                  .Integer("dry_run_count", t.dry_run_count)
                  .Integer("skipped", t.skipped)
                  .Integer("failed", t.failed)
                  .Integer("original_bytes", t.original_bytes)
                  .Integer("after_bytes", t.after_bytes)
                  .Raw("saved_pct", TwoDecimals(percent))
                  .Text());
    return;
  }
  PrintLine("");
  PrintLine("Summary: processed=" + std::to_string(t.processed) +
            " ok=" + std::to_string(t.succeeded) + " dry_run=" + std::to_string(t.dry_run_count) +
            " skipped=" + std::to_string(t.skipped) + " failed=" + std::to_string(t.failed) +
            " (" + FormatByteCount(t.original_bytes) + " -> " + FormatByteCount(t.after_bytes) +
            ", " + OneDecimal(percent) + "% saved)");
}

void ListBackups() {
  const bool json = Options().json;
  const std::string folder = StripTrailingSlashes(EnsureTrailingSlash(Options().backupDirectory));
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (json) {
      PrintLine(JsonObject()
                    .String("type", "backups")
                    .String("dir", folder)
                    .Integer("count", 0)
                    .Raw("items", "[]")
                    .Text());
    } else {
      PrintLine("Backup directory does not exist: " + folder);
    }
    return;
  }
  const std::string withSlash = EnsureTrailingSlash(folder);
  if (!json) PrintLine("Backups in " + withSlash + ":");
  int64_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    if (json) {
      PrintLine(JsonObject().String("type", "backups_header").String("dir", withSlash).Text());
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = withSlash + name;
      struct stat own;
      if (lstat(path.c_str(), &own) != 0) continue;
      // A backup being written (or one a killed run left half written) is no backup.
      if (S_ISDIR(own.st_mode) && IsTemporaryDirectoryName(name)) continue;
      ItemSizes sizes;
      if (!MeasureItemSize(path, &sizes)) sizes = ItemSizes{};
      if (json) {
        PrintLine(JsonObject()
                      .String("type", "backup_item")
                      .String("name", name)
                      .String("path", path)
                      .Integer("is_dir", S_ISDIR(own.st_mode) ? 1 : 0)
                      .Integer("logical_bytes", sizes.logicalBytes)
                      .Integer("physical_bytes", sizes.physicalBytes)
                      .Text());
      } else {
        PrintLine("  " + name + "  (" + FormatByteCount(sizes.physicalBytes) + ")  ->  " + path);
      }
      ++count;
    }
    closedir(dir);
  }
  if (!json) PrintLine("Total backup items: " + std::to_string(count));
}

}  // namespace vorlane::cli
