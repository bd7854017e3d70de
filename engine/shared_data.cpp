/*
 * Measures the data a regular file shares, decides what a compression does about it and words the
 * result. The FindSharedData functions turn the platform's answer for one file into counts,
 * DecideSharedData weighs those counts against the run's rules and the reach of the data, and the
 * note functions turn counts, decision or tally into text. No state is kept between calls; it
 * travels in the structs the caller passes on.
 */
#include "engine/shared_data.h"

#include <fcntl.h>

#include "engine/base/unique_fd.h"

namespace vorlane {

namespace {

// A file without shared bytes is not counted at all, so Any() implies that bytes is above zero,
// and wholeFiles cannot exceed files.
void Add(SharedData& total, const platform::DataSharing& sharing) {
  if (sharing.sharedBytes <= 0) return;
  ++total.files;
  if (sharing.Whole()) ++total.wholeFiles;
  total.bytes += sharing.sharedBytes;
}

std::string Files(int64_t files) {
  return std::to_string(files) + (files == 1 ? " file" : " files");
}

}  // namespace

namespace {

// Whether the regular file `st` of the open folder can share data: files of a file system that
// never shares need no question each.
bool MayShare(int folderFd, dev_t folderDevice, const struct stat& st) {
  if (st.st_size == 0) return false;
  // The folder can answer only for its own device. An entry on another device, such as a mount
  // point, gets true and is asked about itself.
  return st.st_dev != folderDevice || platform::MayShareData(folderFd, folderDevice);
}

}  // namespace

SharedData FindSharedDataAt(int folderFd, dev_t folderDevice, const char* name,
                            const struct stat& st) {
  SharedData total;
  platform::DataSharing sharing;
  // The cheap checks come first, so that a file which cannot share is never opened.
  if (!S_ISREG(st.st_mode) || !MayShare(folderFd, folderDevice, st)) return total;
  // The walk has read the file's status: it is not asked again through the open file.
  const UniqueFd fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A file that cannot be opened or read counts as sharing nothing.
  if (fd.ok() && platform::ReadOpenFileSharing(fd.get(), st, &sharing)) Add(total, sharing);
  return total;
}

// The descriptor stays the caller's, and the platform is asked directly, without the MayShare
// shortcut.
SharedData FindSharedDataOfOpenFile(int fd, const struct stat& st) {
  SharedData total;
  platform::DataSharing sharing;
  if (platform::ReadOpenFileSharing(fd, st, &sharing)) Add(total, sharing);
  return total;
}

namespace {

// The separator appears only between two non-empty parts, so callers can pass an empty note.
std::string Joined(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a + b;
  return a + "; " + b;
}

std::string Holders(int64_t holders) {
  return std::to_string(holders) + (holders == 1 ? " snapshot or copy" : " snapshots or copies");
}

}  // namespace

// Holders that kept their own data are mentioned only when at least one file was shared again.
std::string ReshareNote(const SharedDataTally& tally) {
  if (tally.filesReshared == 0) return {};
  std::string note = Files(tally.filesReshared) +
                     (tally.filesReshared == 1 ? " shares" : " share") +
                     " its compressed data again with " + Holders(tally.holdersReshared);
  if (tally.holdersLeft > 0)
    note += "; " + Holders(tally.holdersLeft) + " kept their own: that space is freed once they are removed";
  return note;
}

// Files compressed despite sharing take precedence over files left. With none compressed,
// filesLeft 2 and filesPartlyLeft 1 give a note on 3 files.
std::string SharedDataNote(const SharedDataTally& tally) {
  const std::string reshared = ReshareNote(tally);
  if (tally.filesCompressed > 0)
    return Joined(reshared, SharedDataNote(tally.filesCompressed, SharedDataFate::Compressed));
  const int64_t left = tally.filesLeft + tally.filesPartlyLeft;
  return Joined(reshared, left > 0 ? SharedDataNote(left, SharedDataFate::Left) : std::string());
}

std::string SharedFileText(platform::SharedDataReach reach) {
  switch (reach) {
    case platform::SharedDataReach::OutOfReach:
      return std::string(kSharedFileText) +
             "; a snapshot or copy holding it is not mounted where it can be reached";
    case platform::SharedDataReach::BeingSent:
      return std::string(kSharedFileText) +
             "; a snapshot holding it is being sent, so run again once the send is done";
    case platform::SharedDataReach::NeedsAdministrator:
      return std::string(kSharedFileText) + "; running as root would free the space";
    // These two reaches have no reason to add, so the plain text is returned.
    case platform::SharedDataReach::Reshared:
    case platform::SharedDataReach::Never:
      break;
  }
  return kSharedFileText;
}

// Only one reason is named, the first that applies: with one file out of reach and two being sent,
// the text speaks of the unmounted holder.
std::string SharedFileText(const SharedDataTally& tally) {
  if (tally.filesOutOfReach > 0) return SharedFileText(platform::SharedDataReach::OutOfReach);
  if (tally.filesBeingSent > 0) return SharedFileText(platform::SharedDataReach::BeingSent);
  if (tally.filesNeedingRoot > 0) return SharedFileText(platform::SharedDataReach::NeedsAdministrator);
  return kSharedFileText;
}

std::string SharedDataNote(int64_t files, SharedDataFate fate) {
  std::string note = Files(files) + (files == 1 ? " shares" : " share") +
                     " data with a snapshot or another file";
  switch (fate) {
    case SharedDataFate::Left: return note + "; that data was left as it was";
    case SharedDataFate::WouldBeLeft: return note + "; that data would be left as it is";
    case SharedDataFate::Compressed:
      return note + ": its space is freed only once those are removed";
    case SharedDataFate::AddsSpace: return note + ": restoring uses more space";
  }
  return note;
}

bool CompressionDecidesSharedData(const SharedDataRules& rules, bool isFolder) {
  return !isFolder && !rules.includeShared && rules.administrator && !rules.backups &&
         !rules.dryRun;
}

// Outside the case decided by the compression itself, this needs level 0 and a user who is root or
// the owner: user 1000 on a file of owner 1000 gives true at level 0 and false at level 3.
bool CompressionLeavesWhollySharedFile(const SharedDataRules& rules, int level, uid_t user,
                                       uid_t owner) {
  if (rules.includeShared) return false;
  return CompressionDecidesSharedData(rules, false) || (level == 0 && (user == 0 || user == owner));
}

// Without administrator rights the reach is needed with or without backups; an administrator needs
// it only without them.
bool NeedsReachOfSharedData(const SharedDataRules& rules, bool isFolder, const SharedData& shared) {
  // As an administrator with backups a wholly shared file is left whatever its reach.
  return shared.Any() && !rules.includeShared && !isFolder &&
         (!rules.administrator || !rules.backups);
}

SharedDataDecision DecideSharedData(const SharedDataRules& rules, bool isFolder,
                                    const SharedData& shared, platform::SharedDataReach reach) {
  SharedDataDecision decision;
  // A reach that does not count is reset before it is used, so it can neither mark the file as
  // reshared nor shape the text. For an administrator with backups, a wholly shared file passed
  // with Reshared is therefore left, with the plain text.
  if (!NeedsReachOfSharedData(rules, isFolder, shared)) reach = platform::SharedDataReach::Never;
  if (rules.includeShared || isFolder || !shared.Any()) return decision;
  decision.reshared = reach == platform::SharedDataReach::Reshared;
  // A partly shared file, with files 1 and wholeFiles 0, is not left here and goes on to
  // compression.
  decision.left = shared.wholeFiles > 0 && !decision.reshared;
  if (decision.left) decision.text = SharedFileText(reach);
  return decision;
}

std::string SharedDataForecastNote(const SharedDataRules& rules, const SharedData& shared,
                                   const SharedDataDecision& decision) {
  if (!shared.Any()) return {};
  // Resharing is tested first because its note replaces the one with the file count.
  if (decision.reshared) return kWouldReshareText;
  return SharedDataNote(shared.files, rules.includeShared ? SharedDataFate::Compressed
                                                          : SharedDataFate::WouldBeLeft);
}

platform::SharedDataReach ReachOfSharedDataAt(int folderFd, const char* name) {
  // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO under this name from
  // blocking the call.
  const UniqueFd fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  // Failure gives OutOfReach, not Never, so that DecideSharedData does not take the holders as
  // reachable and its text names a reason.
  if (!fd.ok() || fstat(fd.get(), &st) != 0) return platform::SharedDataReach::OutOfReach;
  return platform::ReachOfSharedData(fd.get(), st);
}

}  // namespace vorlane
