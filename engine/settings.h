// What a program chooses for the engine's operations. Each program makes its settings once and
// hands them to every operation that needs them; the engine keeps none of its own.
#pragma once

#include <string>

namespace vorlane {

// Stand-ins for the platform swap and for the rename of the fallback move, for tests that
// script a failing replacement. A stand-in that fails sets errno to say why; a failed rename
// stands for the whole move unless errno is EXDEV, which leads on to the copy-and-delete move.
using SwapFunction = bool (*)(const std::string& item, const std::string& replacement);
using MoveFunction = bool (*)(const std::string& from, const std::string& to);

struct EngineSettings {
  std::string compressPrefix = ".vorlane_tmp_";  // hidden temporary directory of a compression
  std::string restorePrefix = ".vorlane_rb_";    // hidden temporary directory of a restore
  // Without a usable backup a restore decompresses the item in place (the command-line tool);
  // otherwise it fails (the windowed program never restores without a backup).
  bool restoreFallbackInPlace = false;
  // A backup folder whose path holds a double quote or a line break is refused (the windowed
  // program's rule; the command-line tool takes any folder it is given).
  bool refuseQuotedBackupFolder = true;
  // How long an operation waits for another one working on the same item before it gives up.
  int lockWaitMilliseconds = 120000;

  // Off: compressing and decompressing take the copy path, as where the platform has no
  // in-place path (macOS, older Linux kernels). Tests and benchmarks turn it off.
  bool inPlace = true;
  SwapFunction swap = nullptr;  // null: the platform's swap
  MoveFunction move = nullptr;  // null: rename(2)
};

// The two programs' settings.
EngineSettings WindowedProgramSettings();
EngineSettings CommandLineSettings();

// Failure texts that only the command-line tool shows: the windowed program reports these
// failures with its own fixed message.
inline constexpr const char* kInvalidTargetText = "Invalid or inaccessible target path.";
inline constexpr const char* kMissingTargetText = "Invalid or missing target path.";
inline constexpr const char* kInvalidParentText = "Invalid parent directory.";
inline constexpr const char* kNoWorkingDirectoryText = "Unable to create temporary directory.";
inline constexpr const char* kNoRestoreDirectoryText =
    "Unable to create temporary restore directory.";
inline constexpr const char* kNotRestoredText = "Unable to replace target with restored item.";
// True for the texts above.
bool IsCommandLineOnlyText(const std::string& text);

}  // namespace vorlane
