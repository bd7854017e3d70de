#include "tests/support/apfs_volume.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace vorlane::test {

namespace {

// The temporary folder without a trailing "/" and without links in its path (/var is one).
std::string TemporaryBase() {
  const char* t = std::getenv("TMPDIR");
  std::string base = (t && *t) ? t : "/tmp";
  char resolved[PATH_MAX];
  if (realpath(base.c_str(), resolved)) base = resolved;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

ApfsVolume::ApfsVolume(int sizeMiB) {
  std::string templ = TemporaryBase() + "/vorlane_apfs_XXXXXX";
  if (!mkdtemp(templ.data())) {
    reason_ = "cannot make a temporary folder for the disk image";
    return;
  }
  workDir_ = templ;
  const std::string image = workDir_ + "/volume.dmg";
  const std::string mnt = workDir_ + "/mnt";
  if (!MakeDirs(mnt)) {
    reason_ = "cannot make the mount folder";
    return;
  }
  if (Shell("hdiutil create -quiet -size " + std::to_string(sizeMiB) +
            "m -fs APFS -volname VorlaneTest " + ShellQuote(image)) != 0) {
    reason_ = "hdiutil could not create an APFS disk image";
    return;
  }
  // Ownership is kept as on the system's own volume; nothing shows it in the Finder.
  if (Shell("hdiutil attach -quiet -nobrowse -owners on -mountpoint " + ShellQuote(mnt) + " " +
            ShellQuote(image)) != 0) {
    reason_ = "hdiutil could not attach the APFS disk image";
    return;
  }
  mountPoint_ = mnt;
  // Spotlight would open the test's files while they are copied and swapped.
  WriteFile(mnt + "/.metadata_never_index", "");
}

ApfsVolume::~ApfsVolume() {
  if (!mountPoint_.empty()) {
    if (Shell("hdiutil detach -quiet " + ShellQuote(mountPoint_) + " >/dev/null 2>&1") != 0)
      Shell("hdiutil detach -quiet -force " + ShellQuote(mountPoint_) + " >/dev/null 2>&1");
  }
  if (!workDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(workDir_, ec);
  }
}

}  // namespace vorlane::test
