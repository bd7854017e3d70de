// The checks around replacing an item with a copy of it (a restore, and where compressing or
// decompressing in place is not possible). A copy cannot keep what other programs hold on the
// old item, so the item is refused when the copy could not keep it whole, and the copy is
// discarded when the item changed while it was being made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace vorlane {

// What tells that a node changed: identity, size, modification and change times.
struct NodeState {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  bool operator==(const NodeState&) const = default;
};
// Every node of a tree by its path relative to the root ("" for the root).
using TreeState = std::map<std::string, NodeState>;

// False with a text when the tree cannot be read whole.
bool ReadTreeState(const std::string& item, TreeState* out, std::string* error);

// False, saying why, when a copy of the item could not take its place without losing something:
// a node owned by another user or by a group the process is not in (a copy made without the
// privilege to keep them would take them over), a file with hard links outside the item (the
// copy would split them), a socket (a copy is a dead one).
bool CanBeKeptWhole(const std::string& item, std::string* error);

// "The item changed while it was being <verb>; nothing was replaced: " + item
std::string ItemChangedText(const std::string& verb, const std::string& item);

}  // namespace vorlane
