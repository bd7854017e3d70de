// Working-copy primitives shared by compression and restore, and the seams tests use to script
// a failing replacement.
#pragma once

#include <string>

namespace vorlane {

enum class ReplaceOutcome {
  Replaced,          // the item path holds the replacement
  FailedItemIntact,  // nothing changed
  FailedCopyKept,    // the item was (partly) removed: the replacement is kept where it lies
};

// ReplaceItem that tells whether the replacement must be kept as the only copy of the data.
ReplaceOutcome ReplaceItemKeepingCopy(const std::string& item, const std::string& replacement);
// The text naming where a kept working copy lies.
std::string KeptCopyText(const std::string& workingCopy);

// An item is replaced as a whole inside its parent's file system. A mount point, a btrfs
// subvolume or anything mounted inside the item cannot be replaced that way: the copy would
// turn it into a plain folder and the old one could not be removed. Returns the text that says
// so, naming the first such node, or an empty text when the whole item lies on its parent's
// file system.
std::string OtherFileSystemText(const std::string& item, const std::string& parent);

// Test seams: stand-ins for the platform swap and for the rename of the fallback move. Null
// restores the real ones. A stand-in that fails sets errno to say why; a failed rename stands
// for the whole move unless errno is EXDEV, which leads on to the copy-and-delete move.
using SwapFunction = bool (*)(const std::string& item, const std::string& replacement);
using MoveFunction = bool (*)(const std::string& from, const std::string& to);
void SetReplaceSeamsForTesting(SwapFunction swap, MoveFunction move);

}  // namespace vorlane
