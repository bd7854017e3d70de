#include "cli/output.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "cli/item_jobs.h"
#include "cli/json_text.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/temporary_directory.h"

namespace vorlane::cli {

namespace {

std::string OneDecimal(double percent) { return FormatFixed(percent, 1); }
std::string TwoDecimals(double percent) { return FormatFixed(percent, 2); }

void Write(CliRun& run, const std::string& text) { run.output.Append(text); }

// The sizes after of a compressing dry run with --estimate are a forecast.
bool IsForecast(const CliRun& run, const std::string& action) {
  return run.options.estimate && !run.options.restore && action == "compress";
}

void PrintItemJson(CliRun& run, const std::string& outcome, const std::string& action,
                   const std::string& path, int64_t before, int64_t after,
                   const std::string& detail, const std::string& verboseDetail, double percent) {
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
  if (run.options.verbose && !verboseDetail.empty()) line.String("verbose_detail", verboseDetail);
  Write(run, line.Text());
}

void PrintItemText(CliRun& run, const std::string& outcome, const std::string& action,
                   const std::string& path, int64_t before, int64_t after,
                   const std::string& detail, const std::string& verboseDetail, double percent) {
  const std::string name = FileNameOf(path);
  const bool verbose = run.options.verbose;
  if (outcome == "dry_run" || outcome == "ok") {
    if (outcome == "dry_run" && IsForecast(run, action)) {
      Write(run, "[DRY-RUN] Would compress '" + name + "' (" + FormatByteCount(before) + " -> ~" +
                     FormatByteCount(after) + ", ~" + OneDecimal(percent) + "% saved) " + detail);
    } else if (outcome == "dry_run") {
      Write(run, std::string(action == "restore" ? "[DRY-RUN] Would restore '"
                                                     : "[DRY-RUN] Would compress '") +
                     name + "' (" + FormatByteCount(before) + ") " + detail);
    } else if (action == "restore") {
      Write(run, "[RESTORED] '" + name + "' (" + FormatByteCount(before) + " -> " +
                     FormatByteCount(after) + ") " + detail);
    } else {
      Write(run, "[OK] Compressed '" + name + "' (" + FormatByteCount(before) + " -> " +
                     FormatByteCount(after) + ", " + OneDecimal(percent) + "% saved)" +
                     (detail.empty() ? "" : " " + detail));
    }
    if (verbose) {
      Write(run, "    path=" + path + (verboseDetail.empty() ? "" : " | " + verboseDetail));
    }
    return;
  }
  Write(run, std::string(outcome == "skip" ? "[SKIP] " : "[ERROR] ") + detail + ": " + path);
  if (verbose && !verboseDetail.empty()) Write(run, "    detail=" + verboseDetail);
}

// The counting and printing of one item.
void EmitItem(CliRun& run, const std::string& outcome, const std::string& action,
              const std::string& path, int64_t bytesBefore, int64_t bytesAfter,
              const std::string& detail, const std::string& verboseDetail) {
  const double percent = SavingsPercent(bytesBefore, bytesAfter);
  RunTotals& t = run.totals;
  ++t.processed;
  t.original_bytes += bytesBefore;
  t.after_bytes += bytesAfter;
  if (outcome == "ok") ++t.succeeded;
  else if (outcome == "dry_run") ++t.dry_run_count;
  else if (outcome == "skip") ++t.skipped;
  else ++t.failed;
  if (run.progress) run.progress->ItemDone(bytesBefore);

  const CliOptions& o = run.options;
  if (o.json) {
    PrintItemJson(run, outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail,
                  percent);
  } else if (!o.quiet) {
    PrintItemText(run, outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail,
                  percent);
  }
}

// How many reports may wait for their size after, and for how long once more items come.
constexpr size_t kMostHeldReports = 200;
constexpr auto kLongestHold = std::chrono::milliseconds(50);

// The job whose reports the calling thread keeps, if it works on one.
thread_local ItemJob* keptFor = nullptr;

// Puts the reports of the finished job at the front in its place.
void UnfoldFrontJob(CliRun& run) {
  HeldLines& held = run.held;
  const std::shared_ptr<ItemJob> job = std::move(held.lines.front().job);
  held.lines.pop_front();
  --held.jobs;
  if (job->failed) run.jobFailed = true;
  for (auto it = job->reports.rbegin(); it != job->reports.rend(); ++it) {
    if (it->measureAfter) ++held.measuring;
    held.lines.push_front(std::move(*it));
  }
}

void EmitFront(CliRun& run) {
  HeldLines& held = run.held;
  if (held.lines.front().job) {
    run.jobs->WaitFor(*held.lines.front().job);
    UnfoldFrontJob(run);
    return;
  }
  HeldLine line = std::move(held.lines.front());
  held.lines.pop_front();
  if (!line.item) {
    Write(run, line.text);
    return;
  }
  if (line.measureAfter) {
    --held.measuring;
    line.after = line.measureAfter();
  }
  EmitItem(run, line.outcome, line.action, line.path, line.before, line.after, line.detail,
           line.verboseDetail);
}

// Emits held lines from the front: every one when `all`, else those that need no measuring,
// measured ones while too many are held or the oldest has waited too long, and the reports of
// finished jobs.
void EmitHeld(CliRun& run, bool all) {
  HeldLines& held = run.held;
  const auto now = std::chrono::steady_clock::now();
  while (!held.lines.empty()) {
    const HeldLine& front = held.lines.front();
    if (!all && front.job && !run.jobs->Finished(*front.job)) return;
    if (!all && front.measureAfter && held.measuring <= kMostHeldReports &&
        now - front.since < kLongestHold)
      return;
    EmitFront(run);
  }
}

// The engine's texts end with the path of the node they are about. A skip or failure line names
// the item's path after its text, so a text about the item itself is given without it; a text
// about a node inside a folder keeps the node's path.
std::string WithoutItemPath(const std::string& outcome, const std::string& detail,
                            const std::string& path) {
  if (outcome == "ok" || outcome == "dry_run") return detail;
  const std::string tail = ": " + path;
  if (detail.size() <= tail.size() || detail.compare(detail.size() - tail.size(), tail.size(), tail) != 0)
    return detail;
  return detail.substr(0, detail.size() - tail.size());
}

void Hold(CliRun& run, HeldLine line) {
  line.since = std::chrono::steady_clock::now();
  if (line.measureAfter) ++run.held.measuring;
  run.held.lines.push_back(std::move(line));
  EmitHeld(run, false);
}

// Keeps a report of the job the calling thread works on.
void Keep(HeldLine line) {
  line.since = std::chrono::steady_clock::now();
  keptFor->reports.push_back(std::move(line));
}

// How many files worked on by jobs may wait to be printed behind one that takes long.
constexpr size_t kMostHeldJobs = 256;

}  // namespace

void RunKeepingReports(ItemJob& job) {
  keptFor = &job;
  job.failed = job.work();
  keptFor = nullptr;
}

void HoldJob(CliRun& run, std::shared_ptr<ItemJob> job) {
  while (run.held.jobs >= kMostHeldJobs) EmitFront(run);
  HeldLine line;
  line.job = job;
  ++run.held.jobs;
  run.held.lines.push_back(std::move(line));
  run.jobs->Start(std::move(job));
  EmitHeld(run, false);
}

void PrintLine(CliRun& run, const std::string& text) {
  if (keptFor) {
    HeldLine line;
    line.text = text;
    Keep(std::move(line));
    return;
  }
  if (run.held.lines.empty()) {
    Write(run, text);
    return;
  }
  HeldLine line;
  line.text = text;
  Hold(run, std::move(line));
}

void PrintLines(CliRun& run, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) PrintLine(run, line);
}

void FlushOutput(CliRun& run) {
  CompleteHeldReports(run);
  run.output.Flush();
}

void ReportItem(CliRun& run, const std::string& outcome, const std::string& action,
                const std::string& path, int64_t bytesBefore, int64_t bytesAfter,
                const std::string& givenDetail, const std::string& verboseDetail) {
  const std::string detail = WithoutItemPath(outcome, givenDetail, path);
  if (keptFor) {
    Keep({true, outcome, action, path, detail, verboseDetail, bytesBefore, bytesAfter, {}, {}, {}, {}});
    return;
  }
  if (run.held.lines.empty()) {
    EmitItem(run, outcome, action, path, bytesBefore, bytesAfter, detail, verboseDetail);
    return;
  }
  Hold(run,
       {true, outcome, action, path, detail, verboseDetail, bytesBefore, bytesAfter, {}, {}, {}, {}});
}

void ReportItemWhenMeasured(CliRun& run, const std::string& outcome, const std::string& action,
                            const std::string& path, int64_t bytesBefore,
                            const std::string& detail, const std::string& verboseDetail,
                            std::function<int64_t()> measureAfter) {
  HeldLine line{true,        outcome,     action, path, detail, verboseDetail, bytesBefore,
                bytesBefore, std::move(measureAfter), {}, {}, {}};
  if (keptFor) {
    Keep(std::move(line));
    return;
  }
  Hold(run, std::move(line));
}

void CompleteHeldReports(CliRun& run) {
  // A job's own reports wait for the walk, which prints them in order.
  if (!keptFor) EmitHeld(run, true);
}

void PrintSummary(CliRun& run) {
  CompleteHeldReports(run);
  const RunTotals& t = run.totals;
  const double percent = SavingsPercent(t.original_bytes, t.after_bytes);
  if (run.options.json) {
    JsonObject summary;
    summary.String("type", "summary")
        .Integer("dry_run", run.options.dryRun ? 1 : 0)
        .Integer("processed", t.processed)
        .Integer("succeeded", t.succeeded)
        .Integer("dry_run_count", t.dry_run_count)
        .Integer("skipped", t.skipped)
        .Integer("failed", t.failed)
        .Integer("original_bytes", t.original_bytes)
        .Integer("after_bytes", t.after_bytes)
        .Raw("saved_pct", TwoDecimals(percent));
    if (IsForecast(run, "compress")) summary.Raw("estimated", "true");
    PrintLine(run, summary.Text());
    return;
  }
  // A forecast's figures are marked as such.
  const std::string about = IsForecast(run, "compress") ? "~" : "";
  PrintLine(run, "");
  PrintLine(run, "Summary: processed=" + std::to_string(t.processed) +
                     " ok=" + std::to_string(t.succeeded) +
                     " dry_run=" + std::to_string(t.dry_run_count) +
                     " skipped=" + std::to_string(t.skipped) +
                     " failed=" + std::to_string(t.failed) + " (" +
                     FormatByteCount(t.original_bytes) + " -> " + about +
                     FormatByteCount(t.after_bytes) + ", " + about + OneDecimal(percent) +
                     "% saved)");
}

void ListBackups(CliRun& run) {
  const bool json = run.options.json;
  const std::string folder = StripTrailingSlashes(EnsureTrailingSlash(run.options.backupDirectory));
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (json) {
      PrintLine(run, JsonObject()
                         .String("type", "backups")
                         .String("dir", folder)
                         .Integer("count", 0)
                         .Raw("items", "[]")
                         .Text());
    } else {
      PrintLine(run, "Backup directory does not exist: " + folder);
    }
    return;
  }
  const std::string withSlash = EnsureTrailingSlash(folder);
  if (!json) PrintLine(run, "Backups in " + withSlash + ":");
  int64_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    if (json) {
      PrintLine(run, JsonObject().String("type", "backups_header").String("dir", withSlash).Text());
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
        PrintLine(run, JsonObject()
                           .String("type", "backup_item")
                           .String("name", name)
                           .String("path", path)
                           .Integer("is_dir", S_ISDIR(own.st_mode) ? 1 : 0)
                           .Integer("logical_bytes", sizes.logicalBytes)
                           .Integer("physical_bytes", sizes.physicalBytes)
                           .Text());
      } else {
        PrintLine(run,
                  "  " + name + "  (" + FormatByteCount(sizes.physicalBytes) + ")  ->  " + path);
      }
      ++count;
    }
    closedir(dir);
  }
  if (!json) PrintLine(run, "Total backup items: " + std::to_string(count));
}

}  // namespace vorlane::cli
