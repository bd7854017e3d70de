// One operation per item at a time, across every Vorlane process: an advisory lock (flock) on
// the item's own file or folder. A backup reads the item under a shared lock; compressing,
// restoring and decompressing change it under an exclusive one. A second operation waits for
// the first, then looks the item up again, so that an item replaced meanwhile is the one it
// works on.
#pragma once

#include <sys/stat.h>

#include <string>

#include "engine/base/unique_fd.h"

namespace vorlane {

class ItemLock {
 public:
  enum class Mode { Shared, Exclusive };

  ItemLock() = default;
  ItemLock(const ItemLock&) = delete;
  ItemLock& operator=(const ItemLock&) = delete;

  // False with a text in *error when the item cannot be opened or another operation keeps it
  // longer than `waitMilliseconds`. Nodes other than files and folders take no lock (they are
  // never copied over or rewritten) and succeed with fd() -1.
  bool Take(const std::string& path, Mode mode, int waitMilliseconds, std::string* error);
  // The same for the file or folder `name` of the open folder `folderFd`, looked up only
  // through that folder and never through a link: taken when the name leads to the node `seen`
  // that the caller found there, and still does once it is locked (another operation is waited
  // for as long as Take waits); *held is its status read under the lock. Changed when another
  // node has taken the name (a link, a fifo, another file or folder, or nothing), Failed with a
  // text in *error when it cannot be opened or stays busy.
  enum class Taken { Yes, Changed, Failed };
  Taken TakeAt(int folderFd, const char* name, const struct stat& seen, Mode mode,
               int waitMilliseconds, struct stat* held, const std::string& path,
               std::string* error);
  // The locked node, open read-only (-1 when nothing is locked).
  int fd() const { return fd_.get(); }
  void Release();

 private:
  UniqueFd fd_;
};

}  // namespace vorlane
