// Reading ahead for a walk that changes nothing (a dry run): while the walk decides about one
// entry of a folder and prints its line, a second thread already examines the next entries
// (status, size on disk, compressed data). The walk still takes every entry in order and makes
// every decision itself, so what it prints and in which order is what one thread would print.
// A run that changes items reads each entry itself right before acting on it instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/measure.h"
#include "engine/platform/platform.h"

namespace vorlane::cli {

class WalkLookahead {
 public:
  // One folder of the walk: its open descriptor, its device and its listing, which must outlive
  // the folder's time on the lookahead.
  class Folder {
   public:
    Folder(int fd, dev_t device, const std::vector<platform::FolderEntry>& entries);

   private:
    friend class WalkLookahead;
    int fd_;
    dev_t device_;
    const std::vector<platform::FolderEntry>& entries_;
    std::vector<NodeFacts> facts_;
    std::unique_ptr<bool[]> read_;
    size_t pieces_;
    std::unique_ptr<std::atomic<bool>[]> ready_;  // per piece of kEntriesPerPiece entries
    std::atomic<size_t> nextPiece_{0};            // the first piece nobody took yet
    int readers_ = 0;                             // the second thread is reading it
  };

  explicit WalkLookahead(StorageNeed need);
  ~WalkLookahead();
  WalkLookahead(const WalkLookahead&) = delete;
  WalkLookahead& operator=(const WalkLookahead&) = delete;

  // The walk enters and leaves folders like a stack: the innermost folder is the one read ahead.
  void Enter(Folder& folder);
  void Leave(Folder& folder);
  // The facts of entry `index` of the innermost folder, in order; null when its status could
  // not be read.
  const NodeFacts* Facts(Folder& folder, size_t index);

 private:
  static constexpr size_t kEntriesPerPiece = 32;

  void ReadPiece(Folder& folder, size_t piece);
  void ReadAhead();

  const StorageNeed need_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Folder*> folders_;
  std::atomic<uint64_t> changes_{0};  // the walk entered or left a folder
  bool stop_ = false;
  std::thread reader_;
  bool readerRefused_ = false;
};

}  // namespace vorlane::cli
