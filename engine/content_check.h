// Checking what was written against what was there: a copy against its source before it takes
// the item's place, and an item compressed in place against its data before.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

namespace vorlane {

// When a node was last written, as the file system tells: another program's write to it changes
// this, while compressing it in place does not.
struct NodeStamp {
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool steady = true;  // false: the node was written while it was being read

  bool operator==(const NodeStamp&) const = default;
};

// A digest of the content of every node of a tree (file data, link targets), by path inside it,
// and each node's stamp as it was when it was read.
struct ContentDigest {
  std::map<std::string, uint64_t> nodes;
  std::map<std::string, NodeStamp> stamps;
};

// How a digest reads file data.
enum class ReadFrom {
  Cache,  // as the system has it
  Disk,   // written out and dropped from the cache first, so the data comes from the disk
};

// False with a text in *error when some node cannot be read.
bool DigestTree(const std::string& root, ReadFrom from, ContentDigest* digest, std::string* error);
// The same for the node `name` of the open folder `parentFd` (full path `root`), reached only
// through that folder; with `expected`, only while the name leads to that node.
bool DigestTreeAt(int parentFd, const char* name, const std::string& root,
                  const struct stat* expected, ReadFrom from, ContentDigest* digest,
                  std::string* error);

// The first path (inside the trees, "" for the root) whose content differs between the
// digests, or nullptr when they agree.
const std::string* FirstDifference(const ContentDigest& a, const ContentDigest& b);

// For two digests of the same tree taken before and after an operation that must not change its
// content: the first path whose content differs although nothing wrote it in between, or nullptr.
// Nodes another program wrote, made or removed meanwhile (their stamps differ, or one of the
// digests lacks them) are no sign of damage and are passed over.
const std::string* FirstUnwrittenDifference(const ContentDigest& before, const ContentDigest& after);

// The copy at `copy` holds the same content as `source`.
bool SameContent(const std::string& source, const std::string& copy);

// Said when a copy turned out different from the original.
std::string CopyDiffersText(const std::string& item);

}  // namespace vorlane
