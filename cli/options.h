// The command line of vorlane-cli: the options record, its parser and the usage text.
#pragma once

#include <string>
#include <vector>

namespace vorlane::cli {

// Maker's credit and release date of the banner and of the operating-system error line.
inline constexpr const char* kMakerCredit = "by the Vorlane developers";
inline constexpr const char* kReleaseDate = "2026-12-16";
// The most files a walk works on at once.
inline constexpr int kMaxJobs = 256;

struct CliOptions {
  bool dryRun = false;
  bool restore = false;
  bool recursive = false;
  bool listBackups = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool backupsEnabled = true;
  // Compress data shared with snapshots or reflinked copies too (left alone by default).
  bool includeShared = false;
  // zstd level of the compression (1 to 15); 0: the file system's default.
  int level = 0;
  // Compress items that are already compressed too (again, at the level chosen).
  bool recompress = false;
  // A dry run that forecasts each item's size after compression (implies dryRun).
  bool estimate = false;
  // Read back each file compressed in place and compare it with its data before.
  bool verify = false;
  // No progress line on a terminal's standard error.
  bool noProgress = false;
  // Files compressed or restored at once by a walk (1 to kMaxJobs); 0: one per online CPU.
  int jobs = 0;
  // Ends with "/" unless empty.
  std::string backupDirectory;
  // Lower-case, trimmed, no leading dot, no duplicates, in the order first given.
  std::vector<std::string> excludedExtensions;
  // Lower-case single names (never empty, "." or ".."), no duplicates.
  std::vector<std::string> excludedDirectories;
  // The arguments as typed, duplicates allowed.
  std::vector<std::string> targets;
  bool helpRequested = false;
};

// Fills `options` from the arguments (program name and "-psn_" argument already removed) and
// returns the error lines to print, in order; none when every argument was understood. The
// backup directory default must be set in `options` before.
std::vector<std::string> ParseCommandLine(const std::vector<std::string>& args,
                                          CliOptions* options);

// The files a walk works on at once: the number asked for, else one per online CPU.
int JobCount(const CliOptions& options);
// The threads of a forecast: as many as the jobs, but no more than the online CPUs. A forecast
// compresses data in memory, so more threads than CPUs gain nothing, and each holds a compressor
// and its buffers (about half a megabyte).
int ForecastThreadCount(const CliOptions& options);

void AddExcludedExtensions(CliOptions& options, const std::string& text);
void AddExcludedDirectories(CliOptions& options, const std::string& text);

// Trims and strips trailing slashes; a relative result is put under the working directory.
// No "~" expansion and no resolution of ".", ".." or links.
std::string MakeAbsolutePath(const std::string& path);
// The same without trimming spaces: the path by the exact name given.
std::string MakeExactAbsolutePath(const std::string& path);

// "Vorlane CLI - <credit> v<the tool's version> (<date>)"
std::string BannerLine();
// File name of the tool's own executable, from its resolved path.
std::string ToolName();
// The usage text, line by line, for the tool's own name.
std::vector<std::string> UsageLines();

}  // namespace vorlane::cli
