#include "app/queue/queue_model.h"

#include "app/common/ui_helpers.h"
#include "app/single_item/item_checks.h"
#include "app/state/status_texts.h"
#include "app/workers/compress_and_record.h"
#include "engine/format.h"

namespace vorlane {

const char* const QueueModel::kHeaders[kColumnCount] = {"File", "Type", "Orig Size", "Comp Size",
                                                        "Saved %"};
const int QueueModel::kWidths[kColumnCount] = {254, 90, 90, 90, 80};

void QueueModel::FillCells(Row& row, const QueueEntry& entry) {
  // Sizes after compression are known only for a compressed row.
  const bool compressed = entry.status == kStatusCompressed;
  row.cells[int(Column::Type)] = Q(entry.typeLabel);
  row.cells[int(Column::OrigSize)] = Q(FormatByteCount(entry.originalSize));
  // A row still to compress shows what it would save: its forecast size beside the dash.
  const bool forecast = entry.status == kStatusQueued && entry.forecastBytes >= 0;
  row.cells[int(Column::CompSize)] =
      compressed ? Q(FormatByteCount(entry.compressedSize))
                 : EmDash() + (forecast ? Q(" ~" + FormatByteCount(entry.forecastBytes)) : QString());
  row.cells[int(Column::SavedPct)] = compressed ? Q(FormatFixed(entry.savedPct, 1) + "%") : EmDash();
  row.toolTip = Q(entry.path + "\n" + entry.status +
                  (forecast ? "\n" + ForecastText(entry.originalSize, entry.forecastBytes) : "") +
                  (entry.recorded ? std::string() : "\n" + NotRecordedNote(entry.backupPath)));
}

void QueueModel::SetRows(const std::vector<QueueEntry>& entries) {
  beginResetModel();
  rows_.assign(entries.size(), Row{});
  for (size_t i = 0; i < entries.size(); ++i) {
    rows_[i].cells[int(Column::File)] = Q(entries[i].name);
    FillCells(rows_[i], entries[i]);
  }
  endResetModel();
}

void QueueModel::UpdateRow(int row, const QueueEntry& entry) {
  if (row < 0 || row >= RowCount()) return;
  FillCells(rows_[static_cast<size_t>(row)], entry);
  emit dataChanged(index(row, int(Column::Type)), index(row, kColumnCount - 1));
}

QString QueueModel::CellText(int row, Column column) const {
  return rows_[static_cast<size_t>(row)].cells[int(column)];
}

int QueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount();
}

int QueueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount()) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return row.cells[static_cast<size_t>(index.column())];
  if (role == Qt::ToolTipRole) return row.toolTip;
  return {};
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  return QString(kHeaders[section]);
}

}  // namespace vorlane
