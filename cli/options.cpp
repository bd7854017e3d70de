/*
 * Turns the argument list into a CliOptions and builds the banner and help text. ParseCommandLine
 * looks each argument up in one table of names, then sets a switch, passes the following argument
 * on as a value, or keeps the argument as a target. Problems are returned as lines and nothing is
 * printed here. Fields the command line doesn't mention keep what the caller put in them, so
 * defaults such as the backup directory must be set before parsing. Relative paths are joined to
 * the current directory at the moment of the call.
 */
#include "cli/options.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "engine/item.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/base/text.h"
#include "vorlane_version.h"

namespace vorlane::cli {

namespace {

// Empty when getcwd fails, for instance because the directory was removed or its path doesn't fit
// the buffer.
std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return {};
  return buffer;
}

// A new option needs a value here, a row in kOptionNames, a case in ApplyFlag or ApplyValue, and a
// line in UsageLines. One that takes a value must also be listed in TakesArgument. None means the
// argument is no known option.
enum class Flag { Help, DryRun, Restore, Recursive, ListBackups, Json, Quiet, Verbose, Backup,
                  NoBackup, Exclude, ExcludeDir, BackupDir, IncludeShared, Level, Recompress,
                  Estimate, Verify, NoProgress, Jobs, None };

struct OptionName {
  const char* shortName;  // empty when the option has no short form
  const char* longName;
  Flag flag;
};

constexpr OptionName kOptionNames[] = {
    {"-h", "--help", Flag::Help},
    {"-n", "--dry-run", Flag::DryRun},
    {"-r", "--restore", Flag::Restore},
    {"-R", "--recursive", Flag::Recursive},
    {"", "--list-backups", Flag::ListBackups},
    {"", "--json", Flag::Json},
    {"-q", "--quiet", Flag::Quiet},
    {"-v", "--verbose", Flag::Verbose},
    {"-b", "--backup", Flag::Backup},
    {"", "--no-backup", Flag::NoBackup},
    {"-e", "--exclude", Flag::Exclude},
    {"", "--exclude-dir", Flag::ExcludeDir},
    {"-o", "--backup-dir", Flag::BackupDir},
    {"", "--include-shared", Flag::IncludeShared},
    {"", "--level", Flag::Level},
    {"", "--recompress", Flag::Recompress},
    {"", "--estimate", Flag::Estimate},
    {"", "--verify", Flag::Verify},
    {"", "--no-progress", Flag::NoProgress},
    {"-j", "--jobs", Flag::Jobs},
};

// Exact, case-sensitive comparison with every option name; the first match decides.
Flag LookUp(const std::string& arg) {
  for (const OptionName& name : kOptionNames) {
    // Without the test for an empty short name, an empty argument would equal the "" of
    // --list-backups and be taken for that option.
    if ((name.shortName[0] != '\0' && arg == name.shortName) || arg == name.longName)
      return name.flag;
  }
  return Flag::None;
}

// A value option left out here would go to ApplyFlag, which ignores it, and its value would then
// be read as the next argument, usually a target.
bool TakesArgument(Flag flag) {
  return flag == Flag::Exclude || flag == Flag::ExcludeDir || flag == Flag::BackupDir ||
         flag == Flag::Level || flag == Flag::Jobs;
}

// Switches apply in command-line order, so of --backup and --no-backup the later one wins.
void ApplyFlag(CliOptions& o, Flag flag) {
  switch (flag) {
    case Flag::Help: o.helpRequested = true; break;
    case Flag::DryRun: o.dryRun = true; break;
    case Flag::Restore: o.restore = true; break;
    case Flag::Recursive: o.recursive = true; break;
    case Flag::ListBackups: o.listBackups = true; break;
    case Flag::Json: o.json = true; break;
    case Flag::Quiet: o.quiet = true; break;
    case Flag::Verbose: o.verbose = true; break;
    case Flag::Backup: o.backupsEnabled = true; break;
    case Flag::NoBackup: o.backupsEnabled = false; break;
    case Flag::IncludeShared: o.includeShared = true; break;
    case Flag::Recompress: o.recompress = true; break;
    // Sets dryRun as well, so an estimate gets past the backup folder step and --dry-run needn't
    // be given with it.
    case Flag::Estimate: o.estimate = o.dryRun = true; break;
    case Flag::Verify: o.verify = true; break;
    case Flag::NoProgress: o.noProgress = true; break;
    default: break;
  }
}

// A plain decimal number from 1 to `most`, in no more digits than `most`; 0 when it is none.
int ParseCount(const std::string& value, int most) {
  // The length limit also keeps std::stoi from overflowing and throwing. With a `most` of 15, "07"
  // gives 7, "007" is refused for its three digits, and "16" passes here but is refused below.
  if (value.empty() || value.size() > std::to_string(most).size() ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int count = std::stoi(value);
  return count <= most ? count : 0;
}

// The error line of a value the option does not take.
std::string InvalidValueLine(Flag flag, const std::string& value) {
  // Only --jobs and --level can fail in ApplyValue, so any flag other than Jobs is reported as a
  // level.
  if (flag == Flag::Jobs)
    return "Error: Invalid job count '" + value + "' (use 1 to " + std::to_string(kMaxJobs) + ")";
  return "Error: Invalid compression level '" + value + "' (use 1 to " +
         std::to_string(kMaxCompressionLevel) + ")";
}

// False when the value is not one the option takes.
bool ApplyValue(CliOptions& o, Flag flag, const std::string& value) {
  if (flag == Flag::Level) {
    // A refused value leaves 0 in the field; the error line then ends the run before any target is
    // processed.
    o.level = ParseCount(value, kMaxCompressionLevel);
    return o.level > 0;
  }
  if (flag == Flag::Jobs) {
    o.jobs = ParseCount(value, kMaxJobs);
    return o.jobs > 0;
  }
  if (flag == Flag::Exclude) {
    AddExcludedExtensions(o, value);
  } else if (flag == Flag::ExcludeDir) {
    AddExcludedDirectories(o, value);
  } else if (flag == Flag::BackupDir) {
    o.backupDirectory = EnsureTrailingSlash(MakeAbsolutePath(value));
    // Naming a folder turns backups on, so "--no-backup -o dir" makes them and "-o dir
    // --no-backup" doesn't.
    o.backupsEnabled = true;
  }
  return true;
}

}  // namespace

std::vector<std::string> ParseCommandLine(const std::vector<std::string>& args,
                                          CliOptions* options) {
  CliOptions& o = *options;
  std::vector<std::string> errors;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Flag flag = LookUp(arg);
    if (flag == Flag::None) {
      // Names match whole arguments only, so "-nR", "--level=5", "--" and a lone "-" all end up as
      // unknown options. A file whose name starts with a dash has to be given as "./-name". An
      // empty argument becomes a target.
      if (!arg.empty() && arg[0] == '-') {
        errors.push_back("Error: Unknown option '" + arg + "'");
      } else {
        o.targets.push_back(arg);
      }
      continue;
    }
    if (!TakesArgument(flag)) {
      ApplyFlag(o, flag);
      continue;
    }
    // The next argument is the value whatever it looks like ("-o -R" names a folder "-R").
    if (i + 1 >= args.size()) {
      errors.push_back("Error: Missing argument for " + arg);
      return errors;
    }
    // The index moves onto the value before the call, so args[i] in the error line is the value
    // and the loop goes on after it.
    if (!ApplyValue(o, flag, args[++i])) errors.push_back(InvalidValueLine(flag, args[i]));
  }
  return errors;
}

namespace {

int OnlineCpus() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it can't tell, which counts as one CPU. The cap is applied before the
  // cast, so the result fits an int.
  return online < 1 ? 1 : static_cast<int>(std::min<long>(online, kMaxJobs));
}

}  // namespace

// A `jobs` of 0 means none was chosen, and the online CPUs decide.
int JobCount(const CliOptions& options) {
  return options.jobs > 0 ? options.jobs : OnlineCpus();
}

// Unlike JobCount, never more than the online CPUs: on four CPUs, 8 jobs give 4 threads and 2 jobs
// give 2.
int ForecastThreadCount(const CliOptions& options) {
  return std::min(JobCount(options), OnlineCpus());
}

void AddExcludedExtensions(CliOptions& options, const std::string& text) {
  AddExclusions(options.excludedExtensions, text, 0);
}

void AddExcludedDirectories(CliOptions& options, const std::string& text) {
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string piece =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Only the last path component counts, in lower case, so "src/Build/" excludes "build"
    // wherever it lies.
    const std::string name = AsciiLower(FileNameOf(StripTrailingSlashes(piece)));
    std::vector<std::string>& list = options.excludedDirectories;
    // Empty pieces, from "a,,b" or a trailing comma, are dropped here, as are "." and "..", which
    // name no particular folder, and repeats.
    if (!name.empty() && name != "." && name != ".." &&
        std::find(list.begin(), list.end(), name) == list.end()) {
      list.push_back(name);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

std::string MakeAbsolutePath(const std::string& path) {
  std::string result = StripTrailingSlashes(path);
  if (result.empty() || result[0] == '/') return result;
  return StripTrailingSlashes(EnsureTrailingSlash(WorkingDirectory()) + result);
}

// Trailing slashes go, but a lone "/" stays. In /home/u, "docs//" becomes "/home/u/docs" and
// "../x" becomes "/home/u/../x": dots and symbolic links aren't resolved. An empty path stays
// empty.
std::string MakeExactAbsolutePath(const std::string& path) {
  std::string result = path;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  if (result.empty() || result[0] == '/') return result;
  std::string absolute = EnsureTrailingSlash(WorkingDirectory()) + result;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string BannerLine() {
  // VORLANE_CLI_VERSION must be a string literal, as it is joined to its neighbours at compile
  // time.
  return std::string("Vorlane CLI - ") + kMakerCredit + " v" VORLANE_CLI_VERSION " (" +
         kReleaseDate + ")";
}

std::string ToolName() {
  // The resolved path of the running executable; the plain name is the fallback.
  char resolved[PATH_MAX];
  // Links are followed, so a program started through a link shows its real file's name. Systems
  // without /proc use the fallback.
  if (realpath("/proc/self/exe", resolved)) {
    const std::string name = FileNameOf(resolved);
    if (!name.empty()) return name;
  }
  return "vorlane-cli";
}

// This text is written by hand, apart from kOptionNames and kMaxCompressionLevel, so a changed
// option or the "1-15" range must be updated here too.
std::vector<std::string> UsageLines() {
  const std::string tool = ToolName();
  std::vector<std::string> lines = {
      BannerLine(),
      "Usage: " + tool + " [options] <path> [path2 ...]",
      "",
      "Options:",
      "  -h, --help              Show this help message and exit",
      "  -n, --dry-run           Preview actions without modifying files or creating backups",
      "  -r, --restore           Restore/decompress targets from backup dir (or in-place fallback)",
      "  -R, --recursive         Recursively process files inside folders",
      "  -e, --exclude <ext>     Exclude file extension (comma-separated or repeated, e.g. png,mp4)",
      "      --exclude-dir <d>   Exclude directory name (comma-separated or repeated, e.g. node_modules,.git)",
      "  -b, --backup            Enable backups before compressing (default: enabled)",
      "      --no-backup         Disable backups before compressing",
      "  -o, --backup-dir <dir>  Set backup directory (also enables backups for compression)",
      "      --list-backups      List items in the backup directory and exit",
      "      --json              Output machine-readable JSON lines and summary",
      "  -q, --quiet             Suppress per-item progress output; print final summary only",
      "  -v, --verbose           Show extra details (skipped items, backup paths, target paths)",
      "      --include-shared    Also compress files sharing data with snapshots or copies (space freed once those go)",
      "      --level <n>         Compression level 1-15 (zstd; default: the file system's own)",
      "      --recompress        Also compress items that are already compressed (at the chosen level)",
      "      --estimate          Forecast each item's size after compression (implies --dry-run)",
      "      --verify            Read back each file compressed in place and compare it with the original",
      "      --no-progress       Show no progress line on a terminal's standard error",
      "  -j, --jobs <n>          Files compressed or restored at once in folders (default: one per CPU)",
      "",
      "Targets:",
      "  Supports individual files, folders, and .app bundles on macOS.",
      "",
      "Examples:",
  };
  // Each example starts with the space that parts it from the tool's name.
  for (const char* example :
       {" -v -R /path/to/folder", " --dry-run -R /path/to/folder",
        " -R --exclude-dir node_modules,.git /path/to/project",
        " -e png,zip -o ~/Backups/Vorlane /Applications/MyApp.app",
        " --restore -o ~/Backups/Vorlane /path/to/folder", " --list-backups -o ~/Backups/Vorlane"}) {
    lines.push_back("  " + tool + example);
  }
  return lines;
}

}  // namespace vorlane::cli
