// Compressing and decompressing in place on btrfs: the kernel rewrites each file's data where it
// lies (BTRFS_IOC_DEFRAG_RANGE), so the file keeps its inode, owner, access lists, hard links,
// times and every descriptor other programs hold on it, and the kernel orders the rewrite with
// their writes. Nothing is copied and nothing is swapped.
#include <errno.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "engine/platform/linux_btrfs.h"
#include "engine/platform/linux_extents.h"
#include "engine/platform/platform.h"
#include "engine/platform/reshare_linux.h"
#include "engine/platform/snapshot_cost_linux.h"
#include "engine/base/node_open.h"
#include "engine/base/tree_walk.h"
#include "engine/base/unique_fd.h"

namespace vorlane::platform {

namespace {

enum class Direction { Compress, Decompress };

// One run over a tree: first a check of every node (nothing is changed while any node would be
// refused), then the same walk again doing the work.
struct InPlaceRun {
  Direction direction = Direction::Compress;
  bool acting = false;
  bool privileged = geteuid() == 0;
  bool unsupported = false;
  bool probed = false;
  std::set<std::pair<dev_t, ino_t>> done;  // a file with several names is rewritten once
  std::vector<std::string>* needCopy = nullptr;
  bool includeShared = false;
  int level = 0;  // 0: the file system's default
  int (*rewrite)(int fd, void* args) = nullptr;
  bool levelRefused = false;
  // Nodes this run marked for compression (by their paths), while a level is asked for and no
  // rewrite has taken it yet: a kernel that takes the level flag but refuses the level itself is
  // found out only by the first rewrite, and the marks set before it are taken back.
  std::vector<std::string> marked;
  bool levelTaken = false;
  SharedDataTally* shared = nullptr;
  std::string error;
  // Files whose rewrite was started and not yet waited for: the kernel compresses several at
  // once while the walk goes on.
  std::deque<UniqueFd> writing;
  // The item itself, open as the caller's lock holds it (-1: none), and whether its rewrite was
  // started through that descriptor.
  int lockedFd = -1;
  bool startedThroughLock = false;
  // The item's folder as the tree is walked from it (as "." of itself): the lock's descriptor,
  // or, without one, the folder opened once by its path `root`.
  int rootFd = -1;
  UniqueFd ownRoot;
  std::string root;

  const char* Verb() const { return direction == Direction::Compress ? "compress" : "decompress"; }
  WalkStep Fail(const std::string& text) {
    error = text;
    return WalkStep::Stop;
  }
  WalkStep Fail(const std::string& path, int err) {
    return Fail(std::string("Cannot ") + Verb() + " " + path + ": " + std::strerror(err));
  }
};

bool IsLocked(const TreeNode& node) {
  if (node.lockKnown) return node.locked;
  struct statx sx;
  if (statx(node.parentFd, node.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &sx) != 0)
    return false;
  const uint64_t locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (sx.stx_attributes_mask & locks) && (sx.stx_attributes & locks);
}

bool MayWrite(const TreeNode& node) {
  return faccessat(node.parentFd, node.name, W_OK, AT_EACCESS) == 0;
}

// The compress union of kernels 6.15 and later, laid over the record's compress_type.
struct DefragCompress {
  uint8_t type;
  int8_t level;
};

int CallDefrag(const InPlaceRun& run, int fd, struct btrfs_ioctl_defrag_range_args* args) {
  return run.rewrite ? run.rewrite(fd, args) : ioctl(fd, BTRFS_IOC_DEFRAG_RANGE, args);
}

bool DefragRange(const InPlaceRun& run, int fd, uint64_t flags, uint32_t compressType,
                 uint64_t start = 0, uint64_t length = static_cast<uint64_t>(-1)) {
  struct btrfs_ioctl_defrag_range_args args;
  std::memset(&args, 0, sizeof args);
  args.start = start;
  args.len = length;
  args.flags = flags;
  args.compress_type = compressType;
  if ((flags & BTRFS_DEFRAG_RANGE_COMPRESS) && run.level > 0) {
    args.flags |= BTRFS_DEFRAG_RANGE_COMPRESS_LEVEL;
    const DefragCompress compress{static_cast<uint8_t>(compressType),
                                  static_cast<int8_t>(run.level)};
    std::memcpy(&args.compress_type, &compress, sizeof compress);
  }
  return CallDefrag(run, fd, &args) == 0;
}

// Whether the kernel knows a defragmentation flag, asked without touching any data: the flags
// are checked before the range, and a range past the end of the file is refused as invalid by
// kernels that know the flag.
bool KnowsDefragFlag(const InPlaceRun& run, int fd, uint64_t flag) {
  struct btrfs_ioctl_defrag_range_args args;
  std::memset(&args, 0, sizeof args);
  args.start = uint64_t{1} << 60;
  args.len = 1;
  args.flags = flag;
  if (flag & BTRFS_DEFRAG_RANGE_COMPRESS_LEVEL) {
    args.flags |= BTRFS_DEFRAG_RANGE_COMPRESS;
    const DefragCompress compress{static_cast<uint8_t>(kCompressZstd), 1};
    std::memcpy(&args.compress_type, &compress, sizeof compress);
  }
  if (CallDefrag(run, fd, &args) == 0) return true;
  return errno != EOPNOTSUPP && errno != ENOTTY;
}

// Writes the file's pending data and waits until it is on disk with its final extents, so that
// sizes read right afterwards are the real ones. A FIEMAP with FIEMAP_FLAG_SYNC waits for this
// one file, where a sync would wait for the whole file system. The wait covers the whole file
// whatever range is mapped (the kernel writes the whole mapping and waits for all its ordered
// extents first); the range asked lies past any data, so that the kernel then lists no extent
// and tests none for sharing, which costs more than the wait itself for a small file.
void WaitForWriteback(int fd) {
  struct fiemap map;
  std::memset(&map, 0, sizeof map);
  map.fm_start = uint64_t{1} << 62;
  map.fm_length = 1;
  map.fm_flags = FIEMAP_FLAG_SYNC;
  map.fm_extent_count = 0;
  ioctl(fd, FS_IOC_FIEMAP, &map);
}

// Lends the owner write permission on a read-only file of their own for as long as it lives:
// the kernel rewrites and marks only files the caller may write.
class OwnerWriteLoan {
 public:
  OwnerWriteLoan(int fd, const struct stat& st, bool needed) : fd_(fd), mode_(st.st_mode & 07777) {
    lent_ = needed && st.st_uid == geteuid() && !(st.st_mode & S_IWUSR) &&
            fchmod(fd, mode_ | S_IWUSR) == 0;
  }
  ~OwnerWriteLoan() {
    if (lent_) fchmod(fd_, mode_);
  }
  OwnerWriteLoan(const OwnerWriteLoan&) = delete;
  OwnerWriteLoan& operator=(const OwnerWriteLoan&) = delete;

 private:
  int fd_;
  mode_t mode_;
  bool lent_ = false;
};

// How many started rewrites a run over a tree lets run at once before it waits for the oldest.
constexpr size_t kWritingWindow = 64;
// How many single files whose waits were deferred may be written at once: enough for the
// kernel to write many small files together, as it would in one sync.
constexpr size_t kPendingWindow = 512;

// Single files whose compression was started while the waits were deferred: the kernel writes
// them while the caller goes on. At most kPendingWindow of them; the oldest is waited for when
// another comes. Kept by name, so that no descriptor (and no lock on the item) is held for them.
struct PendingRewrite {
  dev_t device;
  ino_t inode;
  std::string path;
};
struct PendingRewrites {
  std::mutex mutex;
  std::deque<PendingRewrite> files;
  std::atomic<size_t> count{0};  // read without the lock: most measurements find none
  int deferrals = 0;
};

PendingRewrites& Pending() {
  static PendingRewrites pending;
  return pending;
}

bool RewriteWaitsDeferred() {
  std::lock_guard<std::mutex> lock(Pending().mutex);
  return Pending().deferrals > 0;
}

// Waits for a pending file through `fd`, or, without one, by opening it again by name (when it
// is still the same file).
void WaitForPending(const PendingRewrite& file, int fd) {
  if (fd >= 0) {
    WaitForWriteback(fd);
    return;
  }
  const UniqueFd opened(
      open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (opened.ok() && fstat(opened.get(), &st) == 0 && st.st_dev == file.device &&
      st.st_ino == file.inode)
    WaitForWriteback(opened.get());
}

void AddPendingRewrite(const struct stat& st, const std::string& path) {
  PendingRewrites& p = Pending();
  std::optional<PendingRewrite> oldest;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.files.push_back({st.st_dev, st.st_ino, path});
    if (p.files.size() > kPendingWindow) {
      oldest = std::move(p.files.front());
      p.files.pop_front();
    }
    p.count = p.files.size();
  }
  if (oldest) WaitForPending(*oldest, -1);
}

void Started(InPlaceRun& run, UniqueFd fd) {
  run.writing.push_back(std::move(fd));
  if (run.writing.size() > kWritingWindow) {
    WaitForWriteback(run.writing.front().get());
    run.writing.pop_front();
  }
}

void FinishWriting(InPlaceRun& run) {
  for (const UniqueFd& fd : run.writing) WaitForWriteback(fd.get());
  run.writing.clear();
}

// The kernel cannot take the level asked for: the whole item fails with one text (the caller
// adds the item's path). The marks go again, each reached from the item as it was found.
WalkStep RefuseLevel(InPlaceRun& run) {
  run.levelRefused = true;
  for (const std::string& path : run.marked) {
    struct stat st;
    const UniqueFd fd = run.root.size() < path.size()
                            ? OpenNodeBeneath(run.rootFd, path.substr(run.root.size() + 1),
                                              O_RDONLY, &st)
                            : OpenNodeAt(run.rootFd, ".", O_RDONLY, &st);
    if (fd.ok()) fremovexattr(fd.get(), kCompressionAttribute);
  }
  return WalkStep::Stop;
}

// Sets the compression property on an open node.
bool Mark(InPlaceRun& run, int fd, const std::string& path) {
  if (fsetxattr(fd, kCompressionAttribute, kCompressionAlgorithm,
                std::strlen(kCompressionAlgorithm), 0) != 0)
    return false;
  if (run.level > 0 && !run.levelTaken) run.marked.push_back(path);
  return true;
}

// A file of the tree, opened to ask the kernel what it can do (the item itself is asked through
// its lock's descriptor).
UniqueFd OpenToProbe(const InPlaceRun& run, const TreeNode& node) {
  if (node.depth == 0 && run.lockedFd >= 0) return UniqueFd();
  struct stat st;
  return OpenSeenNodeAt(node.parentFd, node.name, node.st, O_RDONLY, &st);
}

WalkStep CheckFile(InPlaceRun& run, const TreeNode& node) {
  if (!run.privileged) {
    if (faccessat(node.parentFd, node.name, R_OK, AT_EACCESS) != 0)
      return run.Fail("Cannot read " + node.path + ": " + std::strerror(errno));
    // Marks and rewrites need write permission (the owner's own is lent) or, for the flags of
    // a decompression, ownership.
    const bool owner = node.st.st_uid == geteuid();
    if (run.direction == Direction::Compress && !owner && !MayWrite(node))
      return run.Fail(node.path, EACCES);
    if (run.direction == Direction::Decompress && !owner) return run.Fail(node.path, EPERM);
  }
  if (run.direction == Direction::Compress && run.level > 0 && !run.probed) {
    // Asked once per run, before anything is changed: a kernel without levels fails the item.
    run.probed = true;
    const UniqueFd fd = OpenToProbe(run, node);
    const int probed = node.depth == 0 && run.lockedFd >= 0 ? run.lockedFd : fd.get();
    if (probed >= 0 && !KnowsDefragFlag(run, probed, BTRFS_DEFRAG_RANGE_COMPRESS_LEVEL))
      return RefuseLevel(run);
  }
  if (run.direction == Direction::Decompress && !run.probed) {
    run.probed = true;
    const UniqueFd fd = OpenToProbe(run, node);
    const int probed = node.depth == 0 && run.lockedFd >= 0 ? run.lockedFd : fd.get();
    if (probed >= 0 && !KnowsDefragFlag(run, probed, BTRFS_DEFRAG_RANGE_NOCOMPRESS)) {
      run.unsupported = true;
      return WalkStep::Stop;
    }
  }
  return WalkStep::Continue;
}

// The shared tree leaves that hold the items of the holder's inode, its subvolume's (or a
// snapshot's) leaves written at `lastSnapshot` or before.
int64_t SharedLeavesOfHolder(const DataHolder& holder, uint64_t lastSnapshot) {
  struct stat theirs;
  if (lastSnapshot == 0 || fstat(holder.fd.get(), &theirs) != 0) return 0;
  return SharedLeavesOfInode(holder.fd.get(), theirs.st_ino, lastSnapshot);
}

// A holder whose subvolume a send reads keeps its extents however the file changes: the file is
// then left as it is (BeingSent). The probe changes each read-only holder's leaf, so its shared
// leaves are counted before it.
void ProbeSends(int fd, const struct stat& st, HolderSearch* holders) {
  uint64_t lastSnapshot = 0;
  InSnapshottedSubvolume(fd, st.st_dev, &lastSnapshot);
  if (AnyHolderBeingSent(fd, holders->holders, [&](DataHolder& holder) {
        holder.sharedLeaves = SharedLeavesOfHolder(holder, lastSnapshot);
      }))
    holders->found = HolderSearch::Found::BeingSent;
}

// Which of the file's data to rewrite. Data that a snapshot or a reflinked copy shares is
// rewritten only where every holder can be found and reached (as an administrator): each is
// then made to share the rewritten data (*holders). Elsewhere it stays where it is (unless the
// run includes it): rewriting it would give the file new blocks while the old ones stay in use,
// and the volume would hold both. *own is empty when the whole file is to be rewritten; *leave
// says the file is left as it is. Data still waiting for writeback is passed over by the rewrite
// and would reach the disk uncompressed afterwards: the query of the extents writes it first,
// and the extents it then reads tell what is shared.
bool PlanSharedData(InPlaceRun& run, int fd, const struct stat& st, std::vector<OwnRange>* own,
                    bool* leave, HolderSearch* holders) {
  *leave = false;
  own->clear();
  int64_t sharedBytes = 0;
  const bool read = ReadSharedExtents(fd, own, &sharedBytes, true);
  if (!read) WaitForWriteback(fd);  // the query may have failed before it wrote anything
  if (!read || sharedBytes == 0) {
    own->clear();
    return true;
  }
  if (run.includeShared) {
    ++run.shared->filesCompressed;
    own->clear();
    return true;
  }
  if (run.privileged) {
    *holders = FindDataHolders(fd, st);
    if (holders->found == HolderSearch::Found::Every) ProbeSends(fd, st, holders);
    // Written down before anything changes, so that a run cut short is finished by the next.
    if (holders->found == HolderSearch::Found::Every &&
        (holders->holders.empty() || RecordHolders(fd, holders->holders))) {
      own->clear();
      return true;
    }
    if (holders->found == HolderSearch::Found::Every) holders->found = HolderSearch::Found::Unknown;
    if (holders->found == HolderSearch::Found::AlreadyCompressed) return true;
    if (holders->found == HolderSearch::Found::OutOfReach) ++run.shared->filesOutOfReach;
    if (holders->found == HolderSearch::Found::BeingSent) ++run.shared->filesBeingSent;
    holders->holders.clear();
  } else {
    ++run.shared->filesNeedingRoot;
  }
  run.shared->bytesLeft += sharedBytes;
  if (own->empty()) {
    ++run.shared->filesLeft;
    ++run.shared->wholeFilesLeft;
    *leave = true;
  } else {
    ++run.shared->filesPartlyLeft;
  }
  return true;
}

WalkStep RewriteCompressed(InPlaceRun& run, const TreeNode& node, int fd,
                           const std::vector<OwnRange>& own) {
  const uint64_t flags = BTRFS_DEFRAG_RANGE_COMPRESS | BTRFS_DEFRAG_RANGE_START_IO;
  const std::vector<OwnRange> whole{{0, static_cast<uint64_t>(-1)}};
  for (const OwnRange& r : own.empty() ? whole : own) {
    if (DefragRange(run, fd, flags, kCompressZstd, r.start, r.length)) {
      run.levelTaken = true;
      run.marked.clear();
      continue;
    }
    if (run.level > 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return RefuseLevel(run);
    return run.Fail(node.path, errno);
  }
  return WalkStep::Continue;
}


// The metadata a file's rewrite adds where a snapshot shares the subvolume's tree, asked before
// it is changed.
struct LeafCopies {
  uint64_t lastSnapshot = 0;  // 0: no snapshot shares the subvolume's leaves
  int64_t own = 0;            // shared leaves holding the file's items
  int64_t itemBytes = 0;      // the bytes of the file's items
};

LeafCopies LeavesToCopy(int fd, const struct stat& st) {
  LeafCopies copies;
  if (!InSnapshottedSubvolume(fd, st.st_dev, &copies.lastSnapshot)) return copies;
  copies.own = SharedLeavesOfInode(fd, st.st_ino, copies.lastSnapshot);
  copies.itemBytes = InodeItemBytes(fd, st.st_ino);
  return copies;
}

// Makes the file's holders share its rewritten data, and counts the metadata added on the way.
// Each holder's leaves are asked for right before it is changed: an earlier holder in the same
// leaf has copied it by then. A leaf still shared is copied by each tree that changes it but the
// last, which frees the old one: so the copies of one inode (the file, or a reflinked holder)
// in snapshots add a leaf each but one, and the subvolume's own copy a leaf of its own. The
// file's items grow by the extents its compressed data is cut into, and each holder's alike.
// Returns the bytes of the holders' old data that they gave up, when `countReleased` asks.
int64_t Reshare(InPlaceRun& run, int fd, const struct stat& st, HolderSearch& holders,
                const LeafCopies& copies, bool countReleased = false) {
  int64_t released = 0;
  // Per inode: the subvolume's own leaves still shared, and those of the other trees.
  std::map<ino_t, std::pair<int64_t, int64_t>> shared{{st.st_ino, {copies.own, 0}}};
  int64_t growth = 0;
  if (!holders.holders.empty()) {
    WaitForWriteback(fd);
#ifdef VORLANE_TEST_SEAMS
    // Tests stop here as a kill -9 between the rewrite and the sharing would.
    if (std::getenv("VORLANE_TEST_KILL_BEFORE_RESHARE")) raise(SIGKILL);
#endif
    const ReshareOutcome outcome =
        ReshareWithHolders(fd, holders.holders, [&](const DataHolder& holder) {
          struct stat theirs;
          if (copies.lastSnapshot == 0 || fstat(holder.fd.get(), &theirs) != 0) return;
          const int64_t leaves = holder.sharedLeaves >= 0
                                     ? holder.sharedLeaves
                                     : SharedLeavesOfHolder(holder, copies.lastSnapshot);
          auto& [own, others] = shared[theirs.st_ino];
          (theirs.st_dev == st.st_dev ? own : others) += leaves;
        }, countReleased);
    // A holder that a send began to read meanwhile stays in the record: a later run finishes it.
    std::vector<DataHolder> sent;
    for (DataHolder& holder : holders.holders)
      if (holder.beingSent) sent.push_back(std::move(holder));
    if (sent.empty()) {
      ForgetHolders(fd);
    } else {
      RecordHolders(fd, sent);
    }
    released = outcome.oldBytesReleased;
    ++run.shared->filesReshared;
    run.shared->holdersReshared += outcome.holdersShared;
    run.shared->holdersLeft += outcome.holdersLeft;
    if (copies.lastSnapshot > 0) {
      const int64_t extents = std::max<int64_t>(0, InodeItemBytes(fd, st.st_ino) - copies.itemBytes);
      growth = extents * (1 + outcome.holdersShared);
    }
  }
  if (copies.lastSnapshot == 0) return released;
  int64_t leaves = 0;
  for (const auto& [inode, counts] : shared)
    leaves += counts.first + std::max<int64_t>(0, counts.second - 1);
  run.shared->metadataBytes += MetadataAddedBytes(fd, st.st_dev, leaves, growth);
  return released;
}

// Each sets *started once the file's rewrite is under way.
// A file whose re-sharing a run left unfinished is compressed already: its recorded holders
// are made to share its data now. True when the record named it.
bool FinishedResharing(InPlaceRun& run, int fd, const struct stat& st) {
  if (!run.privileged || run.includeShared || !AnyRecordedHolders() || !MayBeRecorded(st.st_ino))
    return false;
  HolderSearch recorded = RecordedHolders(fd);
  if (recorded.found == HolderSearch::Found::OutOfReach) {
    ++run.shared->filesOutOfReach;
    ++run.shared->filesLeft;
    ++run.shared->wholeFilesLeft;
    return true;
  }
  if (recorded.holders.empty()) return false;
  // The file's own data was compressed by the run cut short: what this run frees is the old
  // data its holders give up.
  run.shared->bytesFreedByFinishing +=
      Reshare(run, fd, st, recorded, LeavesToCopy(fd, st), /*countReleased=*/true);
  return true;
}

WalkStep CompressFile(InPlaceRun& run, const TreeNode& node, int fd, const struct stat& st,
                      int flags, bool* started) {
  if (FinishedResharing(run, fd, st)) return WalkStep::Continue;
  if (LeftForItsMetadata(node.path, fd, st)) {
    ++run.shared->smallFilesLeft;
    return WalkStep::Continue;
  }
  std::vector<OwnRange> own;
  bool leave = false;
  HolderSearch holders;
  PlanSharedData(run, fd, st, &own, &leave, &holders);
  // A file left as it is gets no compression mark either: the mark would make it count as
  // compressed, and the next run would pass it over without saying why.
  if (leave) return WalkStep::Continue;
  if (flags & FS_NOCOW_FL) {
    // btrfs neither compresses No_COW data nor lets the flag go while the file holds data.
    run.needCopy->push_back(node.path);
    return WalkStep::Continue;
  }
  const LeafCopies copies = run.privileged ? LeavesToCopy(fd, st) : LeafCopies{};
  {
    OwnerWriteLoan loan(fd, st, !run.privileged && !MayWrite(node));
    if (RewriteCompressed(run, node, fd, own) == WalkStep::Stop)
      return WalkStep::Stop;
    // Set once the rewrite is under way: what is written to the file later is compressed too,
    // and a file never carries the mark before its data was compressed.
    // Where a snapshot shares the tree, the mark's item would overfill the file's leaf and push
    // items into the next one, copying that leaf from the snapshot too; the data is compressed
    // all the same, and tells so.
    if (copies.lastSnapshot == 0 && !Mark(run, fd, node.path)) return run.Fail(node.path, errno);
  }
  Reshare(run, fd, st, holders, copies);
  *started = true;
  return WalkStep::Continue;
}

WalkStep DecompressFile(InPlaceRun& run, const TreeNode& node, int fd, const struct stat& st,
                        int flags, bool* started) {
  if (flags & FS_NOCOW_FL) return WalkStep::Continue;  // never compressed
  // Marked first, so that what other programs write meanwhile is stored uncompressed too; the
  // kernel drops the compression property with it.
  const int marked = (flags & ~FS_COMPR_FL) | FS_NOCOMP_FL;
  if (marked != flags && ioctl(fd, FS_IOC_SETFLAGS, &marked) != 0)
    return run.Fail(node.path, errno);
  fremovexattr(fd, kCompressionAttribute);
  if (st.st_size > 0) {
    OwnerWriteLoan loan(fd, st, !run.privileged && !MayWrite(node));
    if (!DefragRange(run, fd, BTRFS_DEFRAG_RANGE_NOCOMPRESS | BTRFS_DEFRAG_RANGE_START_IO, 0))
      return run.Fail(node.path, errno);
    *started = true;
  }
  return WalkStep::Continue;
}

// The item itself is changed through the descriptor its lock holds (its identity was checked
// when the lock was taken); a file of a tree is opened by name and checked again.
WalkStep ActOnFile(InPlaceRun& run, const TreeNode& node) {
  if (!run.done.insert({node.st.st_dev, node.st.st_ino}).second) return WalkStep::Continue;
  UniqueFd opened;
  int fd = node.depth == 0 ? run.lockedFd : -1;
  struct stat st = node.st;
  if (fd < 0) {
    opened = OpenSeenNodeAt(node.parentFd, node.name, node.st, O_RDONLY, &st);
    // Replaced since it was listed (by a link, a fifo, another file) or gone: not this item's.
    if (!opened.ok() && (errno == ESTALE || errno == ENOENT)) return WalkStep::Continue;
    if (!opened.ok()) return run.Fail("Cannot read " + node.path + ": " + std::strerror(errno));
    fd = opened.get();
  }
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))
    return run.Fail("The item may not be modified (immutable): " + node.path);
  bool started = false;
  const WalkStep step = run.direction == Direction::Compress
                            ? CompressFile(run, node, fd, st, flags, &started)
                            : DecompressFile(run, node, fd, st, flags, &started);
  if (started && opened.ok()) Started(run, std::move(opened));
  if (started && !opened.ok()) run.startedThroughLock = true;
  return step;
}

// A folder passes the compression property on to files made in it later. Best effort: a
// folder the user may not change keeps its files' compression all the same.
void MarkFolder(InPlaceRun& run, const TreeNode& node) {
  if (run.direction != Direction::Compress) return;
  struct stat st;
  const UniqueFd fd = OpenSeenNodeAt(node.parentFd, node.name, node.st, O_RDONLY | O_DIRECTORY, &st);
  if (!fd.ok()) return;
  OwnerWriteLoan loan(fd.get(), node.st, !run.privileged && !MayWrite(node));
  Mark(run, fd.get(), node.path);
}

WalkStep VisitNode(InPlaceRun& run, const TreeNode& node) {
  if (!node.sameMount) return WalkStep::SkipChildren;  // another file system's business
  const bool file = S_ISREG(node.st.st_mode);
  if (!file && !S_ISDIR(node.st.st_mode)) return WalkStep::Continue;
  if (!run.acting) {
    if (IsLocked(node)) return run.Fail("The item may not be modified (immutable): " + node.path);
    return file ? CheckFile(run, node) : WalkStep::Continue;
  }
  if (file) return ActOnFile(run, node);
  MarkFolder(run, node);
  return WalkStep::Continue;
}

// One regular file as the item: checked and changed through one descriptor, without a walk.
// What the check pass of a tree looks at is looked at again right before the change.
InPlaceOutcome RunOnFile(InPlaceRun& run, const std::string& item, const struct stat& st,
                         std::string* error) {
  SettlePendingRewrite(st.st_dev, st.st_ino, run.lockedFd);
  const TreeNode node{AT_FDCWD, item.c_str(), item, st, 0, true};
  WalkStep step = CheckFile(run, node);
  if (run.unsupported) return InPlaceOutcome::Unsupported;
  if (step != WalkStep::Stop) {
    run.acting = true;
    step = ActOnFile(run, node);
  }
  const bool started = run.startedThroughLock || !run.writing.empty();
  if (step != WalkStep::Stop && started && run.direction == Direction::Compress &&
      RewriteWaitsDeferred()) {
    AddPendingRewrite(st, item);
    run.writing.clear();  // closed; waited for later by name
  } else if (run.startedThroughLock) {
    WaitForWriteback(run.lockedFd);
  }
  FinishWriting(run);
  if (step == WalkStep::Stop) {
    *error = run.levelRefused ? kNoLevelText + item : run.error;
    return InPlaceOutcome::Failed;
  }
  return InPlaceOutcome::Done;
}

// `st` is the item's status.
InPlaceOutcome RunInPlace(InPlaceRun& run, const std::string& item, const struct stat& st,
                          std::string* error) {
  if (S_ISREG(st.st_mode)) return RunOnFile(run, item, st, error);
  SettleAllPendingRewrites();
  // Walked from the locked folder itself: nothing of the tree is looked up by its path, where a
  // folder renamed meanwhile, or a link put in its place, could lead elsewhere.
  run.root = item;
  run.rootFd = run.lockedFd;
  if (run.rootFd < 0) {
    struct stat opened;
    run.ownRoot = OpenSeenNodeAt(AT_FDCWD, item.c_str(), st, O_RDONLY | O_DIRECTORY, &opened);
    if (!run.ownRoot.ok()) {
      *error = "Cannot open the folder " + item + ": " + std::strerror(errno);
      return InPlaceOutcome::Failed;
    }
    run.rootFd = run.ownRoot.get();
  }
  for (bool acting : {false, true}) {
    run.acting = acting;
    std::string walkError;
    const bool walked = WalkTreeAt(
        run.rootFd, ".", item, false,
        [&](const TreeNode& node) { return VisitNode(run, node); }, nullptr, &walkError);
    FinishWriting(run);
    if (run.unsupported) return InPlaceOutcome::Unsupported;
    if (!walked) {
      *error = run.levelRefused ? kNoLevelText + item
                                : run.error.empty() ? walkError : run.error;
      return InPlaceOutcome::Failed;
    }
  }
  return InPlaceOutcome::Done;
}

// Asked afresh for every item, not from the per-device memory of the measuring walk: a device
// number is reused once its file system is unmounted, and a run that changes data must not act
// on another file system's say.
bool FileSystemIsBtrfs(int fd, const std::string& path) {
  struct statfs fs;
  const int asked = fd >= 0 ? fstatfs(fd, &fs) : statfs(path.c_str(), &fs);
  return asked == 0 && static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
}

// The item's status (through the lock's descriptor when there is one), when it lies on btrfs.
bool OnBtrfs(const std::string& path, int lockedFd, struct stat* st) {
  const bool known = lockedFd >= 0 ? fstat(lockedFd, st) == 0 : lstat(path.c_str(), st) == 0;
  return known && FileSystemIsBtrfs(lockedFd, path);
}

}  // namespace

InPlaceOutcome CompressTreeInPlace(const std::string& item, int lockedFd,
                                   const InPlaceChoices& choices,
                                   std::vector<std::string>* needCopy, SharedDataTally* shared,
                                   std::string* error) {
  needCopy->clear();
  *shared = SharedDataTally{};
  struct stat st;
  // The locked item is the one to change: its status is the one that counts.
  bool known = true;
  if (lockedFd >= 0 && choices.lockedStatus) {
    st = *choices.lockedStatus;
  } else {
    known = lockedFd >= 0 ? fstat(lockedFd, &st) == 0 : lstat(item.c_str(), &st) == 0;
  }
  if (!known || !FileSystemIsBtrfs(lockedFd, item)) {
    *error = "Transparent compression is not supported on this file system: " + item;
    return InPlaceOutcome::Failed;
  }
  InPlaceRun run;
  run.direction = Direction::Compress;
  run.needCopy = needCopy;
  run.includeShared = choices.includeShared;
  run.level = choices.level;
  run.rewrite = choices.rewrite;
  run.shared = shared;
  run.lockedFd = lockedFd;
  return RunInPlace(run, item, st, error);
}

void SettlePendingRewrite(dev_t device, ino_t inode, int fd) {
  PendingRewrites& p = Pending();
  if (p.count == 0) return;
  std::optional<PendingRewrite> found;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    for (auto it = p.files.begin(); it != p.files.end(); ++it) {
      if (it->device == device && it->inode == inode) {
        found = std::move(*it);
        p.files.erase(it);
        break;
      }
    }
    p.count = p.files.size();
  }
  if (found) WaitForPending(*found, fd);
}

void SettleAllPendingRewrites() {
  PendingRewrites& p = Pending();
  if (p.count == 0) return;
  std::deque<PendingRewrite> files;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    files.swap(p.files);
    p.count = 0;
  }
  for (const PendingRewrite& f : files) WaitForPending(f, -1);
}

void DeferRewriteWaits(bool defer) {
  {
    std::lock_guard<std::mutex> lock(Pending().mutex);
    Pending().deferrals += defer ? 1 : -1;
    if (Pending().deferrals > 0) return;
  }
  SettleAllPendingRewrites();
}

SharedDataReach ReachOfSharedData(int fd, const struct stat& st) {
  if (geteuid() != 0) return SharedDataReach::NeedsAdministrator;
  switch (FindDataHolders(fd, st).found) {
    case HolderSearch::Found::Every: return SharedDataReach::Reshared;
    case HolderSearch::Found::OutOfReach: return SharedDataReach::OutOfReach;
    case HolderSearch::Found::AlreadyCompressed: return SharedDataReach::Never;
    case HolderSearch::Found::BeingSent: return SharedDataReach::BeingSent;
    case HolderSearch::Found::Unknown: break;
  }
  return SharedDataReach::OutOfReach;
}

bool ResharingLeftUnfinished(const std::string& path) {
  if (geteuid() != 0 || !AnyRecordedHolders()) return false;
  // Lines of files long gone, or of volumes not mounted now, cost each compressed file a status
  // call at most.
  struct stat seen;
  if (lstat(path.c_str(), &seen) != 0 || !MayBeRecorded(seen.st_ino)) return false;
  struct stat st;
  const UniqueFd fd = OpenSeenNodeAt(AT_FDCWD, path.c_str(), seen, O_RDONLY, &st);
  if (!fd.ok() || !S_ISREG(st.st_mode)) return false;
  const HolderSearch recorded = RecordedHolders(fd.get());
  return recorded.found == HolderSearch::Found::OutOfReach || !recorded.holders.empty();
}

bool TooSmallToFreeSpace(const std::string& path, const struct stat& st) {
  if (ResharingLeftUnfinished(path)) return false;
  if (!S_ISREG(st.st_mode) || geteuid() != 0 || !IsOnBtrfs(path, st.st_dev) ||
      !InSnapshottedSubvolume(path, st.st_dev))
    return false;
  struct stat opened;
  const UniqueFd fd = OpenSeenNodeAt(AT_FDCWD, path.c_str(), st, O_RDONLY, &opened);
  return fd.ok() && LeftForItsMetadata(path, fd.get(), st);
}

InPlaceOutcome DecompressTreeInPlace(const std::string& item, int lockedFd, std::string* error) {
  // Elsewhere nothing was compressed by the file system where it lies.
  struct stat st;
  if (!OnBtrfs(item, lockedFd, &st)) return InPlaceOutcome::Unsupported;
  InPlaceRun run;
  run.direction = Direction::Decompress;
  run.lockedFd = lockedFd;
  return RunInPlace(run, item, st, error);
}

}  // namespace vorlane::platform
