#include "app/queue/queue_panel.h"

#include <QHeaderView>

namespace vorlane {

QueuePanel::QueuePanel(QWidget* parent) : QTableWidget(parent) {
  setObjectName("QueueTable");
  setColumnCount(5);
  setHorizontalHeaderLabels({"File", "Type", "Orig Size", "Comp Size", "Saved %"});
  const int widths[5] = {254, 90, 90, 90, 80};
  for (int c = 0; c < 5; ++c) setColumnWidth(c, widths[c]);
  verticalHeader()->setDefaultSectionSize(28);
  verticalHeader()->hide();
  setAlternatingRowColors(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  hide();
}

}  // namespace vorlane
