// vorlane-cli start-up: engine configuration, operating-system check, default backup
// directory, option parsing and dispatch.
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/output_buffer.h"
#include "cli/process.h"
#include "cli/run.h"
#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/platform/platform.h"

namespace vorlane::cli {
namespace {

std::string DefaultBackupDirectory() {
  // An empty support directory leaves the bare relative name, which preparing then refuses.
  return platform::ApplicationSupportDirectory() + "Vorlane_Backups/";
}

// Without the program name; the first "-psn_" argument (added by the macOS launcher) is dropped.
std::vector<std::string> ArgumentList(int argc, char** argv) {
  std::vector<std::string> args;
  bool droppedPsn = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!droppedPsn && arg.rfind("-psn_", 0) == 0) {
      droppedPsn = true;
      continue;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// `parseErrors` are the parser's lines for `args`, printed first.
int Dispatch(CliRun& run, const std::vector<std::string>& args,
             const std::vector<std::string>& parseErrors) {
  const CliOptions& o = run.options;
  PrintLines(run, parseErrors);
  if (args.empty() || o.helpRequested) {
    PrintLines(run, UsageLines());
    return parseErrors.empty() ? 0 : 1;
  }
  if (!parseErrors.empty()) {
    PrintLine(run, "Use --help for usage information.");
    return 1;
  }
  if (o.listBackups) {
    ListBackups(run);
    return 0;
  }
  if (o.targets.empty()) {
    PrintLine(run, "Error: No target files, folders, or .app bundles specified.");
    PrintLines(run, UsageLines());
    return 1;
  }
  // Only a compressing run with backups needs the folder; dry runs and restores never create it.
  if (!o.dryRun && !o.restore && o.backupsEnabled &&
      (IsBlank(o.backupDirectory) || !PrepareBackupDirectory(o.backupDirectory))) {
    PrintLine(run, "Error: Unable to prepare backup directory: " + o.backupDirectory);
    return 1;
  }
  bool failed = false;
  {
    // Many small files are compressed without waiting for each one to reach the disk; every
    // size is still read once its file is written.
    const CompressionBatch batch;
    if (WantsProgress(o)) {
      run.progress = std::make_unique<TerminalProgress>(
          o, run.output,
          [&o](const std::string& folder) { return IsExcludedDirectory(o, folder); });
    }
    for (const std::string& target : o.targets) {
      if (ProcessTarget(run, target, 0)) failed = true;
    }
    CompleteHeldReports(run);
    run.progress.reset();  // cleared before the summary
  }
  PrintSummary(run);
  return failed || run.jobFailed ? 1 : 0;
}

}  // namespace
}  // namespace vorlane::cli

int main(int argc, char** argv) {
  using namespace vorlane;
  if (platform::IsUnsupportedOperatingSystem()) {
    cli::OutputBuffer output;  // written out when it goes
    output.Append(std::string("Error: Vorlane CLI - ") + cli::kMakerCredit +
                  " requires macOS Ventura or later.");
    return 1;
  }
  cli::CliOptions options;
  options.backupDirectory = cli::DefaultBackupDirectory();
  const std::vector<std::string> args = cli::ArgumentList(argc, argv);
  const std::vector<std::string> parseErrors = cli::ParseCommandLine(args, &options);
  cli::CliRun run(options);
  const int status = cli::Dispatch(run, args, parseErrors);
  cli::FlushOutput(run);
  return status;
}
