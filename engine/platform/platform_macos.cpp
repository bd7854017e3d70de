// Inspection services on macOS, with APFS (and HFS+) compression as the compressing file system.
// Changing items lives in copy_macos.cpp, the services of Foundation and AppKit in
// platform_macos.mm.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/attr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "engine/platform/macos_rules.h"
#include "engine/platform/platform.h"

namespace vorlane::platform {

static_assert(macos::kFlagCompressed == UF_COMPRESSED);
static_assert(macos::kFlagUserImmutable == UF_IMMUTABLE && macos::kFlagUserAppend == UF_APPEND);
static_assert(macos::kFlagSystemImmutable == SF_IMMUTABLE && macos::kFlagSystemAppend == SF_APPEND);
static_assert(macos::kFlagRestricted == SF_RESTRICTED && macos::kFlagNoUnlink == SF_NOUNLINK);

bool NodeHasCompressedFlag(const std::string&, const struct stat& st) {
  return macos::FlagsMarkCompressed(st.st_flags);
}

bool NodeHasCompressionAttribute(const std::string& path) {
  // The kernel hides the compression attribute unless it is asked for: "option for f/getxattr()
  // and f/listxattr() to expose the HFS Compression extended attributes" (sys/xattr.h).
  return getxattr(path.c_str(), macos::kCompressionAttribute, nullptr, 0, 0,
                  XATTR_NOFOLLOW | XATTR_SHOWCOMPRESSION) > 0;
}

// st_blocks counts what a compressed file really holds on disk, so it is exact here.
int64_t AllocatedBytes(const std::string&, const struct stat& st) {
  return macos::AllocatedByBlocks(static_cast<int64_t>(st.st_blocks),
                                  static_cast<int64_t>(st.st_size));
}

// Blocks tell it all here: no extent query, and no data part of the compressed state beyond
// the flag the status carries.
void TallyAllocatedBytesAt(AllocationTally& tally, int, dev_t, const char* name,
                           const struct stat& st, bool* dataCompressed) {
  if (dataCompressed) *dataCompressed = false;
  tally.settledBytes += AllocatedBytes(name, st);
}

void TallyAllocatedBytesInFolder(int folderFd, dev_t folderDevice, StorageRequest* requests,
                                 size_t count, bool) {
  for (size_t i = 0; i < count; ++i) {
    StorageRequest& r = requests[i];
    TallyAllocatedBytesAt(*r.tally, folderFd, folderDevice, r.name, r.st, &r.dataCompressed);
  }
}

bool ReadNodeStatus(int folderFd, const char* name, struct stat* st, bool* compressionMark) {
  if (fstatat(folderFd, name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *compressionMark = macos::FlagsMarkCompressed(st->st_flags);
  if (*compressionMark) return true;
  // The attribute without the flag: asked through the node itself (a link as a link).
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (S_ISLNK(st->st_mode) ? O_SYMLINK : O_NOFOLLOW);
  const int fd = openat(folderFd, name, flags);
  if (fd >= 0) {
    *compressionMark = fgetxattr(fd, macos::kCompressionAttribute, nullptr, 0, 0,
                                 XATTR_SHOWCOMPRESSION) > 0;
    close(fd);
  }
  return true;
}

bool ReadOpenFolderStatus(int fd, struct stat* st, bool* compressionMark, uint64_t* mountId) {
  if (fstat(fd, st) != 0) return false;
  *compressionMark = macos::FlagsMarkCompressed(st->st_flags) ||
                     fgetxattr(fd, macos::kCompressionAttribute, nullptr, 0, 0,
                               XATTR_SHOWCOMPRESSION) > 0;
  *mountId = static_cast<uint64_t>(st->st_dev);
  return true;
}

int64_t TallyTotal(const AllocationTally& tally) {
  int64_t total = tally.settledBytes;
  for (const TalliedExtent& extent : tally.extents) total += static_cast<int64_t>(extent.length);
  return total;
}

bool IsUnsupportedOperatingSystem() { return !MeetsMinimumOsVersion(OsMajorVersion()); }

bool BirthTime(const std::string& path, struct timespec* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (out) *out = macos::BirthOrModified(st.st_birthtimespec, st.st_mtimespec);
  return true;
}

// APFS compresses only what is written compressed: a copy made by the copy tool, swapped in.
InPlaceOutcome CompressTreeInPlace(const std::string&, int, const InPlaceChoices&,
                                   std::vector<std::string>*,
                                   SharedDataTally*, std::string*) {
  return InPlaceOutcome::Unsupported;
}

// APFS clones files; other volumes are asked file by file all the same.
bool MayShareData(int, dev_t) { return true; }

namespace {

struct PrivateSizeReply {
  uint32_t length;
  attribute_set_t returned;
  off_t privateSize;
} __attribute__((aligned(4), packed));

struct attrlist PrivateSizeRequest() {
  struct attrlist request = {};
  request.bitmapcount = ATTR_BIT_MAP_COUNT;
  request.commonattr = ATTR_CMN_RETURNED_ATTRS;
  request.forkattr = ATTR_CMNEXT_PRIVATESIZE;
  return request;
}

// `asked`: the attribute query succeeded.
bool SharingFromReply(bool asked, const PrivateSizeReply& reply, const struct stat& st,
                      DataSharing* sharing) {
  if (!asked || !(reply.returned.forkattr & ATTR_CMNEXT_PRIVATESIZE)) return false;
  const int64_t allocated = static_cast<int64_t>(st.st_blocks) * 512;
  sharing->dataBytes = allocated;
  sharing->sharedBytes = allocated > reply.privateSize ? allocated - reply.privateSize : 0;
  return true;
}

}  // namespace

// APFS tells the bytes a file holds alone (its private size, macOS 10.15 and later); what it
// holds beyond them it shares with clones. Data kept only by a local snapshot is not told.
bool ReadDataSharing(int folderFd, const char* name, DataSharing* sharing) {
  *sharing = DataSharing{};
  struct stat st;
  if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  struct attrlist request = PrivateSizeRequest();
  PrivateSizeReply reply = {};
  return SharingFromReply(getattrlistat(folderFd, name, &request, &reply, sizeof reply,
                                        FSOPT_NOFOLLOW | FSOPT_ATTR_CMN_EXTENDED) == 0,
                          reply, st, sharing);
}

// APFS gives no way to make a clone share another file's blocks in place.
SharedDataReach ReachOfSharedData(int, const struct stat&) { return SharedDataReach::Never; }

bool TooSmallToFreeSpace(const std::string&, const struct stat&) { return false; }

// A clone's blocks are never shared again in place, so no two files need be kept apart for it.
DiskPlaces ReadDiskPlaces(int) { return {}; }

bool ResharingLeftUnfinished(const std::string&) { return false; }

bool ReadOpenFileSharing(int fd, const struct stat& st, DataSharing* sharing) {
  *sharing = DataSharing{};
  if (!S_ISREG(st.st_mode)) return false;
  struct attrlist request = PrivateSizeRequest();
  PrivateSizeReply reply = {};
  return SharingFromReply(
      fgetattrlist(fd, &request, &reply, sizeof reply, FSOPT_ATTR_CMN_EXTENDED) == 0, reply, st,
      sharing);
}

// Nothing is rewritten in the background, so there is nothing to wait for.
void DeferRewriteWaits(bool) {}

InPlaceOutcome DecompressTreeInPlace(const std::string&, int, std::string*) {
  return InPlaceOutcome::Unsupported;
}

// macOS offers no lease or other way to learn of, or hold off, another program's writes; the
// re-check of every node just before the swap guards the copy instead.
WriterWatch WatchForWriters(int) { return WriterWatch::Unavailable; }

bool WritersStayedAway(int) { return true; }

void EndWriterWatch(int) {}

}  // namespace vorlane::platform
