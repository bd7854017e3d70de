#include "engine/platform/platform.h"

// TODO(engine-inspect): implement the inspection services on Linux.
namespace vorlane::platform {
bool NodeHasCompressedFlag(const std::string&, const struct stat&) { return false; }
bool NodeHasCompressionAttribute(const std::string&) { return false; }
int64_t AllocatedBytes(const std::string&, const struct stat& st) {
  if (st.st_blocks >= 1) return static_cast<int64_t>(st.st_blocks) * 512;
  return st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
}
std::string ApplicationsDirectory() { return {}; }
bool IsPackage(const std::string&) { return false; }
int OsMajorVersion() { return 0; }
bool IsUnsupportedOperatingSystem() { return false; }
std::string ApplicationSupportDirectory() { return {}; }
bool BirthTime(const std::string&, struct timespec*) { return false; }
}  // namespace vorlane::platform
