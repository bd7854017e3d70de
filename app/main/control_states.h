// Which controls of the main window are enabled or shown, decided from the snapshots that every
// pass of the main loop takes. Pure: no widget and no lock is touched here.
#pragma once

#include <cstdint>

namespace vorlane {

struct PassSnapshot {
  bool busy = false;
  int kind = 0;
  bool queueMode = false;
  bool itemLoaded = false;
  bool canCompress = false;
  bool canRevert = false;
  bool batchRunning = false;
  bool cancelRequested = false;
  bool exclusionsFull = false;
  bool exclusionSelected = false;  // a row of the exclusion list is selected
  int64_t queueRows = 0;
  int64_t queuedRows = 0;
  int64_t queuedBytes = 0;
};

struct ControlStates {
  // Backup checkbox, folder and Reveal buttons, History button, exclusion list, Analytics and
  // mode buttons.
  bool settingsEnabled = true;
  bool revertVisible = true;
  bool cancelVisible = false;
  bool cancelEnabled = true;
  bool compressEnabled = false;
  bool revertEnabled = false;
  bool clearEnabled = false;
  bool removeExclusionEnabled = false;
  bool exclusionInputEnabled = true;  // the exclusion field and "Add"

  bool operator==(const ControlStates&) const = default;
};

ControlStates ComputeControlStates(const PassSnapshot& s);

}  // namespace vorlane
