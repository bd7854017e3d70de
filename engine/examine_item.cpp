/*
 * Inspects an item before compression and then compresses it, holding on to what the inspection
 * saw. InspectPath classifies the path with LookUpItem and hands it to ExamineItem only when it
 * came out as Found::Item; both fill the same ItemInspection. The reach of shared data is gathered
 * separately, after ExamineItem has set the shared data it depends on. The identity recorded at
 * lookup is what CompressInspectedItem later compares with the path, directly or by way of
 * BackUpAndCompress.
 */
#include "engine/examine_item.h"

#include <fcntl.h>

#include "engine/backup.h"
#include "engine/estimate.h"
#include "engine/measure.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"

namespace vorlane {

// Uses stat, as LookUpItem does, so that both identities name a link's target and can be compared.
ItemIdentity IdentityAt(const std::string& path) {
  ItemIdentity identity;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return identity;
  identity = {true, st.st_dev, st.st_ino};
  return identity;
}

// The platform is asked only about a compressed item, because && stops at a false `compressed`.
bool NothingLeftToCompress(const std::string& path, bool compressed) {
  return compressed && !platform::ResharingLeftUnfinished(path);
}

ItemInspection LookUpItem(const std::string& path, const ExclusionList& exclusions) {
  using Found = ItemInspection::Found;
  ItemInspection item;
  item.path = path;
  item.name = FileNameOf(path);
  struct stat st;
  // A broken link fails stat, while a fifo, socket or device passes it; both end as Missing with
  // the identity still unknown.
  if (stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    item.found = Found::Missing;
    return item;
  }
  item.identity = {true, st.st_dev, st.st_ino};
  item.isFolder = S_ISDIR(st.st_mode);
  item.typeLabel = ItemTypeLabel(path, item.isFolder);
  if (item.isFolder && IsUnsupportedBundleDirectory(path)) {
    item.found = Found::UnsupportedBundle;
  } else if (!item.isFolder && IsExcludedExtension(path, exclusions)) {
    item.found = Found::ExcludedType;
  } else {
    item.found = Found::Item;
  }
  return item;
}

void ExamineItem(ItemInspection& item, const InspectRequest& request) {
  // The sizes, the compressed state, the data shared and the files a forecast reads, all in one
  // walk; the two latter are dropped again for an item that turns out to be compressed.
  StorageQuestion question;
  question.sharedData = true;
  question.files = request.forecast;
  ItemStorage storage = ExamineItemStorage(ExactItemPath(item.path), question);
  // `compressed` and `permitted` keep their defaults here, but changing `found` is enough to make
  // Compressible() false.
  if (!storage.measured) {
    item.found = ItemInspection::Found::UnreadableSize;
    return;
  }
  item.sizes = storage.sizes;
  // Can be false although the walk found compression: an item with unfinished re-sharing goes on
  // below like an uncompressed one, with its shared data kept and a forecast made.
  item.compressed = NothingLeftToCompress(item.path, storage.compressed);
  item.permitted = item.typeLabel == "app" ? CheckApplicationsAccess(item.path) : true;
  if (!item.compressed) item.shared = storage.shared;
  item.hasBirthTime = platform::BirthTime(item.path, &item.birthTime);
  // Compressible() reads `found`, `compressed` and `permitted`, so this test has to follow their
  // assignments.
  if (!request.forecast || !item.Compressible()) return;
  if (request.forecastLater) {
    // The walk's result is moved out, so whatever the item needs from `storage` must be copied
    // before this line.
    item.gathered = std::make_shared<const ItemStorage>(std::move(storage));
    return;
  }
  CompressionEstimate estimate;
  std::string error;
  // A failed forecast does not fail the inspection: forecastBytes stays -1 and the text is
  // dropped.
  if (EstimateGatheredFiles(storage, request.level, &estimate, &error))
    item.forecastBytes = estimate.afterBytes;
}

bool WantsReachOfSharedData(const ItemInspection& item) {
  return item.found == ItemInspection::Found::Item && !item.isFolder && item.shared.Any() &&
         !item.sharedReachGathered;
}

void GatherReachOfSharedData(ItemInspection& item) {
  if (!WantsReachOfSharedData(item)) return;
  item.sharedReach = ReachOfSharedDataAt(AT_FDCWD, ExactItemPath(item.path).c_str());
  // Set whatever the answer was, Never included, so that a second call returns at once instead of
  // searching again.
  item.sharedReachGathered = true;
}

SharedDataDecision DecideSharedData(const SharedDataRules& rules, const ItemInspection& item) {
  return DecideSharedData(rules, item.isFolder, item.shared, item.sharedReach);
}

ItemInspection InspectPath(const std::string& path, const ExclusionList& exclusions,
                           const InspectRequest& request) {
  ItemInspection item = LookUpItem(path, exclusions);
  if (item.found == ItemInspection::Found::Item) ExamineItem(item, request);
  return item;
}

CompressOutcome CompressInspectedItem(const std::string& path, const ItemIdentity& identity,
                                      const EngineSettings& settings,
                                      const CompressChoices& choices) {
  CompressOutcome outcome;
  // When nothing is at the path any more, IdentityAt returns known = false, which differs from a
  // known identity, so a vanished item also counts as changed.
  if (identity.known && IdentityAt(path) != identity) {
    outcome.result = CompressOutcome::Result::ItemChanged;
    outcome.text = kItemChangedText;
    return outcome;
  }
  const bool ok = CompressItemInPlace(path, settings, choices, &outcome.shared, &outcome.text);
  outcome.result = ok ? CompressOutcome::Result::Compressed : CompressOutcome::Result::Failed;
  return outcome;
}

CompressOutcome BackUpAndCompress(const std::string& path, const ItemIdentity& identity,
                                  const PlacedItem* placed, const EngineSettings& settings,
                                  const CompressSteps& steps) {
  std::string copy;
  // The backup is attempted whenever a directory is given; failedBackupStops is consulted only
  // after it has failed.
  if (!steps.backupDirectory.empty() &&
      !BackupItem(path, steps.backupDirectory, settings, &copy) && steps.failedBackupStops) {
    CompressOutcome outcome;
    outcome.result = CompressOutcome::Result::BackupFailed;
    return outcome;
  }
  CompressOutcome outcome;
  // No identity is compared on the `placed` path; that check belongs to CompressInspectedItem.
  if (placed) {
    const bool ok = CompressItemInPlace(path, *placed, settings, steps.choices, &outcome.shared,
                                        &outcome.text);
    outcome.result = ok ? CompressOutcome::Result::Compressed : CompressOutcome::Result::Failed;
  } else {
    outcome = CompressInspectedItem(path, identity, settings, steps.choices);
  }
  // Has to come after the compression, since the else branch replaces the whole outcome and would
  // wipe an earlier value.
  outcome.backupPath = std::move(copy);
  // Only a success is turned into LeftAsShared, so a failure keeps its own result and text.
  // Succeeded() is false from here on for such a file.
  if (outcome.Succeeded() && !steps.isFolder && LeftWholeAsShared(outcome.shared)) {
    outcome.result = CompressOutcome::Result::LeftAsShared;
    outcome.text = SharedFileText(outcome.shared);
  }
  return outcome;
}

}  // namespace vorlane
