#include "engine/item_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/base/node_open.h"
#include "engine/base/tree_walk.h"

namespace vorlane {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// What lies at a path now, opened for locking.
enum class Opened {
  Node,        // *fd holds it, its status in *held
  NoLock,      // a node type that takes no lock
  Changed,     // replaced between the look and the open: look again
  Failed,      // errno says why
};

Opened OpenForLock(const std::string& path, UniqueFd* fd, struct stat* held) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Opened::Failed;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Opened::NoLock;
  // O_NONBLOCK: a node swapped for a fifo since the lstat must not block the open.
  fd->Reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd->ok()) return Opened::Failed;
  if (fstat(fd->get(), held) != 0 || (!S_ISREG(held->st_mode) && !S_ISDIR(held->st_mode))) {
    fd->Reset();
    return Opened::Changed;
  }
  return Opened::Node;
}

// The locked node (whose status is `held`) is still the one the path names.
bool StillAtPath(const struct stat& held, const std::string& path) {
  struct stat now;
  return lstat(path.c_str(), &now) == 0 && SameNode(held, now);
}

}  // namespace

bool ItemLock::Take(const std::string& path, Mode mode, int waitMilliseconds,
                    std::string* error) {
  Release();
  const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    UniqueFd fd;
    struct stat held;
    const Opened opened = OpenForLock(path, &fd, &held);
    if (opened == Opened::NoLock) return true;
    if (opened == Opened::Failed) {
      if (error) *error = "Cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (opened == Opened::Node) {
      if (flock(fd.get(), operation) == 0) {
        if (StillAtPath(held, path)) {
          fd_ = std::move(fd);
          return true;
        }
        continue;  // replaced while we waited: the lock belongs to the old node
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no flock here: nothing to serialise
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = "Another operation is working on this item; nothing was changed: " + path;
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

ItemLock::Taken ItemLock::TakeAt(int folderFd, const char* name, const struct stat& seen,
                                 Mode mode, int waitMilliseconds, struct stat* held,
                                 const std::string& path, std::string* error) {
  Release();
  const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    UniqueFd fd = OpenSeenNodeAt(folderFd, name, seen, O_RDONLY, held);
    if (!fd.ok()) {
      if (errno == ESTALE || errno == ENOENT) return Taken::Changed;
      if (error) *error = "Cannot open " + path + ": " + std::strerror(errno);
      return Taken::Failed;
    }
    if (flock(fd.get(), operation) == 0) {
      struct stat now;
      // Renamed away while we waited: the lock is the node's, the name now another's.
      if (fstatat(folderFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameNodeOfType(*held, now))
        return Taken::Changed;
      fd_ = std::move(fd);
      return Taken::Yes;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {  // no flock here: nothing to serialise
      fd_ = std::move(fd);
      return Taken::Yes;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = "Another operation is working on this item; nothing was changed: " + path;
      return Taken::Failed;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ItemLock::Release() { fd_.Reset(); }  // closing the only descriptor drops the lock

}  // namespace vorlane
