// Copying items on Linux. Data is always copied with read()/write(): copy_file_range, FICLONE
// and reflinks would share the source's extents on btrfs and leave them uncompressed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/node_open.h"
#include "engine/base/tree_walk.h"
#include "engine/base/unique_fd.h"
#include "engine/platform/linux_btrfs.h"
#include "engine/platform/owner_write.h"
#include "engine/platform/platform.h"
#include "engine/platform/swap_failure.h"

namespace vorlane::platform {

namespace {

constexpr const char* kOriginAttribute = "user.vorlane.origin";
constexpr size_t kBufferSize = 1 << 20;
// btrfs decides per writeback range, from how the range starts, whether to compress it, and an
// incompressible start leaves the whole range uncompressed. Starting writeback every MiB keeps
// an incompressible head from deciding for the whole file; over a file's first MiB, where
// headers are, writeback starts every 128 KiB (one compressed extent), so only the head's own
// extent stays uncompressed.
constexpr off_t kWritebackStep = 1 << 20;
constexpr off_t kHeadWritebackStep = 128 << 10;
constexpr int kMaxDepth = 256;

std::string ErrnoText(int err) { return std::strerror(err); }


// One copy of a tree: its mode, the hard links met so far and the first error.
struct TreeCopy {
  bool compressed = false;
  std::map<std::pair<dev_t, ino_t>, std::string> linkTargets;  // source inode -> first copy
  std::vector<char> buffer;
  std::string error;

  bool Fail(const std::string& what, const std::string& path, int err) {
    if (error.empty()) error = what + " " + path + ": " + ErrnoText(err);
    return false;
  }
};

bool IsUnsupportedError(int err) { return err == EOPNOTSUPP || err == ENOTTY || err == EINVAL; }

// Gives a new node the compression attribute, before any data reaches it.
bool MarkCompressed(TreeCopy& copy, int fd, const std::string& source) {
  // A node made in a No_COW folder inherits No_COW, and btrfs neither compresses such data nor
  // takes the attribute. The flag can still be dropped while the node is empty.
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL)) {
    flags &= ~FS_NOCOW_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fsetxattr(fd, kCompressionAttribute, kCompressionAlgorithm, std::strlen(kCompressionAlgorithm),
                0) == 0) {
    return true;
  }
  const int err = errno;
  if (IsUnsupportedError(err)) {
    if (copy.error.empty()) {
      copy.error = "Transparent compression is not supported on this file system: " + source;
    }
    return false;
  }
  return copy.Fail("Cannot enable compression for the copy of", source, err);
}

// Keeps a new file's data uncompressed whatever the mount options or the folder's attribute.
bool MarkUncompressed(TreeCopy& copy, int fd, const std::string& source) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    if (IsUnsupportedError(errno)) return true;
    return copy.Fail("Cannot read the flags of the copy of", source, errno);
  }
  flags &= ~FS_COMPR_FL;
  flags |= FS_NOCOMP_FL;
  if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0 && !IsUnsupportedError(errno)) {
    return copy.Fail("Cannot mark the copy of", source + " uncompressed", errno);
  }
  return true;
}

// A source node the user has locked (immutable or append-only) cannot be replaced by a
// compressed copy: the swap or the removal of the original would fail half way, and the
// copy would not carry the lock.
bool RefuseLocked(TreeCopy& copy, int fd, const std::string& source) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return true;
  if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
    if (copy.error.empty()) copy.error = "The item may not be modified (immutable): " + source;
    return false;
  }
  return true;
}

bool IsBtrfsAttribute(const std::string& name) { return name.rfind("btrfs.", 0) == 0; }

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// A node made inside a folder with a default access list inherits it. A copy carries the
// source's own access lists only: an inherited one could grant what the source never did.
void DropInheritedAcls(const std::string& destination, bool sourceHasAccess, bool sourceHasDefault) {
  if (!sourceHasAccess) lremovexattr(destination.c_str(), kAccessAcl);
  if (!sourceHasDefault) lremovexattr(destination.c_str(), kDefaultAcl);
}

// Copies every extended attribute but the file system's own compression attribute. Attributes
// the target refuses to take from us (security labels, trusted.*) are left out, as cp -a does.
bool CopyAttributes(TreeCopy& copy, const std::string& source, const std::string& destination) {
  ssize_t size = llistxattr(source.c_str(), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) {
      DropInheritedAcls(destination, false, false);
      return true;
    }
    return copy.Fail("Cannot list the attributes of", source, errno);
  }
  std::vector<char> names(static_cast<size_t>(size));
  if (size > 0) size = llistxattr(source.c_str(), names.data(), names.size());
  if (size < 0) return copy.Fail("Cannot list the attributes of", source, errno);
  bool hasAccess = false, hasDefault = false;
  for (size_t i = 0; i < static_cast<size_t>(size);) {
    const std::string name(names.data() + i);
    i += name.size() + 1;
    hasAccess = hasAccess || name == kAccessAcl;
    hasDefault = hasDefault || name == kDefaultAcl;
  }
  DropInheritedAcls(destination, hasAccess, hasDefault);
  for (size_t i = 0; i < static_cast<size_t>(size);) {
    const std::string name(names.data() + i);
    i += name.size() + 1;
    if (name.empty() || IsBtrfsAttribute(name)) continue;
    ssize_t length = lgetxattr(source.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) {
      if (errno == ENODATA) continue;
      return copy.Fail("Cannot read the attribute " + name + " of", source, errno);
    }
    std::vector<char> value(static_cast<size_t>(length));
    length = lgetxattr(source.c_str(), name.c_str(), value.data(), value.size());
    if (length < 0) return copy.Fail("Cannot read the attribute " + name + " of", source, errno);
    if (lsetxattr(destination.c_str(), name.c_str(), value.data(), static_cast<size_t>(length),
                  0) != 0) {
      const int err = errno;
      if (err == EPERM || err == EACCES || err == ENOTSUP) continue;
      return copy.Fail("Cannot copy the attribute " + name + " to", destination, err);
    }
  }
  return true;
}

// Owner (when permitted), mode and times of a copied node. Owner first: chown clears the
// set-id bits.
void CopyOwnerModeTimes(const std::string& destination, const struct stat& st) {
  if (lchown(destination.c_str(), st.st_uid, st.st_gid) != 0) {
    // Not permitted for another owner; keeping the group may still be allowed.
    if (lchown(destination.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) errno = 0;
  }
  if (!S_ISLNK(st.st_mode)) chmod(destination.c_str(), st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool WriteAll(int fd, const char* data, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, data, length, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Copies [start, end) of the source; `end` < 0 means up to the end of the file.
bool CopyRange(TreeCopy& copy, int in, int out, off_t start, off_t end, off_t& sinceWriteback,
               const std::string& source, const std::string& destination) {
  off_t offset = start;
  while (end < 0 || offset < end) {
    size_t want = copy.buffer.size();
    if (copy.compressed && offset < kWritebackStep) want = kHeadWritebackStep;
    if (end >= 0 && static_cast<off_t>(want) > end - offset) want = static_cast<size_t>(end - offset);
    const ssize_t n = pread(in, copy.buffer.data(), want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return copy.Fail("Cannot read", source, errno);
    }
    if (n == 0) break;
    if (!WriteAll(out, copy.buffer.data(), static_cast<size_t>(n), offset)) {
      return copy.Fail("Cannot write", destination, errno);
    }
    offset += n;
    const off_t step = offset <= kWritebackStep ? kHeadWritebackStep : kWritebackStep;
    if (copy.compressed && offset - sinceWriteback >= step) {
      sync_file_range(out, sinceWriteback, offset - sinceWriteback, SYNC_FILE_RANGE_WRITE);
      sinceWriteback = offset;
    }
  }
  return true;
}

// Copies the data of a regular file, keeping holes.
bool CopyData(TreeCopy& copy, int in, int out, off_t size, const std::string& source,
              const std::string& destination) {
  off_t sinceWriteback = 0;
  off_t offset = 0;
  while (offset < size) {
    const off_t data = lseek(in, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole remains
      // No hole support: copy everything.
      return CopyRange(copy, in, out, offset, -1, sinceWriteback, source, destination) &&
             (ftruncate(out, size) == 0 || copy.Fail("Cannot write", destination, errno));
    }
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (!CopyRange(copy, in, out, data, hole, sinceWriteback, source, destination)) return false;
    offset = hole;
  }
  // The file's length, trailing hole included.
  if (ftruncate(out, size) != 0) return copy.Fail("Cannot write", destination, errno);
  return true;
}

bool CopyNode(TreeCopy& copy, const std::string& source, const std::string& destination, int depth);

bool CopyRegularFile(TreeCopy& copy, const std::string& source, const std::string& destination,
                     const struct stat& st) {
  // Only the file that was examined is read: a fifo put in its place is not waited on, nor is
  // another file read under its name.
  struct stat opened;
  UniqueFd in = OpenSeenNodeAt(AT_FDCWD, source.c_str(), st, O_RDONLY, &opened);
  if (!in.ok() && errno == ESTALE) {
    if (copy.error.empty()) copy.error = "Another item has taken the place of " + source;
    return false;
  }
  if (!in.ok()) return copy.Fail("Cannot read", source, errno);
  if (copy.compressed && !RefuseLocked(copy, in.get(), source)) return false;
  UniqueFd out(open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return copy.Fail("Cannot create", destination, errno);
  if (copy.compressed ? !MarkCompressed(copy, out.get(), source)
                      : !MarkUncompressed(copy, out.get(), source)) {
    return false;
  }
  return CopyData(copy, in.get(), out.get(), st.st_size, source, destination);
}

bool CopyDirectory(TreeCopy& copy, const std::string& source, const std::string& destination,
                   int depth) {
  if (depth > kMaxDepth) return copy.Fail("Cannot copy", source, ELOOP);
  UniqueFd in(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return copy.Fail("Cannot open the folder", source, errno);
  if (copy.compressed && !RefuseLocked(copy, in.get(), source)) return false;
  if (mkdir(destination.c_str(), 0700) != 0) return copy.Fail("Cannot create", destination, errno);
  {
    UniqueFd out(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.ok()) return copy.Fail("Cannot open", destination, errno);
    // The folder's attribute is inherited by new files; a compressed copy sets it on each
    // file anyway, an uncompressed one marks each file uncompressed.
    if (copy.compressed && !MarkCompressed(copy, out.get(), source)) return false;
  }
  const int listFd = dup(in.get());
  if (listFd < 0) return copy.Fail("Cannot open the folder", source, errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFd), closedir);
  if (!dir) {
    close(listFd);
    return copy.Fail("Cannot open the folder", source, errno);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return copy.Fail("Cannot list the folder", source, errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!CopyNode(copy, source + "/" + name, destination + "/" + name, depth + 1)) return false;
  }
  return true;
}

bool CopySpecialNode(TreeCopy& copy, const std::string& source, const std::string& destination,
                     const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(source.c_str(), target.data(), target.size());
    if (n < 0) return copy.Fail("Cannot read the link", source, errno);
    if (static_cast<size_t>(n) >= target.size()) return copy.Fail("Cannot read the link", source, ENAMETOOLONG);
    if (symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), destination.c_str()) != 0) {
      return copy.Fail("Cannot create", destination, errno);
    }
    return true;
  }
  // Fifos, sockets and device nodes (the latter need the privilege to make them; without it
  // the copy fails rather than leave the node out of the item).
  if (mknod(destination.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0) {
    return copy.Fail("Cannot create", destination, errno);
  }
  return true;
}

bool CopyNode(TreeCopy& copy, const std::string& source, const std::string& destination, int depth) {
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return copy.Fail("Cannot examine", source, errno);

  // A further name of an inode already copied becomes a hard link to its copy.
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    const auto known = copy.linkTargets.find(key);
    if (known != copy.linkTargets.end()) {
      if (link(known->second.c_str(), destination.c_str()) != 0) {
        return copy.Fail("Cannot link", destination, errno);
      }
      return true;
    }
    copy.linkTargets.emplace(key, destination);
  }

  bool ok;
  if (S_ISREG(st.st_mode)) {
    ok = CopyRegularFile(copy, source, destination, st);
  } else if (S_ISDIR(st.st_mode)) {
    ok = CopyDirectory(copy, source, destination, depth);
  } else {
    ok = CopySpecialNode(copy, source, destination, st);
  }
  if (!ok || !CopyAttributes(copy, source, destination)) return false;
  // Last, so that a folder's times are not changed again by its contents.
  CopyOwnerModeTimes(destination, st);
  return true;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the copy to disk, so that a crash after the swap never leaves unwritten data in place
// of the item; fresh btrfs writes also show their real extents only after writeback. A single
// file is written on its own: syncing the whole file system would also wait for everything else
// being written there, such as the files a run compressed just before.
bool MakeDurable(TreeCopy& copy, const std::string& destination) {
  struct stat st;
  if (lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    UniqueFd file(open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok()) return copy.Fail("Cannot open", destination, errno);
    if (fsync(file.get()) != 0) return copy.Fail("Cannot write", destination, errno);
    return true;
  }
  const std::string parent = ParentOf(destination);
  UniqueFd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return copy.Fail("Cannot open", parent, errno);
  if (syncfs(fd.get()) != 0) return copy.Fail("Cannot write", destination, errno);
  return true;
}

bool CopyTree(const std::string& source, const std::string& destination, bool compressed,
              std::string* error) {
  TreeCopy copy;
  copy.compressed = compressed;
  copy.buffer.resize(kBufferSize);
  const bool ok = CopyNode(copy, source, destination, 0) && MakeDurable(copy, destination);
  if (error) *error = ok ? std::string() : copy.error;
  return ok;
}

// Opens a node met by a walk to read or change its inode flags. Only files and folders carry
// them, and opening a fifo or device could block or act, so other nodes are not opened.
UniqueFd OpenForFlags(const TreeNode& node) {
  const bool directory = S_ISDIR(node.st.st_mode);
  if (!directory && !S_ISREG(node.st.st_mode)) return UniqueFd();
  const int openFlags =
      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0);
  return UniqueFd(openat(node.parentFd, node.name, openFlags));
}

// Clears FS_COMPR_FL and FS_NOCOMP_FL (and with them the compression attribute) on one node.
// False when the node's flags could be read but not cleared: a file system without the flags,
// or without the attribute, has nothing to clear.
bool ClearNodeMarks(int fd) {
  int flags = 0;
  bool cleared = true;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_COMPR_FL | FS_NOCOMP_FL))) {
    flags &= ~(FS_COMPR_FL | FS_NOCOMP_FL);
    cleared = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Older kernels keep the attribute when the flags were already clear.
  fremovexattr(fd, kCompressionAttribute);
  return cleared;
}

// A folder that cannot be opened is not entered either; the rest of the tree is still seen.
// Both walks cross mounts inside the tree: the marks and locks there are the tree's too.
// False with a text naming the first node whose marks stayed (or that could not be opened).
bool ClearTreeMarks(const std::string& path, std::string* error) {
  std::string first;
  std::string walkError;
  const bool walked = WalkTree(path, /*crossMounts=*/true, [&](const TreeNode& node) {
    if (!S_ISDIR(node.st.st_mode) && !S_ISREG(node.st.st_mode)) return WalkStep::Continue;
    const UniqueFd fd = OpenForFlags(node);
    if (!fd.ok()) {
      if (first.empty()) first = node.path;
      return WalkStep::SkipChildren;
    }
    if (!ClearNodeMarks(fd.get()) && first.empty()) first = node.path;
    return WalkStep::Continue;
  }, &walkError);
  if (first.empty() && walked) return true;
  if (error) *error = first.empty() ? walkError : "Unable to clear the compression marks of " + first;
  return false;
}

bool FindLocked(const std::string& path, std::string* lockedPath) {
  bool found = false;
  WalkTree(path, /*crossMounts=*/true, [&](const TreeNode& node) {
    if (!S_ISDIR(node.st.st_mode) && !S_ISREG(node.st.st_mode)) return WalkStep::Continue;
    const UniqueFd fd = OpenForFlags(node);
    if (!fd.ok()) return WalkStep::SkipChildren;
    int flags = 0;
    if (ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
        !(flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
      return WalkStep::Continue;
    found = true;
    if (lockedPath) *lockedPath = node.path;
    return WalkStep::Stop;
  }, nullptr);
  return found;
}

}  // namespace

bool CreatePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  DropInheritedAcls(path, false, false);
  // Dropping an inherited access list leaves its mask in the group bits.
  return chmod(path.c_str(), 0700) == 0;
}

bool TreeHasLockedNode(const std::string& path, std::string* lockedPath) {
  return FindLocked(path, lockedPath);
}

bool CopyCompressed(const std::string& source, const std::string& destination, std::string* error) {
  return CopyTree(source, destination, true, error);
}

bool CopyUncompressed(const std::string& source, const std::string& destination,
                      std::string* error) {
  return CopyTree(source, destination, false, error);
}

bool ClearCompressionMarks(const std::string& path, std::string* error) {
  return ClearTreeMarks(path, error);
}

bool SwapInReplacement(const std::string& item, const std::string& replacement,
                       bool* itemRefused, std::string* error) {
  // One atomic step: the item path holds the replacement, the old item moves to the
  // replacement path.
  if (renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, item.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  return SwapFailed(errno, item, itemRefused, error);
}

bool SetBackupOrigin(const std::string& path, const std::string& origin) {
  return WithOwnerWrite(path, [&] {
    return lsetxattr(path.c_str(), kOriginAttribute, origin.data(), origin.size(), 0) == 0;
  });
}

std::string BackupOrigin(const std::string& path) {
  ssize_t length = lgetxattr(path.c_str(), kOriginAttribute, nullptr, 0);
  if (length <= 0) return {};
  std::string value(static_cast<size_t>(length), '\0');
  length = lgetxattr(path.c_str(), kOriginAttribute, value.data(), value.size());
  if (length <= 0) return {};
  value.resize(static_cast<size_t>(length));
  return value;
}

void RemoveBackupOrigin(const std::string& path) {
  WithOwnerWrite(path, [&] { return lremovexattr(path.c_str(), kOriginAttribute) == 0; });
}

}  // namespace vorlane::platform
