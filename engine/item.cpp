#include "engine/item.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "engine/config.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"

namespace vorlane {

namespace {

// Deepest level still visited: a tree is measured down to depth 64 (65 levels) and searched for
// compressed nodes down to depth 12 (13 levels). Nothing reports what lies below.
constexpr int kMaxMeasureDepth = 64;
constexpr int kMaxCompressedDepth = 12;

bool IsDirectoryByStat(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Calls `visit` with the full path of every entry but "." and "..". False when the directory
// cannot be opened. `visit` returns false to stop early.
template <typename Visit>
bool ForEachChild(const std::string& dir, Visit visit) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  const std::string prefix = dir == "/" ? dir : dir + "/";
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!visit(prefix + e->d_name)) break;
  }
  closedir(d);
  return true;
}

// Sums the entries of the directory at `path` (at `depth`); false when it cannot be listed.
// A child that fails (vanished, too deep, unreadable) adds nothing.
bool MeasureDirectory(const std::string& path, int depth, int64_t* logical,
                      platform::AllocationTally& physical) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  const int fd = dirfd(d);
  struct stat self;
  const dev_t device = fstat(fd, &self) == 0 ? self.st_dev : 0;
  const std::string prefix = path == "/" ? path : path + "/";
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || depth + 1 > kMaxMeasureDepth) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string child = prefix + e->d_name;
    if (S_ISDIR(st.st_mode)) {
      MeasureDirectory(child, depth + 1, logical, physical);
    } else {
      *logical += st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
      platform::TallyAllocatedBytes(physical, fd, device, child, st);
    }
  }
  closedir(d);
  return true;
}

// One tally for the whole walk: where sizes on disk can only be bounded, files seen together
// bound each other.
bool MeasureAt(const std::string& path, ItemSizes* sums) {
  if (path.empty()) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  int64_t logical = 0;
  platform::AllocationTally physical;
  if (S_ISDIR(st.st_mode)) {
    if (!MeasureDirectory(path, 0, &logical, physical)) return false;
  } else {
    logical = st.st_size > 0 ? static_cast<int64_t>(st.st_size) : 0;
    platform::TallyAllocatedBytes(physical, -1, 0, path, st);
  }
  sums->logicalBytes = logical;
  sums->physicalBytes = platform::TallyTotal(physical);
  return true;
}

bool CompressedAt(const std::string& path, int depth) {
  if (path.empty() || depth > kMaxCompressedDepth) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (platform::NodeHasCompressedFlag(path, st)) return true;
  if (platform::NodeHasCompressionAttribute(path)) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  bool found = false;
  ForEachChild(path, [&](const std::string& child) {
    found = CompressedAt(child, depth + 1);
    return !found;
  });
  return found;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& BundleExtensions() {
  static const std::vector<std::string> table = {
      "bundle", "framework", "kext",    "plugin", "qlgenerator", "mdimporter", "saver",
      "prefpane", "appex",   "xpc",     "pkg",    "mpkg",        "scptd",      "rtfd",
      "pages",  "numbers",   "key",     "xcodeproj", "xcworkspace", "playground"};
  return table;
}

std::string ItemTypeLabel(const std::string& path, bool isDirectory) {
  const std::string ext = NormalizeExtension(PathExtension(ExactItemPath(path)));
  if (ext == "app") return ext;
  if (ext.empty()) return isDirectory ? "folder" : "file";
  return ext;
}

bool IsUnsupportedBundle(const std::string& path) {
  const std::string stripped = ExactItemPath(path);
  if (stripped.empty() || !IsDirectoryByStat(stripped)) return false;
  const std::string ext = NormalizeExtension(PathExtension(stripped));
  if (ext == "app") return false;
  for (const std::string& entry : BundleExtensions()) {
    if (ext == entry) return true;
  }
  return platform::IsPackage(stripped);
}

bool ClassifyItem(const std::string& path, ItemClass* out) {
  const std::string stripped = ExactItemPath(path);
  if (!PathExists(stripped)) return false;
  const bool isDirectory = IsDirectoryByStat(stripped);
  ItemClass result;
  result.label = ItemTypeLabel(stripped, isDirectory);
  if (result.label == "app") {
    result.kind = ItemKind::AppBundle;
  } else if (isDirectory) {
    result.kind = IsUnsupportedBundle(stripped) ? ItemKind::OtherBundle : ItemKind::Folder;
  } else {
    result.kind = ItemKind::File;
  }
  if (out) *out = std::move(result);
  return true;
}

void AddExclusions(ExclusionList& list, const std::string& text, size_t limit) {
  size_t start = 0;
  while (start <= text.size()) {
    if (limit > 0 && list.size() >= limit) return;
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = NormalizeExtension(std::string_view(text).substr(start, comma - start));
    bool present = entry.empty();
    for (const std::string& e : list) present = present || e == entry;
    if (!present) list.push_back(std::move(entry));
    start = comma + 1;
  }
}

bool IsExcludedExtension(const std::string& path, const ExclusionList& list) {
  const std::string ext = NormalizeExtension(PathExtension(ExactItemPath(path)));
  if (ext.empty()) return false;
  std::unique_lock<std::recursive_mutex> lock;
  if (std::recursive_mutex* m = CurrentEngineConfig().exclusionLock) {
    lock = std::unique_lock<std::recursive_mutex>(*m);
  }
  for (const std::string& entry : list) {
    if (entry == ext) return true;
  }
  return false;
}

bool MeasureItemSize(const std::string& path, ItemSizes* out) {
  ItemSizes sums;
  const bool ok = MeasureAt(ExactItemPath(path), &sums);
  if (out) *out = ok ? sums : ItemSizes{};
  return ok;
}

bool IsItemCompressed(const std::string& path) {
  return CompressedAt(ExactItemPath(path), 0);
}

bool CheckApplicationsAccessIn(const std::string& path, const std::string& applicationsDirectory) {
  const std::string withSlash = EnsureTrailingSlash(applicationsDirectory);
  const std::string withoutSlash = StripTrailingSlashes(withSlash);
  const std::string stripped = ExactItemPath(path);
  if (stripped.empty()) return false;
  const bool inside =
      (path.size() >= withSlash.size() &&
       EqualsIgnoringCase(std::string_view(path).substr(0, withSlash.size()), withSlash)) ||
      EqualsIgnoringCase(stripped, withoutSlash);
  if (!inside) return true;
  if (access(stripped.c_str(), R_OK | W_OK) != 0) return false;
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(stripped));
  if (!parent.empty() && access(parent.c_str(), R_OK | W_OK | X_OK) != 0) return false;
  return true;
}

bool CheckApplicationsAccess(const std::string& path) {
  std::string dir = platform::ApplicationsDirectory();
  if (dir.empty()) dir = "/Applications";
  return CheckApplicationsAccessIn(path, dir);
}

}  // namespace vorlane
