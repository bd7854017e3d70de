// Compressing an item in place through a working copy in a hidden directory beside it.
#pragma once

#include <string>

namespace vorlane {

// parent + "/" + prefix + local seconds + "_" + random(0..999999)
std::string TemporaryDirectoryPath(const std::string& parent, const std::string& prefix);

// True when the path no longer exists afterwards. Never follows or removes a symlink given as
// the path; links inside a folder are unlinked, not followed.
bool RemoveItem(const std::string& path);
// True when the item path now holds the replacement.
bool ReplaceItem(const std::string& item, const std::string& replacement);
// On failure LastEngineError() may hold a text.
bool CompressItemInPlace(const std::string& item);

}  // namespace vorlane
