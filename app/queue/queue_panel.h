// The queue table of queue mode: file, type, sizes and savings of each queued item.
#pragma once

#include <QTableWidget>

namespace vorlane {

class QueuePanel : public QTableWidget {
  Q_OBJECT
 public:
  explicit QueuePanel(QWidget* parent);
};

}  // namespace vorlane
