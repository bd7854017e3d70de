#include "engine/compress.h"

#include <fcntl.h>

#include <vector>

#include "engine/content_check.h"
#include "engine/item_lock.h"
#include "engine/measure.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "engine/replace.h"
#include "engine/temporary_directory.h"

namespace vorlane {

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool CompressByCopy(const std::string& item, const EngineSettings& settings, int lockedFd,
                    std::string* error) {
  CopyReplacement job;
  job.item = item;
  job.source = item;
  job.compressed = true;
  job.prefix = settings.compressPrefix;
  job.verb = "compressed";
  job.noWorkingDirectoryText = kNoWorkingDirectoryText;
  job.notReplacedText = "Unable to replace original item with compressed copy.";
  return ReplaceWithCopy(job, settings, lockedFd, error);
}

// A file inside the item that the file system cannot compress where it lies: copied under its
// own lock, like an item of its own.
bool CompressFileByCopy(const std::string& file, const EngineSettings& settings,
                        std::string* error) {
  ItemLock lock;
  return lock.Take(file, ItemLock::Mode::Exclusive, settings.lockWaitMilliseconds, error) &&
         CleanLeftoversOf(file, error) && CompressByCopy(file, settings, lock.fd(), error);
}

// The copy path rewrites the whole item: with shared data in it (and not asked to include it)
// the item is left as it is.
bool LeaveSharedItem(const std::string& item, const CompressChoices& choices,
                     SharedDataTally* shared) {
  const SharedData found = FindSharedData(item);
  if (!found.Any()) return false;
  if (choices.includeShared) {
    shared->filesCompressed = found.files;
    return false;
  }
  shared->filesLeft = found.files;
  shared->wholeFilesLeft = found.wholeFiles;
  shared->bytesLeft = found.bytes;
  return true;
}

// The item as its lock holds it: its name in the folder `parentFd` (AT_FDCWD: `name` is its
// path), the locked node open as `fd`, and its status read under the lock (null when the caller
// has none).
struct LockedItem {
  int parentFd = AT_FDCWD;
  const char* name = nullptr;
  int fd = -1;
  const struct stat* held = nullptr;
};

bool Digest(const std::string& item, const LockedItem& locked, ReadFrom from,
            ContentDigest* digest, std::string* error) {
  return DigestTreeAt(locked.parentFd, locked.name, item, locked.held, from, digest, error);
}

// Reads the item back from the disk after its compression in place and compares it with its
// digest from before.
bool VerifiedFromDisk(const std::string& item, const LockedItem& locked,
                      const EngineSettings& settings, const ContentDigest& before,
                      std::string* error) {
  if (settings.afterWrite) settings.afterWrite(item);
  ContentDigest after;
  if (!Digest(item, locked, ReadFrom::Disk, &after, error)) return false;
  // Another program may write the item while it is compressed: its writes are no damage.
  const std::string* differs = FirstUnwrittenDifference(before, after);
  if (!differs) return true;
  return Fail(error, "The data read back after compressing differs from the original: " + item +
                         *differs);
}

bool CompressLocked(const std::string& item, const EngineSettings& settings,
                    const CompressChoices& choices, const LockedItem& locked,
                    SharedDataTally* shared, std::string* error) {
  const int lockedFd = locked.fd;
  std::vector<std::string> needCopy;
  platform::InPlaceChoices inPlaceChoices;
  inPlaceChoices.includeShared = choices.includeShared;
  inPlaceChoices.level = settings.compressionLevel;
  inPlaceChoices.rewrite = settings.rewrite;
  inPlaceChoices.lockedStatus = locked.held;
  ContentDigest before;
  if (settings.inPlace && settings.verifyInPlace &&
      !Digest(item, locked, ReadFrom::Cache, &before, error))
    return false;
  const platform::InPlaceOutcome inPlace =
      settings.inPlace ? platform::CompressTreeInPlace(item, lockedFd, inPlaceChoices, &needCopy,
                                                       shared, error)
                       : platform::InPlaceOutcome::Unsupported;
  if (inPlace == platform::InPlaceOutcome::Done && settings.verifyInPlace &&
      !VerifiedFromDisk(item, locked, settings, before, error))
    return false;
  switch (inPlace) {
    case platform::InPlaceOutcome::Unsupported:
      if (LeaveSharedItem(item, choices, shared)) return true;
      return CompressByCopy(item, settings, lockedFd, error);
    case platform::InPlaceOutcome::Failed:
      return false;
    case platform::InPlaceOutcome::Done:
      break;
  }
  for (const std::string& file : needCopy) {
    const bool done = file == item ? CompressByCopy(item, settings, lockedFd, error)
                                   : CompressFileByCopy(file, settings, error);
    if (!done) return false;
  }
  return true;
}

// A compression starts with nothing done with shared data and no text; the text goes to
// `error`, or to `own` when the caller gave none.
std::string* Started(SharedDataTally* shared, std::string* error, std::string* own) {
  *shared = SharedDataTally{};
  if (!error) error = own;
  error->clear();
  return error;
}

}  // namespace

bool CompressItemInPlace(const std::string& item, const EngineSettings& settings,
                         std::string* error) {
  SharedDataTally shared;
  return CompressItemInPlace(item, settings, CompressChoices{}, &shared, error);
}

bool CompressItemInPlace(const std::string& itemPath, const EngineSettings& settings,
                         const CompressChoices& choices, SharedDataTally* shared,
                         std::string* error) {
  std::string text;
  error = Started(shared, error, &text);
  const std::string item = ExactItemPath(itemPath);
  // A usable path is no link and could be examined, so it exists.
  if (!IsUsablePath(item)) return Fail(error, kInvalidTargetText);
  if (!HasUsableParent(item)) return Fail(error, kInvalidParentText);
  ItemLock lock;
  return lock.Take(item, ItemLock::Mode::Exclusive, settings.lockWaitMilliseconds, error) &&
         CleanLeftoversOf(item, error) &&
         CompressLocked(item, settings, choices, {AT_FDCWD, item.c_str(), lock.fd(), nullptr},
                        shared, error);
}

PlacedItem::Outcome PlacedItem::Take(const std::string& item, const ItemPlace& place,
                                     int lockWaitMilliseconds, std::string* error) {
  // What the path checks of CompressItemInPlace ask, of the text here and of the nodes through
  // the descriptors: a file or folder (no link) by that name, in a folder found usable.
  if (!place.name || !place.seen || !IsUsablePathText(item) || FileNameOf(item) != place.name) {
    *error = kInvalidTargetText;
    return Outcome::Refused;
  }
  if (!place.parentUsable) {
    *error = kInvalidParentText;
    return Outcome::Refused;
  }
  if (!S_ISREG(place.seen->st_mode) && !S_ISDIR(place.seen->st_mode)) return Outcome::Changed;
  switch (lock_.TakeAt(place.folderFd, place.name, *place.seen, ItemLock::Mode::Exclusive,
                       lockWaitMilliseconds, &held_, item, error)) {
    case ItemLock::Taken::Yes:
      folderFd_ = place.folderFd;
      name_ = place.name;
      return Outcome::Taken;
    case ItemLock::Taken::Changed:
      return Outcome::Changed;
    case ItemLock::Taken::Failed:
      break;
  }
  return Outcome::Refused;
}

bool CompressItemInPlace(const std::string& item, const PlacedItem& placed,
                         const EngineSettings& settings, const CompressChoices& choices,
                         SharedDataTally* shared, std::string* error) {
  std::string text;
  error = Started(shared, error, &text);
  return CleanLeftoversAt(placed.folderFd(), item, error) &&
         CompressLocked(item, settings, choices,
                        {placed.folderFd(), placed.name().c_str(), placed.fd(), &placed.status()},
                        shared, error);
}

CompressionBatch::CompressionBatch() { platform::DeferRewriteWaits(true); }

CompressionBatch::~CompressionBatch() { platform::DeferRewriteWaits(false); }

}  // namespace vorlane
