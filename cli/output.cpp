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
bool IsForecast(const CliRun& run, ItemAction action) {
  return run.options.estimate && !run.options.restore && action == ItemAction::Compress;
}

void PrintItemJson(CliRun& run, const ItemReport& r, double percent) {
  JsonObject line;
  line.String("type", "item")
      .String("outcome", OutcomeName(r.outcome))
      .Raw("dry_run", r.outcome == ItemOutcome::DryRun ? "true" : "false")
      .String("action", ActionName(r.action))
      .String("path", r.path)
      .Integer("original_bytes", r.before)
      .Integer("after_bytes", r.after)
      .Raw("saved_pct", TwoDecimals(percent))
      .String("detail", r.detail);
  if (run.options.verbose && !r.verboseDetail.empty())
    line.String("verbose_detail", r.verboseDetail);
  Write(run, line.Text());
}

void PrintItemText(CliRun& run, const ItemReport& r, double percent) {
  const std::string name = FileNameOf(r.path);
  const std::string before = FormatByteCount(r.before), after = FormatByteCount(r.after);
  const bool restore = r.action == ItemAction::Restore;
  const bool verbose = run.options.verbose;
  if (r.outcome == ItemOutcome::DryRun || r.outcome == ItemOutcome::Ok) {
    if (r.outcome == ItemOutcome::DryRun && IsForecast(run, r.action)) {
      Write(run, "[DRY-RUN] Would compress '" + name + "' (" + before + " -> ~" + after + ", ~" +
                     OneDecimal(percent) + "% saved) " + r.detail);
    } else if (r.outcome == ItemOutcome::DryRun) {
      Write(run, std::string(restore ? "[DRY-RUN] Would restore '" : "[DRY-RUN] Would compress '") +
                     name + "' (" + before + ") " + r.detail);
    } else if (restore) {
      Write(run, "[RESTORED] '" + name + "' (" + before + " -> " + after + ") " + r.detail);
    } else {
      Write(run, "[OK] Compressed '" + name + "' (" + before + " -> " + after + ", " +
                     OneDecimal(percent) + "% saved)" + (r.detail.empty() ? "" : " " + r.detail));
    }
    if (verbose) {
      Write(run, "    path=" + r.path + (r.verboseDetail.empty() ? "" : " | " + r.verboseDetail));
    }
    return;
  }
  Write(run, std::string(r.outcome == ItemOutcome::Skip ? "[SKIP] " : "[ERROR] ") + r.detail +
                 ": " + r.path);
  if (verbose && !r.verboseDetail.empty()) Write(run, "    detail=" + r.verboseDetail);
}

// The counting and printing of one item.
void EmitItem(CliRun& run, const ItemReport& r) {
  const double percent = SavingsPercent(r.before, r.after);
  RunTotals& t = run.totals;
  ++t.processed;
  t.original_bytes += r.before;
  t.after_bytes += r.after;
  switch (r.outcome) {
    case ItemOutcome::Ok: ++t.succeeded; break;
    case ItemOutcome::DryRun: ++t.dry_run_count; break;
    case ItemOutcome::Skip: ++t.skipped; break;
    case ItemOutcome::Fail: ++t.failed; break;
  }
  if (run.progress) run.progress->ItemDone(r.before);

  const CliOptions& o = run.options;
  if (o.json) {
    PrintItemJson(run, r, percent);
  } else if (!o.quiet) {
    PrintItemText(run, r, percent);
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
  if (!line.report) {
    Write(run, line.text);
    return;
  }
  if (line.measureAfter) {
    --held.measuring;
    line.report->after = line.measureAfter();
  }
  EmitItem(run, *line.report);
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
void WithoutItemPath(ItemReport& report) {
  if (report.outcome == ItemOutcome::Ok || report.outcome == ItemOutcome::DryRun) return;
  const std::string tail = ": " + report.path;
  std::string& detail = report.detail;
  if (detail.size() > tail.size() &&
      detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0)
    detail.resize(detail.size() - tail.size());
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

void ReportItem(CliRun& run, ItemReport report) {
  WithoutItemPath(report);
  if (keptFor) {
    HeldLine line;
    line.report = std::move(report);
    Keep(std::move(line));
    return;
  }
  if (run.held.lines.empty()) {
    EmitItem(run, report);
    return;
  }
  HeldLine line;
  line.report = std::move(report);
  Hold(run, std::move(line));
}

void ReportItemWhenMeasured(CliRun& run, ItemReport report, std::function<int64_t()> measureAfter) {
  HeldLine line;
  line.report = std::move(report);
  line.measureAfter = std::move(measureAfter);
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
    if (IsForecast(run, ItemAction::Compress)) summary.Raw("estimated", "true");
    PrintLine(run, summary.Text());
    return;
  }
  // A forecast's figures are marked as such.
  const std::string about = IsForecast(run, ItemAction::Compress) ? "~" : "";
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
