// Private to the history library: opening the history file, with the checks that find a damaged
// file and the recovery that keeps it aside.
#pragma once

#include <string>

#include "history/history_open_report.h"
#include "history/sqlite_statement.h"

namespace vorlane::history_detail {

// Opens `path` (creating an empty file when nothing is there), checks that it is a sound,
// writable history and sets the table up. A damaged file is moved aside under a dated name and a
// new history is opened in its place. `*connection` is the open connection (also when the store
// is NotWritable) or empty.
HistoryOpenReport OpenCheckedConnection(const std::string& path, Connection* connection);

// Where a damaged history at `path` would be kept: "<name>.damaged-<local time><ext>" beside it,
// with "-2", "-3"... added before the extension while that name is taken.
std::string DamagedHistoryName(const std::string& path, const std::string& timeText);

}  // namespace vorlane::history_detail
