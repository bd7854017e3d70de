#include "engine/platform/snapshot_cost_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <zstd.h>

#include "engine/base/folder_listing.h"
#include "engine/base/unique_fd.h"
#include "engine/platform/linux_btrfs.h"
#include "engine/platform/linux_extents.h"

namespace vorlane::platform {

namespace {

// A leaf's header takes 101 bytes; leaves filled by ordinary use are about five sixths full
// (measured: 0.83 on a copy of /usr/include and /usr/share/doc), and so have a sixth free.
constexpr int64_t kLeafHeader = 101;
constexpr double kLeafFill = 0.83;
// A folder's files share their leaves with the files of about one other folder (measured on a
// copy of /usr/include and /usr/share/doc: the files compressed counted 894 leaves folder by
// folder, 592 distinct), so a folder is charged half the leaves its files sit in.
constexpr double kFolderShareOfLeaves = 0.5;
// Each file rewritten and re-shared adds some metadata beyond the leaves it copies (for each
// copy the profile keeps): its extents' references in the extent tree, one per tree now that the
// trees' leaves differ, and the nodes above the copied leaves. Fitted on copies of /usr/include
// and /usr/share/doc with a read-only snapshot (5,834 files compressed, five runs on two copies
// of the tree): 320 bytes a file with DUP puts every run's report within 1 % of what df freed.
constexpr int64_t kFileItemBytes = 160;
// Of a larger file, its first MiB tells how well it compresses.
constexpr size_t kSample = 1 << 20;
// Files of one folder whose inode numbers lie this close sit side by side in the tree: the
// folder's files are judged by runs, so that the files of its sub-folders made in between are
// not read.
constexpr uint64_t kNeighbourGap = 64;

struct VolumeShape {
  int64_t nodeSize = 16384;
  int copies = 1;
};

// How many copies of each tree block the metadata profile keeps.
int CopiesOfProfile(uint64_t flags) {
  if (flags & BTRFS_BLOCK_GROUP_RAID1C4) return 4;
  if (flags & BTRFS_BLOCK_GROUP_RAID1C3) return 3;
  if (flags & (BTRFS_BLOCK_GROUP_DUP | BTRFS_BLOCK_GROUP_RAID1 | BTRFS_BLOCK_GROUP_RAID10))
    return 2;
  return 1;
}

VolumeShape ReadShape(int fd) {
  VolumeShape shape;
  struct btrfs_ioctl_fs_info_args info;
  std::memset(&info, 0, sizeof info);
  if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0 && info.nodesize > 0) shape.nodeSize = info.nodesize;
  struct btrfs_ioctl_space_args count;
  std::memset(&count, 0, sizeof count);
  if (ioctl(fd, BTRFS_IOC_SPACE_INFO, &count) != 0 || count.total_spaces == 0) return shape;
  std::vector<unsigned char> buffer(sizeof(struct btrfs_ioctl_space_args) +
                                    count.total_spaces * sizeof(struct btrfs_ioctl_space_info));
  auto* spaces = reinterpret_cast<struct btrfs_ioctl_space_args*>(buffer.data());
  spaces->space_slots = count.total_spaces;
  if (ioctl(fd, BTRFS_IOC_SPACE_INFO, spaces) != 0) return shape;
  for (uint64_t i = 0; i < spaces->total_spaces; ++i) {
    const uint64_t flags = spaces->spaces[i].flags;
    if ((flags & BTRFS_BLOCK_GROUP_METADATA) && !(flags & BTRFS_SPACE_INFO_GLOBAL_RSV))
      shape.copies = std::max(shape.copies, CopiesOfProfile(flags));
  }
  return shape;
}

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

VolumeShape ShapeOf(int fd, dev_t device) {
  static std::map<dev_t, VolumeShape> known;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = known.find(device);
    if (found != known.end()) return found->second;
  }
  const VolumeShape shape = ReadShape(fd);
  std::lock_guard<std::mutex> lock(Mutex());
  known[device] = shape;
  return shape;
}

int64_t CostOfLeaves(double leaves, const VolumeShape& shape) {
  return static_cast<int64_t>(leaves * static_cast<double>(shape.nodeSize * shape.copies));
}

int64_t LeafRoom(const VolumeShape& shape) {
  return static_cast<int64_t>(static_cast<double>(shape.nodeSize - kLeafHeader) * kLeafFill);
}

// The bytes btrfs would store for `data` compressed at the default zstd level: 128 KiB chunks,
// each kept compressed only when that frees a sector, in whole sectors.
int64_t StoredCompressed(const std::string& data) {
  constexpr size_t kChunk = 128 * 1024;
  constexpr int64_t kSector = 4096;
  constexpr int kLevel = 3;
  const auto sectors = [](int64_t bytes) { return (bytes + kSector - 1) / kSector * kSector; };
  std::vector<char> out(ZSTD_compressBound(kChunk));
  int64_t stored = 0;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t length = std::min(kChunk, data.size() - at);
    const size_t packed = ZSTD_compress(out.data(), out.size(), data.data() + at, length, kLevel);
    const int64_t plain = sectors(static_cast<int64_t>(length));
    const int64_t kept = ZSTD_isError(packed) ? plain : sectors(static_cast<int64_t>(packed));
    stored += kept + kSector <= plain ? kept : plain;
  }
  return stored;
}

// What compressing the regular file `name` of the open folder is expected to free: its bytes
// on disk less what its data (or its first MiB, scaled) takes compressed. Nothing for a file
// whose data is compressed already.
int64_t ExpectedSaving(int folderFd, const char* name, const struct stat& st) {
  const UniqueFd fd = OpenQuietly(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (!fd.ok()) return 0;
  int64_t onDisk = 0;
  bool compressed = false;
  int error = 0;
  if (!SearchExtents(fd.get(), st, &onDisk, &compressed, &error)) onDisk = st.st_blocks * 512;
  if (compressed) return 0;
  std::string sample(std::min<size_t>(kSample, static_cast<size_t>(st.st_size)), '\0');
  size_t read = 0;
  while (read < sample.size()) {
    const ssize_t n = pread(fd.get(), sample.data() + read, sample.size() - read,
                            static_cast<off_t>(read));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read += static_cast<size_t>(n);
  }
  if (read == 0) return 0;
  sample.resize(read);
  double stored = static_cast<double>(StoredCompressed(sample));
  if (read < static_cast<size_t>(st.st_size))
    stored *= static_cast<double>(st.st_size) / static_cast<double>(read);
  return std::max<int64_t>(0, onDisk - static_cast<int64_t>(stored));
}

// How many tree leaves the items of the inodes `inodes` (sorted) sit in. Leaves are not
// visible from outside the kernel: the items are laid out in key order, a leaf's room at a
// time, which places the inodes that neighbour each other in the same leaf as the real ones
// do, give or take the boundaries. Every leaf counts, whether a change since the snapshot has
// copied it already or not, so that the answer does not depend on what a run did before: a dry
// run and the run itself decide alike.
int64_t LeavesOfInodes(int fd, const std::vector<uint64_t>& inodes, int64_t room) {
  int64_t leaves = 0;
  for (size_t from = 0; from < inodes.size();) {
    size_t to = from;
    while (to + 1 < inodes.size() && inodes[to + 1] - inodes[to] <= kNeighbourGap) ++to;
    std::set<int64_t> touched;
    int64_t position = 0;
    ForEachItemInOldLeaves(fd, 0, inodes[from], inodes[to], UINT64_MAX,
                           [&](uint64_t inode, uint32_t bytes) {
                             if (std::binary_search(inodes.begin() + from, inodes.begin() + to + 1, inode))
                               touched.insert(position / room);
                             position += bytes;
                           });
    leaves += static_cast<int64_t>(touched.size());
    from = to + 1;
  }
  return leaves;
}

// Whether the files of the folder that could be compressed free together more than the shared
// leaves they sit in cost to copy.
bool FolderPaysForItsLeaves(const std::string& folder, dev_t device) {
  const UniqueFd fd = OpenQuietly(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<FolderEntry> entries;
  if (!fd.ok() || !ReadFolderEntries(fd.get(), &entries)) return true;
  int64_t saving = 0;
  std::set<uint64_t> seen;  // a file with several names counts once
  std::vector<uint64_t> inodes;
  for (const FolderEntry& entry : entries) {
    struct stat st;
    if (fstatat(fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_dev != device || st.st_size <= kSmallestFreeing ||
        !seen.insert(st.st_ino).second)
      continue;
    const int64_t expected = ExpectedSaving(fd.get(), entry.name.c_str(), st);
    if (expected <= 0) continue;
    saving += expected;
    inodes.push_back(st.st_ino);
  }
  std::sort(inodes.begin(), inodes.end());
  const VolumeShape shape = ShapeOf(fd.get(), device);
  const int64_t leaves = LeavesOfInodes(fd.get(), inodes, LeafRoom(shape));
  const int64_t perFile = static_cast<int64_t>(inodes.size()) * kFileItemBytes * shape.copies;
  return saving >= CostOfLeaves(kFolderShareOfLeaves * static_cast<double>(leaves), shape) + perFile;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace {

std::map<dev_t, uint64_t>& KnownSubvolumes() {
  static std::map<dev_t, uint64_t> known;  // the last snapshot's generation; 0: none
  return known;
}

bool KnownSnapshotted(dev_t device, uint64_t* lastSnapshot, bool* snapshotted) {
  std::lock_guard<std::mutex> lock(Mutex());
  const auto found = KnownSubvolumes().find(device);
  if (found == KnownSubvolumes().end()) return false;
  if (lastSnapshot) *lastSnapshot = found->second;
  *snapshotted = found->second > 0;
  return true;
}

}  // namespace

bool InSnapshottedSubvolume(const std::string& path, dev_t device) {
  bool snapshotted = false;
  if (KnownSnapshotted(device, nullptr, &snapshotted)) return snapshotted;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // What the path leads to now must lie in that subvolume: the answer is kept for the device.
  struct stat st;
  return fd.ok() && fstat(fd.get(), &st) == 0 && st.st_dev == device &&
         InSnapshottedSubvolume(fd.get(), device);
}

bool InSnapshottedSubvolume(int fd, dev_t device, uint64_t* lastSnapshot) {
  bool snapshotted = false;
  if (KnownSnapshotted(device, lastSnapshot, &snapshotted)) return snapshotted;
  uint64_t generation = 0;
  if (!LastSnapshotOfSubvolume(fd, &generation)) generation = 0;
  std::lock_guard<std::mutex> lock(Mutex());
  KnownSubvolumes()[device] = generation;
  if (lastSnapshot) *lastSnapshot = generation;
  return generation > 0;
}

int64_t InodeItemBytes(int fd, uint64_t inode) {
  int64_t bytes = 0;
  ForEachItemInOldLeaves(fd, 0, inode, inode, UINT64_MAX,
                         [&](uint64_t, uint32_t length) { bytes += length; });
  return bytes;
}

int64_t SharedLeavesOfInode(int fd, uint64_t inode, uint64_t lastSnapshot) {
  int64_t bytes = 0;
  struct stat st;
  if (fstat(fd, &st) != 0 ||
      !ForEachItemInOldLeaves(fd, 0, inode, inode, lastSnapshot,
                              [&](uint64_t, uint32_t length) { bytes += length; }) ||
      bytes == 0)
    return 0;
  const int64_t room = LeafRoom(ShapeOf(fd, st.st_dev));
  return (bytes + room - 1) / room;
}

int64_t MetadataAddedBytes(int fd, dev_t device, int64_t leavesCopied, int64_t itemGrowth) {
  const VolumeShape shape = ShapeOf(fd, device);
  // Items added to leaves that have a sixth free on average: a leaf overflows, and so splits or
  // pushes items into a neighbour (copying it where it is shared), once per that much growth.
  const double overflows = static_cast<double>(itemGrowth) /
                           (static_cast<double>(shape.nodeSize - kLeafHeader) * (1 - kLeafFill));
  return CostOfLeaves(static_cast<double>(leavesCopied) + overflows, shape) +
         kFileItemBytes * shape.copies;
}

bool LeftForItsMetadata(const std::string& path, int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || !InSnapshottedSubvolume(fd, st.st_dev)) return false;
  if (st.st_size <= kSmallestFreeing) return true;
  static std::map<std::pair<dev_t, std::string>, bool> folders;
  const std::pair<dev_t, std::string> key{st.st_dev, FolderOf(path)};
  {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = folders.find(key);
    if (found != folders.end()) return !found->second;
  }
  const bool pays = FolderPaysForItsLeaves(key.second, st.st_dev);
  std::lock_guard<std::mutex> lock(Mutex());
  folders.emplace(key, pays);
  return !pays;
}

}  // namespace vorlane::platform
