// Private to the history library: the sums the statistic cards and the Analytics window show,
// kept in the history file itself beside compression_history (a row of totals, and rows per
// status, per type and per file name) and maintained by triggers on the table, so that they stay
// right whichever program writes the rows. Reading them costs a handful of rows where the sums
// themselves cost a scan of every row; whenever they cannot be trusted the readers fall back to
// the scans, which remain the reference.
#pragma once

#include <sqlite3.h>

#include "history/aggregates.h"

namespace vorlane::history_detail {

// Leaves usable kept sums as they are, and otherwise (a file written by a build that did not keep
// them, or kept sums found unusable) fills them from the rows, in one transaction, making the
// tables and triggers anew where one is missing. A refusal (a read-only or locked file) leaves
// the readers on the scans.
void KeepSums(sqlite3* db);

// Before the whole table is deleted: drops the triggers of a long history, whose deletion is then
// SQLite's quick truncation instead of one trigger run per row. Call KeepSums() after.
void BeforeClearingTable(sqlite3* db);

// The kept totals / Analytics data (without topItems), when they are sound: tables and triggers in
// place, every kept number an integer (SQLite turns an integer overflow into a floating-point
// value), the groups adding up to the totals, and the kept row count equal to the table's.
// `countChecked` spares the count while nobody but this connection has written since it was last
// found equal (this connection's writes pass the triggers); false: the caller scans.
bool ReadKeptTotals(sqlite3* db, bool& countChecked, HistoryTotals* totals);
bool ReadKeptAnalytics(sqlite3* db, bool& countChecked, AnalyticsData* data);

// The scans the kept sums stand in for: the totals statement, and every row added up as the
// Analytics window counts it (without topItems). False when the query fails.
bool ScanTotals(sqlite3* db, HistoryTotals* totals);
bool ScanAnalytics(sqlite3* db, AnalyticsData* data);

}  // namespace vorlane::history_detail
