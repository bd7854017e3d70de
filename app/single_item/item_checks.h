// The checks of single-item inspection, without widgets: which dropped path is the item, why it
// is refused, whether it is large, what state it is in and what its texts are.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "app/state/jobs.h"
#include "engine/item.h"
#include "engine/shared_data.h"

namespace vorlane {

// Above this many bytes, logical or on disk, an item gets the large-file warning.
inline constexpr int64_t kLargeFileBytes = 1073741824;

// The refusal message of a looked-up item that is not shown (Missing, UnsupportedBundle,
// ExcludedType: a folder is not tested for its type, so "photos.png" passes).
std::string RefusalText(const ItemInspection& item);

// The one walk of a dropped item (ExamineItem, gathering what its forecast reads, to be made once
// the item is shown), then what the window adds for
// an item it can show: the backup copy recorded in the history (else the item's own copy in the
// backup folder) and the creation date.
void InspectDroppedItem(InspectionJob& job);

// The settings that decide what becomes of an item's shared data in this program, which
// changes items as the user it runs as: with the user's choices of shared data and backups.
SharedDataRules AppSharedDataRules(bool includeShared, bool backupEnabled);

inline constexpr char kUnreadableSizeText[] = "Unable to read size metadata For:\n";

// The larger of the two sizes when either is above kLargeFileBytes, else 0.
int64_t LargeFileBytes(const ItemSizes& sizes);
std::string LargeFileWarningText(const std::string& name, int64_t bytes);

// "Already Compressed!", else "Ready" when the user may compress it, else "Permission Denied!".
const char* InspectionStatusText(bool compressed, bool permitted);
// "Estimated after compression: <size> (<n> % saved)": the forecast beside the sizes.
std::string ForecastText(int64_t before, int64_t after);
// "Forecast: about <size> (<n> % saved)": the forecast as a line of its own, in the detail area and
// in the queue's summaries.
std::string ForecastLine(int64_t before, int64_t after);

// The item's birth time, else its modification time, in local time as "2024-03-05 14:07";
// "Unknown" when the inspection found neither.
std::string ItemCreationDate(const ItemInspection& item);
std::string FormatLocalMinute(const struct timespec& time);

}  // namespace vorlane
