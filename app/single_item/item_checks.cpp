#include "app/single_item/item_checks.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/state/status_texts.h"
#include "engine/backup.h"
#include "engine/estimate.h"
#include "engine/format.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "history/history_queries.h"

namespace vorlane {

DroppedItem LookUpDroppedItem(const std::string& path, const ExclusionList& exclusions) {
  DroppedItem item;
  item.path = path;
  item.name = FileNameOf(path);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    item.verdict = DroppedItem::Verdict::Missing;
    return item;
  }
  item.isFolder = S_ISDIR(st.st_mode);
  item.typeLabel = ItemTypeLabel(path, item.isFolder);
  if (item.isFolder && IsUnsupportedBundle(path)) {
    item.verdict = DroppedItem::Verdict::UnsupportedBundle;
  } else if (!item.isFolder && IsExcludedExtension(path, exclusions)) {
    item.verdict = DroppedItem::Verdict::ExcludedType;
  } else {
    item.verdict = DroppedItem::Verdict::Accepted;
  }
  return item;
}

std::string RefusalText(const DroppedItem& item) {
  switch (item.verdict) {
    case DroppedItem::Verdict::Missing:
      return "This item does not exist or cannot be accessed:\n" + item.path + "\n";
    case DroppedItem::Verdict::UnsupportedBundle:
      return "Only regular files, folders, And .apps are supported.\n";
    case DroppedItem::Verdict::ExcludedType:
      return "Files of type '." + item.typeLabel +
             "' are excluded.\n\rYou can remove file type from the 'Exclusions' panel in the "
             "sidebar.\n";
    case DroppedItem::Verdict::Accepted:
      break;
  }
  return {};
}

void MeasureDroppedItem(InspectionJob& job) { job.measured = MeasureItemSize(job.path, &job.sizes); }

void ExamineDroppedItem(InspectionJob& job) {
  job.permitted = job.typeLabel == "app" ? CheckApplicationsAccess(job.path) : true;
  job.compressed = IsItemCompressed(job.path);
  if (!job.compressed) job.shared = FindSharedData(job.path);
  job.backupPath = ResolveBackupPath(job.path, LatestBackupPath(job.path), job.backupFolder);
  job.creationDate = ItemCreationDate(job.path);
  // Made here, on the worker thread for a folder, once the item is known to be compressible.
  CompressionEstimate estimate;
  std::string error;
  if (!job.compressed && job.permitted &&
      EstimateCompressedSize(job.path, job.level, &estimate, &error))
    job.forecastBytes = estimate.afterBytes;
}

std::string ForecastText(int64_t before, int64_t after) {
  return "Estimated after compression: " + FormatByteCount(after) + " (" +
         FormatFixed(SavingsPercent(before, after), 0) + " % saved)";
}

std::string ForecastLine(int64_t before, int64_t after) {
  return "Forecast: about " + FormatByteCount(after) + " (" +
         FormatFixed(SavingsPercent(before, after), 0) + " % saved)";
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

std::string ItemCreationDate(const std::string& path) {
  struct timespec time;
  if (!platform::BirthTime(path, &time)) return "Unknown";
  return FormatLocalMinute(time);
}

}  // namespace vorlane
