/*
 * Trims and splits item paths as text, and asks the file system whether a path names a node the
 * engine may work on. ExactItemPath falls back on StripTrailingSlashes when the untrimmed name
 * leads nowhere. HasUsableParent cuts off the folder part and hands it to IsUsablePath, which
 * tests the text before it touches the disk. The one state kept between calls is the root folder's
 * identity.
 */
#include "engine/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "engine/base/text.h"
#include "engine/base/unique_fd.h"

namespace vorlane {

std::string StripTrailingSlashes(std::string_view path) {
  // Spaces go first, so that a slash behind them is reached: "/a/ " gives "/a", while "/a /" keeps
  // its inner space as "/a ".
  std::string s = TrimSpaces(path);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string ExactItemPath(std::string_view path) {
  std::string_view exact = path;
  while (exact.size() > 1 && exact.back() == '/') exact.remove_suffix(1);
  // The disk is asked only when trimming would change the name: "/a/b " stays as it is if that
  // node exists, even as a dangling link, and otherwise becomes "/a/b".
  if (!exact.empty() && exact.front() == '/' && exact != TrimSpaces(exact)) {
    struct stat st;
    if (lstat(std::string(exact).c_str(), &st) == 0) return std::string(exact);
  }
  return StripTrailingSlashes(path);
}

std::string EnsureTrailingSlash(std::string_view path) {
  std::string s = TrimSpaces(path);
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

std::string NormalizeExtension(std::string_view text) {
  const std::string s = AsciiLower(TrimSpaces(text));
  std::string_view v(s);
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  return TrimSpaces(v);
}

std::string PathExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const char before = path[dot - 1];
  if (before == '/' || before == '\\') return {};
  std::string_view ext = path.substr(dot + 1);
  // A "/" after the last dot means the dot belongs to a folder: "/a.b/c" has no extension.
  if (ext.find_first_of(" /") != std::string_view::npos) return {};
  return std::string(ext);
}

std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirectoryPartOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ChildPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsUsablePathText(std::string_view path) {
  if (path.empty() || path[0] != '/' || path == "/") return false;
  // Unsigned, since bytes of UTF-8 names above 127 could otherwise be negative and pass for
  // control characters.
  for (unsigned char c : path) {
    if (c < 32 || c == '"') return false;
  }
  return true;
}

bool HasUsableParent(const std::string& item) {
  // An item directly below the root, such as "/a", fails here: its folder part is "/".
  return !FileNameOf(item).empty() && IsUsablePath(StripTrailingSlashes(DirectoryPartOf(item)));
}

bool IsUsablePath(const std::string& path) {
  if (!IsUsablePathText(path)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  // "//" or "/." name the root as surely as "/" does; these paths get copied over and deleted.
  // The root folder of a process does not change, so it is looked up once.
  static const struct RootIdentity {
    bool known;
    struct stat st;
  } root = [] {
    RootIdentity r{};
    r.known = stat("/", &r.st) == 0;
    return r;
  }();
  // Inode numbers repeat across file systems, so the device must match too.
  if (S_ISDIR(st.st_mode) && root.known && root.st.st_dev == st.st_dev &&
      root.st.st_ino == st.st_ino)
    return false;
  return true;
}

bool ListDirectoryNames(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  UniqueFd fd = OpenQuietly(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.ok()) return false;
  // Until the listing exists, fd still owns the descriptor and a failed fdopendir needs no extra
  // close.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd.get()), closedir);
  if (!dir) return false;
  fd.Release();  // the listing owns it now
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  return true;
}

bool ReadLinkText(int folderFd, const char* name, std::string* text) {
  // A link's text is at most PATH_MAX bytes on Linux and macOS; one more shows a cut.
  std::string buffer(4097, '\0');
  const ssize_t n = readlinkat(folderFd, name, buffer.data(), buffer.size());
  // readlinkat cuts a long text without an error, so a full buffer counts as failure and *text
  // stays untouched.
  if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
  buffer.resize(static_cast<size_t>(n));
  *text = std::move(buffer);
  return true;
}

}  // namespace vorlane
