#include "app/main/detail_area.h"

#include <QLabel>
#include <QProgressBar>

#include "app/single_item/item_panel.h"
#include "app/main/ui_helpers.h"
#include "app/queue/queue_panel.h"

namespace vorlane {

DetailArea::DetailArea(QWidget* content) : QFrame(content), content_(content) {
  setObjectName("DetailArea");
  setFrameShape(QFrame::StyledPanel);
  setGeometry(320, 184, 644, 420);

  inspector_ = new InspectorPanel(content, this);
  queue_ = new QueuePanel(this);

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

void DetailArea::Layout(int L, int R, int B) {
  setGeometry(L, 184, R, B - 260);
  inspector_->Layout(L, R);
  SetContentGeometry(content_, queue_, L + 16, 202, R - 32, B - 370);
  SetContentGeometry(content_, statusLine_, L + 16, B - 124, R - 32, 18);
  SetContentGeometry(content_, progressBar_, L + 16, B - 104, R - 32, 16);
}

void DetailArea::ShowQueue(bool queueMode) {
  inspector_->setVisible(!queueMode);
  queue_->setVisible(queueMode);
}

void DetailArea::SetStatusLine(const QString& text) { statusLine_->setText(text); }

QString DetailArea::StatusLine() const { return statusLine_->text(); }

void DetailArea::SetProgress(int value) {
  SetBusyIndicator(false);
  progressBar_->setValue(value);
}

void DetailArea::SetBusyIndicator(bool on) {
  if (on) progressBar_->setRange(0, 0);
  else if (progressBar_->maximum() == 0) progressBar_->setRange(0, 100);
}

}  // namespace vorlane
