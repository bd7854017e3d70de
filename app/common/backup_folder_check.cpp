/*
 * Settles the backup folder before compression: the setting is copied out first, backup switched
 * off passes at once, and otherwise a blank setting or a folder that cannot be prepared is
 * reported to the user and refused.
 */
#include "app/common/backup_folder_check.h"

#include "engine/backup.h"
#include "engine/paths.h"
#include "engine/base/text.h"

namespace vorlane {

bool CheckBackupFolderBeforeCompressing(const AppState& state, Alerts& alerts,
                                        std::string* folder) {
  *folder = state.backupFolder;
  if (!state.backupEnabled) return true;
  // Trimming serves this test alone; a name with outer spaces goes on untrimmed.
  if (TrimSpaces(*folder).empty()) {
    // The one error without a beep: nothing went wrong, a choice is missing.
    alerts.ActivateApplication();
    alerts.ShowMessage("Error!",
                       "Please choose a backup directory or disable backup before compressing.\n",
                       AlertIcon::Stop);
    return false;
  }
  *folder = EnsureTrailingSlash(*folder);
  if (!PrepareBackupDirectory(*folder)) {
    ShowErrorAlert(alerts, "Unable to create backup directory:\n" + *folder + "\n");
    return false;
  }
  return true;
}

}  // namespace vorlane
