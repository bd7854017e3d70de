#include "app/single_item/item_checks.h"

#include <unistd.h>

#include <algorithm>

#include "app/state/status_texts.h"
#include "engine/backup.h"
#include "engine/format.h"
#include "engine/paths.h"
#include "history/history_queries.h"

namespace vorlane {

std::string RefusalText(const ItemInspection& item) {
  using Found = ItemInspection::Found;
  switch (item.found) {
    case Found::Missing:
      return "This item does not exist or cannot be accessed:\n" + item.path + "\n";
    case Found::UnsupportedBundle:
      return "Only regular files, folders, And .apps are supported.\n";
    case Found::ExcludedType:
      return "Files of type '." + item.typeLabel +
             "' are excluded.\n\rYou can remove file type from the 'Exclusions' panel in the "
             "sidebar.\n";
    case Found::Item:
    case Found::UnreadableSize:
      break;
  }
  return {};
}

void InspectDroppedItem(InspectionJob& job) {
  InspectRequest request;
  request.forecast = true;
  request.forecastLater = true;
  request.level = job.level;
  ExamineItem(job.item, request);
  if (job.item.found != ItemInspection::Found::Item) return;
  // A history that cannot be read leaves the item's own copy to be found by name, as for an item
  // it has no row of.
  std::string recorded;
  (void)LatestBackupPath(job.item.path, &recorded);
  job.backupPath = ResolveBackupPath(job.item.path, recorded, job.backupFolder);
  job.creationDate = ItemCreationDate(job.item);
}

std::string ForecastText(int64_t before, int64_t after) {
  return "Estimated after compression: " + FormatByteCount(after) + " (" +
         FormatFixed(SavingsPercent(before, after), 0) + " % saved)";
}

std::string ForecastLine(int64_t before, int64_t after) {
  return "Forecast: about " + FormatByteCount(after) + " (" +
         FormatFixed(SavingsPercent(before, after), 0) + " % saved)";
}

SharedDataRules AppSharedDataRules(bool includeShared, bool backupEnabled) {
  SharedDataRules rules;
  rules.includeShared = includeShared;
  rules.backups = backupEnabled;
  rules.administrator = geteuid() == 0;
  return rules;
}

int64_t LargeFileBytes(const ItemSizes& sizes) {
  if (sizes.logicalBytes <= kLargeFileBytes && sizes.physicalBytes <= kLargeFileBytes) return 0;
  return std::max(sizes.logicalBytes, sizes.physicalBytes);
}

std::string LargeFileWarningText(const std::string& name, int64_t bytes) {
  return "'" + name + "' is " + FormatByteCount(bytes) +
         "\nin total size.\n\nCompressing very large files, folders, or .app bundles is resource "
         "intensive and may take some time.\n";
}

const char* InspectionStatusText(bool compressed, bool permitted) {
  if (compressed) return kStatusAlreadyCompressedFound;
  return permitted ? kStatusReady : kStatusPermissionDeniedFound;
}

std::string FormatLocalMinute(const struct timespec& time) {
  struct tm local;
  if (!localtime_r(&time.tv_sec, &local)) return "Unknown";
  char text[32];
  if (strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return "Unknown";
  return text;
}

std::string ItemCreationDate(const ItemInspection& item) {
  return item.hasBirthTime ? FormatLocalMinute(item.birthTime) : "Unknown";
}

}  // namespace vorlane
