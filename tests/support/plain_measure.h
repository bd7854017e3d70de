// The measuring rules written out plainly, as a reference for the engine's walks: recursion by
// full paths, one node at a time, with the platform's per-path services (lstat, the compressed
// flag, the compression attribute, the allocation of one file). Slow and simple on purpose.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/item.h"
#include "engine/platform/platform.h"

namespace vorlane::test {

inline std::vector<std::string> PlainChildren(const std::string& dir, bool* opened) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  *opened = d != nullptr;
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

// MeasureItemSize: sizes down to depth 64, one tally for the whole walk.
inline bool PlainMeasure(const std::string& path, int depth, int64_t* logical,
                         platform::AllocationTally& tally) {
  if (path.empty() || depth > 64) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    *logical += st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
    platform::TallyAllocatedBytesAt(tally, AT_FDCWD, 0, path.c_str(), st, nullptr);
    return true;
  }
  bool opened = false;
  for (const std::string& name : PlainChildren(path, &opened)) {
    PlainMeasure(path + "/" + name, depth + 1, logical, tally);
  }
  return opened;
}

inline bool PlainMeasureItemSize(const std::string& path, ItemSizes* out) {
  int64_t logical = 0;
  platform::AllocationTally tally;
  if (!PlainMeasure(path, 0, &logical, tally)) return false;
  *out = {logical, platform::TallyTotal(tally)};
  return true;
}

// IsItemCompressed: any node down to depth 12 with the flag, the attribute or compressed data.
inline bool PlainIsCompressed(const std::string& path, int depth = 0) {
  if (path.empty() || depth > 12) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (platform::NodeHasCompressedFlag(path, st) || platform::NodeHasCompressionAttribute(path))
    return true;
  if (!S_ISDIR(st.st_mode)) return false;
  bool opened = false;
  for (const std::string& name : PlainChildren(path, &opened)) {
    if (PlainIsCompressed(path + "/" + name, depth + 1)) return true;
  }
  return false;
}

}  // namespace vorlane::test
