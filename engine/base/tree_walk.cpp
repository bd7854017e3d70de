/*
 * Walks a tree depth first by recursion. Both WalkTree forms end in WalkTreeAt, which fills one
 * Walk shared by the whole descent and hands the root to VisitNode. That reads the node's status,
 * calls the visitor, then opens and lists a folder and calls itself with the folder's descriptor
 * as the new parent. A false result unwinds through every level; a Stop does so without setting an
 * error text.
 */
#include "engine/base/tree_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/base/folder_listing.h"
#include "engine/base/unique_fd.h"

namespace vorlane {

namespace {

// Lives only during one WalkTreeAt call, so its pointers to the caller's functions and error
// string stay valid.
struct Walk {
  bool crossMounts = false;
  bool hasMount = false;
  uint64_t rootMount = 0;
  const std::function<WalkStep(const TreeNode&)>* visit = nullptr;
  const std::function<WalkStep(const TreeNode&)>* leave = nullptr;
  std::string* error = nullptr;

  bool Fail(const std::string& text) {
    if (error) *error = text;
    return false;
  }
};

// The names in the folder open at `fd`, read before anything below is visited, so that one
// descriptor per level is open at a time.
bool ReadNames(int fd, std::vector<std::string>* names) {
  std::vector<platform::FolderEntry> entries;
  errno = 0;
  const bool listed = platform::ReadFolderEntries(fd, &entries);
  for (platform::FolderEntry& entry : entries) names->push_back(std::move(entry.name));
  return listed;
}

bool OnRootMount(const Walk& walk, const platform::NodeStatus& status) {
  // With either identity unknown there is nothing to compare, and the node counts as on the root's
  // mount.
  return !walk.hasMount || !status.mountKnown || status.mountId == walk.rootMount;
}

bool VisitNode(Walk& walk, int parentFd, const char* name, const std::string& path, int depth) {
  // One status call per node: its mount and its locks come with it.
  platform::NodeStatus status;
  // This covers the root too: a missing root gives a successful walk without visits.
  if (!platform::NodeStatusAt(parentFd, name, &status)) {
    if (errno == ENOENT) return true;  // gone since it was listed
    return walk.Fail("Cannot examine " + path + ": " + std::strerror(errno));
  }
  const struct stat& st = status.st;
  const bool sameMount = depth == 0 || OnRootMount(walk, status);
  const WalkStep step = (*walk.visit)(
      TreeNode{parentFd, name, path, st, depth, sameMount, status.lockKnown, status.locked});
  if (step == WalkStep::Stop) return false;
  if (step == WalkStep::SkipChildren || !S_ISDIR(st.st_mode)) return true;
  // The mount point itself was visited above; returning here also skips `leave` for it.
  if (!sameMount && !walk.crossMounts) return true;
  // Folders at depths 0 to 255 are entered; one at 256 is visited, then fails the walk even when
  // empty.
  if (depth >= kMaxTreeDepth) return walk.Fail("The item is nested too deeply: " + path);
  bool ok;
  {
    // Children are looked up through this descriptor, so it stays open for the loop and closes
    // before `leave` runs.
    const UniqueFd fd = OpenQuietly(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd.ok()) return walk.Fail("Cannot open the folder " + path + ": " + std::strerror(errno));
    // What is listed must be the folder that was visited: another one renamed into its place
    // meanwhile is not walked under its name.
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0 || !SameNode(opened, st))
      return walk.Fail("Another item took the place of the folder " + path + " while it was read");
    std::vector<std::string> names;
    const bool listed = ReadNames(fd.get(), &names);
    const int listError = errno;
    ok = listed || walk.Fail("Cannot list the folder " + path + ": " + std::strerror(listError));
    // Below "/" a child becomes "/usr", not "//usr".
    const std::string prefix = path == "/" ? path : path + "/";
    for (size_t i = 0; ok && i < names.size(); ++i) {
      ok = VisitNode(walk, fd.get(), names[i].c_str(), prefix + names[i], depth + 1);
    }
  }
  // Only entered folders get here, and `st` still holds the status from before the children were
  // visited.
  if (ok && walk.leave &&
      (*walk.leave)(TreeNode{parentFd, name, path, st, depth, sameMount, status.lockKnown,
                             status.locked}) == WalkStep::Stop)
    return false;
  return ok;
}

}  // namespace

bool WalkTree(const std::string& root, bool crossMounts,
              const std::function<WalkStep(const TreeNode&)>& visit, std::string* error) {
  return WalkTree(root, crossMounts, visit, nullptr, error);
}

bool WalkTree(const std::string& root, bool crossMounts,
              const std::function<WalkStep(const TreeNode&)>& visit,
              const std::function<WalkStep(const TreeNode&)>& leave, std::string* error) {
  return WalkTreeAt(AT_FDCWD, root.c_str(), root, crossMounts, visit, leave, error);
}

bool WalkTreeAt(int parentFd, const char* name, const std::string& path, bool crossMounts,
                const std::function<WalkStep(const TreeNode&)>& visit,
                const std::function<WalkStep(const TreeNode&)>& leave, std::string* error) {
  Walk walk;
  walk.crossMounts = crossMounts;
  walk.visit = &visit;
  // An empty function, as the shorter WalkTree passes, must stay a null pointer: calling it would
  // throw.
  if (leave) walk.leave = &leave;
  walk.error = error;
  walk.hasMount = platform::MountIdentityAt(parentFd, name, &walk.rootMount);
  return VisitNode(walk, parentFd, name, path, 0);
}

}  // namespace vorlane
