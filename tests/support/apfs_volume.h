// An APFS disk image made with hdiutil and attached on a temporary folder for one test, without
// root. Where it cannot be made, usable() is false and skipReason() says why; the test then skips
// (VORLANE_APFS_OR_SKIP), or fails where VORLANE_REQUIRE_APFS is set, as in the macOS workflow.
#pragma once

#include <cstdlib>
#include <string>

namespace vorlane::test {

class ApfsVolume {
 public:
  explicit ApfsVolume(int sizeMiB = 64);
  ~ApfsVolume();
  ApfsVolume(const ApfsVolume&) = delete;
  ApfsVolume& operator=(const ApfsVolume&) = delete;

  bool usable() const { return !mountPoint_.empty(); }
  const std::string& skipReason() const { return reason_; }
  const std::string& mountPoint() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }

 private:
  std::string workDir_;
  std::string mountPoint_;
  std::string reason_;
};

}  // namespace vorlane::test

#define VORLANE_APFS_OR_SKIP(volume)                                              \
  do {                                                                            \
    if (!(volume).usable()) {                                                     \
      if (std::getenv("VORLANE_REQUIRE_APFS")) FAIL() << (volume).skipReason();   \
      GTEST_SKIP() << (volume).skipReason();                                      \
    }                                                                             \
  } while (0)
