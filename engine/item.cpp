/*
 * Classifies items by extension and node type, keeps exclusion lists, and answers questions about
 * size, compression and access to the Applications directory. Extensions taken from paths and
 * exclusion texts go through NormalizeExtension, so that plain equality is enough to match them.
 * Size and compressed state both come from ExamineItemStorage, each caller switching off the part
 * it does not use. The only state kept between calls is the constant extension table.
 */
#include "engine/item.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/measure.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/base/text.h"

namespace vorlane {

namespace {

bool IsDirectoryByStat(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Built once on the first call, which C++ makes thread-safe for a function-local static; callers
// share the one table by reference.
const std::vector<std::string>& BundleExtensions() {
  static const std::vector<std::string> table = {
      "bundle", "framework", "kext",    "plugin", "qlgenerator", "mdimporter", "saver",
      "prefpane", "appex",   "xpc",     "pkg",    "mpkg",        "scptd",      "rtfd",
      "pages",  "numbers",   "key",     "xcodeproj", "xcworkspace", "playground"};
  return table;
}

// `isDirectory` matters only without an extension: a folder named photos.old is labelled "old",
// not "folder".
std::string ItemTypeLabel(const std::string& path, bool isDirectory) {
  const std::string ext = NormalizeExtension(PathExtension(ExactItemPath(path)));
  if (ext == "app") return ext;
  if (ext.empty()) return isDirectory ? "folder" : "file";
  return ext;
}

bool IsUnsupportedBundle(const std::string& path) {
  const std::string stripped = ExactItemPath(path);
  return !stripped.empty() && IsDirectoryByStat(stripped) && IsUnsupportedBundleDirectory(stripped);
}

bool IsUnsupportedBundleDirectory(const std::string& path) {
  const std::string stripped = ExactItemPath(path);
  if (stripped.empty()) return false;
  const std::string ext = NormalizeExtension(PathExtension(stripped));
  // Decided before platform::IsPackage is asked, so an application is not reported as unsupported
  // whatever the platform would answer.
  if (ext == "app") return false;
  for (const std::string& entry : BundleExtensions()) {
    if (ext == entry) return true;
  }
  return platform::IsPackage(stripped);
}

// The label is looked at before the node type, so whatever carries the app extension becomes
// AppBundle. *out is written only on success.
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

// With an empty list and no limit, "zip,,zip,gz" leaves zip and gz: the empty piece and the
// repeated one are passed over.
void AddExclusions(ExclusionList& list, const std::string& text, size_t limit) {
  size_t start = 0;
  // `<=` lets the last piece be empty, as after "zip,", where start equals the size; find and
  // substr both accept that position. The step past the end then stops the loop.
  while (start <= text.size()) {
    // Counts the entries already in the list, including those from earlier calls; skipped pieces
    // do not use up the limit.
    if (limit > 0 && list.size() >= limit) return;
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = NormalizeExtension(std::string_view(text).substr(start, comma - start));
    // An empty piece is treated as present, so one test below skips both blanks and duplicates.
    bool present = entry.empty();
    for (const std::string& e : list) present = present || e == entry;
    if (!present) list.push_back(std::move(entry));
    start = comma + 1;
  }
}

bool IsExcludedExtension(const std::string& path, const ExclusionList& list) {
  if (list.empty()) return false;  // a walk asks for every file
  const std::string ext = NormalizeExtension(PathExtension(ExactItemPath(path)));
  if (ext.empty()) return false;
  for (const std::string& entry : list) {
    if (entry == ext) return true;
  }
  return false;
}

bool MeasureItemSize(const std::string& path, ItemSizes* out) {
  StorageQuestion question;
  question.compressed = false;
  const ItemStorage storage = ExamineItemStorage(ExactItemPath(path), question);
  // A failed measurement resets *out to default sizes, so no values from an earlier call remain in
  // it.
  if (out) *out = storage.measured ? storage.sizes : ItemSizes{};
  return storage.measured;
}

bool IsItemCompressed(const std::string& path) {
  return ItemCompressedState(path) == CompressedState::Yes;
}

CompressedState ItemCompressedState(const std::string& path) {
  StorageQuestion question;
  question.sizes = false;
  const ItemStorage storage = ExamineItemStorage(ExactItemPath(path), question);
  // Yes is tested first: one compressed node settles the answer even when other nodes could not be
  // examined.
  if (storage.compressed) return CompressedState::Yes;
  return storage.incomplete ? CompressedState::CannotTell : CompressedState::No;
}

// Applies only inside the directory. Given "/Applications", the prefix compared is
// "/Applications/", so "/applications/Foo.app" is inside but "/ApplicationsOld/Foo.app" is not.
// The directory itself lacks the slash when stripped and is matched by the second comparison.
bool CheckApplicationsAccessIn(const std::string& path, const std::string& applicationsDirectory) {
  const std::string withSlash = EnsureTrailingSlash(applicationsDirectory);
  const std::string withoutSlash = StripTrailingSlashes(withSlash);
  const std::string stripped = ExactItemPath(path);
  if (stripped.empty()) return false;
  const bool inside =
      (path.size() >= withSlash.size() &&
       EqualsIgnoringCase(std::string_view(path).substr(0, withSlash.size()), withSlash)) ||
      EqualsIgnoringCase(stripped, withoutSlash);
  // Elsewhere the rule grants access without testing permissions, so true does not mean the item
  // is writable.
  if (!inside) return true;
  if (access(stripped.c_str(), R_OK | W_OK) != 0) return false;
  const std::string parent = StripTrailingSlashes(DirectoryPartOf(stripped));
  // Creating, renaming or removing an entry takes write and search permission on the folder
  // holding it, hence X_OK for the parent.
  if (!parent.empty() && access(parent.c_str(), R_OK | W_OK | X_OK) != 0) return false;
  return true;
}

bool CheckApplicationsAccess(const std::string& path) {
  std::string dir = platform::ApplicationsDirectory();
  // Used when the platform names no directory, so the rule still has a prefix to compare with.
  if (dir.empty()) dir = "/Applications";
  return CheckApplicationsAccessIn(path, dir);
}

}  // namespace vorlane
