/*
 * Presents one page of history records to a Qt table view as plain text. SetRows swaps in a whole
 * page together with its sort state; the view then pulls cells through data() and titles through
 * headerData(), which check role and range before calling CellText and HeaderTitle. Nothing is
 * sorted here: the rows keep the order they came in, and the sort state only places the mark in
 * the header.
 */
#include "app/history_window/history_table_model.h"

#include "engine/format.h"

namespace vorlane {

const char* const HistoryTableModel::kHeaders[kColumnCount] = {
    "File", "Status", "Compressed At", "Orig Size", "Comp Size", "Saved %", "Type"};
const int HistoryTableModel::kWidths[kColumnCount] = {290, 100, 155, 95, 95, 75, 90};

void HistoryTableModel::SetRows(std::vector<HistoryRecord> rows, int sortColumn, bool ascending) {
  // The reset makes attached views drop their selection and cached positions, which would
  // otherwise refer to the old rows.
  beginResetModel();
  rows_ = std::move(rows);
  sortColumn_ = sortColumn;
  ascending_ = ascending;
  endResetModel();
  // The sort mark is part of the title text, so the header has to be told to read it again.
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

QString HistoryTableModel::CellText(int row, Column column) const {
  const HistoryRecord& r = Row(row);
  switch (column) {
    case Column::File: return QString::fromStdString(r.fileName);
    case Column::Status: return QString::fromStdString(r.status);
    case Column::CompressedAt: return QString::fromStdString(r.compressionDate);
    case Column::OrigSize: return QString::fromStdString(FormatByteCount(r.originalSize));
    case Column::CompSize: return QString::fromStdString(FormatByteCount(r.compressedSize));
    case Column::SavedPct: return QString::fromStdString(FormatFixed(r.compressionPct, 1) + "%");
    case Column::Type: return QString::fromStdString(r.fileType);
  }
  return {};
}

QString HistoryTableModel::HeaderTitle(int column) const {
  QString title = kHeaders[column];
  if (column == sortColumn_) title += ascending_ ? QString(" \u25B2") : QString(" \u25BC");
  return title;
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const {
  // A flat table: cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : RowCount();
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= RowCount()) return {};
  return CellText(index.row(), static_cast<Column>(index.column()));
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  return HeaderTitle(section);
}

}  // namespace vorlane
