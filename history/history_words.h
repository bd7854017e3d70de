// The words the history stores and filters by. The statuses are the values of the status column;
// the two "All ..." choices of the History window mean no filter. The SQL statements spell the
// statuses inside their text.
#pragma once

namespace vorlane {

// Statuses of an operation in compression_history.
inline constexpr char kStatusCompressed[] = "Compressed";
inline constexpr char kStatusFailed[] = "Failed";
inline constexpr char kStatusRolledBack[] = "Rolled Back";

// Filter choices that select every row.
inline constexpr char kAllStatuses[] = "All Statuses";
inline constexpr char kAllFileTypes[] = "All File Types";

}  // namespace vorlane
