#include "app/reset/reset_everything.h"

#include <QCheckBox>

#include "app/single_item/single_item_mode.h"
#include "app/main/main_window.h"
#include "app/platform/desktop_services.h"
#include "app/state/preferences.h"
#include "app/queue/queue_mode.h"
#include "history/history_store.h"

namespace vorlane {

namespace {

void ShowOutcome(Alerts& alerts, HistoryResetOutcome outcome) {
  alerts.ActivateApplication();
  switch (outcome) {
    case HistoryResetOutcome::Cleared:
      alerts.PlaySystemSound(22);
      alerts.ShowSheetAlert("Success!", "Reset Complete!\n", 1, "Ok", "");
      return;
    case HistoryResetOutcome::ClearedWithSequenceWarning:
      alerts.PlaySystemSound(22);
      alerts.ShowSheetAlert(
          "Reset Complete!",
          "Compression history rows were cleared, though sequence reset reported a warning.\n", 1,
          "Ok", "");
      return;
    case HistoryResetOutcome::NotCleared:
      alerts.Beep();
      alerts.ShowMessage("Partial Reset",
                         "Preferences were reset, but history records could not be cleared.\n",
                         AlertIcon::Stop);
      return;
  }
}

void ClearShownItem(MainWindow& window) { window.ItemInspector()->ClearCurrentItem(); }

}  // namespace

void RemoveAllPreferences(AppState& state) {
  QSettings& settings = UserDefaults(state);
  for (const char* key : {kKeyBackupEnabled, kKeyBackupFolder, kKeyExcludedExtsOld,
                          kKeyExcludedExts, kKeyLargeFileAlertEnabled,
                          kKeyLargeFileAlertDefaultApplied, kKeySidebarHidden}) {
    settings.remove(key);
  }
  // The whole domain, which also takes VorlaneBackupDefaultApplied and anything else stored.
  settings.clear();
  desktop::RemovePreferenceDomain();
  settings.sync();
}

void ResetEverything(MainWindow& window, AppState& state, Alerts& alerts,
                     const std::function<void()>& relaunch) {
  alerts.ActivateApplication();
  alerts.Beep();
  const int answer = alerts.ShowSheetAlert(
      "Confirmation",
      "This will permanently delete all compression history stats and reset all preferences to "
      "their defaults.\n\nDo you want to proceed?",
      2, "Yes", "No");
  if (answer == 2) return;

  const bool sidebarWasHidden = state.sidebarHidden;
  const HistoryResetOutcome outcome = ResetHistory();

  RemoveAllPreferences(state);
  state.backupEnabled = false;
  state.backupFolder.clear();
  LoadPreferences(state);  // with the domain gone: every first-start default again

  window.RefreshExclusionList();
  window.SetMenuCheckMarks();
  if (auto* checkbox = window.findChild<QCheckBox*>("BackupCheckbox")) {
    checkbox->setChecked(state.backupEnabled);
  }
  window.ShowBackupFolder();

  if (state.queueMode) {
    window.ToggleQueueMode();
    window.Queue()->EmptyQueue();
  }
  ClearShownItem(window);

  if (sidebarWasHidden) {
    // The settings already say "shown" while the window still has the narrow bounds: the
    // toggle from the hidden state gives the wide window and clears the check mark.
    state.sidebarHidden = true;
    window.ToggleSidebar();
  }
  window.LayoutMainWindow();
  window.PlaceSidebarButton();
  window.RefreshSidebarStatistics();

  ShowOutcome(alerts, outcome);
  window.ShutdownCleanup();
  if (relaunch) relaunch();
  window.endProcess(0);
}

}  // namespace vorlane
