// Item inspection: kind, type label, exclusion, sizes, compressed state, Applications rule.
// Read-only and reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/item_sizes.h"

namespace vorlane {

enum class ItemKind { File, Folder, AppBundle, OtherBundle };

struct ItemClass {
  ItemKind kind = ItemKind::File;
  std::string label;  // "app", "folder", "file" or the normalized extension
};

// Ordered set of normalized extensions.
using ExclusionList = std::vector<std::string>;

// The 20 bundle extensions, in comparison order ("app" is not among them).
const std::vector<std::string>& BundleExtensions();

std::string ItemTypeLabel(const std::string& path, bool isDirectory);
bool IsUnsupportedBundle(const std::string& path);
// The same for a path already known to be a directory (its status read): a walk knows it.
bool IsUnsupportedBundleDirectory(const std::string& path);
// False when the item does not exist.
bool ClassifyItem(const std::string& path, ItemClass* out);

// Splits `text` at ",", normalizes each piece and appends new non-empty ones, stopping once
// `limit` entries are present (0: no limit).
void AddExclusions(ExclusionList& list, const std::string& text, size_t limit = 0);
// The list is the caller's: one that other threads may change is handed over as a copy.
bool IsExcludedExtension(const std::string& path, const ExclusionList& list);

bool MeasureItemSize(const std::string& path, ItemSizes* out);
bool IsItemCompressed(const std::string& path);
// The same, telling "not compressed" from "cannot tell": CannotTell when no compressed node was
// found but the item, or a node or folder within the levels searched, could not be examined.
// IsItemCompressed answers false for both.
enum class CompressedState { No, Yes, CannotTell };
CompressedState ItemCompressedState(const std::string& path);
bool CheckApplicationsAccess(const std::string& path);
// The same rule against a given Applications directory (with or without its trailing "/").
bool CheckApplicationsAccessIn(const std::string& path, const std::string& applicationsDirectory);

}  // namespace vorlane
