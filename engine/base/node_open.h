// Opening the nodes of a tree the way a run over other people's folders must: each name is looked
// up in a folder already held open, no symbolic link is followed, nothing waits for a fifo's
// writer or a device, and what was opened is checked to be the node that was seen. A user who
// renames their own folders, or swaps one for a link, meanwhile can then never lead the run to
// anything outside the tree it was given.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "engine/base/unique_fd.h"

namespace vorlane {

// The same node: device, inode and type (an inode number may be given to a new node).
inline bool SameNodeOfType(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Opens the node `name` of the open folder `folderFd` (AT_FDCWD: `name` is a path, looked up as
// given) with `flags` (O_RDONLY, O_RDWR, O_DIRECTORY...), never following a link at `name` and
// never waiting on what it finds; *st gets the opened node's status. Only a regular file or a
// folder is kept, made ready for ordinary reads and writes; for anything else the result is
// closed, with errno ENXIO and *st telling what was met.
UniqueFd OpenNodeAt(int folderFd, const char* name, int flags, struct stat* st);
// The same, when the node must be the one seen before (`seen`): any other node at the name (a
// link, a fifo, another file or folder) gives no descriptor, with errno ESTALE.
UniqueFd OpenSeenNodeAt(int folderFd, const char* name, const struct stat& seen, int flags,
                        struct stat* st);

// Opens `relative` below the open folder `rootFd` the way OpenNodeAt opens a name, following no
// link anywhere on the way and never leaving the folder ("..", an absolute path). Uses openat2
// where the kernel has it, else one component at a time.
UniqueFd OpenNodeBeneath(int rootFd, const std::string& relative, int flags, struct stat* st);

}  // namespace vorlane
