// Everything vorlane-cli prints: item lines (text or JSON), the summary and the backup listing.
// All output goes to standard output, line by line and in order. Lines are gathered and written
// in large pieces: when the buffer fills, when the run has printed nothing new for a few
// milliseconds (and at the latest some 50 ms after a line was printed), and at the end, so a
// reader still sees the run's progress as it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorlane::cli {

struct RunTotals {
  int64_t processed = 0;
  int64_t succeeded = 0;
  int64_t dry_run_count = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t original_bytes = 0;
  int64_t after_bytes = 0;
};

// The counters of this run; changed only by ReportItem.
RunTotals& Totals();

// Prints the text and a newline, after every line printed before it.
void PrintLine(const std::string& text);
// Writes out every line printed so far (the held reports below included).
void FlushOutput();

// Counts one item and prints it. Outcome is "ok", "dry_run", "skip" or "fail".
void ReportItem(const std::string& outcome, const std::string& action, const std::string& path,
                int64_t bytesBefore, int64_t bytesAfter, const std::string& detail,
                const std::string& verboseDetail);
// ReportItem for an item whose size after the action is read later by `measureAfter`: the run
// goes on with the next items while the file system finishes this one. Its line keeps its place:
// whatever is printed meanwhile comes after it. Held reports are completed in order, as more
// items come (at most 200 are held, none for more than 50 ms once the next item comes), before
// a long item, and at the end.
void ReportItemWhenMeasured(const std::string& outcome, const std::string& action,
                            const std::string& path, int64_t bytesBefore,
                            const std::string& detail, const std::string& verboseDetail,
                            std::function<int64_t()> measureAfter);
// Completes every held report now.
void CompleteHeldReports();
void PrintSummary();
void ListBackups();

// A JSON string body: \\ \" \r \n \t, other controls as \u00XX, UTF-8 passed through.
// Names on Linux may be any bytes; so that every JSON line stays valid UTF-8, a byte that is not
// part of a well-formed UTF-8 sequence is written as "\udcXX" (XX: the byte in lower-case hex).
// This is the surrogate escape of PEP 383 and is lossless: json.loads followed by os.fsencode in
// Python, or any decoder that maps U+DC80..U+DCFF back to the bytes 0x80..0xFF, gives the exact
// name back.
std::string JsonEscape(const std::string& text);

}  // namespace vorlane::cli
