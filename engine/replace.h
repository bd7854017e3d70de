// Replacing an item by a copy: the atomic swap with its fallback, and the guarded replacement
// that restores, the copy path of compression and in-place decompression by a copy go through.
#pragma once

#include <functional>
#include <string>

#include "engine/settings.h"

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
  // The fallback is about to remove the item: the replacement becomes the only copy. False
  // leaves the item in place (FailedItemIntact).
  std::function<bool()> beforeRemovingItem;
};

// Puts `replacement` in the item's place. The platform swap is atomic; when the platform cannot
// swap, the item is removed and the replacement moved into its place. If that move fails the
// replacement is left where it is (it may be the only copy of the data): FailedCopyKept. A swap
// refused because the item may not be changed (permission, read-only, immutable) is not
// followed by the removal.
ReplaceOutcome ReplaceItemKeepingCopy(const std::string& item, const std::string& replacement,
                                      const EngineSettings& settings,
                                      const ReplaceHooks& hooks = {});
// The same, true when the item path now holds the replacement; when the replacement had to be
// kept, *error names where it lies.
bool ReplaceItem(const std::string& item, const std::string& replacement,
                 const EngineSettings& settings, std::string* error);
// The text naming where a kept working copy lies.
std::string KeptCopyText(const std::string& workingCopy);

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
  std::string noWorkingDirectoryText;
  std::string notReplacedText;
};
// `lockedFd` is the item as its lock holds it open (-1 when none). False with a text in *error.
bool ReplaceWithCopy(const CopyReplacement& job, const EngineSettings& settings, int lockedFd,
                     std::string* error);

}  // namespace vorlane
