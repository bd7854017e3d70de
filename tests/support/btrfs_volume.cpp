#include "tests/support/btrfs_volume.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace vorlane::test {

namespace {

bool HaveProgram(const std::string& name) {
  return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

BtrfsVolume::BtrfsVolume(int sizeMiB, const std::string& mountOptions,
                         const std::string& imageParent) {
  if (geteuid() != 0) {
    reason_ = "btrfs volume tests need root (loop mount)";
    return;
  }
  if (!HaveProgram("mkfs.btrfs")) {
    reason_ = "btrfs volume tests need mkfs.btrfs (package btrfs-progs)";
    return;
  }
  const char* t = std::getenv("TMPDIR");
  const std::string parent = !imageParent.empty() ? imageParent : (t && *t) ? t : "/tmp";
  std::string templ = parent + "/vorlane_btrfs_XXXXXX";
  if (!mkdtemp(templ.data())) {
    reason_ = "cannot create a temporary folder";
    return;
  }
  workDir_ = templ;
  const std::string image = workDir_ + "/image";
  const std::string mnt = workDir_ + "/mnt";
  std::filesystem::create_directory(mnt);
  std::string options = "loop";
  if (!mountOptions.empty()) options += "," + mountOptions;
  if (Shell("truncate -s " + std::to_string(sizeMiB) + "M " + ShellQuote(image)) != 0 ||
      Shell("mkfs.btrfs -q -f " + ShellQuote(image) + " >/dev/null 2>&1") != 0) {
    reason_ = "mkfs.btrfs failed";
    return;
  }
  if (Shell("mount -o " + options + " " + ShellQuote(image) + " " + ShellQuote(mnt) +
            " >/dev/null 2>&1") != 0) {
    reason_ = "mounting a loop btrfs image failed (no loop devices or no btrfs in the kernel?)";
    return;
  }
  mountPoint_ = mnt;
}

BtrfsVolume::~BtrfsVolume() {
  if (!mountPoint_.empty()) {
    Shell("chattr -R -i " + ShellQuote(mountPoint_) + " >/dev/null 2>&1");
    if (Shell("umount " + ShellQuote(mountPoint_) + " >/dev/null 2>&1") != 0)
      Shell("umount -l " + ShellQuote(mountPoint_) + " >/dev/null 2>&1");
  }
  if (!workDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(workDir_, ec);
  }
}

void BtrfsVolume::Sync() const {
  if (!mountPoint_.empty()) Shell("sync -f " + ShellQuote(mountPoint_));
}

long long BtrfsVolume::UsedBytes() const {
  if (mountPoint_.empty()) return -1;
  Shell("btrfs filesystem sync " + ShellQuote(mountPoint_) + " >/dev/null 2>&1");
  struct statvfs fs;
  if (statvfs(mountPoint_.c_str(), &fs) != 0) return -1;
  return static_cast<long long>(fs.f_blocks - fs.f_bfree) * static_cast<long long>(fs.f_frsize);
}

bool HaveCompsize() { return HaveProgram("compsize"); }

long long CompsizeDiskBytes(const std::string& path) {
  if (!HaveCompsize()) return -1;
  // "TOTAL" row: Type Perc Disk-Usage Uncompressed Referenced
  const std::string out = CommandOutput("compsize -b " + ShellQuote(path) + " 2>/dev/null");
  const size_t pos = out.find("\nTOTAL");
  if (pos == std::string::npos) return -1;
  long long perc = 0, disk = -1;
  if (std::sscanf(out.c_str() + pos + 6, " %lld%% %lld", &perc, &disk) != 2) return -1;
  return disk;
}

}  // namespace vorlane::test
