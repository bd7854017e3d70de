// Changing items on macOS: copies through the system's copy tool (ditto), compression marks
// cleared by the system's flag and attribute tools, the atomic swap, backup origins, and the
// private working folders.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "engine/platform/macos_rules.h"
#include "engine/platform/owner_write.h"
#include "engine/platform/swap_failure.h"
#include "engine/platform/platform.h"
#include "engine/base/run_tool.h"
#include "engine/base/tree_walk.h"
#include "engine/base/unique_fd.h"

namespace vorlane::platform {

namespace {

constexpr const char* kCopyTool = "/usr/bin/ditto";
constexpr const char* kFlagTool = "/usr/bin/chflags";
constexpr const char* kAttributeTool = "/usr/bin/xattr";

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the copy to permanent storage before it can take the item's place, so that a crash after
// the swap never leaves unwritten data where the item was: fsync hands each file's data to the
// drive, F_FULLFSYNC then has the drive write out its own cache.
bool MakeDurable(const std::string& destination, std::string* error) {
  std::string walkError;
  int failure = 0;
  WalkTree(
      destination, true,
      [&](const TreeNode& node) {
        if (!S_ISREG(node.st.st_mode)) return WalkStep::Continue;
        UniqueFd fd(openat(node.parentFd, node.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.ok() && fsync(fd.get()) != 0) {
          failure = errno;
          return WalkStep::Stop;
        }
        return WalkStep::Continue;
      },
      &walkError);
  if (failure == 0) {
    UniqueFd parent(open(ParentOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok()) {
      failure = errno;
    } else if (fcntl(parent.get(), F_FULLFSYNC) != 0 && fsync(parent.get()) != 0) {
      failure = errno;
    }
  }
  if (failure == 0) return true;
  if (error) *error = "Cannot write " + destination + ": " + std::strerror(failure);
  return false;
}

// The copy tool's error text becomes the copy's error, empty when it printed none. What the tool
// leaves out silently (fifos, sockets, some names) is refused before it runs, and the finished
// copy is checked against its source.
bool CopyTree(const std::string& source, const std::string& destination, bool compressed,
              std::string* error) {
  std::string text = macos::NodeTheCopyToolSkips(source);
  if (text.empty()) {
    const std::vector<std::string> arguments =
        compressed ? CompressCopyArguments(OsMajorVersion(), source, destination)
                   : PlainCopyArguments(source, destination);
    const ToolResult result = RunTool(kCopyTool, arguments, "", true);
    if (!result.succeeded) {
      if (error) *error = result.errorText;
      return false;
    }
    text = macos::IncompleteCopyText(source, destination);
  }
  if (!text.empty()) {
    if (error) *error = text;
    return false;
  }
  return MakeDurable(destination, error);
}

}  // namespace

bool CreatePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  bool made = false;
  {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A new folder takes the inheritable entries of its parent's access list, and would pass them
    // on to everything made in it: it gets an empty list instead.
    acl_t empty = fd.ok() ? acl_init(0) : nullptr;
    if (empty) {
      made = acl_set_fd_np(fd.get(), empty, ACL_TYPE_EXTENDED) == 0 || errno == ENOTSUP ||
             errno == EOPNOTSUPP;
      acl_free(empty);
    }
    made = made && fchmod(fd.get(), 0700) == 0;
  }
  if (!made) rmdir(path.c_str());
  return made;
}

bool CopyCompressed(const std::string& source, const std::string& destination, std::string* error) {
  return CopyTree(source, destination, true, error);
}

bool CopyUncompressed(const std::string& source, const std::string& destination,
                      std::string* error) {
  return CopyTree(source, destination, false, error);
}

bool TreeHasLockedNode(const std::string& path, std::string* lockedPath) {
  bool locked = false;
  std::string error;
  WalkTree(
      path, true,
      [&](const TreeNode& node) {
        locked = macos::FlagsLockNode(node.st.st_flags);
        if (locked && lockedPath) *lockedPath = node.path;
        return locked ? WalkStep::Stop : WalkStep::Continue;
      },
      &error);
  return locked;
}

bool ClearCompressionMarks(const std::string& path, std::string* error) {
  const ToolResult flags = RunTool(kFlagTool, ClearFlagArguments(path), "/", false);
  const ToolResult attribute = RunTool(kAttributeTool, ClearAttributeArguments(path), "/", false);
  if (flags.succeeded && attribute.succeeded) return true;
  if (error) *error = "Unable to clear the compression marks of " + path;
  return false;
}

// One atomic step that keeps both: the item path holds the replacement and the old item lies at
// the replacement path, so that it can still be swapped back.
bool SwapInReplacement(const std::string& item, const std::string& replacement,
                       bool* itemRefused, std::string* error) {
  if (renamex_np(replacement.c_str(), item.c_str(), RENAME_SWAP) == 0) return true;
  return SwapFailed(errno, item, itemRefused, error);
}

bool SetBackupOrigin(const std::string& path, const std::string& origin) {
  return WithOwnerWrite(path, [&] {
    return setxattr(path.c_str(), macos::kOriginAttribute, origin.data(), origin.size(), 0,
                    XATTR_NOFOLLOW) == 0;
  });
}

std::string BackupOrigin(const std::string& path) {
  ssize_t length = getxattr(path.c_str(), macos::kOriginAttribute, nullptr, 0, 0, XATTR_NOFOLLOW);
  if (length <= 0) return {};
  std::string value(static_cast<size_t>(length), '\0');
  length = getxattr(path.c_str(), macos::kOriginAttribute, value.data(), value.size(), 0,
                    XATTR_NOFOLLOW);
  if (length <= 0) return {};
  value.resize(static_cast<size_t>(length));
  return value;
}

void RemoveBackupOrigin(const std::string& path) {
  WithOwnerWrite(path, [&] {
    return removexattr(path.c_str(), macos::kOriginAttribute, XATTR_NOFOLLOW) == 0;
  });
}

}  // namespace vorlane::platform
