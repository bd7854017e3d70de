/*
 * Gives each program its settings, the command-line tool overriding four of the defaults in
 * EngineSettings, and recognises the failure texts that only that tool shows.
 */
#include "engine/settings.h"

namespace vorlane {

EngineSettings WindowedProgramSettings() { return EngineSettings{}; }

EngineSettings CommandLineSettings() {
  EngineSettings s;
  s.compressPrefix = ".vorlane_cli_tmp_";
  s.restorePrefix = ".vorlane_cli_rb_";
  s.restoreFallbackInPlace = true;
  s.refuseQuotedBackupFolder = false;
  return s;
}

bool IsCommandLineOnlyText(const std::string& text) {
  for (const char* only : {kInvalidTargetText, kMissingTargetText, kInvalidParentText,
                           kNoWorkingDirectoryText, kNoRestoreDirectoryText, kNotRestoredText}) {
    // Compares the characters, not the pointers; a text with a path appended does not match.
    if (text == only) return true;
  }
  return false;
}

}  // namespace vorlane
