#include "app/main/control_states.h"

namespace vorlane {

ControlStates ComputeControlStates(const PassSnapshot& s) {
  ControlStates c;
  c.settingsEnabled = !s.busy;

  // During a batch the cancel button takes the revert button's place; once pressed it stays
  // visible but can no longer be pressed.
  c.revertVisible = !s.batchRunning;
  c.cancelVisible = s.batchRunning;
  c.cancelEnabled = !(s.batchRunning && s.cancelRequested);

  if (s.queueMode) {
    c.compressEnabled = !s.busy && s.queuedRows > 0;
    c.revertEnabled = false;
    c.clearEnabled = !s.busy && s.queueRows > 0;
  } else {
    c.compressEnabled = s.canCompress && !s.busy;
    c.revertEnabled = s.canRevert;
    c.clearEnabled = !s.busy && s.itemLoaded;
  }
  c.removeExclusionEnabled = !s.busy && s.exclusionSelected;
  c.exclusionInputEnabled = !s.busy && !s.exclusionsFull;
  return c;
}

}  // namespace vorlane
