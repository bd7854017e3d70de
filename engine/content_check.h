// Checking what was written against what was there: a copy against its source before it takes
// the item's place, and an item compressed in place against its data before.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vorlane {

// A digest of the content of every node of a tree (file data, link targets), by path inside it.
struct ContentDigest {
  std::map<std::string, uint64_t> nodes;
};

// How a digest reads file data.
enum class ReadFrom {
  Cache,  // as the system has it
  Disk,   // written out and dropped from the cache first, so the data comes from the disk
};

// False with a text in *error when some node cannot be read.
bool DigestTree(const std::string& root, ReadFrom from, ContentDigest* digest, std::string* error);

// The first path (inside the trees, "" for the root) whose content differs between the
// digests, or nullptr when they agree.
const std::string* FirstDifference(const ContentDigest& a, const ContentDigest& b);

// The copy at `copy` holds the same content as `source`.
bool SameContent(const std::string& source, const std::string& copy);

// Said when a copy turned out different from the original.
std::string CopyDiffersText(const std::string& item);

}  // namespace vorlane
