// The hidden temporary folders of the engine: the one an operation works in, and those that an
// interrupted operation (a crash, kill -9) left behind.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "engine/base/unique_fd.h"

namespace vorlane {

// parent + "/" + prefix + local seconds + "_" + random(0..999999)
std::string TemporaryDirectoryPath(const std::string& parent, const std::string& prefix);
// A hidden folder named by one of the engine's temporary prefixes, seconds and a number.
bool IsTemporaryDirectoryName(std::string_view name);

// Deletes the item (a whole folder tree) and tells whether the path no longer exists. Never
// follows or removes a symlink given as the path; links inside a folder are unlinked, not
// followed; nothing mounted inside is entered.
bool RemoveItem(const std::string& path);
// The same for the node `name` of the open folder `parentFd` (full path `path`, for messages),
// reached only through that folder; with `expected`, only while the name still leads to that
// node. Nothing of the tree is looked up by a path.
bool RemoveItemAt(int parentFd, const char* name, const std::string& path,
                  const struct stat* expected = nullptr);

// The folder an operation works in, created private (0700, passing no access list on to what is
// made in it) and locked for as long as the operation runs, so that no other run takes it for a
// leftover. Removed when the object goes unless Keep() was called.
class WorkingDirectory {
 public:
  WorkingDirectory() = default;
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  // False when the folder cannot be made (something that cannot be removed is in its place).
  bool Create(const std::string& path);
  const std::string& path() const { return path_; }
  // From here on the folder may hold the only full copy of an item: it is never taken for a
  // redundant leftover, even when the item is found whole later. False when the mark could not
  // be made: the item must then not be removed.
  bool MarkOnlyCopy();
  // Left in place (it holds the only copy of the data).
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  UniqueFd fd_;  // open, and flock()ed, while the operation runs
  bool keep_ = false;
};

// Before an operation on `item`: removes the temporary folders beside it that an interrupted
// operation on this item left, when they hold nothing the item does not still hold. False, with
// a text naming the folder, when one may hold the only full copy of the item's data; the
// operation must then leave the item alone.
bool CleanLeftoversOf(const std::string& item, std::string* error);
// The same for the item at `item` whose folder is open as `parentFd`, looked at only through
// that folder.
bool CleanLeftoversAt(int parentFd, const std::string& item, std::string* error);
// Where an interrupted operation kept the data of a missing item, or empty.
std::string KeptCopyOf(const std::string& item);

// The staging folders that interrupted backups of `source` left in the backup folder go; they
// are copies of an item that is still there.
void CleanBackupStaging(const std::string& backupDirectory, const std::string& source);
// Records on a staging folder which item is being backed up into it.
bool MarkBackupStaging(const std::string& staging, const std::string& source);

}  // namespace vorlane
