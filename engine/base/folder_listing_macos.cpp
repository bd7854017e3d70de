// Folder listings and mount identities on macOS.
#include "engine/base/folder_listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::platform {

bool ReadFolderEntries(int folderFd, std::vector<FolderEntry>* entries) {
  // The stream gets a descriptor of its own; it reads from where the folder's offset stands.
  const int listFd = dup(folderFd);
  if (listFd < 0) return false;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    entries->push_back({name, static_cast<mode_t>(DTTOIF(entry->d_type))});
  }
  const bool complete = errno == 0;
  closedir(dir);
  return complete;
}

// macOS has no bind mounts: each mounted file system has a device number of its own, so the
// device number names the mount.
bool MountIdentityAt(int directoryFd, const char* name, uint64_t* mountId) {
  struct stat st;
  if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *mountId = static_cast<uint64_t>(st.st_dev);
  return true;
}

bool NodeStatusAt(int directoryFd, const char* name, NodeStatus* status) {
  if (fstatat(directoryFd, name, &status->st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  status->mountKnown = true;
  status->mountId = static_cast<uint64_t>(status->st.st_dev);
  status->lockKnown = false;
  return true;
}

}  // namespace vorlane::platform
