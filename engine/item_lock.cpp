#include "engine/item_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/config.h"
#include "engine/tree_walk.h"

namespace vorlane {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Opens what lies at `path` now for locking: -1 with errno set when it cannot, -2 for a node
// type that takes no lock.
int OpenForLock(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return -2;
  // O_NONBLOCK: a node swapped for a fifo since the lstat must not block the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || (!S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode))) {
    close(fd);
    errno = EAGAIN;  // changed between the lstat and the open: look again
    return -1;
  }
  return fd;
}

// The locked node is still the one the path names.
bool StillAtPath(int fd, const std::string& path) {
  struct stat held, now;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &now) == 0 && SameNode(held, now);
}

}  // namespace

bool ItemLock::Take(const std::string& path, Mode mode, std::string* error) {
  Release();
  const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(CurrentEngineConfig().lockWaitMilliseconds);
  for (;;) {
    const int fd = OpenForLock(path);
    if (fd == -2) return true;
    if (fd < 0 && errno != EAGAIN) {
      if (error) *error = "Cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (fd >= 0) {
      if (flock(fd, operation) == 0) {
        if (StillAtPath(fd, path)) {
          fd_ = fd;
          return true;
        }
        // Replaced while we waited: the lock belongs to the old node.
        close(fd);
        continue;
      }
      const int err = errno;
      close(fd);
      if (err != EWOULDBLOCK && err != EINTR) {
        // File systems without flock: nothing to serialise against.
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = "Another operation is working on this item; nothing was changed: " + path;
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ItemLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}

}  // namespace vorlane
