// What a rewrite costs in metadata where a snapshot shares the subvolume's tree: a btrfs
// snapshot shares every tree leaf of its subvolume until one side changes it, and the first
// change of an item in a shared leaf copies that leaf for the changed side (a node's size, once
// per copy the metadata profile keeps: twice with DUP). The snapshot keeps the old leaf, so the
// volume grows by the copy. Re-sharing a file's data with a snapshot changes the snapshot's leaf
// too; the last tree to copy a leaf frees the old one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace vorlane::platform {

// Whether the subvolume holding the open node `fd` (device `device`) has been snapshotted, or
// is a snapshot, and the generation of its last snapshot: leaves written at that generation or
// before are still shared. Asked once per subvolume; an ordinary user cannot ask, and is told
// no.
bool InSnapshottedSubvolume(int fd, dev_t device, uint64_t* lastSnapshot = nullptr);
// The same for the node at `path`, opened only when its subvolume was not asked before.
bool InSnapshottedSubvolume(const std::string& path, dev_t device);

// How many tree leaves still shared with a snapshot (written at `lastSnapshot` or before) hold
// the items of inode `inode` of the subvolume of the open node `fd`. Changing the inode copies
// them. 0 when none or when the tree cannot be read.
int64_t SharedLeavesOfInode(int fd, uint64_t inode, uint64_t lastSnapshot);
// The bytes the items of inode `inode` of the subvolume of `fd` take in its tree.
int64_t InodeItemBytes(int fd, uint64_t inode);
// What changing a file added to the volume's metadata: `leavesCopied` shared leaves copied (a
// node's size for each copy the metadata profile keeps), the leaves that `itemGrowth` more bytes
// of items split or push over, and the file's share of the extent tree and the nodes.
int64_t MetadataAddedBytes(int fd, dev_t device, int64_t leavesCopied, int64_t itemGrowth);

// Whether compressing the regular file at `path` (open as `fd`, status `st`) cannot free space:
// its data fits in one sector, or it lies in a snapshotted subvolume where the files of its
// folder that could be compressed would together free less than the shared tree leaves they sit
// in cost to copy. The folder is judged as a whole, once per process, from its state when first
// asked, so that a dry run, a run over the folder and a run on one file decide alike.
bool LeftForItsMetadata(const std::string& path, int fd, const struct stat& st);

}  // namespace vorlane::platform
