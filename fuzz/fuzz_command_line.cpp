// vorlane-cli's option parsing on any argument vector (the input's NUL bytes separate the
// arguments): what the dispatch relies on holds for every outcome.
#include "cli/options.h"
#include "engine/paths.h"
#include "fuzz/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::fuzz;

namespace {

constexpr const char kDefaultFolder[] = "/home/user/.local/share/Vorlane_Backups/";

bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> args = SplitFields(data, size, 256);
  std::string input(reinterpret_cast<const char*>(data), size);
  cli::CliOptions options;
  options.backupDirectory = kDefaultFolder;
  const std::vector<std::string> errors = cli::ParseCommandLine(args, &options);

  for (size_t i = 0; i < errors.size(); ++i) {
    const bool unknown = StartsWith(errors[i], "Error: Unknown option '");
    const bool missing = StartsWith(errors[i], "Error: Missing argument for ");
    const bool badLevel = StartsWith(errors[i], "Error: Invalid compression level '");
    const bool badJobs = StartsWith(errors[i], "Error: Invalid job count '");
    Check(unknown || missing || badLevel || badJobs,
          "every error line is an unknown option, a missing argument or a bad value", input);
    Check(!missing || i + 1 == errors.size(), "a missing argument ends the parsing", input);
  }
  Check(errors.size() <= args.size(), "at most one error per argument", input);
  Check(options.level >= 0 && options.level <= 15, "the level is the default or 1 to 15", input);
  Check(options.jobs >= 0 && options.jobs <= cli::kMaxJobs, "the job count is the default or 1 to the most",
        input);
  Check(options.targets.size() <= args.size(), "targets come from the arguments", input);
  for (const std::string& target : options.targets) {
    Check(target.empty() || target[0] != '-', "no target looks like an option", input);
  }
  // An empty one ("-o ''") is refused by the dispatch before anything is done.
  Check(options.backupDirectory.empty() || options.backupDirectory.back() == '/',
        "the backup folder ends with /", input);
  Check(options.backupDirectory.empty() || options.backupDirectory[0] == '/',
        "a given backup folder is made absolute", input);
  for (const std::string& e : options.excludedExtensions) {
    Check(!e.empty() && e.find(',') == std::string::npos, "extensions are single pieces", input);
  }

  // The same arguments give the same options: nothing of one parse leaks into the next.
  cli::CliOptions again;
  again.backupDirectory = kDefaultFolder;
  Check(cli::ParseCommandLine(args, &again) == errors, "parsing is repeatable (errors)", input);
  Check(again.targets == options.targets && again.excludedExtensions == options.excludedExtensions &&
            again.excludedDirectories == options.excludedDirectories &&
            again.backupDirectory == options.backupDirectory && again.json == options.json &&
            again.dryRun == options.dryRun && again.restore == options.restore &&
            again.level == options.level && again.jobs == options.jobs,
        "parsing is repeatable (options)", input);
  return 0;
}
