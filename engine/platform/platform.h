// Operating-system services of the engine. The engine never calls an OS-specific API directly:
// platform_linux.cpp / copy_linux.cpp (btrfs transparent compression) and platform_macos.mm
// (APFS compression) implement this interface.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/folder_listing.h"
#include "engine/platform/allocation_tally.h"

namespace vorlane::platform {

// --- inspection ------------------------------------------------------------------------------

// The node itself carries the file system's compressed flag (macOS UF_COMPRESSED; Linux
// STATX_ATTR_COMPRESSED or, for regular files on btrfs, an encoded FIEMAP extent). `st` is the
// node's lstat.
bool NodeHasCompressedFlag(const std::string& path, const struct stat& st);
// The node carries the compression attribute (macOS com.apple.decmpfs; Linux btrfs.compression
// naming an algorithm). Not followed through a link.
bool NodeHasCompressionAttribute(const std::string& path);
// Bytes allocated on disk to a non-directory, from its lstat `st`: exact when the platform can
// tell, the st_blocks rule otherwise (st_blocks*512 when >= 1, else st_size when > 0, else 0).
int64_t AllocatedBytes(const std::string& path, const struct stat& st);

// --- inspection through open folders ---------------------------------------------------------
// A walk reaches each node by its name in its open folder, so that no full path is resolved
// again for every node and trees deeper than a path may be long can still be visited.

// The status of the node `name` in the open folder `folderFd` (AT_FDCWD: `name` is a path), not
// followed through a link, and whether the node itself carries the file system's compression
// mark: its compressed flag or its compression attribute (what NodeHasCompressionAttribute and
// the flag part of NodeHasCompressedFlag tell), without a look at its data. One status query.
// False when the node cannot be examined.
bool ReadNodeStatus(int folderFd, const char* name, struct stat* st, bool* compressionMark);
// The same for a folder the walk has just opened as `fd`, with the mount it lies on (as
// MountIdentityAt tells it; the device number where the platform has no other identity), from
// one status query of the open folder: a folder is examined where it is entered, not twice.
bool ReadOpenFolderStatus(int fd, struct stat* st, bool* compressionMark, uint64_t* mountId);

// Adds the non-directory `name` of the open folder `folderFd` (whose status gave
// `folderDevice`; AT_FDCWD and 0 with a path as `name`), whose status is `st`. Where the
// platform can answer from the folder it does not open the node. With `dataCompressed` it also
// tells whether any of the node's data is stored compressed (the data part of
// NodeHasCompressedFlag), from the same query of the file system.
void TallyAllocatedBytesAt(AllocationTally& tally, int folderFd, dev_t folderDevice,
                           const char* name, const struct stat& st, bool* dataCompressed);

// One non-directory of a folder whose bytes on disk are asked together with its neighbours'.
struct StorageRequest {
  const char* name = nullptr;
  struct stat st {};                 // its status
  AllocationTally* tally = nullptr;  // where its bytes are added
  bool dataCompressed = false;       // filled in: some of its data is stored compressed
  bool sharesNoData = false;         // filled in when asked: known to share no data
};
// TallyAllocatedBytesAt for each of `count` nodes of the open folder `folderFd`: where the
// platform can answer for many files with one query of the file system, it does.
// With `askSharing`, the requests of files that the same queries show to share no data with
// other files or snapshots get `sharesNoData` (the others may share data or not).
void TallyAllocatedBytesInFolder(int folderFd, dev_t folderDevice, StorageRequest* requests,
                                 size_t count, bool askSharing = false);

// Local-domain Applications directory without trailing "/", or empty when none is reported.
std::string ApplicationsDirectory();
// The platform treats the directory as a package.
bool IsPackage(const std::string& path);
// Major version of the operating system, 0 when unknown.
int OsMajorVersion();
// This is macOS and its version is older than the programs support.
bool IsUnsupportedOperatingSystem();
// Per-user application-support directory with a trailing "/", created when missing; empty when
// it cannot be determined.
std::string ApplicationSupportDirectory();
// Birth time when the file system records it, else the modification time. False when the path
// cannot be examined.
bool BirthTime(const std::string& path, struct timespec* out);

// --- data shared with other files -------------------------------------------------------------

// How much of a regular file's data other files or snapshots share with it (a reflinked copy, a
// clone, a snapshot). Compressing shared data gives the file new blocks while the old ones stay
// in use by the others, so the volume holds both.
struct DataSharing {
  int64_t sharedBytes = 0;  // bytes of the file whose data is shared
  int64_t dataBytes = 0;    // bytes of the file that have data on disk (holes left out)
  bool Whole() const { return sharedBytes > 0 && sharedBytes >= dataBytes; }
};
// The regular file `name` in the open folder `folderFd` (AT_FDCWD: a path). False when the
// platform cannot tell; then nothing is known to be shared.
bool ReadDataSharing(int folderFd, const char* name, DataSharing* sharing);
// The same for a regular file open as `fd`, whose status is `st`.
bool ReadOpenFileSharing(int fd, const struct stat& st, DataSharing* sharing);
// Where on the device the open regular file `fd` keeps its data: each list holds ranges of disk
// addresses [first, second), in ascending order. `shared` holds those that other files or
// snapshots share too. Both are empty where the platform cannot tell.
struct DiskPlaces {
  std::vector<std::pair<uint64_t, uint64_t>> all, shared;
};
DiskPlaces ReadDiskPlaces(int fd);
// Whether two such lists of ranges meet.
inline bool PlacesMeet(const std::vector<std::pair<uint64_t, uint64_t>>& a,
                       const std::vector<std::pair<uint64_t, uint64_t>>& b) {
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (i->first < j->second && j->first < i->second) return true;
    i->second <= j->second ? ++i : ++j;
  }
  return false;
}
// Whether files on `device`, the device of the open folder `folderFd`, can share data at all:
// false only for file systems that never do (so their files need not be asked one by one).
bool MayShareData(int folderFd, dev_t device);

// Whether compressing the open regular file `fd` (status `st`) would free the space of the data
// it shares: where every holder of that data can be found and reached, each is made to share the
// compressed data afterwards (btrfs, as an administrator).
enum class SharedDataReach {
  Reshared,            // every holder can be reached: the space is freed everywhere
  OutOfReach,          // a holder lies in a subvolume that is not mounted where it can be seen
  BeingSent,           // a holder's subvolume is being sent (btrfs send): it cannot change now
  NeedsAdministrator,  // only an administrator can find the holders
  Never,               // the file system offers no way to share data again in place
};
SharedDataReach ReachOfSharedData(int fd, const struct stat& st);
// Whether a run cut short left the re-sharing of the file at `path` unfinished: it is
// compressed, and snapshots or copies that held its data keep their old extents; compressing it
// again finishes the sharing (btrfs, as an administrator).
bool ResharingLeftUnfinished(const std::string& path);
// Whether compressing the regular file (status `st`) at `path` cannot free any space: its data
// fits in one sector, or in the file system's metadata, compressed or not; or (btrfs, as an
// administrator) its folder's files would together free less than the tree leaves a snapshot
// shares with them cost to copy.
bool TooSmallToFreeSpace(const std::string& path, const struct stat& st);

// --- compressing in place ----------------------------------------------------------------------

enum class InPlaceOutcome {
  Done,         // the tree's files are stored as asked, where they lie
  Unsupported,  // no in-place path here: the caller copies instead; nothing was changed
  Failed,       // *error says why; every file still holds its data
};
// What a compression did with data that other files or snapshots share.
struct SharedDataTally {
  int64_t filesLeft = 0;        // files whose data is all shared: left as they were
  int64_t filesPartlyLeft = 0;  // files whose own data was compressed, the shared part left
  int64_t bytesLeft = 0;        // the shared bytes left as they were
  int64_t filesCompressed = 0;  // shared files compressed all the same (includeShared)
  int64_t wholeFilesLeft = 0;   // of the files left, those whose data is all shared
  // Shared files compressed and then shared again with every holder of their data (other
  // files, snapshots), so that the old data is freed everywhere; and how many holders now share
  // the compressed data, or kept their own (their data differs, or they were busy).
  int64_t filesReshared = 0;
  int64_t holdersReshared = 0;
  int64_t holdersLeft = 0;
  // Of the files left: those with a holder out of reach (a snapshot not mounted where this
  // process can see it), and those left because only an administrator can find the holders.
  int64_t filesOutOfReach = 0;
  int64_t filesNeedingRoot = 0;
  // Of the files left: those with a holder whose subvolume was being sent (btrfs send).
  int64_t filesBeingSent = 0;
  // Files compressed by an earlier run cut short before their holders shared the compressed
  // data: the bytes of old data the holders gave up now. The file's size before is its
  // compressed size plus these.
  int64_t bytesFreedByFinishing = 0;
  // Files too small for compression to free any space (their data fits in one sector, or in
  // the file system's metadata): left as they are, since rewriting one only adds metadata.
  int64_t smallFilesLeft = 0;
  // The metadata the compression added to the volume: tree leaves that a snapshot shared,
  // copied for the changed files and their holders (btrfs; 0 elsewhere). The space freed is the
  // data's saving less these bytes.
  int64_t metadataBytes = 0;
};
// Compresses the regular files of the tree where they lie: inodes, owners, access lists, hard
// links, times and other programs' open descriptors stay as they are, and writes made meanwhile
// are kept. The tree is checked whole before anything is changed. Nodes on other mounts inside
// the tree are left alone. Files the file system cannot compress where they lie (btrfs No_COW
// files) are listed in *needCopy for the caller's guarded copy. `lockedFd` is the item open
// read-only as the caller's lock holds it (-1: none); a file item is changed through it.
// Data shared with other files or snapshots is left as it is unless `includeShared`; *shared
// counts what was left (or compressed all the same).
// Said (followed by the item's path) when a level was asked for and the kernel cannot take one.
inline constexpr const char* kNoLevelText =
    "This kernel cannot choose a compression level (Linux 6.15 or later); nothing was changed: ";
struct InPlaceChoices {
  bool includeShared = false;
  int level = 0;  // 0: the file system's default; else a zstd level the kernel must accept
  // Stand-in for the kernel's rewrite call (EngineSettings::rewrite); null: the kernel's.
  int (*rewrite)(int fd, void* args) = nullptr;
  // The item's status read through `lockedFd` once the lock was held, when the caller has it.
  const struct stat* lockedStatus = nullptr;
};
InPlaceOutcome CompressTreeInPlace(const std::string& item, int lockedFd,
                                   const InPlaceChoices& choices,
                                   std::vector<std::string>* needCopy, SharedDataTally* shared,
                                   std::string* error);
// Rewrites the tree's compressed data uncompressed where it lies, and keeps it uncompressed.
// `lockedFd` as for CompressTreeInPlace.
InPlaceOutcome DecompressTreeInPlace(const std::string& item, int lockedFd, std::string* error);

// Whether CompressTreeInPlace of a single file may return before the rewritten data has reached
// the disk. By default it waits, so that the file's size on disk is final when it returns. With
// the wait deferred, the file system works on the data while the caller goes on with the next
// item: this platform's own measurement of such a file (TallyAllocatedBytesAt, AllocatedBytes)
// and any later in-place run over it wait for it first, and so does ending the deferral. A
// platform that rewrites nothing in the background has nothing to wait for.
void DeferRewriteWaits(bool defer);

// --- other programs' use of a file -------------------------------------------------------------

enum class WriterWatch {
  Watching,     // no other program has the file open for writing, and any that opens it so
                // from now on waits until the watch ends, where WritersStayedAway() sees it
  InUse,        // another program has the file open for writing
  Unavailable,  // the platform or file system cannot tell
};
// `fd` is the file open read-only.
WriterWatch WatchForWriters(int fd);
bool WritersStayedAway(int fd);
void EndWriterWatch(int fd);

// --- changing items --------------------------------------------------------------------------

// A new folder with mode 0700 that passes no inherited access list on to what is made in it.
bool CreatePrivateDirectory(const std::string& path);

// Complete copy of `source` (file or tree) at `destination` (which must not exist), stored with
// the file system's compression. False with a text in *error on failure; a partial destination
// is left for the caller to remove.
bool CopyCompressed(const std::string& source, const std::string& destination, std::string* error);
// Complete copy stored uncompressed (backup, restore, in-place decompression).
bool CopyUncompressed(const std::string& source, const std::string& destination,
                      std::string* error);
// A file or folder of the tree is locked against change (Linux: immutable or append-only);
// *lockedPath names the first one found.
bool TreeHasLockedNode(const std::string& path, std::string* lockedPath);
// Removes compression flags and attributes from every node of the tree. False with a text (when
// given) naming a node whose marks stayed; the others are cleared all the same.
bool ClearCompressionMarks(const std::string& path, std::string* error = nullptr);
// Atomically puts `replacement` at `item` (the old item ends up at the replacement path or is
// gone). True when the item path holds the replacement. False with a text in *error (when
// given); *itemRefused (when given) tells whether the item may not be changed at all (no
// permission, a read-only file system, busy), where no fallback can replace it either.
bool SwapInReplacement(const std::string& item, const std::string& replacement,
                       bool* itemRefused = nullptr, std::string* error = nullptr);

// --- backup copies ---------------------------------------------------------------------------

// Records on a backup copy (the node itself, not followed) the path of the item it was made
// from; reads it back (empty when none); removes it from a restored item.
bool SetBackupOrigin(const std::string& path, const std::string& origin);
std::string BackupOrigin(const std::string& path);
void RemoveBackupOrigin(const std::string& path);

}  // namespace vorlane::platform

namespace vorlane::platform {
// The version rule of both programs: major version 13 or later (major x 1000 above 12999).
inline bool MeetsMinimumOsVersion(int major) { return major * 1000 > 12999; }
}  // namespace vorlane::platform
