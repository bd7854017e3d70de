// Walking a tree through directory descriptors: every node is reached relative to its open
// folder, so trees deeper or longer than a path may be can be visited, and nothing is followed
// through a symbolic link.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace vorlane {

struct TreeNode {
  int parentFd;             // the open folder holding the node (AT_FDCWD for the root)
  const char* name;         // the node's name in that folder (the full path for the root)
  const std::string& path;  // full path, for messages
  const struct stat& st;    // lstat of the node
  int depth;                // 0 for the root
  bool sameMount;           // on the root's mount (false: mounted inside the tree)
  // Whether the node may not be changed (immutable or append-only), as its status told;
  // lockKnown is false where the platform did not say.
  bool lockKnown = false;
  bool locked = false;
};

enum class WalkStep { Continue, SkipChildren, Stop };

// Deepest level a walk of the engine enters: far below anything a user makes, and few enough
// open folders for any descriptor limit.
inline constexpr int kMaxTreeDepth = 256;

// Visits the root and, depth first in file-system order, everything below it; folders on another
// mount are visited but not entered unless `crossMounts`. False when the visitor stopped the walk
// or a folder could not be listed, was replaced by another node before it was entered, or lies
// deeper than kMaxTreeDepth; in the latter cases *error says which.
bool WalkTree(const std::string& root, bool crossMounts,
              const std::function<WalkStep(const TreeNode&)>& visit, std::string* error);
// The same, with `leave` called for each folder that was entered once everything below it was
// visited (its node as `visit` saw it, its folder still open); Stop from it ends the walk.
bool WalkTree(const std::string& root, bool crossMounts,
              const std::function<WalkStep(const TreeNode&)>& visit,
              const std::function<WalkStep(const TreeNode&)>& leave, std::string* error);

// The same walks from the node `name` of the open folder `parentFd` (the root's full path being
// `path`): nothing of the tree is looked up by a path. An open folder may be walked as the node
// "." of itself.
bool WalkTreeAt(int parentFd, const char* name, const std::string& path, bool crossMounts,
                const std::function<WalkStep(const TreeNode&)>& visit,
                const std::function<WalkStep(const TreeNode&)>& leave, std::string* error);

// The same node as the lstat `a` and `b` describe (device and inode).
inline bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace vorlane
