#include "engine/platform/reshare_linux.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/mount.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "engine/base/node_open.h"
#include "engine/platform/linux_btrfs.h"
#include "engine/platform/linux_extents.h"
#include "engine/platform/platform.h"

namespace vorlane::platform {

namespace {

// One extent of a file as FIEMAP lists it.
struct Extent {
  uint64_t logical = 0;
  uint64_t physical = 0;
  uint64_t length = 0;
  bool encoded = false;
  bool shared = false;
};

std::vector<Extent> ReadExtents(int fd, bool writeFirst, bool* read) {
  std::vector<Extent> extents;
  *read = ForEachFiemapExtent(fd, [&](const struct fiemap_extent& e) {
    // Inline data and data not yet placed have no address to share.
    if (e.fe_flags & (FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC))
      return true;
    extents.push_back({e.fe_logical, e.fe_physical, e.fe_length,
                       (e.fe_flags & FIEMAP_EXTENT_ENCODED) != 0,
                       (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
    return true;
  }, writeFirst ? FIEMAP_FLAG_SYNC : 0);
  return extents;
}

// The subvolume (tree) that the open node belongs to.
bool TreeOf(int fd, uint64_t* tree) {
  struct btrfs_ioctl_ino_lookup_args lookup;
  std::memset(&lookup, 0, sizeof lookup);
  lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
  if (ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) != 0) return false;
  *tree = lookup.treeid;
  return true;
}

// Every (subvolume, inode) that refers to the extent at `physical`, whatever part of it.
bool ReferencesOf(int fd, uint64_t physical, std::set<std::pair<uint64_t, uint64_t>>* refs) {
  constexpr size_t kBuffer = 1 << 20;
  thread_local std::vector<uint64_t> storage(kBuffer / 8);
  auto* inodes = reinterpret_cast<struct btrfs_data_container*>(storage.data());
  struct btrfs_ioctl_logical_ino_args args;
  std::memset(&args, 0, sizeof args);
  args.logical = physical;
  args.size = kBuffer;
  args.flags = BTRFS_LOGICAL_INO_ARGS_IGNORE_OFFSET;
  args.inodes = reinterpret_cast<uintptr_t>(inodes);
  if (ioctl(fd, BTRFS_IOC_LOGICAL_INO_V2, &args) != 0 || inodes->elem_missed > 0) return false;
  // Triples: inode, offset in it, subvolume.
  for (uint32_t i = 0; i + 2 < inodes->elem_cnt; i += 3)
    refs->insert({inodes->val[i + 2], inodes->val[i]});
  return true;
}

std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The btrfs mounts this process sees: the path inside the volume that each shows (its "root"),
// and where.
struct Mount {
  std::string root;
  std::string point;
  std::string source;  // the device
};

std::vector<Mount> BtrfsMounts() {
  std::vector<Mount> mounts;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, word;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    if (type == "btrfs") mounts.push_back({Unescaped(root), Unescaped(point), Unescaped(source)});
  }
  return mounts;
}

bool SameVolume(int a, int b) {
  struct btrfs_ioctl_fs_info_args x, y;
  std::memset(&x, 0, sizeof x);
  std::memset(&y, 0, sizeof y);
  return ioctl(a, BTRFS_IOC_FS_INFO, &x) == 0 && ioctl(b, BTRFS_IOC_FS_INFO, &y) == 0 &&
         std::memcmp(x.fsid, y.fsid, sizeof x.fsid) == 0;
}

// A mount of the top level (subvolid=5) of the volume `source` names, made with the new mount
// API and never attached anywhere: no mount table shows it, and it goes with its last
// descriptor. Needs CAP_SYS_ADMIN.
UniqueFd MountTopLevel(const std::string& source) {
  const UniqueFd context(static_cast<int>(syscall(SYS_fsopen, "btrfs", FSOPEN_CLOEXEC)));
  if (!context.ok() ||
      syscall(SYS_fsconfig, context.get(), FSCONFIG_SET_STRING, "source", source.c_str(), 0) != 0 ||
      syscall(SYS_fsconfig, context.get(), FSCONFIG_SET_STRING, "subvolid", "5", 0) != 0 ||
      syscall(SYS_fsconfig, context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
    return UniqueFd();
  const UniqueFd mount(static_cast<int>(syscall(SYS_fsmount, context.get(), FSMOUNT_CLOEXEC, 0)));
  // The mount's own descriptor only names it; its top folder, open, keeps it alive.
  if (!mount.ok()) return UniqueFd();
  return UniqueFd(openat(mount.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The top level of the volume that `fd` lies on, reached through one of its mounts' device:
// made once per volume and kept for the rest of the process, so that a run meeting many such
// holders mounts once. -1 when it cannot be made.
int TopLevelOf(int fd, const std::vector<Mount>& mounts) {
  struct btrfs_ioctl_fs_info_args info;
  std::memset(&info, 0, sizeof info);
  if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return -1;
  const std::string fsid(reinterpret_cast<const char*>(info.fsid), sizeof info.fsid);
  static std::mutex mutex;
  static std::map<std::string, UniqueFd> made;
  std::lock_guard<std::mutex> lock(mutex);
  const auto known = made.find(fsid);
  if (known != made.end()) return known->second.get();
  UniqueFd top;
  for (const Mount& m : mounts) {
    const UniqueFd shown(open(m.point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!shown.ok() || !SameVolume(fd, shown.get())) continue;
    top = MountTopLevel(m.source);
    if (top.ok() && SameVolume(fd, top.get())) break;
    top.Reset();
  }
  return made.emplace(fsid, std::move(top)).first->second.get();
}

// Whether the open folder is the top folder of subvolume `tree`. The path to it runs through
// folders that users may rename or swap for links while a run goes on: what was opened is
// checked, not trusted.
bool IsTopOfTree(int folder, uint64_t tree) {
  struct stat st;
  uint64_t found = 0;
  return fstat(folder, &st) == 0 && st.st_ino == BTRFS_FIRST_FREE_OBJECTID &&
         TreeOf(folder, &found) && found == tree;
}

// The folder at `path` below the open folder `from`, reached without following a link.
UniqueFd OpenFolderBeneath(int from, const std::string& path) {
  struct stat st;
  return OpenNodeBeneath(from, path.empty() ? "." : path, O_RDONLY | O_DIRECTORY, &st);
}

// The top folder of subvolume `tree`, at `path` (from the volume's top), through a mount of the
// volume that `fd` lies on that shows it, or else through the volume's top level (the `@`
// layout keeps snapshots beside the mounted subvolume, where no mount shows them).
UniqueFd OpenSubvolume(int fd, uint64_t tree, const std::string& path,
                       const std::vector<Mount>& mounts) {
  const std::string wanted = "/" + path;
  for (const Mount& m : mounts) {
    const std::string root = m.root == "/" ? "" : m.root;
    if (wanted != root && wanted.compare(0, root.size() + 1, root + "/") != 0) continue;
    const std::string rest = wanted.substr(std::min(wanted.size(), root.size() + 1));
    const UniqueFd point(open(m.point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!point.ok()) continue;
    UniqueFd folder = OpenFolderBeneath(point.get(), rest);
    if (folder.ok() && SameVolume(fd, folder.get()) && IsTopOfTree(folder.get(), tree))
      return folder;
  }
  const int top = TopLevelOf(fd, mounts);
  if (top < 0) return UniqueFd();
  UniqueFd folder = OpenFolderBeneath(top, path);
  return folder.ok() && IsTopOfTree(folder.get(), tree) ? std::move(folder) : UniqueFd();
}

// A name of inode `inode` inside the subvolume whose top folder is `folder`.
bool PathInSubvolume(int folder, uint64_t inode, std::string* path) {
  constexpr size_t kBuffer = 64 * 1024;
  std::vector<uint64_t> storage(kBuffer / 8);
  auto* paths = reinterpret_cast<struct btrfs_data_container*>(storage.data());
  struct btrfs_ioctl_ino_path_args args;
  std::memset(&args, 0, sizeof args);
  args.inum = inode;
  args.size = kBuffer;
  args.fspath = reinterpret_cast<uintptr_t>(paths);
  if (ioctl(folder, BTRFS_IOC_INO_PATHS, &args) != 0 || paths->elem_cnt == 0) return false;
  // Each value is the offset of a name from the start of the values.
  const char* base = reinterpret_cast<const char*>(paths->val);
  *path = base + paths->val[0];
  return true;
}

// Where the holder has the file's shared extents: the same bytes on disk, at its own offsets
// (a snapshot's copy or a whole-file reflink at the same ones, a reflinked range elsewhere).
// *whole is false when the holder also refers to bytes of those extents that the file no longer
// refers to (a part rewritten since): that extent then stays in use however the rest is shared.
std::vector<HolderRange> MapRanges(const std::vector<Extent>& own, const std::vector<Extent>& theirs,
                                   bool* whole) {
  std::vector<HolderRange> ranges;
  std::vector<uint64_t> covered(theirs.size(), 0), touched(theirs.size(), 0);
  for (const Extent& e : own) {
    if (!e.shared) continue;
    for (size_t i = 0; i < theirs.size(); ++i) {
      const Extent& h = theirs[i];
      uint64_t start = 0, holderStart = 0, length = 0;
      if (e.encoded || h.encoded) {
        // Compressed extents map only whole: their bytes on disk are not the file's bytes.
        if (h.physical != e.physical || h.length != e.length) continue;
        start = e.logical;
        holderStart = h.logical;
        length = e.length;
      } else {
        const uint64_t from = std::max(e.physical, h.physical);
        const uint64_t to = std::min(e.physical + e.length, h.physical + h.length);
        if (from >= to) continue;
        covered[i] += to - from;
        start = e.logical + (from - e.physical);
        holderStart = h.logical + (from - h.physical);
        length = to - from;
      }
      if (!ranges.empty() && ranges.back().start + ranges.back().length == start &&
          ranges.back().holderStart + ranges.back().length == holderStart) {
        ranges.back().length += length;
      } else {
        ranges.push_back({start, length, holderStart});
      }
      touched[i] = 1;
    }
  }
  *whole = true;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (touched[i] && !theirs[i].encoded && covered[i] < theirs[i].length) *whole = false;
  }
  return ranges;
}

// Opens inode `inode` of subvolume `tree` of the volume `fd` lies on, read-only, as a holder
// (its subvolume's top folder is kept in `subvolumes` for the next). False when it cannot be
// reached or is no regular file.
bool OpenHolder(int fd, uint64_t tree, uint64_t inode, const std::vector<Mount>& mounts,
                std::map<uint64_t, UniqueFd>& subvolumes, DataHolder* holder) {
  auto known = subvolumes.find(tree);
  if (known == subvolumes.end()) {
    std::string path;
    UniqueFd folder;
    if (SubvolumePathOf(fd, tree, &path)) folder = OpenSubvolume(fd, tree, path, mounts);
    known = subvolumes.emplace(tree, std::move(folder)).first;
  }
  // The holder's name leads through folders its owner may change meanwhile: it is followed
  // through no link, and the file opened must be that very inode of that subvolume.
  std::string name;
  struct stat hst;
  if (known->second.ok() && PathInSubvolume(known->second.get(), inode, &name))
    holder->fd = OpenNodeBeneath(known->second.get(), name, O_RDONLY, &hst);
  uint64_t holderTree = 0;
  if (!holder->fd.ok() || !S_ISREG(hst.st_mode) || hst.st_ino != inode ||
      !TreeOf(holder->fd.get(), &holderTree) || holderTree != tree)
    return false;
  holder->path = name;
  holder->tree = tree;
  holder->inode = inode;
  return true;
}

}  // namespace

HolderSearch FindDataHolders(int fd, const struct stat& st) {
  HolderSearch search;
  uint64_t ownTree = 0;
  bool read = false;
  const std::vector<Extent> own = ReadExtents(fd, true, &read);
  if (!read || !TreeOf(fd, &ownTree)) return search;
  // Data shared already compressed has nothing to free.
  if (std::none_of(own.begin(), own.end(), [](const Extent& e) { return e.shared && !e.encoded; })) {
    search.found = HolderSearch::Found::AlreadyCompressed;
    return search;
  }
  std::set<std::pair<uint64_t, uint64_t>> refs;
  for (const Extent& e : own) {
    if (e.shared && !ReferencesOf(fd, e.physical, &refs)) return search;
  }
  refs.erase({ownTree, static_cast<uint64_t>(st.st_ino)});
  const std::vector<Mount> mounts = BtrfsMounts();
  std::map<uint64_t, UniqueFd> subvolumes;
  search.found = HolderSearch::Found::Every;
  for (const auto& [tree, inode] : refs) {
    DataHolder holder;
    if (!OpenHolder(fd, tree, inode, mounts, subvolumes, &holder)) {
      search.found = HolderSearch::Found::OutOfReach;
      search.holders.clear();
      return search;
    }
    bool holderRead = false, whole = false;
    holder.ranges = MapRanges(own, ReadExtents(holder.fd.get(), false, &holderRead), &whole);
    // A holder whose share cannot be placed would keep the old extents: the file stays as it is.
    if (!holderRead || holder.ranges.empty() || !whole) {
      search.found = HolderSearch::Found::Unknown;
      search.holders.clear();
      return search;
    }
    search.holders.push_back(std::move(holder));
  }
  return search;
}

namespace {

constexpr uint64_t kMostPerCall = 16 << 20;  // what btrfs takes in one dedupe call

// Shares the file's data from `at` (at most `length` bytes, 16 MiB) with the holder at
// `holderAt`: the bytes shared, 0 when the data differs, or -errno.
int64_t ShareRange(int fd, int holderFd, uint64_t at, uint64_t length, uint64_t holderAt) {
  std::vector<unsigned char> buffer(sizeof(struct file_dedupe_range) +
                                    sizeof(struct file_dedupe_range_info));
  auto* args = reinterpret_cast<struct file_dedupe_range*>(buffer.data());
  args->src_offset = at;
  args->src_length = std::min(kMostPerCall, length);
  args->dest_count = 1;
  args->info[0].dest_fd = holderFd;
  args->info[0].dest_offset = holderAt;
  if (ioctl(fd, FIDEDUPERANGE, args) != 0) return -errno;
  if (args->info[0].status < 0) return args->info[0].status;
  if (args->info[0].status != FILE_DEDUPE_RANGE_SAME) return 0;
  return static_cast<int64_t>(args->info[0].bytes_deduped);
}

// Asked of any node of the subvolume (its flags are asked of its top folder only). The kernel
// may answer 1 for success, where it looked for the subvolume's place and found none.
bool OnReadOnlySubvolume(int fd) {
  struct btrfs_ioctl_get_subvol_info_args info;
  std::memset(&info, 0, sizeof info);
  return ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &info) >= 0 &&
         (info.flags & BTRFS_ROOT_SUBVOL_RDONLY) != 0;
}

// Disk ranges, begin and end, sorted and merged.
using DiskRanges = std::vector<std::pair<uint64_t, uint64_t>>;

void Merge(DiskRanges& ranges) {
  std::sort(ranges.begin(), ranges.end());
  DiskRanges merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  ranges = std::move(merged);
}

// Where the holder keeps its own data, uncompressed, over the ranges it shares with the file
// (the file's extents left out): what it gives up once it shares the file's data.
DiskRanges OwnOldData(const DataHolder& holder, const DiskRanges& file) {
  bool read = false;
  DiskRanges old;
  for (const Extent& e : ReadExtents(holder.fd.get(), false, &read)) {
    if (e.encoded) continue;  // its size on disk is not listed
    const bool mapped = std::any_of(holder.ranges.begin(), holder.ranges.end(), [&](const HolderRange& r) {
      return e.logical >= r.holderStart && e.logical + e.length <= r.holderStart + r.length;
    });
    if (mapped) old.emplace_back(e.physical, e.physical + e.length);
  }
  Merge(old);
  std::erase_if(old, [&](const auto& r) {
    return std::any_of(file.begin(), file.end(),
                       [&](const auto& f) { return r.first < f.second && f.first < r.second; });
  });
  return old;
}

// The bytes of `released` that no range of `kept` meets.
int64_t BytesReleased(DiskRanges released, const DiskRanges& kept) {
  Merge(released);
  int64_t bytes = 0;
  for (const auto& r : released) {
    const bool stillUsed = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
      return r.first < k.second && k.first < r.second;
    });
    if (!stillUsed) bytes += static_cast<int64_t>(r.second - r.first);
  }
  return bytes;
}

DiskRanges DiskRangesOf(int fd) {
  bool read = false;
  DiskRanges ranges;
  for (const Extent& e : ReadExtents(fd, false, &read)) ranges.emplace_back(e.physical, e.physical + e.length);
  Merge(ranges);
  return ranges;
}

}  // namespace

bool AnyHolderBeingSent(int fd, std::vector<DataHolder>& holders,
                        const std::function<void(DataHolder&)>& beforeEach) {
  for (DataHolder& holder : holders) {
    if (holder.ranges.empty() || !OnReadOnlySubvolume(holder.fd.get())) continue;
    if (beforeEach) beforeEach(holder);
    const HolderRange& r = holder.ranges.front();
    if (ShareRange(fd, holder.fd.get(), r.start, std::min<uint64_t>(r.length, 4096),
                   r.holderStart) == -EAGAIN) {
      holder.beingSent = true;
      return true;
    }
  }
  return false;
}

ReshareOutcome ReshareWithHolders(int fd, std::vector<DataHolder>& holders,
                                  const std::function<void(const DataHolder&)>& beforeEach,
                                  bool countReleased) {
  ReshareOutcome outcome;
  struct stat own;
  if (fstat(fd, &own) != 0) {
    outcome.holdersLeft = static_cast<int64_t>(holders.size());
    return outcome;
  }
  const DiskRanges file = countReleased ? DiskRangesOf(fd) : DiskRanges{};
  DiskRanges released, kept;
  for (DataHolder& holder : holders) {
    if (beforeEach) beforeEach(holder);
    const DiskRanges old = countReleased ? OwnOldData(holder, file) : DiskRanges{};
    struct stat theirs;
    bool same = fstat(holder.fd.get(), &theirs) == 0;
    for (const HolderRange& r : holder.ranges) {
      // Both ranges end within their files: the last block of each is partial at most.
      const auto theirSize = static_cast<uint64_t>(theirs.st_size);
      // A holder shorter now than when it was mapped keeps the old extent.
      if (r.holderStart >= theirSize) {
        same = false;
        break;
      }
      const uint64_t end = std::min({r.start + r.length, static_cast<uint64_t>(own.st_size),
                                     r.start + (theirSize - r.holderStart)});
      for (uint64_t at = r.start; same && at < end;) {
        const int64_t shared = ShareRange(fd, holder.fd.get(), at, end - at,
                                          r.holderStart + (at - r.start));
        if (shared == -EAGAIN) holder.beingSent = true;
        if (shared <= 0) {
          same = false;
          break;
        }
        at += static_cast<uint64_t>(shared);
      }
    }
    ++(same ? outcome.holdersShared : outcome.holdersLeft);
    (same ? released : kept).insert((same ? released : kept).end(), old.begin(), old.end());
  }
  if (countReleased) outcome.oldBytesReleased = BytesReleased(std::move(released), kept);
  return outcome;
}

namespace {

// The record: one line per holder range, "volume tree inode holder-tree holder-inode start
// length holder-start", the volume by its fsid in hex. Kept among the user's application data.
// Found once: it is asked about every compressed file a walk meets.
const std::string& RecordPath() {
  static const std::string path = [] {
    const std::string folder = ApplicationSupportDirectory();
    return folder.empty() ? std::string() : folder + "vorlane-unfinished-resharing";
  }();
  return path;
}

// The file's own key in the record: its volume, subvolume and inode.
bool KeyOf(int fd, std::string* key) {
  struct btrfs_ioctl_fs_info_args info;
  std::memset(&info, 0, sizeof info);
  uint64_t tree = 0;
  struct stat st;
  if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0 || !TreeOf(fd, &tree) || fstat(fd, &st) != 0)
    return false;
  std::ostringstream text;
  text << std::hex;
  for (unsigned char byte : info.fsid) text << (byte >> 4) << (byte & 15);
  text << std::dec << ' ' << tree << ' ' << st.st_ino;
  *key = text.str();
  return true;
}

// The record file as a program last read or wrote it: another program's change shows as another
// node, size or time of change.
struct RecordVersion {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec changed {};
  bool operator==(const RecordVersion& other) const {
    return exists == other.exists && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

RecordVersion VersionOf(int result, const struct stat& st) {
  if (result != 0) return {};
  return {true, st.st_ino, st.st_size, st.st_ctim};
}

// Runs `change` over the record's lines under an exclusive lock (two programs may run at once)
// and writes back what it leaves; the file goes when no line is left. `version`, when given,
// gets the record as this left it.
bool ChangeRecord(const std::function<void(std::vector<std::string>& lines)>& change,
                  RecordVersion* version = nullptr) {
  const std::string path = RecordPath();
  if (path.empty()) return false;
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok() || flock(fd.get(), LOCK_EX) != 0) return false;
  struct stat st;
  if (version) *version = {};
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = pread(fd.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  change(lines);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (out.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  // A record only read is left as it is, so that other programs need not read it again.
  const bool written =
      out == text ||
      (ftruncate(fd.get(), 0) == 0 &&
       pwrite(fd.get(), out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()));
  if (version) *version = VersionOf(fstat(fd.get(), &st), st);
  return written;
}

bool StartsWith(const std::string& line, const std::string& key) {
  return line.compare(0, key.size() + 1, key + " ") == 0;
}

// The keys the record names, kept in memory: every file a walk meets is asked about, and the
// record may hold lines of volumes long gone. A run adds and removes the keys of the files it
// works on, under their item locks, and keeps this set in step. What other programs write (a run
// cut short) is read again when the file changed, looked for at most once a second, so that a
// walk over many compressed files costs no status call per file.
std::mutex recordedKeysMutex;
std::set<std::string>* recordedKeys = nullptr;
RecordVersion recordedVersion;
std::chrono::steady_clock::time_point recordLookedAt;
constexpr auto kRecordLookInterval = std::chrono::seconds(1);

// Under recordedKeysMutex.
std::set<std::string>& RecordedKeys() {
  const auto now = std::chrono::steady_clock::now();
  if (recordedKeys && now - recordLookedAt < kRecordLookInterval) return *recordedKeys;
  recordLookedAt = now;
  if (recordedKeys) {
    struct stat st;
    if (VersionOf(stat(RecordPath().c_str(), &st), st) == recordedVersion) return *recordedKeys;
    recordedKeys->clear();
  } else {
    recordedKeys = new std::set<std::string>;
  }
  ChangeRecord(
      [](std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
          std::istringstream fields(line);
          std::string volume, tree, inode;
          if (fields >> volume >> tree >> inode)
            recordedKeys->insert(volume + " " + tree + " " + inode);
        }
      },
      &recordedVersion);
  return *recordedKeys;
}

bool KeyRecorded(const std::string& key) {
  std::lock_guard<std::mutex> lock(recordedKeysMutex);
  return RecordedKeys().count(key) > 0;
}

}  // namespace

bool RecordHolders(int fd, const std::vector<DataHolder>& holders) {
  std::string key;
  if (!KeyOf(fd, &key)) return false;
  // Held while the record is written, so that no reading of it meanwhile drops the new key.
  std::lock_guard<std::mutex> lock(recordedKeysMutex);
  RecordedKeys().insert(key);
  return ChangeRecord([&](std::vector<std::string>& lines) {
    std::erase_if(lines, [&](const std::string& line) { return StartsWith(line, key); });
    for (const DataHolder& h : holders)
      for (const HolderRange& r : h.ranges)
        lines.push_back(key + " " + std::to_string(h.tree) + " " + std::to_string(h.inode) + " " +
                        std::to_string(r.start) + " " + std::to_string(r.length) + " " +
                        std::to_string(r.holderStart));
  });
}

void ForgetHolders(int fd) {
  std::string key;
  if (!KeyOf(fd, &key)) return;
  std::lock_guard<std::mutex> lock(recordedKeysMutex);
  if (RecordedKeys().count(key) == 0) return;
  ChangeRecord([&](std::vector<std::string>& lines) {
    std::erase_if(lines, [&](const std::string& line) { return StartsWith(line, key); });
  });
  RecordedKeys().erase(key);
}

bool AnyRecordedHolders() {
  std::lock_guard<std::mutex> lock(recordedKeysMutex);
  return !RecordedKeys().empty();
}

bool MayBeRecorded(ino_t inode) {
  const std::string suffix = " " + std::to_string(inode);
  std::lock_guard<std::mutex> lock(recordedKeysMutex);
  for (const std::string& key : RecordedKeys())
    if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return false;
}

HolderSearch RecordedHolders(int fd) {
  HolderSearch search;
  search.found = HolderSearch::Found::Every;
  std::string key;
  if (!KeyOf(fd, &key) || !KeyRecorded(key)) return search;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<HolderRange>> recorded;
  ChangeRecord([&](std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (!StartsWith(line, key)) continue;
      std::istringstream fields(line.substr(key.size()));
      uint64_t tree = 0, inode = 0;
      HolderRange r;
      if (fields >> tree >> inode >> r.start >> r.length >> r.holderStart)
        recorded[{tree, inode}].push_back(r);
    }
  });
  const std::vector<Mount> mounts = BtrfsMounts();
  std::map<uint64_t, UniqueFd> subvolumes;
  for (auto& [holderKey, ranges] : recorded) {
    DataHolder holder;
    if (!OpenHolder(fd, holderKey.first, holderKey.second, mounts, subvolumes, &holder)) {
      search.found = HolderSearch::Found::OutOfReach;
      search.holders.clear();
      return search;
    }
    holder.ranges = std::move(ranges);
    search.holders.push_back(std::move(holder));
  }
  return search;
}

}  // namespace vorlane::platform
