// The queue's side of a drop, without widgets: what the file system shows for each dropped path,
// which items become rows and why the others are skipped, and the queue's counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/state/app_state.h"

namespace vorlane {

// One dropped path inspected (InspectPath), with a forecast at `level` when it could be
// compressed; with `forecastLater` the item keeps the files the forecast reads instead
// (ItemInspection::gathered), for a forecast made once the rows are shown.
ItemInspection InspectQueueDropItem(const std::string& path, const ExclusionList& exclusions,
                                    int level, bool forecastLater = false);
// Every path of the job in order, against the job's own copy of the exclusion list; with
// `gatherReach`, also the reach of the data each file shares (GatherReachOfSharedData), which
// may search for the holders of that data: the window does not wait for that.
void MeasureQueueDrop(QueueDropJob& job, bool gatherReach = true);
// Whether an item of the measured job still wants its reach gathered, and gathering it.
bool QueueDropWantsReach(const QueueDropJob& job);
void GatherQueueDropReach(QueueDropJob& job);

// Whether measuring these paths is short enough to do while the window waits: a few small
// files. Folders, large files (their forecast takes a while) and many items are measured on the
// worker thread.
bool MeasureAtOnce(const std::vector<std::string>& paths);

// What a drop did to the queue: rows added as "Queued", items skipped (refused, or added as
// "Skipped"), and the list of reasons shown when nothing was added (at most eight).
struct QueueDropTally {
  int64_t added = 0;
  int64_t skipped = 0;
  std::string reasons;
};

// Appends the measured items to the queue in order; a path already in the queue (also from
// earlier in this drop) is skipped.
QueueDropTally AddToQueue(AppState& state, const std::vector<ItemInspection>& items);

// The "Items Skipped" message of a drop that added nothing.
std::string ItemsSkippedText(const QueueDropTally& tally);

// `QueueStats`: the rows, the "Queued" rows and the sum of their sizes, under queueLock.
struct QueueCounts {
  int64_t total = 0;
  int64_t queued = 0;
  int64_t bytes = 0;
  // The "Queued" rows with a forecast: their sizes now and as forecast after compression.
  int64_t forecastBefore = 0;
  int64_t forecastAfter = 0;
};
QueueCounts QueueStats(AppState& state);

// "Queue: 2 ready of 3 (1.2 MB)"; `formatCount` groups digits the user's way.
std::string QueueStatusText(const QueueCounts& counts, std::string (*formatCount)(int64_t));
// The forecast total of the "Queued" rows as a line of its own; empty when no row has a forecast.
std::string QueueForecastLine(const QueueCounts& counts);

}  // namespace vorlane
