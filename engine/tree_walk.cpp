#include "engine/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/platform/platform.h"

namespace vorlane {

namespace {

struct Walk {
  bool crossMounts = false;
  bool hasMount = false;
  uint64_t rootMount = 0;
  const std::function<WalkStep(const TreeNode&)>* visit = nullptr;
  std::string* error = nullptr;

  bool Fail(const std::string& text) {
    if (error) *error = text;
    return false;
  }
};

// The names in the folder open at `fd`, read before anything below is visited, so that one
// descriptor per level is open at a time.
bool ReadNames(int fd, std::vector<std::string>* names) {
  const int listFd = dup(fd);
  if (listFd < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFd), closedir);
  if (!dir) {
    close(listFd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const char* n = entry->d_name;
    if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names->emplace_back(n);
  }
  return errno == 0;
}

bool OnRootMount(Walk& walk, int parentFd, const char* name) {
  if (!walk.hasMount) return true;
  uint64_t mount = 0;
  if (!platform::MountIdentityAt(parentFd, name, &mount)) return true;
  return mount == walk.rootMount;
}

bool VisitNode(Walk& walk, int parentFd, const char* name, const std::string& path, int depth) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;  // gone since it was listed
    return walk.Fail("Cannot examine " + path + ": " + std::strerror(errno));
  }
  const bool sameMount = depth == 0 || OnRootMount(walk, parentFd, name);
  const WalkStep step = (*walk.visit)(TreeNode{parentFd, name, path, st, depth, sameMount});
  if (step == WalkStep::Stop) return false;
  if (step == WalkStep::SkipChildren || !S_ISDIR(st.st_mode)) return true;
  if (!sameMount && !walk.crossMounts) return true;
  if (depth >= kMaxTreeDepth) return walk.Fail("The item is nested too deeply: " + path);
  const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return walk.Fail("Cannot open the folder " + path + ": " + std::strerror(errno));
  std::vector<std::string> names;
  const bool listed = ReadNames(fd, &names);
  const int listError = errno;
  bool ok = listed || walk.Fail("Cannot list the folder " + path + ": " + std::strerror(listError));
  const std::string prefix = path == "/" ? path : path + "/";
  for (size_t i = 0; ok && i < names.size(); ++i) {
    ok = VisitNode(walk, fd, names[i].c_str(), prefix + names[i], depth + 1);
  }
  close(fd);
  return ok;
}

}  // namespace

bool WalkTree(const std::string& root, bool crossMounts,
              const std::function<WalkStep(const TreeNode&)>& visit, std::string* error) {
  Walk walk;
  walk.crossMounts = crossMounts;
  walk.visit = &visit;
  walk.error = error;
  walk.hasMount = platform::MountIdentityAt(AT_FDCWD, root.c_str(), &walk.rootMount);
  return VisitNode(walk, AT_FDCWD, root.c_str(), root, 0);
}

}  // namespace vorlane
