// Private to the history library: the one reader of compression_history rows, shared by every
// query that returns rows (the History window's page, the CSV export, the analytics). Each query
// names its own column order, next to its SQL.
#pragma once

#include "history/history_record.h"
#include "history/sqlite_statement.h"

namespace vorlane::history_detail {

inline constexpr int kNotRead = -1;

// Where each field of a HistoryRecord stands in a query's result; kNotRead leaves the field at
// its default.
struct RecordColumns {
  int id = kNotRead;
  int fullPath = kNotRead;
  int fileName = kNotRead;
  int creationDate = kNotRead;
  int compressionDate = kNotRead;
  int originalSize = kNotRead;
  int compressedSize = kNotRead;
  int fileType = kNotRead;
  int compressionPct = kNotRead;
  int backupPath = kNotRead;
  int status = kNotRead;
};

// The current row of `query`.
HistoryRecord ReadRecord(const Statement& query, const RecordColumns& columns);

}  // namespace vorlane::history_detail
