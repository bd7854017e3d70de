/*
 * Gives fixed answers without looking at its arguments: an empty extension table, an empty label
 * and false from each test or measurement, while output parameters stay unwritten and the
 * exclusion list keeps its entries.
 */
#include "engine/inspect.h"

// TODO(engine-inspect): implement.
namespace vorlane {
const std::vector<std::string>& BundleExtensions() { static std::vector<std::string> v; return v; }
std::string ItemTypeLabel(const std::string&, bool) { return {}; }
bool IsUnsupportedBundle(const std::string&) { return false; }
bool ClassifyItem(const std::string&, ItemClass*) { return false; }
void AddExclusions(ExclusionList&, const std::string&, size_t) {}
bool IsExcludedExtension(const std::string&, const ExclusionList&) { return false; }
bool MeasureItemSize(const std::string&, ItemSizes*) { return false; }
bool IsItemCompressed(const std::string&) { return false; }
bool CheckApplicationsAccess(const std::string&) { return false; }
}  // namespace vorlane
