// One run of vorlane-cli: its options and everything the run changes as it goes (what it has
// printed, what it counted, the lines waiting for a measurement, the folders being walked).
// main creates it once; every step of the run takes it by reference.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/item_report.h"
#include "cli/options.h"
#include "cli/output_buffer.h"
#include "cli/progress.h"
#include "cli/walk_lookahead.h"
#include "engine/settings.h"

namespace vorlane::cli {

// The counters of the summary; changed only by the reporting of items.
struct RunTotals {
  int64_t processed = 0;
  int64_t succeeded = 0;
  int64_t dry_run_count = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t original_bytes = 0;
  int64_t after_bytes = 0;
};

struct ItemJob;
class ItemJobs;

// A report or line that waits for an earlier report whose size after is not read yet, or for a
// file being worked on by another thread; or that file itself (`job`), in its place.
struct HeldLine {
  std::optional<ItemReport> report;       // an item
  std::function<int64_t()> measureAfter;  // empty once its size after is known
  std::string text;                       // a plain line
  std::chrono::steady_clock::time_point since;
  std::shared_ptr<ItemJob> job;                              // a file worked on elsewhere
};

struct HeldLines {
  std::deque<HeldLine> lines;
  size_t measuring = 0;  // lines with measureAfter
  size_t jobs = 0;       // lines with a job
};

// One file's processing, done on a worker thread while the walk goes on. What it reports is
// kept in `reports` (in order) and printed by the walk in the job's place.
struct ItemJob {
  std::function<bool()> work;  // true when the item failed
  std::vector<std::string> keys;  // no two unfinished jobs share one
  // Set by the jobs: the job's place in the walk, and once its turn is taken (ItemJobs::TakeTurn)
  // where on the disk its file keeps the data that it shares.
  uint64_t order = 0;
  bool turnTaken = false;
  std::vector<std::pair<uint64_t, uint64_t>> sharedPlaces;
  // Written by the worker; read by the walk once `finished` is set (under the workers' lock).
  std::vector<HeldLine> reports;
  bool failed = false;
  bool finished = false;
};

// A folder being walked. A symbolic link (or bind mount) that leads back to one of them would
// otherwise make the walk list the same files again at every level, and two such links in one
// folder would double the work at each level.
struct WalkedFolder {
  dev_t device;
  ino_t inode;
  std::string path;
};

struct CliRun {
  explicit CliRun(const CliOptions& runOptions);
  ~CliRun();
  CliRun(const CliRun&) = delete;
  CliRun& operator=(const CliRun&) = delete;

  const CliOptions& options;
  // What the engine is told for every operation of the tool: its own temporary-folder names,
  // an in-place decompression where no backup of an item can be used, the level asked for.
  const EngineSettings engine;
  // The user the run acts as.
  const uid_t user = geteuid();

  static EngineSettings EngineSettingsOf(const CliOptions& o) {
    EngineSettings s = CommandLineSettings();
    s.compressionLevel = o.level;
    s.verifyInPlace = o.verify;
    return s;
  }
  // Standard output. Lines still held back are not in it: FlushOutput completes them first.
  OutputBuffer output;
  RunTotals totals;
  HeldLines held;
  // The folders being walked right now, outermost first.
  std::vector<WalkedFolder> walkStack;
  // Reading ahead pays in runs that change nothing; a run that changes items reads each one
  // right before acting on it, after everything before it was done. Set while the outermost
  // walk of a dry run lasts.
  std::unique_ptr<WalkLookahead> lookahead;
  // With --estimate, the forecast of every file of the outermost folder being walked, made once
  // for the whole tree (so that both cores share its many files), by path.
  std::map<std::string, int64_t> forecasts;
  // The progress line on a terminal, while the targets are processed.
  std::unique_ptr<TerminalProgress> progress;
  // The threads that work on files of the outermost folder being walked, when the run changes
  // items and works on more than one file at once.
  std::unique_ptr<ItemJobs> jobs;
  // A file worked on by a job failed (known once its reports are printed).
  bool jobFailed = false;
};

}  // namespace vorlane::cli
