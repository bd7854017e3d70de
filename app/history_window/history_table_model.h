// The History window's list: the rows of one history page in display order, seven columns of
// text, and the header titles with the sort mark of the sorted column.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

#include "history/history_queries.h"

namespace vorlane {

class HistoryTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Column : int { File, Status, CompressedAt, OrigSize, CompSize, SavedPct, Type };
  static constexpr int kColumnCount = 7;
  // Header names and widths, in column order.
  static const char* const kHeaders[kColumnCount];
  static const int kWidths[kColumnCount];

  using QAbstractTableModel::QAbstractTableModel;

  // Replaces every row; the header marks follow the sort (-1: no mark).
  void SetRows(std::vector<HistoryRecord> rows, int sortColumn, bool ascending);
  const HistoryRecord& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The text a cell shows.
  QString CellText(int row, Column column) const;
  // "File" and so on, with " ▲" (ascending) or " ▼" on the sorted column.
  QString HeaderTitle(int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<HistoryRecord> rows_;
  int sortColumn_ = kSortNone;
  bool ascending_ = true;
};

}  // namespace vorlane
