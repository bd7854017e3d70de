// What a program chooses for the engine's operations. Each program makes its settings once and
// hands them to every operation that needs them; the engine keeps none of its own.
#pragma once

#include <string>

namespace vorlane {

// Stand-ins for the platform swap and for the rename of the fallback move, for tests that
// script a failing replacement. The swap's stand-in answers as platform::SwapInReplacement does.
// A failed rename sets errno to say why: it stands for the whole move unless errno is EXDEV,
// which leads on to the copy-and-delete move.
using SwapFunction = bool (*)(const std::string& item, const std::string& replacement,
                              bool* itemRefused, std::string* error);
using MoveFunction = bool (*)(const std::string& from, const std::string& to);
// Stand-in for the kernel's in-place rewrite (Linux: ioctl BTRFS_IOC_DEFRAG_RANGE with `args`
// pointing at its argument record), for tests that play an older kernel. Returns 0 or -1 with
// errno set, as the call does.
using RewriteFunction = int (*)(int fd, void* args);
// Called with a copy right after it was made, and with an item right after its compression in
// place, before either is checked: tests damage the data there.
using WrittenHook = void (*)(const std::string& path);

// The strongest compression level a user may choose (zstd); 0 stands for the file system's own.
inline constexpr int kMaxCompressionLevel = 15;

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
  RewriteFunction rewrite = nullptr;  // null: the kernel's
  WrittenHook afterWrite = nullptr;

  // After compressing in place, read each file back from the disk and compare it with a digest
  // taken before (copies are always compared with their source before they take an item's
  // place).
  bool verifyInPlace = false;

  // How hard compression in place works: 1 to kMaxCompressionLevel, or 0 for the file system's
  // default. A kernel that cannot take a level fails a compression that asks for one.
  int compressionLevel = 0;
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
