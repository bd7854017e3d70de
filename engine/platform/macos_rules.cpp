/*
 * Reads macOS file flags, sizes and times, and checks a tree around a copy made by the copy tool.
 * One check walks the source for nodes the copy would lose, the other walks it again and compares
 * each node with its counterpart in the copy. Both return a message for the first problem met, or
 * an empty string when they found none.
 */
#include "engine/platform/macos_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "engine/base/tree_walk.h"

namespace vorlane::platform::macos {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FlagsMarkCompressed(uint32_t flags) { return (flags & kFlagCompressed) != 0; }

bool FlagsLockNode(uint32_t flags) {
  return (flags & (kFlagUserImmutable | kFlagUserAppend | kFlagSystemImmutable |
                   kFlagSystemAppend | kFlagRestricted | kFlagNoUnlink)) != 0;
}

// Blocks count 512 bytes each, so 8 blocks give 4096; with no blocks, a size of 100 gives 100, and
// a negative size gives 0.
int64_t AllocatedByBlocks(int64_t blocks, int64_t size) {
  if (blocks >= 1) return blocks * 512;
  return size > 0 ? size : 0;
}

// A birth time of zero in both fields counts as not recorded.
struct timespec BirthOrModified(const struct timespec& birth, const struct timespec& modified) {
  return (birth.tv_sec != 0 || birth.tv_nsec != 0) ? birth : modified;
}

std::string NodeTheCopyToolSkips(const std::string& item) {
  std::string text;
  std::string error;
  WalkTree(
      item, true,
      [&](const TreeNode& node) {
        const std::string_view name = BaseName(node.path);
        if (S_ISFIFO(node.st.st_mode)) {
          text = "The item holds a fifo, which the copy tool leaves out; nothing was changed: " +
                 node.path;
        } else if (S_ISSOCK(node.st.st_mode)) {
          text = "The item holds a socket, which a copy cannot keep; nothing was changed: " +
                 node.path;
        } else if (StartsWith(name, ".nfs") || StartsWith(name, ".afpDeleted")) {
          text = "The item holds a name that the copy tool leaves out; nothing was changed: " +
                 node.path;
        }
        return text.empty() ? WalkStep::Continue : WalkStep::Stop;
      },
      &error);
  // What cannot be read, the copy itself reports.
  return text;
}

std::string IncompleteCopyText(const std::string& source, const std::string& copy) {
  std::string missing;
  std::string error;
  const bool walked = WalkTree(
      source, true,
      [&](const TreeNode& node) {
        // The source prefix is swapped for the copy's: with source /a/b and copy /c/d, /a/b/x
        // becomes /c/d/x, and the root maps to /c/d itself. This needs node paths that begin with
        // `source` exactly as passed.
        const std::string counterpart = copy + node.path.substr(source.size());
        struct stat st;
        // lstat compares a link itself, not its target. Sizes must match only for regular files
        // and links, since a directory's size depends on the file system; contents are not
        // compared.
        const bool same =
            lstat(counterpart.c_str(), &st) == 0 &&
            (st.st_mode & S_IFMT) == (node.st.st_mode & S_IFMT) &&
            (S_ISDIR(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ||
             st.st_size == node.st.st_size);
        if (!same) missing = node.path;
        return same ? WalkStep::Continue : WalkStep::Stop;
      },
      &error);
  // A mismatch also ends the walk, so it is reported before any walk error.
  if (!missing.empty()) return "The copy tool did not copy " + missing + " whole; nothing was changed";
  if (!walked) return error;
  return {};
}

}  // namespace vorlane::platform::macos
