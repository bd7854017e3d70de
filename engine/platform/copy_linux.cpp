#include "engine/platform/platform.h"

// TODO(engine-compress): implement the copy services on Linux.
namespace vorlane::platform {
bool CopyCompressed(const std::string&, const std::string&, std::string* error) {
  if (error) *error = "not implemented";
  return false;
}
bool CopyUncompressed(const std::string&, const std::string&, std::string* error) {
  if (error) *error = "not implemented";
  return false;
}
void ClearCompressionMarks(const std::string&) {}
bool SwapInReplacement(const std::string&, const std::string&) { return false; }
}  // namespace vorlane::platform
