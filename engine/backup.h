// Backup copies, restore and in-place decompression.
#pragma once

#include <string>

namespace vorlane {

bool PrepareBackupDirectory(const std::string& directory);
// The backup path, or an empty text on failure. The first copy of an item gets the item's own
// name; a copy of another item with the same name gets a distinct name, so copies never
// overwrite each other's. Each copy records the item it was made from.
std::string BackupItem(const std::string& item, const std::string& backupDirectory);
// The item a backup copy was made from (empty when unknown).
std::string BackupOriginOf(const std::string& backupPath);
// Recorded path when it exists, else the candidate directory + name; empty when none.
std::string ResolveBackupPath(const std::string& item, const std::string& recorded,
                              const std::string& backupDirectory);
// The copy in the backup directory that was made from this item (by name first, then the
// distinct names of colliding copies), or empty. Used by the command-line tool.
std::string ResolveOwnBackupPath(const std::string& item, const std::string& backupDirectory);

struct RestoreOutcome {
  bool ok = false;
  bool usedBackup = false;
};
RestoreOutcome RestoreItemFromBackup(const std::string& item, const std::string& backup);
void ClearCompressionMarks(const std::string& item);
bool DecompressItemInPlace(const std::string& item);

}  // namespace vorlane
