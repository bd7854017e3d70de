// A real btrfs file system on a loop image, mounted on a temporary folder for one test.
// Needs root and mkfs.btrfs; otherwise usable() is false and skipReason() says why, and the
// test calls GTEST_SKIP() with it (VORLANE_BTRFS_OR_SKIP below).
#pragma once

#include <string>

namespace vorlane::test {

class BtrfsVolume {
 public:
  // `mountOptions` is passed to mount -o after "loop" (e.g. "compress=zstd"). The image lies in
  // `imageParent` (default: $TMPDIR or /tmp); "/dev/shm" keeps tests with much data off the disk.
  explicit BtrfsVolume(int sizeMiB = 256, const std::string& mountOptions = "",
                       const std::string& imageParent = "");
  ~BtrfsVolume();
  BtrfsVolume(const BtrfsVolume&) = delete;
  BtrfsVolume& operator=(const BtrfsVolume&) = delete;

  bool usable() const { return !mountPoint_.empty(); }
  const std::string& skipReason() const { return reason_; }
  const std::string& mountPoint() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  // Writes dirty data back so extents and sizes are final.
  void Sync() const;
  // The bytes in use on the whole volume (what df shows) once every change is committed: data
  // that snapshots or copies still hold counts here, whatever a file's own size says.
  long long UsedBytes() const;

 private:
  std::string workDir_;
  std::string mountPoint_;
  std::string reason_;
};

// True when compsize is installed (reference measurement).
bool HaveCompsize();
// Physical bytes on disk ("Disk Usage" of compsize -b), -1 when unavailable.
long long CompsizeDiskBytes(const std::string& path);

}  // namespace vorlane::test

#define VORLANE_BTRFS_OR_SKIP(volume) \
  do {                                \
    if (!(volume).usable()) GTEST_SKIP() << (volume).skipReason(); \
  } while (0)
