// Lending a read-only node of the user's own the owner's write permission for one change.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vorlane::platform {

// Runs `change` (an attribute change, refused with EACCES on a node its owner may not write)
// on a read-only file or folder of the user's own with the owner's write permission lent for the
// moment. Only the change time moves.
template <typename Change>
bool WithOwnerWrite(const std::string& path, Change change) {
  if (change()) return true;
  struct stat st;
  if (errno != EACCES || lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) ||
      (st.st_mode & S_IWUSR) || st.st_uid != geteuid())
    return false;
  if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return false;
  const bool changed = change();
  chmod(path.c_str(), st.st_mode & 07777);
  return changed;
}

}  // namespace vorlane::platform
