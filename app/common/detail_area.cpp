/*
 * Lays out the frame that both modes share and switches between their two panels. Layout keeps its
 * three numbers so that SetPanels can repeat it once the panels exist. The item panel places
 * itself on laidOut, while the queue panel, status line and progress bar are placed here.
 */
#include "app/common/detail_area.h"

#include <QLabel>
#include <QProgressBar>

#include "app/common/ui_helpers.h"

namespace vorlane {

DetailArea::DetailArea(QWidget* content) : QFrame(content), content_(content) {
  setObjectName("DetailArea");
  setFrameShape(QFrame::StyledPanel);
  setGeometry(320, 184, 644, 420);

  statusLine_ = new QLabel("Ready", this);
  statusLine_->setObjectName("StatusLine");
  statusLine_->setFont(UiFont(12));

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName("ProgressBar");
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  Layout(320, 644, 680);
}

void DetailArea::SetPanels(QWidget* itemPanel, QWidget* queuePanel) {
  itemPanel_ = itemPanel;
  queuePanel_ = queuePanel;
  // The constructor's laidOut came before anything could connect, so this repeat gives an already
  // connected item panel its place.
  Layout(left_, rightAreaWidth_, bottom_);
}

void DetailArea::Layout(int L, int R, int B) {
  left_ = L, rightAreaWidth_ = R, bottom_ = B;
  // Set before the children, whose content coordinates are converted through this frame's
  // position. With B = 680 the frame spans 184 to 604 and the progress bar 576 to 592.
  setGeometry(L, 184, R, B - 260);
  emit laidOut(L, R);
  if (queuePanel_) SetContentGeometry(content_, queuePanel_, L + 16, 202, R - 32, B - 370);
  SetContentGeometry(content_, statusLine_, L + 16, B - 124, R - 32, 18);
  SetContentGeometry(content_, progressBar_, L + 16, B - 104, R - 32, 16);
}

void DetailArea::ShowQueue(bool queueMode) {
  if (itemPanel_) itemPanel_->setVisible(!queueMode);
  if (queuePanel_) queuePanel_->setVisible(queueMode);
}

void DetailArea::SetStatusLine(const QString& text) { statusLine_->setText(text); }

QString DetailArea::StatusLine() const { return statusLine_->text(); }

void DetailArea::SetProgress(int value) {
  // Left on, the 0..0 range would keep showing activity instead of the value.
  SetBusyIndicator(false);
  progressBar_->setValue(value);
}

void DetailArea::SetBusyIndicator(bool on) {
  // A 0..0 range is Qt's busy display, so a maximum of 0 marks that state; a normal range is left
  // alone and keeps its value.
  if (on) progressBar_->setRange(0, 0);
  else if (progressBar_->maximum() == 0) progressBar_->setRange(0, 100);
}

}  // namespace vorlane
