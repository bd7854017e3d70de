#include "engine/base/node_open.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace vorlane {

namespace {

// Added to every open: no link at the name, no wait on a fifo or device, no controlling
// terminal, nothing left to a program started later.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Keeps a regular file or folder, ready for reads and writes that wait as usual; closes anything
// else.
UniqueFd Kept(UniqueFd fd, int flags, struct stat* st) {
  if (!fd.ok()) return fd;
  if (fstat(fd.get(), st) != 0) return UniqueFd();
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    errno = ENXIO;
    return UniqueFd();
  }
  if (!(flags & O_NONBLOCK)) {
    const int now = fcntl(fd.get(), F_GETFL);
    if (now < 0 || fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return UniqueFd();
  }
  return fd;
}

// One component at a time, each folder opened without following a link.
UniqueFd OpenByComponents(int rootFd, const std::string& relative, int flags) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(at, end - at);
    if (part == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  if (relative.empty() || relative[0] == '/') {
    errno = EXDEV;
    return UniqueFd();
  }
  if (parts.empty()) return UniqueFd(openat(rootFd, ".", flags | kOpenFlags));
  UniqueFd folder;
  int at = rootFd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags));
    if (!next.ok()) return next;
    folder = std::move(next);
    at = folder.get();
  }
  return UniqueFd(openat(at, parts.back().c_str(), flags | kOpenFlags));
}

#ifdef __linux__
// Whether this kernel lacks openat2 (before Linux 5.6): asked once, by the first call.
std::atomic<bool> noOpenat2{false};

// -1 with errno ENOSYS when the kernel cannot do it.
int Openat2Beneath(int rootFd, const std::string& relative, int flags) {
  if (noOpenat2) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0;; ++tries) {
    const long fd = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A rename elsewhere on the volume during the lookup: the kernel asks for another try.
    if (errno == EAGAIN && tries < 8) continue;
    if (errno == ENOSYS || errno == E2BIG) {
      noOpenat2 = true;
      errno = ENOSYS;
    }
    return -1;
  }
}
#endif

}  // namespace

UniqueFd OpenNodeAt(int folderFd, const char* name, int flags, struct stat* st) {
  return Kept(UniqueFd(openat(folderFd, name, flags | kOpenFlags)), flags, st);
}

UniqueFd OpenSeenNodeAt(int folderFd, const char* name, const struct stat& seen, int flags,
                        struct stat* st) {
  UniqueFd fd = OpenNodeAt(folderFd, name, flags, st);
  // A link at the name fails to open (ELOOP; ENOTDIR where a folder was asked for).
  if (fd.ok() ? !SameNodeOfType(*st, seen) : (errno == ELOOP || errno == ENOTDIR || errno == ENXIO)) {
    errno = ESTALE;
    return UniqueFd();
  }
  return fd;
}

UniqueFd OpenNodeBeneath(int rootFd, const std::string& relative, int flags, struct stat* st) {
#ifdef __linux__
  const int fd = Openat2Beneath(rootFd, relative, flags);
  if (fd >= 0 || errno != ENOSYS) return Kept(UniqueFd(fd), flags, st);
#endif
  return Kept(OpenByComponents(rootFd, relative, flags), flags, st);
}

}  // namespace vorlane
