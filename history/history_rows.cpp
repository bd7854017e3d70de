/*
 * Builds a HistoryRecord from the row a query stands on, sending each field and its column index
 * through the helper for its type.
 */
#include "history/history_rows.h"

namespace vorlane::history_detail {

namespace {

void ReadText(const Statement& query, int column, std::string& field) {
  // Column indexes count from 0, so kNotRead (-1) must never reach the statement.
  if (column != kNotRead) field = query.Text(column);
}
void ReadInt64(const Statement& query, int column, int64_t& field) {
  if (column != kNotRead) field = query.Int64(column);
}
void ReadDouble(const Statement& query, int column, double& field) {
  if (column != kNotRead) field = query.Double(column);
}

}  // namespace

// Nothing here steps the query: the caller must have had a row from NextRow first.
HistoryRecord ReadRecord(const Statement& query, const RecordColumns& columns) {
  // A skipped number stays 0, which the caller cannot tell from a stored 0.
  HistoryRecord row;
  ReadInt64(query, columns.id, row.id);
  ReadText(query, columns.fullPath, row.fullPath);
  ReadText(query, columns.fileName, row.fileName);
  ReadText(query, columns.creationDate, row.creationDate);
  ReadText(query, columns.compressionDate, row.compressionDate);
  ReadInt64(query, columns.originalSize, row.originalSize);
  ReadInt64(query, columns.compressedSize, row.compressedSize);
  ReadText(query, columns.fileType, row.fileType);
  ReadDouble(query, columns.compressionPct, row.compressionPct);
  ReadText(query, columns.backupPath, row.backupPath);
  ReadText(query, columns.status, row.status);
  return row;
}

}  // namespace vorlane::history_detail
