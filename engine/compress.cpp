#include "engine/compress.h"

// TODO(engine-compress): implement.
namespace vorlane {
std::string TemporaryDirectoryPath(const std::string&, const std::string&) { return {}; }
bool RemoveItem(const std::string&) { return false; }
bool ReplaceItem(const std::string&, const std::string&) { return false; }
bool CompressItemInPlace(const std::string&) { return false; }
}  // namespace vorlane
