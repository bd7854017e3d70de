// One operation per item at a time, across every Vorlane process: an advisory lock (flock) on
// the item's own file or folder. A backup reads the item under a shared lock; compressing,
// restoring and decompressing change it under an exclusive one. A second operation waits for
// the first, then looks the item up again, so that an item replaced meanwhile is the one it
// works on.
#pragma once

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
  // The locked node, open read-only (-1 when nothing is locked).
  int fd() const { return fd_.get(); }
  void Release();

 private:
  UniqueFd fd_;
};

}  // namespace vorlane
