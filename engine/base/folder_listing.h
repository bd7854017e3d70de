// Listing an open folder and telling which mount a node lies on: the two operating-system
// services the fd-relative walk needs. They sit below the platform layer, beside the walk, so
// that the platform's own code can walk trees without the walk depending back on it; they keep
// the platform namespace, being OS services like the rest of it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::platform {

// One entry of a folder listing: its name and, where the file system tells it with the name, its
// file type (S_IFDIR, S_IFREG, S_IFLNK, ...; 0 when it is not told).
struct FolderEntry {
  std::string name;
  mode_t type = 0;
};
// Appends the entries of the open folder `folderFd` but "." and "..", in the file system's
// order, read in large batches. False when the folder cannot be read to its end.
bool ReadFolderEntries(int folderFd, std::vector<FolderEntry>* entries);

// Identifies the mount the node `name` in the open folder `directoryFd` (AT_FDCWD: a path) lies
// on (the node itself, not followed). Two nodes with the same device number can still lie on
// different mounts: a bind mount of a folder of the same file system. False when the platform
// cannot tell; then the device number alone decides.
bool MountIdentityAt(int directoryFd, const char* name, uint64_t* mountId);
inline bool MountIdentity(const std::string& path, uint64_t* mountId) {
  return MountIdentityAt(AT_FDCWD, path.c_str(), mountId);
}

// The status of the node `name` in the open folder `directoryFd` (not followed), read once with
// what a walk asks beside it: the mount it lies on (`mountKnown` false when the platform cannot
// tell) and whether it may not be changed (immutable or append-only; `lockKnown` false when the
// platform did not say). False with errno set when the node cannot be examined.
struct NodeStatus {
  struct stat st {};
  bool mountKnown = false;
  uint64_t mountId = 0;
  bool lockKnown = false;
  bool locked = false;
};
bool NodeStatusAt(int directoryFd, const char* name, NodeStatus* status);

#ifdef __linux__
// The `struct stat` fields of a statx answer (its basic fields).
void StatOfStatx(const struct statx& sx, struct stat* st);
#endif

}  // namespace vorlane::platform
