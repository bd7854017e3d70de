// Everything vorlane-cli prints: item lines (text or JSON), the summary and the backup listing.
// All output goes to standard output, one flushed line per print.
#pragma once

#include <cstdint>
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

// Writes the text and a newline to standard output and flushes at once.
void PrintLine(const std::string& text);

// Counts one item and prints it. Outcome is "ok", "dry_run", "skip" or "fail".
void ReportItem(const std::string& outcome, const std::string& action, const std::string& path,
                int64_t bytesBefore, int64_t bytesAfter, const std::string& detail,
                const std::string& verboseDetail);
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
