// The backup folder a compression is about to use, checked before its worker starts (single mode
// and the batch alike).
#pragma once

#include <string>

#include "app/common/alerts.h"
#include "app/state/app_state.h"

namespace vorlane {

// With backup on: the folder setting with its trailing "/", created when missing. When the
// setting is empty, or the folder cannot be made, the user is told and the result is false.
// With backup off: the setting as it stands.
bool CheckBackupFolderBeforeCompressing(const AppState& state, Alerts& alerts,
                                        std::string* folder);

}  // namespace vorlane
