// What a failed swap of an item with its replacement tells the caller, the same on every
// platform: private to the platform files.
#pragma once

#include <errno.h>

#include <cstring>
#include <string>

namespace vorlane::platform {

// False, with *itemRefused set (when given) when the system refused to change the item itself
// (`err` EPERM, EACCES, EROFS or EBUSY: no fallback could change it either) and the system's
// reason in *error (when given).
inline bool SwapFailed(int err, const std::string& item, bool* itemRefused, std::string* error) {
  if (itemRefused) {
    *itemRefused = err == EPERM || err == EACCES || err == EROFS || err == EBUSY;
  }
  if (error) *error = "Cannot swap the copy into place: " + item + ": " + std::strerror(err);
  return false;
}

}  // namespace vorlane::platform
