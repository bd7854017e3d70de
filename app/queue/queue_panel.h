// The queue table of queue mode (`QueueTable`): file, type, sizes and savings of each queued
// item, one 28-point row per item, in queue order.
#pragma once

#include <QTableView>

namespace vorlane {

class QueueModel;

class QueuePanel : public QTableView {
  Q_OBJECT
 public:
  explicit QueuePanel(QWidget* parent);

  QueueModel* Model() const { return model_; }
  void ScrollRowToVisible(int row);

 private:
  QueueModel* model_;
};

}  // namespace vorlane
