// The decisions of the macOS platform layer that need no Mac to run: the file flags it reads, the
// nodes the copy tool leaves out, the check of a finished copy, the size and birth-time rules.
// Built on every platform, so that they are tested everywhere.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace vorlane::platform::macos {

// Bits of st_flags, as <sys/stat.h> defines them on macOS.
inline constexpr uint32_t kFlagCompressed = 0x00000020;       // UF_COMPRESSED
inline constexpr uint32_t kFlagUserImmutable = 0x00000002;    // UF_IMMUTABLE
inline constexpr uint32_t kFlagUserAppend = 0x00000004;       // UF_APPEND
inline constexpr uint32_t kFlagSystemImmutable = 0x00020000;  // SF_IMMUTABLE
inline constexpr uint32_t kFlagSystemAppend = 0x00040000;     // SF_APPEND
inline constexpr uint32_t kFlagRestricted = 0x00080000;       // SF_RESTRICTED
inline constexpr uint32_t kFlagNoUnlink = 0x00100000;         // SF_NOUNLINK

// The attribute that holds (or points to) a compressed file's data, and the one that records on
// a backup copy the item it was made from.
inline constexpr const char* kCompressionAttribute = "com.apple.decmpfs";
inline constexpr const char* kOriginAttribute = "com.vorlane.origin";

bool FlagsMarkCompressed(uint32_t flags);
// The node may not be changed, or may not be removed or renamed (locked by its owner or the
// administrator, or protected by the system): a copy could only take its place by doing so.
bool FlagsLockNode(uint32_t flags);

// st_blocks x 512 when at least one block is allocated, else the length of a non-empty file, else 0.
int64_t AllocatedByBlocks(int64_t blocks, int64_t size);

// The birth time when the file system records one (file systems that do not report zero), else
// the modification time.
struct timespec BirthOrModified(const struct timespec& birth, const struct timespec& modified);

// The first node of the tree at `item` that the copy tool leaves out of a copy (fifos and
// sockets, and names beginning with ".nfs" or ".afpDeleted"), as a refusal text; empty when
// there is none.
std::string NodeTheCopyToolSkips(const std::string& item);
// Checks a finished copy against its source: every node of the source is in the copy with the
// same type, and every file and link with the same length. Empty when it is; otherwise a text
// naming the first node that is not.
std::string IncompleteCopyText(const std::string& source, const std::string& copy);

}  // namespace vorlane::platform::macos
