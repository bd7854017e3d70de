// The small per-program configuration of the one engine library: each program sets it once at
// start-up, before any engine call.
#pragma once

#include <mutex>
#include <string>

namespace vorlane {

enum class EngineProgram { Windowed, CommandLine };

struct EngineConfig {
  EngineProgram program = EngineProgram::Windowed;
  std::string compressPrefix = ".vorlane_tmp_";  // hidden temporary directory of a compression
  std::string restorePrefix = ".vorlane_rb_";    // hidden temporary directory of a restore
  // The command-line tool reports its own failure texts and restores in place when no backup
  // can be used; the windowed program fails without a text and never restores without a backup.
  bool commandLineTexts = false;
  bool restoreFallbackInPlace = false;
  // Held while the exclusion list is walked (the windowed program's ExclusionLock); may be null.
  std::recursive_mutex* exclusionLock = nullptr;
  // How long an operation waits for another one working on the same item before it gives up.
  int lockWaitMilliseconds = 120000;
};

// Ready-made configurations of the two programs.
EngineConfig WindowedProgramConfig(std::recursive_mutex* exclusionLock);
EngineConfig CommandLineConfig();

void ConfigureEngine(const EngineConfig& config);
const EngineConfig& CurrentEngineConfig();

// The process-wide text of the last engine failure (empty: the failure has no text of its own).
std::string LastEngineError();
void SetLastEngineError(std::string text);

}  // namespace vorlane
