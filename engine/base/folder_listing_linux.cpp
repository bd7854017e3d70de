// Folder listings and mount identities on Linux: getdents64 and statx.
#include "engine/base/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace vorlane::platform {

// Lists an open folder with getdents64 and examines nodes by name with statx, neither following a
// final symbolic link nor triggering an automount. Listings are appended to the caller's vector,
// so entries gathered before a failed read stay there. The full status query converts its answer
// through StatOfStatx.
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
      // Records vary in length: d_reclen leads to the next one, while `d` still points at this
      // one.
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      // DTTOIF shifts the type into mode bits: DT_DIR (4) becomes 0040000 (S_IFDIR), and
      // DT_UNKNOWN (0) stays 0.
      entries->push_back({name, static_cast<mode_t>(DTTOIF(d->d_type))});
    }
  }
}

bool MountIdentityAt(int directoryFd, const char* name, uint64_t* mountId) {
  struct statx sx;
  // statx can succeed without supplying the mount id, so its bit in stx_mask is checked too.
  if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID))
    return false;
  *mountId = sx.stx_mnt_id;
  return true;
}

bool NodeStatusAt(int directoryFd, const char* name, NodeStatus* status) {
  struct statx sx;
  if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
    return false;
  StatOfStatx(sx, &status->st);
  status->mountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
  // Meaningful only when mountKnown is true.
  status->mountId = sx.stx_mnt_id;
  const uint64_t locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  status->lockKnown = (sx.stx_attributes_mask & locks) != 0;
  status->locked = (sx.stx_attributes & locks) != 0;
  return true;
}

void StatOfStatx(const struct statx& sx, struct stat* st) {
  *st = {};
  // statx splits device numbers; makedev joins them so that they compare equal to st_dev from
  // lstat.
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
}

}  // namespace vorlane::platform
