// The rows of the queue table as it shows them: one row per queue entry, in queue order, five
// columns of text. The table keeps its own copy of the cells, filled from the queue under
// queueLock, so drawing never reaches into the rows a worker changes.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <vector>

#include "app/state/jobs.h"

namespace vorlane {

class QueueModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Column : int { File, Type, OrigSize, CompSize, SavedPct };
  static constexpr int kColumnCount = 5;
  // Header names and widths, in column order.
  static const char* const kHeaders[kColumnCount];
  static const int kWidths[kColumnCount];

  using QAbstractTableModel::QAbstractTableModel;

  // Every row anew.
  void SetRows(const std::vector<QueueEntry>& entries);
  // The cells after the name, from the entry's current values; the name stays.
  void UpdateRow(int row, const QueueEntry& entry);
  int RowCount() const { return static_cast<int>(rows_.size()); }
  QString CellText(int row, Column column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    std::array<QString, kColumnCount> cells;
    QString toolTip;  // the full path and the row's status, which has no column
  };
  static void FillCells(Row& row, const QueueEntry& entry);
  std::vector<Row> rows_;
};

}  // namespace vorlane
