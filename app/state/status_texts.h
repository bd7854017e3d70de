// Status texts of items and operations, as shown in the detail area, the queue and the history.
#pragma once

// The statuses of an operation (kStatusCompressed, kStatusFailed, kStatusRolledBack) are the
// history's words: the queue and the detail area show the same ones.
#include "history/history_words.h"

namespace vorlane {

// Rows of the queue.
inline constexpr char kStatusQueued[] = "Queued";
inline constexpr char kStatusSkipped[] = "Skipped";
inline constexpr char kStatusCanceled[] = "Canceled";
inline constexpr char kStatusCompressing[] = "Compressing...";

// The item in the detail area.
inline constexpr char kStatusIdle[] = "Idle";
inline constexpr char kStatusReady[] = "Ready";
// Found by the inspection of a dropped item ...
inline constexpr char kStatusPermissionDeniedFound[] = "Permission Denied!";
inline constexpr char kStatusAlreadyCompressedFound[] = "Already Compressed!";
// ... and found changed when Compress is pressed.
inline constexpr char kStatusPermissionDenied[] = "Permission Denied";
inline constexpr char kStatusAlreadyCompressed[] = "Already Compressed";
inline constexpr char kStatusReverting[] = "Reverting...";
inline constexpr char kStatusReverted[] = "Reverted";
inline constexpr char kStatusRevertFailed[] = "Revert Failed";

}  // namespace vorlane
