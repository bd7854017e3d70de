#include "engine/content_check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/base/node_open.h"
#include "engine/base/tree_walk.h"
#include "engine/paths.h"
#include "engine/base/unique_fd.h"

namespace vorlane {

namespace {

constexpr size_t kBlock = 1 << 20;

uint64_t Mix(uint64_t digest, uint64_t value) {
  return (digest ^ value) * 0x100000001b3ULL + (digest >> 29);
}

NodeStamp StampOf(const struct stat& st) {
  NodeStamp stamp;
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;
#else
  const struct timespec& modified = st.st_mtim;
#endif
  stamp.modifiedNs = static_cast<int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
  return stamp;
}

// The stamp of an open file now; a failed fstat gives a stamp that is not steady.
NodeStamp StampOfOpen(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    NodeStamp unknown;
    unknown.steady = false;
    return unknown;
  }
  return StampOf(st);
}

bool DigestFile(int parentFd, const char* name, ReadFrom from, uint64_t* digest,
                NodeStamp* stamp) {
  struct stat opened;
  const UniqueFd fd = OpenNodeAt(parentFd, name, O_RDONLY, &opened);
  if (!fd.ok() || !S_ISREG(opened.st_mode)) return false;
  // Taken before the data is read. Since Linux 6.13 a write after a stat always gets a new
  // time stamp; on older kernels one in the same clock tick may keep the old one.
  *stamp = StampOfOpen(fd.get());
  if (from == ReadFrom::Disk) {
    // Pages still being written cannot be dropped: the data is written out first, without the
    // journal commit of an fsync, which would make each file wait for the file system.
#ifdef __linux__
    if (sync_file_range(fd.get(), 0, 0,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER) != 0)
      return false;
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
#else
    // macOS cannot drop one file's cached pages: the data is written out, then read past the
    // cache.
    if (fsync(fd.get()) != 0) return false;
    fcntl(fd.get(), F_NOCACHE, 1);
#endif
  }
  std::vector<char> buffer(kBlock);
  uint64_t d = 0xcbf29ce484222325ULL;
  for (;;) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    d = Mix(Mix(d, static_cast<uint64_t>(n)),
            std::hash<std::string_view>{}(std::string_view(buffer.data(), n)));
  }
  *digest = d;
  if (!(StampOfOpen(fd.get()) == *stamp)) stamp->steady = false;
  return true;
}

bool DigestLink(int parentFd, const char* name, uint64_t* digest) {
  std::string target;
  if (!ReadLinkText(parentFd, name, &target)) return false;
  *digest = std::hash<std::string_view>{}(target);
  return true;
}

}  // namespace

bool DigestTree(const std::string& root, ReadFrom from, ContentDigest* digest,
                std::string* error) {
  return DigestTreeAt(AT_FDCWD, root.c_str(), root, nullptr, from, digest, error);
}

bool DigestTreeAt(int parentFd, const char* name, const std::string& root,
                  const struct stat* expected, ReadFrom from, ContentDigest* digest,
                  std::string* error) {
  digest->nodes.clear();
  digest->stamps.clear();
  const size_t prefix = root.size();
  std::string failed;
  bool replaced = false;
  const bool walked = WalkTreeAt(
      parentFd, name, root, false,
      [&](const TreeNode& node) {
        if (node.depth == 0 && expected && !SameNodeOfType(node.st, *expected)) {
          replaced = true;
          return WalkStep::Stop;
        }
        const std::string inside = node.path.substr(std::min(prefix, node.path.size()));
        uint64_t d = static_cast<uint64_t>(node.st.st_mode & S_IFMT);
        NodeStamp stamp = StampOf(node.st);
        bool read = true;
        if (S_ISREG(node.st.st_mode)) read = DigestFile(node.parentFd, node.name, from, &d, &stamp);
        if (S_ISLNK(node.st.st_mode)) read = DigestLink(node.parentFd, node.name, &d);
        if (!read) {
          failed = node.path;
          return WalkStep::Stop;
        }
        digest->nodes[inside] = d;
        digest->stamps[inside] = stamp;
        return WalkStep::Continue;
      },
      nullptr, error);
  if (!failed.empty() && error) *error = "Cannot read " + failed + ": " + std::strerror(errno);
  if (replaced && error) *error = "Another item has taken the place of " + root;
  return walked;
}

const std::string* FirstDifference(const ContentDigest& a, const ContentDigest& b) {
  auto i = a.nodes.begin();
  auto j = b.nodes.begin();
  for (; i != a.nodes.end() && j != b.nodes.end(); ++i, ++j) {
    if (i->first != j->first) return i->first < j->first ? &i->first : &j->first;
    if (i->second != j->second) return &i->first;
  }
  if (i != a.nodes.end()) return &i->first;
  if (j != b.nodes.end()) return &j->first;
  return nullptr;
}

const std::string* FirstUnwrittenDifference(const ContentDigest& before,
                                            const ContentDigest& after) {
  for (const auto& [path, digest] : before.nodes) {
    const auto found = after.nodes.find(path);
    if (found == after.nodes.end() || found->second == digest) continue;
    const NodeStamp& was = before.stamps.at(path);
    const NodeStamp& is = after.stamps.at(path);
    if (was.steady && is.steady && was == is) return &path;
  }
  return nullptr;
}

bool SameContent(const std::string& source, const std::string& copy) {
  ContentDigest a, b;
  std::string error;
  return DigestTree(source, ReadFrom::Cache, &a, &error) &&
         DigestTree(copy, ReadFrom::Cache, &b, &error) && !FirstDifference(a, b);
}

std::string CopyDiffersText(const std::string& item) {
  return "The copy of " + item + " differs from the original; nothing was replaced";
}

}  // namespace vorlane
