// The detail area of the main window: the single item (single mode) or the queue table (queue
// mode) above a status line and a progress bar that both modes share. The two panels belong to
// their modes; the window makes them and hands them over.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;

namespace vorlane {

class DetailArea : public QFrame {
  Q_OBJECT
 public:
  explicit DetailArea(QWidget* content);

  // L and R: left edge and width of the area right of the sidebar; B: content height, at
  // least 500.
  void Layout(int left, int rightAreaWidth, int bottom);

  // The single-item panel lays itself out on laidOut; the queue table is placed here. Lays the
  // area out again with the last values.
  void SetPanels(QWidget* itemPanel, QWidget* queuePanel);

  // Queue mode shows the queue table in place of the single item.
  void ShowQueue(bool queueMode);

  void SetStatusLine(const QString& text);
  QString StatusLine() const;
  // 0..100; `busyIndicator` shows an activity bar without a value instead.
  void SetProgress(int value);
  void SetBusyIndicator(bool on);

 signals:
  void laidOut(int left, int rightAreaWidth);

 private:
  QWidget* content_;
  QWidget* itemPanel_ = nullptr;
  QWidget* queuePanel_ = nullptr;
  int left_ = 320, rightAreaWidth_ = 644, bottom_ = 680;
  QLabel* statusLine_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

}  // namespace vorlane
