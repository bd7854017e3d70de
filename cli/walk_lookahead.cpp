#include "cli/walk_lookahead.h"

#include <algorithm>
#include <system_error>

namespace vorlane::cli {

WalkLookahead::Folder::Folder(int fd, dev_t device,
                              const std::vector<platform::FolderEntry>& entries)
    : fd_(fd),
      device_(device),
      entries_(entries),
      facts_(entries.size()),
      read_(new bool[entries.size()]()),
      pieces_((entries.size() + kEntriesPerPiece - 1) / kEntriesPerPiece),
      ready_(new std::atomic<bool>[pieces_]()) {}

WalkLookahead::WalkLookahead(StorageNeed need) : need_(need) {}

WalkLookahead::~WalkLookahead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (reader_.joinable()) reader_.join();
}

void WalkLookahead::Enter(Folder& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.push_back(&folder);
  ++changes_;
  if (!reader_.joinable() && !readerRefused_) {
    try {
      reader_ = std::thread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
      readerRefused_ = true;  // no thread to be had: the walk reads every entry itself
    }
  }
  wake_.notify_all();
}

void WalkLookahead::Leave(Folder& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every piece was read by then; the second thread may still be about to find that out.
  wake_.wait(lock, [&] { return folder.readers_ == 0; });
  folders_.erase(std::find(folders_.begin(), folders_.end(), &folder));
  ++changes_;
}

const NodeFacts* WalkLookahead::Facts(Folder& folder, size_t index) {
  const size_t piece = index / kEntriesPerPiece;
  // Pieces are taken in order, and every earlier one is done: until this one is, the walk reads
  // the next piece nobody took (this one first), and waits only when there is none left.
  while (!folder.ready_[piece].load(std::memory_order_acquire)) {
    size_t next = folder.nextPiece_.load();
    if (next < folder.pieces_ && folder.nextPiece_.compare_exchange_strong(next, next + 1)) {
      ReadPiece(folder, next);
    } else if (next >= folder.pieces_ || next > piece) {
      folder.ready_[piece].wait(false, std::memory_order_acquire);
    }
  }
  return folder.read_[index] ? &folder.facts_[index] : nullptr;
}

void WalkLookahead::ReadPiece(Folder& folder, size_t piece) {
  const size_t begin = piece * kEntriesPerPiece;
  const size_t end = std::min(folder.entries_.size(), begin + kEntriesPerPiece);
  const char* names[kEntriesPerPiece];
  for (size_t i = begin; i < end; ++i) names[i - begin] = folder.entries_[i].name.c_str();
  // A dry run reports shared data: what the same queries tell of it saves a question per file.
  ReadNodesFacts(folder.fd_, folder.device_, names, end - begin, need_, nullptr,
                 &folder.facts_[begin], &folder.read_[begin], true);
  folder.ready_[piece].store(true, std::memory_order_release);
  folder.ready_[piece].notify_all();
}

void WalkLookahead::ReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The innermost folder with pieces left: the walk needs its entries first.
    Folder* folder = nullptr;
    wake_.wait(lock, [&] {
      folder = nullptr;
      for (auto it = folders_.rbegin(); it != folders_.rend() && !folder; ++it) {
        if ((*it)->nextPiece_.load() < (*it)->pieces_) folder = *it;
      }
      return stop_ || folder;
    });
    if (stop_) return;
    ++folder->readers_;
    const uint64_t seen = changes_;
    lock.unlock();
    for (;;) {
      const size_t piece = folder->nextPiece_.fetch_add(1);
      if (piece >= folder->pieces_) break;
      ReadPiece(*folder, piece);
      if (changes_ != seen) break;  // the walk went into another folder
    }
    lock.lock();
    --folder->readers_;
    wake_.notify_all();
  }
}

}  // namespace vorlane::cli
