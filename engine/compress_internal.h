// Working-copy primitives shared by compression, restore and in-place decompression, the
// guarded replacement of an item by a copy, and the seams tests use to script a failing
// replacement.
#pragma once

#include <functional>
#include <string>

namespace vorlane {

enum class ReplaceOutcome {
  Replaced,          // the item path holds the replacement
  FailedItemIntact,  // nothing changed
  Undone,            // swapped, then swapped back because the item was in use: nothing changed
  FailedCopyKept,    // the item was (partly) removed: the replacement is kept where it lies
};

struct ReplaceHooks {
  // Asked right after the swap, before the old item goes; false swaps the old item back.
  std::function<bool()> keepSwap;
  // The fallback is about to remove the item: the replacement becomes the only copy.
  std::function<void()> beforeRemovingItem;
};

// ReplaceItem that tells whether the replacement must be kept as the only copy of the data.
ReplaceOutcome ReplaceItemKeepingCopy(const std::string& item, const std::string& replacement,
                                      const ReplaceHooks& hooks = {});
// The text naming where a kept working copy lies.
std::string KeptCopyText(const std::string& workingCopy);

// An item is replaced as a whole inside its parent's file system. A mount point, a btrfs
// subvolume or anything mounted inside the item cannot be replaced that way: the copy would
// turn it into a plain folder and the old one could not be removed. Returns the text that says
// so, naming the first such node, or an empty text when the whole item lies on its parent's
// file system.
std::string OtherFileSystemText(const std::string& item, const std::string& parent);

// Replacing an item by a copy of `source` (the item itself, or a backup of it), with the guards
// that keep other programs' data: the item is refused when a copy could not keep it whole or
// another program has it open for writing, and the copy is discarded when the item changed
// while it was being made. The caller holds the item's exclusive lock.
struct CopyReplacement {
  std::string item;            // exact path, usable and existing
  std::string source;
  bool compressed = false;     // the copy is stored compressed
  std::string prefix;          // of the temporary folder beside the item
  std::string verb;            // "compressed", "restored", "decompressed"
  // Texts of the command-line tool where the windowed program fails without one.
  std::string noWorkingDirectoryText;
  std::string notReplacedText;
  // The windowed program sees the copy's error and the replacement text too (compression).
  bool textsForBothPrograms = false;
};
// `lockedFd` is the item as its lock holds it open (-1 when none).
bool ReplaceWithCopy(const CopyReplacement& job, int lockedFd);

// Test seams: stand-ins for the platform swap and for the rename of the fallback move. Null
// restores the real ones. A stand-in that fails sets errno to say why; a failed rename stands
// for the whole move unless errno is EXDEV, which leads on to the copy-and-delete move.
using SwapFunction = bool (*)(const std::string& item, const std::string& replacement);
using MoveFunction = bool (*)(const std::string& from, const std::string& to);
void SetReplaceSeamsForTesting(SwapFunction swap, MoveFunction move);
// Off: compressing and decompressing take the copy path, as where the platform has no in-place
// path (macOS, older Linux kernels).
void SetInPlaceForTesting(bool enabled);
bool InPlaceEnabled();

}  // namespace vorlane
