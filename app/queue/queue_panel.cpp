#include "app/queue/queue_panel.h"

#include <QHeaderView>

#include "app/queue/queue_model.h"

namespace vorlane {

QueuePanel::QueuePanel(QWidget* parent) : QTableView(parent), model_(new QueueModel(this)) {
  setObjectName("QueueTable");
  setModel(model_);
  for (int c = 0; c < QueueModel::kColumnCount; ++c) setColumnWidth(c, QueueModel::kWidths[c]);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(28);
  verticalHeader()->hide();
  setAlternatingRowColors(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  hide();
}

void QueuePanel::ScrollRowToVisible(int row) { scrollTo(model_->index(row, 0)); }

}  // namespace vorlane
