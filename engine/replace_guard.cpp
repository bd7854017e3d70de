/*
 * Finds out whether a copy could stand in for an item without losing anything, and records the
 * state by which a later change can be seen. ReadTreeState stores the status of each node the walk
 * visits under its relative path, so two maps read at different times can be compared with ==.
 * CanBeKeptWhole passes on the verdict of UnkeepableNodeText, where an empty text means that no
 * obstacle was found. Nothing here changes the item.
 */
#include "engine/replace_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "engine/base/stat_times.h"
#include "engine/base/tree_walk.h"

namespace vorlane {

namespace {

// The extra 1 skips the slash: root "/a/b" and path "/a/b/c/d" give "c/d", and the root itself
// gives "". This needs a root without a trailing slash and a path at or below it.
std::string Relative(const std::string& root, const std::string& path) {
  return path.size() > root.size() ? path.substr(root.size() + 1) : std::string();
}

bool InGroup(gid_t group) {
  // The effective group is compared first because getgroups may leave it out of its list.
  if (group == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // If this second call fails, n is -1, the loop does not run and the group counts as foreign.
  const int n = getgroups(count, groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

}  // namespace

bool ReadTreeState(const std::string& item, TreeState* out, std::string* error) {
  out->clear();
  return WalkTree(
      item, true,
      [&](const TreeNode& node) {
        NodeState s;
        s.device = node.st.st_dev;
        s.inode = node.st.st_ino;
        s.mode = node.st.st_mode;
        // A folder's own size is left out of the comparison; added or removed entries still show
        // in the map's keys and in the folder's times.
        s.size = S_ISDIR(node.st.st_mode) ? 0 : static_cast<int64_t>(node.st.st_size);
        s.mtimeNs = ModificationTimeNs(node.st);
        s.ctimeNs = ChangeTimeNs(node.st);
        (*out)[Relative(item, node.path)] = s;
        return WalkStep::Continue;
      },
      error);
}

namespace {

// Root skips the two ownership checks, since it can give a copy any owner; sockets and outside
// hard links are refused for root too.
std::string UnkeepableNodeText(const std::string& item) {
  const bool privileged = geteuid() == 0;
  std::map<std::pair<dev_t, ino_t>, nlink_t> namesInside;
  std::map<std::pair<dev_t, ino_t>, std::string> firstName;
  std::string text;
  std::string error;
  const bool walked = WalkTree(
      item, true,
      [&](const TreeNode& node) {
        const struct stat& st = node.st;
        if (!privileged && st.st_uid != geteuid()) {
          text = "The item holds a node owned by another user, which a copy cannot keep; "
                 "nothing was changed: " + node.path;
        } else if (!privileged && !InGroup(st.st_gid)) {
          text = "The item holds a node owned by a group this user is not in, which a copy "
                 "cannot keep; nothing was changed: " + node.path;
        } else if (S_ISSOCK(st.st_mode)) {
          text = "The item holds a socket, which a copy cannot keep; nothing was changed: " +
                 node.path;
        }
        if (!text.empty()) return WalkStep::Stop;
        // Folders are passed over because their link count can include their subfolders. The names
        // met inside the tree are counted by device and inode.
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
          const auto key = std::make_pair(st.st_dev, st.st_ino);
          ++namesInside[key];
          firstName.try_emplace(key, node.path);
        }
        return WalkStep::Continue;
      },
      &error);
  if (!walked && text.empty()) return {};  // what cannot be read, the copy reports
  // An obstacle that was found is reported whatever the walk returned.
  if (!text.empty()) return text;
  for (const auto& [key, count] : namesInside) {
    struct stat st;
    // Counted again now: links made or removed during the walk still count.
    const std::string& path = firstName[key];
    // More links than names met means a name outside: a file with 3 links met twice gives 3 > 2
    // and is refused. A file that has vanished since is passed over.
    if (lstat(path.c_str(), &st) == 0 && st.st_nlink > count) {
      return "The item holds a file with hard links outside it, which a copy would split; "
             "nothing was changed: " + path;
    }
  }
  return {};
}

}  // namespace

bool CanBeKeptWhole(const std::string& item, std::string* error) {
  std::string text = UnkeepableNodeText(item);
  if (text.empty()) return true;
  *error = std::move(text);
  return false;
}

std::string ItemChangedText(const std::string& verb, const std::string& item) {
  return "The item changed while it was being " + verb + "; nothing was replaced: " + item;
}

}  // namespace vorlane
