#include "engine/backup.h"

// TODO(engine-compress): implement.
namespace vorlane {
bool PrepareBackupDirectory(const std::string&) { return false; }
std::string BackupItem(const std::string&, const std::string&) { return {}; }
std::string BackupOriginOf(const std::string&) { return {}; }
std::string ResolveBackupPath(const std::string&, const std::string&, const std::string&) { return {}; }
std::string ResolveOwnBackupPath(const std::string&, const std::string&) { return {}; }
RestoreOutcome RestoreItemFromBackup(const std::string&, const std::string&) { return {}; }
void ClearCompressionMarks(const std::string&) {}
bool DecompressItemInPlace(const std::string&) { return false; }
}  // namespace vorlane
