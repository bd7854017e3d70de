// An owned file descriptor, closed when it goes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace vorlane {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives the descriptor up to a new owner.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens `name` in the open folder `folderFd` (AT_FDCWD: a path) for reading without recording
// an access time where the caller may (its owner, root; Linux). A look that changes nothing must
// not change the inode: on btrfs that copies the tree leaf a snapshot shares with it.
inline UniqueFd OpenQuietly(int folderFd, const char* name, int flags) {
#ifdef O_NOATIME
  UniqueFd fd(openat(folderFd, name, flags | O_NOATIME));
  if (fd.ok() || errno != EPERM) return fd;
#endif
  return UniqueFd(openat(folderFd, name, flags));
}

}  // namespace vorlane
