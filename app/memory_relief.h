// Giving memory the program no longer uses back to the system: when a window is minimized, at
// shutdown, and after each row of a batch.
#pragma once

namespace vorlane {

void GiveMemoryBack();

}  // namespace vorlane
