// The detail area of the main window: the single item (single mode) or the queue table (queue
// mode) above a status line and a progress bar that both modes share.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;

namespace vorlane {

class InspectorPanel;
class QueuePanel;

class DetailArea : public QFrame {
  Q_OBJECT
 public:
  explicit DetailArea(QWidget* content);

  // L and R: left edge and width of the area right of the sidebar; B: content height, at
  // least 500.
  void Layout(int left, int rightAreaWidth, int bottom);

  // Queue mode shows the queue table in place of the single item.
  void ShowQueue(bool queueMode);

  InspectorPanel* Inspector() const { return inspector_; }
  QueuePanel* Queue() const { return queue_; }

  void SetStatusLine(const QString& text);
  QString StatusLine() const;
  // 0..100; `busyIndicator` shows an activity bar without a value instead.
  void SetProgress(int value);
  void SetBusyIndicator(bool on);

 private:
  QWidget* content_;
  InspectorPanel* inspector_ = nullptr;
  QueuePanel* queue_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

}  // namespace vorlane
