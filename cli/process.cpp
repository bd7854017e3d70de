#include "cli/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/item_jobs.h"
#include "cli/output.h"
#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/estimate.h"
#include "engine/examine_item.h"
#include "engine/item.h"
#include "engine/measure.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/shared_data.h"
#include "engine/temporary_directory.h"
#include "engine/base/node_open.h"
#include "engine/base/text.h"
#include "engine/base/unique_fd.h"

// Linux only: elsewhere a listing is opened as it is.
#ifndef O_NOATIME
#define O_NOATIME 0
#endif

namespace vorlane::cli {

namespace {

const WalkedFolder* FindWalkedFolder(const CliRun& run, const struct stat& st) {
  for (const WalkedFolder& f : run.walkStack) {
    if (f.device == st.st_dev && f.inode == st.st_ino) return &f;
  }
  return nullptr;
}

// A backup directory inside the tree being walked is not entered: its copies would be
// compressed (a backup must stay uncompressed) and backed up again as copies of copies, run
// after run. It matters whenever the run uses the folder: compressing with backups, restoring;
// and it holds for the folder given as a target too, not only one met inside a walk.
bool IsBackupDirectoryOfRun(const CliOptions& o, const struct stat& folder) {
  if (!o.restore && !o.backupsEnabled) return false;
  const std::string directory = StripTrailingSlashes(o.backupDirectory);
  struct stat st;
  if (directory.empty() || stat(directory.c_str(), &st) != 0) return false;
  return st.st_dev == folder.st_dev && st.st_ino == folder.st_ino;
}

// Physical size, or false when the item cannot be measured.
bool MeasurePhysical(const std::string& path, int64_t* bytes) {
  ItemSizes sizes;
  if (!MeasureItemSize(path, &sizes)) return false;
  *bytes = sizes.physicalBytes;
  return true;
}

int64_t MeasureAfter(const std::string& path, int64_t before) {
  int64_t after = before;
  return MeasurePhysical(path, &after) ? after : before;
}

// An item at least this large takes long enough that the lines held back for earlier items
// are written before it starts.
constexpr int64_t kLongItemBytes = int64_t{64} << 20;

// Where the walk met an item: its name in the open folder being walked (the item's own status,
// not followed, read with it, and whether the folder is usable as its parent), or nowhere for a
// target of the command line.
struct Place {
  int folderFd = AT_FDCWD;
  dev_t folderDevice = 0;
  const char* name = nullptr;
  const NodeFacts* facts = nullptr;
  bool parentUsable = false;
};

// The storage facts a run needs of each item that is not a folder: a compressing run asks for
// the size only of what is not compressed yet (unless it compresses that again); a restore asks
// for both.
StorageNeed NeedOfRun(const CliOptions& o) {
  return o.restore || o.recompress ? StorageNeed::Always : StorageNeed::UnlessMarked;
}

// What IsItemCompressed and MeasureItemSize say of the item: from the facts read with it when it
// is no folder (a link counts as itself), else from one walk of the folder.
ItemStorage StorageOf(const CliOptions& o, const std::string& path, const Place& place) {
  NodeFacts own;
  const NodeFacts* facts = place.facts;
  if (!facts) {
    if (!ReadNodeFacts(AT_FDCWD, 0, path.c_str(), NeedOfRun(o), nullptr, &own)) return {};
    facts = &own;
  }
  if (S_ISDIR(facts->st.st_mode)) {
    StorageQuestion question;
    question.sizesOnlyWhenUncompressed = !o.restore && !o.recompress;
    // A dry run tells what the folder's files share, from the same walk.
    question.sharedData = o.dryRun && !o.restore;
    return ExamineItemStorage(path, question);
  }
  ItemStorage storage;
  storage.compressed = IsCompressedNode(*facts);
  storage.measured = facts->storageRead;
  if (storage.measured) storage.sizes = SizesOfNode(*facts);
  return storage;
}

// The data the item shares with snapshots or reflinked copies: for a file met by the walk
// through its open folder, else by one walk of the item.
SharedData SharedDataOf(const std::string& path, const Place& place) {
  if (place.name && place.facts && S_ISREG(place.facts->st.st_mode)) {
    if (place.facts->sharesNoData) return {};
    return FindSharedDataAt(place.folderFd, place.folderDevice, place.name, place.facts->st);
  }
  return FindSharedData(path);
}

// A detail with a note on shared data after it ("; " between), or the note alone.
std::string WithNote(const std::string& detail, const std::string& note) {
  if (note.empty()) return detail;
  return detail.empty() ? note : detail + "; " + note;
}

// The copy in the backup directory that was made from this item, or empty. Copies are kept by
// item name, so a copy under this name may come from another item of the same name: the engine
// checks the copy's recorded origin. The root folder (or no folder) never holds a usable copy.
std::string OwnBackupCopy(const CliOptions& o, const std::string& item) {
  const std::string directory = EnsureTrailingSlash(o.backupDirectory);
  if (directory.empty() || directory == "/" || FileNameOf(item).empty()) return {};
  return ResolveOwnBackupPath(item, directory);
}

// The forecast of the item's size after compression (the size now when none can be made),
// with a note on it added to *note.
int64_t Forecast(const CliRun& run, const std::string& path, int64_t before, std::string* note) {
  const CliOptions& o = run.options;
  const std::string level = "zstd level " + std::to_string(o.level > 0 ? o.level
                                                                        : kDefaultZstdLevel);
  const auto known = run.forecasts.find(path);
  CompressionEstimate estimate;
  std::string error;
  if (known != run.forecasts.end()) {
    estimate.afterBytes = known->second;
  } else if (!EstimateCompressedSize(path, o.level, &estimate, &error)) {
    *note = WithNote(*note, "no estimate: " + error);
    return before;
  }
  *note = WithNote(*note, "estimated at " + level);
  return estimate.afterBytes;
}

bool Restore(CliRun& run, const std::string& path, const Place& place) {
  const CliOptions& o = run.options;
  const std::string copy = OwnBackupCopy(o, path);
  const ItemStorage storage = StorageOf(o, path, place);
  if (copy.empty() && !storage.compressed) {
    ReportItem(run,
               {ItemOutcome::Skip, ItemAction::Restore, path, 0, 0,
                "No backup found and item is not compressed", "backup_dir=" + o.backupDirectory});
    return false;
  }
  if (!storage.measured) {
    ReportItem(run,
               {ItemOutcome::Fail, ItemAction::Restore, path, 0, 0, "Unable to measure size", ""});
    return true;
  }
  const int64_t before = storage.sizes.physicalBytes;
  // Restoring data that a snapshot or a copy still holds gives the item new blocks beside it.
  const SharedData shared = SharedDataOf(path, place);
  const std::string note =
      shared.Any() ? SharedDataNote(shared.files, SharedDataFate::AddsSpace) : std::string();
  if (o.dryRun) {
    if (copy.empty()) {
      ReportItem(run, {ItemOutcome::DryRun, ItemAction::Restore, path, before, before,
                       WithNote("(in-place decompression)", note), "mode=in-place-decompress"});
    } else {
      ReportItem(run, {ItemOutcome::DryRun, ItemAction::Restore, path, before, before,
                       WithNote("(from backup: " + copy + ")", note), "backup=" + copy});
    }
    return false;
  }
  CompleteHeldReports(run);
  bool usedBackup = false;
  std::string error;
  if (!RestoreItemFromBackup(path, copy, run.engine, &usedBackup, &error)) {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Restore, path, before, before,
                     error.empty() ? "Restore failed" : error, ""});
    return true;
  }
  const int64_t after = MeasureAfter(path, before);
  if (usedBackup) {
    ReportItem(run, {ItemOutcome::Ok, ItemAction::Restore, path, before, after,
                     WithNote("(from backup)", note), "backup=" + copy});
  } else {
    ReportItem(run, {ItemOutcome::Ok, ItemAction::Restore, path, before, after,
                     WithNote("(in-place)", note), "mode=in-place-decompress"});
  }
  return false;
}

// The settings of the run that decide what becomes of shared data.
SharedDataRules SharedDataRulesOf(const CliRun& run) {
  const CliOptions& o = run.options;
  return {o.includeShared, o.backupsEnabled, o.dryRun, run.user == 0};
}

// Whether a file is left to the engine to find wholly shared: where the compression decides
// about shared data, and, for a file taken through its folder, where the compression leaves
// such a file as it is anyway (the CLI's own look would only read its extents twice).
bool EngineLooksAtSharedData(const CliRun& run, bool isDirectory, const PlacedItem& placed) {
  if (isDirectory) return false;
  const SharedDataRules rules = SharedDataRulesOf(run);
  if (CompressionDecidesSharedData(rules, false)) return true;
  return placed.taken() && CompressionLeavesWhollySharedFile(rules, run.options.level, run.user,
                                                             placed.status().st_uid);
}

// Whether compressing a file may make other files share its new data: then the outcome of one
// file can depend on another's, when they share data.
bool RunResharesData(const CliRun& run) {
  return !run.options.restore && CompressionDecidesSharedData(SharedDataRulesOf(run), false);
}

// Whether the file's shared data could be shared again once compressed, asked of the file at
// `path` (a dry run, which opens nothing otherwise).
platform::SharedDataReach ReachOf(const std::string& path, const Place& place) {
  return place.name ? ReachOfSharedDataAt(place.folderFd, place.name)
                    : ReachOfSharedDataAt(AT_FDCWD, path.c_str());
}

// A regular file whose compression cannot free any space, with its size.
bool TooSmall(const std::string& path, const Place& place, int64_t* size) {
  struct stat own;
  const struct stat* st = place.facts ? &place.facts->st : nullptr;
  if (!st && lstat(path.c_str(), &own) == 0) st = &own;
  if (!st || !platform::TooSmallToFreeSpace(path, *st)) return false;
  *size = st->st_size;
  return true;
}

bool Compress(CliRun& run, const std::string& path, bool isDirectory, const std::string& label,
              const Place& place) {
  const CliOptions& o = run.options;
  if (!isDirectory && IsExcludedExtension(path, o.excludedExtensions)) {
    ReportItem(run, {ItemOutcome::Skip, ItemAction::Filter, path, 0, 0,
                     "Excluded type '." + label + "'", "matched --exclude"});
    return false;
  }
  const ItemStorage storage = StorageOf(o, path, place);
  if (!o.recompress && NothingLeftToCompress(path, storage.compressed)) {
    ReportItem(run, {ItemOutcome::Skip, ItemAction::Compress, path, 0, 0, "Already compressed",
                     "UF_COMPRESSED or com.apple.decmpfs set"});
    return false;
  }
  if (!storage.measured) {
    ReportItem(run,
               {ItemOutcome::Fail, ItemAction::Compress, path, 0, 0, "Unable to measure size", ""});
    return true;
  }
  const int64_t before = storage.sizes.physicalBytes;
  int64_t size = 0;
  if (!isDirectory && TooSmall(path, place, &size)) {
    ReportItem(run, {ItemOutcome::Skip, ItemAction::Compress, path, 0, 0, kTooSmallText,
                     "size=" + std::to_string(size)});
    return false;
  }
  // A real run without backups takes a file or folder met by the walk once, through its open
  // folder: the look at its shared data and its compression then go through that one
  // descriptor, and another item put in its place meanwhile is left alone. (A backup locks the
  // item itself, by its path.)
  // A refusal is reported where the compression would have been refused.
  PlacedItem placed;
  std::string refusal;
  if (!o.dryRun && !o.backupsEnabled && place.name && place.facts &&
      placed.Take(path, {place.folderFd, place.name, &place.facts->st, place.parentUsable},
                  run.engine.lockWaitMilliseconds, &refusal) == PlacedItem::Outcome::Changed) {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Compress, path, before, before,
                     kItemChangedText, ""});
    return true;
  }
  const bool engineLooks = EngineLooksAtSharedData(run, isDirectory, placed);
  // Compressing data that a snapshot or a reflinked copy shares would spend space: a file all of
  // whose data is shared is left as it is before anything is done (no backup either).
  // The skip of a wholly shared file and the dry run's note need it; a real run over a folder
  // leaves that to the engine, which reads each file's extents as it goes.
  const bool sharedNeeded = o.dryRun || (!isDirectory && !o.includeShared && !engineLooks);
  const SharedData shared = !sharedNeeded    ? SharedData{}
                            : placed.taken() && !isDirectory
                                ? FindSharedDataOfOpenFile(placed.fd(), placed.status())
                            : isDirectory    ? storage.shared
                                             : SharedDataOf(path, place);
  // As root a dry run asks whether the data could be shared again, as the real run would.
  // (A real run as root with backups leaves a wholly shared file before its backup.)
  const SharedDataRules rules = SharedDataRulesOf(run);
  const SharedDataDecision decision = DecideSharedData(
      rules, isDirectory, shared,
      NeedsReachOfSharedData(rules, isDirectory, shared) ? ReachOf(path, place)
                                                         : platform::SharedDataReach::Never);
  if (decision.left) {
    ReportItem(run, {ItemOutcome::Skip, ItemAction::Compress, path, 0, 0, decision.text,
                     "shared_bytes=" + std::to_string(shared.bytes)});
    return false;
  }
  if (o.dryRun) {
    std::string note = SharedDataForecastNote(rules, shared, decision);
    const int64_t after = o.estimate ? Forecast(run, path, before, &note) : before;
    if (o.backupsEnabled) {
      const std::string destination = EnsureTrailingSlash(o.backupDirectory) + FileNameOf(path);
      ReportItem(run, {ItemOutcome::DryRun, ItemAction::Compress, path, before, after,
                       WithNote("(with backup to " + destination + ")", note),
                       "backup_dest=" + destination});
    } else {
      ReportItem(run, {ItemOutcome::DryRun, ItemAction::Compress, path, before, after,
                       WithNote("(without backup)", note), "backup=disabled"});
    }
    return false;
  }
  if (isDirectory || before >= kLongItemBytes) CompleteHeldReports(run);
  if (!refusal.empty()) {
    ReportItem(run,
               {ItemOutcome::Fail, ItemAction::Compress, path, before, before, refusal, ""});
    return true;
  }
  CompressSteps steps;
  if (o.backupsEnabled) steps.backupDirectory = o.backupDirectory;
  steps.failedBackupStops = true;
  steps.isFolder = isDirectory;
  steps.choices.includeShared = o.includeShared;
  const CompressOutcome outcome =
      BackUpAndCompress(path, {}, placed.taken() ? &placed : nullptr, run.engine, steps);
  const SharedDataTally& tally = outcome.shared;
  switch (outcome.result) {
    case CompressOutcome::Result::BackupFailed:
      ReportItem(run, {ItemOutcome::Fail, ItemAction::Backup, path, before, before,
                       "Backup failed to " + o.backupDirectory, ""});
      return true;
    case CompressOutcome::Result::Failed:
    case CompressOutcome::Result::ItemChanged:
      ReportItem(run, {ItemOutcome::Fail, ItemAction::Compress, path, before, before,
                       outcome.text.empty() ? "Compression failed" : outcome.text, ""});
      return true;
    case CompressOutcome::Result::LeftAsShared:
      ReportItem(run, {ItemOutcome::Skip, ItemAction::Compress, path, 0, 0, outcome.text,
                       "shared_bytes=" + std::to_string(tally.bytesLeft)});
      return false;
    case CompressOutcome::Result::Compressed:
      break;
  }
  const std::string verboseDetail =
      o.backupsEnabled ? "backup_dest=" + outcome.backupPath : "backup=disabled";
  const std::string note = SharedDataNote(tally);
  // The size after is read once the file system has written the item; meanwhile the run goes
  // on with the next items. A file whose compression an earlier run did had its holders' old
  // data beside it: that is what is freed now.
  const int64_t held = SizeBeforeCompression(before, tally);
  ReportItemWhenMeasured(
      run, {ItemOutcome::Ok, ItemAction::Compress, path, held, held, note, verboseDetail},
      [path, before, tally] { return SizeAfterCompression(MeasureAfter(path, before), tally); });
  return false;
}

}  // namespace

bool IsExcludedDirectory(const CliOptions& options, const std::string& path) {
  // The folder's exact name: "build " is not the folder "build".
  const std::string name = AsciiLower(FileNameOf(ExactItemPath(path)));
  const std::vector<std::string>& list = options.excludedDirectories;
  return !name.empty() && std::find(list.begin(), list.end(), name) != list.end();
}

namespace {

// A path the system refuses to resolve (ENAMETOOLONG). The walk reaches entries through their
// folders, where any depth works, but every later step names the item by its full path.
bool TooLongForTheSystem(const std::string& path) { return path.size() >= PATH_MAX; }

// The item's status, following a link: from what the walk read when the item is no link.
bool FollowedStatus(const std::string& path, const Place& place, struct stat* st) {
  if (place.facts && !S_ISLNK(place.facts->st.st_mode)) {
    *st = place.facts->st;
    return true;
  }
  if (place.name) return fstatat(place.folderFd, place.name, st, 0) == 0;
  return stat(path.c_str(), st) == 0;
}

bool WalkFolder(CliRun& run, const std::string& folder, int depth, const Place& place,
                const struct stat* st);

// What the forecast of a walked tree need not read: files and folders the walk leaves out, and
// bundles, which are forecast whole as items of their own.
LeaveOutNode ForecastLeavesOut(const CliOptions& o) {
  return [&o](const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return IsExcludedExtension(path, o.excludedExtensions);
    return IsTemporaryDirectoryName(FileNameOf(path)) || IsExcludedDirectory(o, path) ||
           AsciiLower(PathExtension(path)) == "app" || IsUnsupportedBundleDirectory(path) ||
           IsBackupDirectoryOfRun(o, st);
  };
}

// One item by its exact path: from the command line once the argument is resolved, or met by
// the walk (then `place` says where).
bool ProcessPath(CliRun& run, const std::string& path, int depth, const Place& place) {
  const CliOptions& o = run.options;
  struct stat st;
  if (TooLongForTheSystem(path) || !FollowedStatus(path, place, &st)) {
    if (errno == ENAMETOOLONG || TooLongForTheSystem(path)) {
      ReportItem(run, {ItemOutcome::Fail, ItemAction::Validate, path, 0, 0, "Path too long", ""});
      return true;
    }
    const std::string kept = KeptCopyOf(path);
    ReportItem(run,
               {ItemOutcome::Fail, ItemAction::Validate, path, 0, 0,
                kept.empty() ? "Path does not exist or is inaccessible"
                             : "Path does not exist; an interrupted run kept its data at: " + kept,
                ""});
    return true;
  }
  const bool isDirectory = S_ISDIR(st.st_mode);
  const std::string label = ItemTypeLabel(path, isDirectory);
  if (isDirectory) {
    if (label != "app" && IsExcludedDirectory(o, path)) {
      ReportItem(run, {ItemOutcome::Skip, ItemAction::Filter, path, 0, 0, "Excluded directory",
                       "matched --exclude-dir"});
      return false;
    }
    const bool unsupported = IsUnsupportedBundleDirectory(path);
    if (o.recursive && label != "app" && !unsupported)
      return WalkFolder(run, path, depth, place, &st);
    if (unsupported) {
      ReportItem(run, {ItemOutcome::Skip, ItemAction::Filter, path, 0, 0, "Unsupported bundle type",
                       "type=" + label});
      return false;
    }
  }
  if (label == "app" && !CheckApplicationsAccess(path)) {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Permission, path, 0, 0,
                     "Permission denied for .app bundle", ""});
    return true;
  }
  return o.restore ? Restore(run, path, place) : Compress(run, path, isDirectory, label, place);
}

bool SameItem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Said of a folder met by the walk that another node replaced before it could be entered.
constexpr const char* kFolderChangedText =
    "Another item has taken its place since it was listed; not entered";

// Folders with fewer entries than this are not read ahead.
constexpr size_t kEntriesReadAhead = 64;

// What two files worked on at once must not share (ItemJob::keys). Backup copies are named
// after their items, and a copy's name is chosen by looking at the names taken: two files whose
// copies could be given the same name ("a.txt", "A.txt", "a (2).txt") are not worked on at once
// in a run that uses the backup directory (key: the name up to its first dot, after a leading
// one, or " (", lower-cased). And the check of each item for what interrupted operations left in
// its folder locks each working folder there while it looks, and passes over one that is locked
// as in use: the files of a folder holding working folders are worked on one at a time.
std::vector<std::string> JobKeys(const CliOptions& o, const std::string& folder,
                                 bool holdsWorkingFolders, const std::string& name) {
  std::vector<std::string> keys;
  if (o.restore || o.backupsEnabled)
    keys.push_back(AsciiLower(name.substr(0, std::min(name.find('.', 1), name.find(" (")))));
  if (holdsWorkingFolders) keys.push_back("/" + folder);  // no name holds a "/"
  return keys;
}

std::string SpecialFileType(mode_t mode) {
  if (S_ISFIFO(mode)) return "type=fifo";
  if (S_ISSOCK(mode)) return "type=socket";
  if (S_ISCHR(mode)) return "type=character device";
  if (S_ISBLK(mode)) return "type=block device";
  return "type=other";
}

// Reports an entry that is neither a regular file nor a folder (its status, not followed, is
// `st`; its name `name` in the open folder `folderFd`), and tells whether it did.
bool ReportedUnlessRegular(CliRun& run, const std::string& path, const struct stat& st,
                           int folderFd, const char* name) {
  // A link met inside the tree is not followed: it could lead anywhere (to "/", to another
  // user's home), far outside what was named. A link named on the command line is followed.
  if (S_ISLNK(st.st_mode)) {
    std::string target;
    ReportItem(run, {ItemOutcome::Skip, ItemAction::Walk, path, 0, 0,
                     "Symbolic link (not followed)",
                     ReadLinkText(folderFd, name, &target) ? "target=" + target : std::string()});
    return true;
  }
  // A fifo, socket or device node holds no data of its own to compress (and opening a fifo
  // could wait for a writer).
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ReportItem(run, {ItemOutcome::Skip, ItemAction::Walk, path, 0, 0,
                     "Special file (not compressed)", SpecialFileType(st.st_mode)});
    return true;
  }
  return false;
}

// A file of the walk (as its folder's listing says) handed to the run's jobs: examined right
// before it is acted on, as the walk examines each entry, and processed as ProcessPath would,
// on a worker thread. The job keeps the folder open. An entry that cannot be examined by then is
// left out, as one that vanished would be; one that is no longer a file gets its line.
void StartFileJob(CliRun& run, const std::string& path, int depth,
                  const std::shared_ptr<const UniqueFd>& folder, dev_t device,
                  const std::string& name, bool parentUsable, std::vector<std::string> keys) {
  auto job = std::make_shared<ItemJob>();
  job->keys = std::move(keys);
  job->work = [&run, self = job.get(), path, depth, folder, device, name, parentUsable] {
    // Before anything of the file is read: a file that shares data may change until its turn.
    if (RunResharesData(run)) {
      const UniqueFd fd(openat(folder->get(), name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME));
      run.jobs->TakeTurn(*self, fd.ok() ? platform::ReadDiskPlaces(fd.get()) : platform::DiskPlaces{});
    }
    NodeFacts facts;
    if (!ReadNodeFacts(folder->get(), device, name.c_str(), NeedOfRun(run.options), nullptr,
                       &facts))
      return false;
    // Another node put in its place since it was listed is reported as the walk would report
    // it, and a folder is not entered from here.
    if (ReportedUnlessRegular(run, path, facts.st, folder->get(), name.c_str())) return false;
    if (!S_ISREG(facts.st.st_mode)) {
      ReportItem(run, {ItemOutcome::Fail, ItemAction::Compress, path, 0, 0, kItemChangedText, ""});
      return true;
    }
    return ProcessPath(run, path, depth, Place{folder->get(), device, name.c_str(), &facts,
                                               parentUsable});
  };
  HoldJob(run, std::move(job));
}


// The entries of one open folder, each with its own facts: read ahead, or now. Regular files go
// to the run's jobs when it has them; everything else is processed here, in turn.
void WalkEntries(CliRun& run, const std::string& folder, int depth,
                 const std::shared_ptr<const UniqueFd>& folderFd, dev_t device,
                 const std::vector<platform::FolderEntry>& entries, bool* failed) {
  const int fd = folderFd->get();
  std::optional<WalkLookahead::Folder> ahead;
  // A folder of a few entries is read by the walk itself: handing it to the second thread and
  // waiting for it costs more than reading it, and meanwhile the second thread goes on with the
  // larger folder around it.
  WalkLookahead* const lookahead = entries.size() >= kEntriesReadAhead ? run.lookahead.get() : nullptr;
  if (lookahead) {
    ahead.emplace(fd, device, entries);
    lookahead->Enter(*ahead);
  }
  const StorageNeed need = NeedOfRun(run.options);
  // A dry run changes nothing: the few entries not read ahead are read together, at once.
  std::vector<NodeFacts> together;
  std::unique_ptr<bool[]> readTogether;
  if (!ahead && run.options.dryRun) {
    std::vector<const char*> names;
    for (const platform::FolderEntry& entry : entries) names.push_back(entry.name.c_str());
    together.resize(entries.size());
    readTogether = std::make_unique<bool[]>(entries.size());
    ReadNodesFacts(fd, device, names.data(), names.size(), need, nullptr, together.data(),
                   readTogether.get(), true);
  }
  // The folder as the parent of the items in it, asked once for all of them where items are
  // compressed.
  const CliOptions& o = run.options;
  const bool parentUsable = !o.dryRun && !o.restore && !entries.empty() &&
                            HasUsableParent(ChildPath(folder, entries.front().name));
  const bool holdsWorkingFolders =
      run.jobs && std::any_of(entries.begin(), entries.end(), [](const platform::FolderEntry& e) {
        return IsTemporaryDirectoryName(e.name);
      });
  NodeFacts now;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (run.jobs && entries[i].type == S_IFREG) {
      StartFileJob(run, ChildPath(folder, name), depth + 1, folderFd, device, name, parentUsable,
                   JobKeys(o, folder, holdsWorkingFolders, name));
      continue;
    }
    // The entry's own status (not followed); an entry that cannot be examined is left out.
    const NodeFacts* facts = ahead ? lookahead->Facts(*ahead, i) : nullptr;
    if (readTogether) {
      facts = readTogether[i] ? &together[i] : nullptr;
    } else if (!ahead && ReadNodeFacts(fd, device, name.c_str(), need, nullptr, &now)) {
      facts = &now;
    }
    if (!facts) continue;
    // Vorlane's own working folders are no part of the tree.
    const bool isFolder = S_ISDIR(facts->st.st_mode);
    if (isFolder && IsTemporaryDirectoryName(name)) continue;
    const std::string entryPath = ChildPath(folder, name);
    if (ReportedUnlessRegular(run, entryPath, facts->st, fd, name.c_str())) continue;
    if (isFolder && AsciiLower(PathExtension(name)) != "app" &&
        IsExcludedDirectory(run.options, entryPath)) {
      ReportItem(run, {ItemOutcome::Skip, ItemAction::Walk, entryPath, 0, 0, "Excluded directory",
                       "matched --exclude-dir"});
      continue;
    }
    if (ProcessPath(run, entryPath, depth + 1, Place{fd, device, name.c_str(), facts, parentUsable}))
      *failed = true;
  }
  if (ahead) lookahead->Leave(*ahead);
}

// WalkDirectory of a folder reached through `place`, whose followed status is `st` (null when it
// could not be read).
bool WalkFolder(CliRun& run, const std::string& folder, int depth, const Place& place,
                const struct stat* st) {
  const CliOptions& o = run.options;
  if (depth > kMaxWalkDepth) {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Walk, folder, 0, 0,
                     "Maximum recursion depth exceeded", "depth=" + std::to_string(depth)});
    return true;
  }
  if (st) {
    if (const WalkedFolder* ancestor = FindWalkedFolder(run, *st)) {
      ReportItem(run, {ItemOutcome::Fail, ItemAction::Walk, folder, 0, 0, "Directory cycle",
                       "same_as=" + ancestor->path});
      return true;
    }
    if (IsBackupDirectoryOfRun(o, *st)) {
      ReportItem(run, {ItemOutcome::Skip, ItemAction::Walk, folder, 0, 0, "Backup directory",
                       "backup_dir=" + o.backupDirectory});
      return false;
    }
  }
  if (o.verbose && !o.json && !o.quiet) {
    PrintLine(run, "[VERBOSE] Walking directory (depth=" + std::to_string(depth) + "): " + folder);
  }
  // Opened through its folder. A folder named on the command line is opened as a listing would
  // (following a link); one met by the walk only as the folder the walk saw there, never through
  // a link or anything put in its place since. Without a new access time where the run may (its
  // owner, root): on btrfs, recording one copies the tree leaf that a snapshot shares, for a
  // listing that changes nothing. Shared with the jobs of its files, which may still work on
  // them once the walk has left it.
  const bool met = place.name && place.facts;
  const char* const name = place.name ? place.name : folder.c_str();
  const int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (met ? O_NOFOLLOW : 0);
  auto fd = std::make_shared<UniqueFd>(openat(place.folderFd, name, flags | O_NOATIME));
  if (!fd->ok() && errno == EPERM) fd->Reset(openat(place.folderFd, name, flags));
  struct stat opened;
  const bool read = fd->ok() && fstat(fd->get(), &opened) == 0;
  if (met && (read ? !SameNodeOfType(opened, place.facts->st) : errno == ELOOP || errno == ENOTDIR)) {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Walk, folder, 0, 0, kFolderChangedText, ""});
    return true;
  }
  if (!read) {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Walk, folder, 0, 0,
                     errno == ENAMETOOLONG ? "Path too long" : "Unable to read directory", ""});
    return true;
  }
  std::vector<platform::FolderEntry> entries;
  platform::ReadFolderEntries(fd->get(), &entries);  // a listing cut short keeps what it read
  // The outermost walk of a dry run reads ahead on a second thread.
  const bool outermost = run.walkStack.empty();
  if (outermost && o.dryRun) run.lookahead = std::make_unique<WalkLookahead>(NeedOfRun(o));
  // A run that changes items works on several files at once, from its first walk on.
  if (outermost && !o.dryRun && !run.jobs && JobCount(o) > 1) {
    run.jobs = std::make_unique<ItemJobs>(JobCount(o), RunKeepingReports);
    if (!run.jobs->usable()) run.jobs.reset();
  }
  // A tree that cannot be forecast whole gets a forecast item by item.
  std::string estimateError;
  if (outermost && o.estimate && !o.restore &&
      !EstimateFilesOfTree(folder, o.level, ForecastLeavesOut(o), &run.forecasts, &estimateError,
                           static_cast<unsigned>(ForecastThreadCount(o))))
    run.forecasts.clear();
  run.walkStack.push_back({opened.st_dev, opened.st_ino, folder});
  bool failed = false;
  WalkEntries(run, folder, depth, fd, opened.st_dev, entries, &failed);
  run.walkStack.pop_back();
  if (outermost) {
    run.lookahead.reset();
    run.forecasts.clear();
  }
  return failed;
}

}  // namespace

bool ProcessTarget(CliRun& run, const std::string& argument, int depth) {
  // A target is taken without surrounding spaces (a pasted path), unless something has the
  // exact name given: a trailing space is part of a file name. When both exist they are
  // different items, and guessing could compress the wrong one.
  std::string path = MakeAbsolutePath(argument);
  const std::string exact = MakeExactAbsolutePath(argument);
  struct stat st;
  if (exact != path && !exact.empty() && exact[0] == '/' && lstat(exact.c_str(), &st) == 0) {
    if (lstat(path.c_str(), &st) == 0 && !SameItem(exact, path)) {
      ReportItem(run,
                 {ItemOutcome::Fail, ItemAction::Validate, exact, 0, 0,
                  "Ambiguous path: another item has this name without the surrounding spaces", ""});
      return true;
    }
    path = exact;
  }
  if (path.empty() || path[0] != '/') {
    ReportItem(run, {ItemOutcome::Fail, ItemAction::Validate, argument, 0, 0, "Invalid path", ""});
    return true;
  }
  return ProcessPath(run, path, depth, Place{});
}

bool WalkDirectory(CliRun& run, const std::string& folder, int depth) {
  struct stat st;
  return WalkFolder(run, folder, depth, Place{}, stat(folder.c_str(), &st) == 0 ? &st : nullptr);
}

}  // namespace vorlane::cli
