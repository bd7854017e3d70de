// Folder listings and mount identities on Linux: getdents64 and statx.
#include "engine/base/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vorlane::platform {

bool ReadFolderEntries(int folderFd, std::vector<FolderEntry>* entries) {
  // Large batches: one call lists a folder of a few hundred entries.
  thread_local std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = getdents64(folderFd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      entries->push_back({name, static_cast<mode_t>(DTTOIF(d->d_type))});
    }
  }
}

bool MountIdentityAt(int directoryFd, const char* name, uint64_t* mountId) {
  struct statx sx;
  if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID))
    return false;
  *mountId = sx.stx_mnt_id;
  return true;
}

}  // namespace vorlane::platform
