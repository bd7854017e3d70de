// Backup copies, restore and in-place decompression.
#pragma once

#include <string>

#include "engine/settings.h"

namespace vorlane {

bool PrepareBackupDirectory(const std::string& directory);
// Makes an uncompressed copy of the item in the backup directory. The first copy of an item
// gets the item's own name; a copy of another item with the same name gets a distinct name, so
// copies never overwrite each other's. Each copy records the item it was made from.
//
// Distinct names put a number before the extension: "report.txt", "report (2).txt",
// "report (3).txt"; "Data", "Data (2)". A name is looked for in that order: the plain name, then
// the numbered ones up to the first that does not exist. A repeated backup of an item replaces
// its own copy, wherever it is in that order; a copy made from another item, or one that does
// not record where it came from, is never touched. The new copy is written in a hidden folder
// of the backup directory (".vorlane_backup_tmp_...") and takes the earlier copy's place only
// once complete.
// True with the copy's path in *copyPath; false (and *copyPath empty) with a text in *error,
// when given.
bool BackupItem(const std::string& item, const std::string& backupDirectory,
                const EngineSettings& settings, std::string* copyPath,
                std::string* error = nullptr);
// The item a backup copy was made from (empty when unknown).
std::string BackupOriginOf(const std::string& backupPath);
// The recorded path when it exists (the copy made for this item), else the item's own copy in
// the backup directory (ResolveOwnBackupPath); empty when none. Another item's copy that shares
// the name is never the answer.
std::string ResolveBackupPath(const std::string& item, const std::string& recorded,
                              const std::string& backupDirectory);
// The copy in the backup directory that was made from this item (by name first, then the
// distinct names of colliding copies), or empty; a copy without an origin record is not used.
// Used by the command-line tool, which then decompresses in place.
std::string ResolveOwnBackupPath(const std::string& item, const std::string& backupDirectory);

// Restores the item from a usable backup copy. Without one it decompresses the item in place
// when the settings allow it (*usedBackup tells which was done) and fails otherwise. The
// restored item is uncompressed and its marks cleared; a backup's origin record is not carried
// over. False with a text in *error (when given; it may be empty). When the item could not be
// put back after it was removed, the restored copy is kept and *error names where it lies.
bool RestoreItemFromBackup(const std::string& item, const std::string& backup,
                           const EngineSettings& settings = {}, bool* usedBackup = nullptr,
                           std::string* error = nullptr);
// False with a text in *error (when given) when the item is not usable or some node kept its
// marks; a restore goes on all the same.
bool ClearCompressionMarks(const std::string& item, std::string* error = nullptr);
bool DecompressItemInPlace(const std::string& item, const EngineSettings& settings = {},
                           std::string* error = nullptr);

}  // namespace vorlane
