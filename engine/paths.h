// Small path functions every engine operation relies on. Pure string functions except the
// last two, which ask the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// Plain spaces (code 32 only) removed at both ends, then trailing "/" removed while the text is
// longer than one character. "/" stays "/".
std::string StripTrailingSlashes(std::string_view path);
// Plain spaces removed at both ends; a "/" appended to a non-empty result that lacks one.
std::string EnsureTrailingSlash(std::string_view path);
// Spaces trimmed, lower-cased (ASCII), leading dots removed, spaces trimmed again.
std::string NormalizeExtension(std::string_view text);
// Text after the last "."; empty when a space or "/" follows that dot, when the dot directly
// follows "/" or "\", or when the only dot is the first character.
std::string PathExtension(std::string_view path);
// Text after the last "/" (the whole text when there is none).
std::string FileNameOf(std::string_view path);
// Text up to and including the last "/" (empty when there is none).
std::string DirectoryPartOf(std::string_view path);
// The path of entry `name` inside `folder`, both taken exactly as given: spaces at either end
// are part of a name, so nothing is trimmed.
std::string ChildPath(std::string_view folder, std::string_view name);

// The item a path names, by its exact name: trailing "/" removed, surrounding spaces kept when the
// path is absolute and a node of that exact name exists (a trailing space is part of a file name). Otherwise the same
// as StripTrailingSlashes.
std::string ExactItemPath(std::string_view path);

// stat() succeeds (follows links: a dangling link does not exist).
bool PathExists(const std::string& path);
// Absolute, not the root directory (by any spelling), no control character or double quote,
// lstat() succeeds, not a symlink.
bool IsUsablePath(const std::string& path);
// What IsUsablePath asks of the text alone: absolute, not "/", no control character or double
// quote.
bool IsUsablePathText(std::string_view path);
// The item has a name and the folder part of its path (StripTrailingSlashes(DirectoryPartOf))
// is a usable path.
bool HasUsableParent(const std::string& item);
// Every entry name of a folder but "." and "..", in file-system order. The listing is closed
// before the caller recurses, so deep walks never hold more than one open directory each.
// False when the folder cannot be opened.
bool ListDirectoryNames(const std::string& path, std::vector<std::string>* names);
// The text of the symbolic link `name` in the open folder `folderFd` (AT_FDCWD: a path), as
// stored; false when it cannot be read.
bool ReadLinkText(int folderFd, const char* name, std::string* text);

}  // namespace vorlane
