// The functions of the engine that platform_macos.mm defines with Foundation and AppKit, which the
// cross toolchain does not have. The cross check links vorlane-cli with these stand-ins, so this
// file is the list of the symbols allowed to stay undefined without the .mm files: a function
// moved into a .mm file shows up as an undefined symbol, one moved out of it as a duplicate.
#include "engine/platform/platform.h"

namespace vorlane::platform {

std::string ApplicationsDirectory() { return {}; }
bool IsPackage(const std::string&) { return false; }
int OsMajorVersion() { return 0; }
std::string ApplicationSupportDirectory() { return {}; }

}  // namespace vorlane::platform
