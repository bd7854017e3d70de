/*
 * Inspects dropped paths, turns the results into queue rows and sums up the queue for the status
 * line. MeasureQueueDrop fills job.items from job.paths without touching the queue, so it can run
 * on a worker thread. AddToQueue then takes queueLock item by item, appending rows and tallying
 * the reasons for skips. QueueStats reads the same rows under the same lock, and the status texts
 * are built from its counts alone.
 */
#include "app/queue/queue_drop.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/single_item/item_checks.h"
#include "app/state/status_texts.h"
#include "engine/examine_item.h"
#include "engine/format.h"

namespace vorlane {

namespace {

// Files are a handful of system calls each; up to this many are measured at once, when their
// forecasts (compressing their data in memory) read no more than this many bytes together.
constexpr size_t kFilesMeasuredAtOnce = 64;
// 4 MiB, or 4,194,304 bytes, compared with the sum of the file sizes.
constexpr int64_t kBytesForecastAtOnce = 4 << 20;
// At most this many reasons are listed (the text holds at most this many lines).
constexpr size_t kListedReasons = 8;

// Meant for items that will not be queued: the last line answers for whatever passes the earlier
// tests, so an eligible item would be reported as sharing its data.
std::string SkipReason(const ItemInspection& item) {
  using Found = ItemInspection::Found;
  switch (item.found) {
    case Found::Missing: return item.name + " (inaccessible)";
    case Found::UnsupportedBundle: return item.name + " (unsupported bundle)";
    case Found::ExcludedType: return item.name + " (excluded ." + item.typeLabel + ")";
    case Found::UnreadableSize: return item.name + " (unreadable size)";
    case Found::Item: break;
  }
  if (item.compressed) return item.name + " (already compressed)";
  if (!item.permitted) return item.name + " (permission denied)";
  return item.name + " (shares its data with a snapshot or another file)";
}

// A file all of whose data a snapshot or a reflinked copy shares: compressing it would use more
// space, so it is queued only when its holders can share the compressed data (as root, without
// backups), or when the user asked for such files too.
bool LeftAsShared(const AppState& state, const ItemInspection& item) {
  return DecideSharedData(AppSharedDataRules(state.includeShared, state.backupEnabled), item).left;
}

void CountSkipped(QueueDropTally& tally, const std::string& reason) {
  ++tally.skipped;
  // A newline closes each reason, so the newlines stand for the reasons listed so far. Twelve
  // skipped items with plain names give skipped = 12 and eight lines of text.
  if (std::count(tally.reasons.begin(), tally.reasons.end(), '\n') < int(kListedReasons)) {
    tally.reasons += "\u2022 " + reason + "\n";
  }
}

// The caller must hold queueLock. Paths are compared as exact text.
bool HasRow(const std::vector<QueueEntry>& queue, const std::string& path) {
  return std::any_of(queue.begin(), queue.end(),
                     [&](const QueueEntry& row) { return row.path == path; });
}

}  // namespace

ItemInspection InspectQueueDropItem(const std::string& path, const ExclusionList& exclusions,
                                    int level, bool forecastLater) {
  InspectRequest request;
  request.forecast = true;
  request.forecastLater = forecastLater;
  request.level = level;
  return InspectPath(path, exclusions, request);
}

void MeasureQueueDrop(QueueDropJob& job, bool gatherReach) {
  job.items.clear();
  job.items.reserve(job.paths.size());
  for (const std::string& path : job.paths) {
    job.items.push_back(InspectQueueDropItem(path, job.exclusions, job.level, job.forecastLater));
  }
  if (gatherReach) GatherQueueDropReach(job);
}

bool QueueDropWantsReach(const QueueDropJob& job) {
  return std::any_of(job.items.begin(), job.items.end(), WantsReachOfSharedData);
}

void GatherQueueDropReach(QueueDropJob& job) {
  for (ItemInspection& item : job.items) GatherReachOfSharedData(item);
}

// Decides from stat calls alone, without opening a file. A path that cannot be examined adds no
// bytes, and a link to a folder counts as a folder because stat follows links. 64 files of 64 KiB
// make exactly 4 MiB and still pass; a 65th path fails whatever the sizes.
bool MeasureAtOnce(const std::vector<std::string>& paths) {
  if (paths.size() > kFilesMeasuredAtOnce) return false;
  int64_t bytes = 0;
  for (const std::string& path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) return false;
    bytes += st.st_size;
  }
  return bytes <= kBytesForecastAtOnce;
}

QueueDropTally AddToQueue(AppState& state, const std::vector<ItemInspection>& items) {
  QueueDropTally tally;
  for (const ItemInspection& item : items) {
    if (item.found != ItemInspection::Found::Item) {
      CountSkipped(tally, SkipReason(item));
      continue;
    }
    // Decided before the lock is taken, which keeps queueLock to the duplicate check and the
    // append.
    const bool eligible = item.Compressible() && !LeftAsShared(state, item);
    {
      // The check and the append need one hold of the lock, or another thread could change the
      // queue between them.
      std::lock_guard<std::recursive_mutex> lock(state.queueLock);
      if (HasRow(state.queue, item.path)) {
        CountSkipped(tally, item.name + " (already queued)");
        continue;
      }
      QueueEntry row;
      static_cast<ItemRecord&>(row) = RecordOfInspection(item, ItemCreationDate(item));
      row.eligible = eligible;
      row.forecastBytes = item.forecastBytes;
      // An item refused at this point still gets a visible row and counts as skipped. Items that
      // were missing, excluded or unreadable were turned away above without one.
      row.status = eligible ? kStatusQueued : kStatusSkipped;
      state.queue.push_back(std::move(row));
    }
    if (eligible) ++tally.added;
    else CountSkipped(tally, SkipReason(item));
  }
  return tally;
}

std::string ItemsSkippedText(const QueueDropTally& tally) {
  return "No new compressible items were queued (" + std::to_string(tally.skipped) +
         " skipped):\n\n" + tally.reasons;
}

QueueCounts QueueStats(AppState& state) {
  QueueCounts counts;
  std::lock_guard<std::recursive_mutex> lock(state.queueLock);
  counts.total = static_cast<int64_t>(state.queue.size());
  for (const QueueEntry& row : state.queue) {
    if (row.status != kStatusQueued) continue;
    ++counts.queued;
    counts.bytes += row.originalSize;
    // A negative value means no forecast. Such a row counts in `bytes` but in neither forecast
    // sum, so both sums cover the same rows. Queued rows of 100 and 50 bytes, with a forecast of
    // 40 for the first alone, give bytes 150, forecastBefore 100 and forecastAfter 40.
    if (row.forecastBytes >= 0) {
      counts.forecastBefore += row.originalSize;
      counts.forecastAfter += row.forecastBytes;
    }
  }
  return counts;
}

std::string QueueStatusText(const QueueCounts& counts, std::string (*formatCount)(int64_t)) {
  return "Queue: " + formatCount(counts.queued) + " ready of " + formatCount(counts.total) + " (" +
         FormatByteCount(counts.bytes) + ")";
}

std::string QueueForecastLine(const QueueCounts& counts) {
  if (counts.forecastBefore <= 0) return {};
  return ForecastLine(counts.forecastBefore, counts.forecastAfter);
}

}  // namespace vorlane
