// Everything vorlane-cli prints: item lines (text or JSON), the summary and the backup listing.
// All output goes to standard output through the run's buffer, line by line and in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/run.h"

namespace vorlane::cli {

// Prints the text and a newline, after every line printed before it.
void PrintLine(CliRun& run, const std::string& text);
void PrintLines(CliRun& run, const std::vector<std::string>& lines);
// Writes out every line printed so far (the held reports below included).
void FlushOutput(CliRun& run);

// Counts one item and prints it.
void ReportItem(CliRun& run, ItemReport report);
// ReportItem for an item whose size after the action is read later by `measureAfter`: the run
// goes on with the next items while the file system finishes this one. Its line keeps its place:
// whatever is printed meanwhile comes after it. Held reports are completed in order, as more
// items come (at most 200 are held, none for more than 50 ms once the next item comes), before
// a long item, and at the end.
void ReportItemWhenMeasured(CliRun& run, ItemReport report, std::function<int64_t()> measureAfter);
// Completes every held report now (on a job's thread: nothing, the walk completes them).
void CompleteHeldReports(CliRun& run);
// Runs the job's work on the calling thread, keeping what it prints and reports in the job.
void RunKeepingReports(ItemJob& job);
// Starts the job on the run's jobs (once no unfinished job shares one of its keys) and holds
// its place in the output: its reports come after everything printed before and before
// everything printed after.
void HoldJob(CliRun& run, std::shared_ptr<ItemJob> job);
void PrintSummary(CliRun& run);
void ListBackups(CliRun& run);

}  // namespace vorlane::cli
