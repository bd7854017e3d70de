/*
 * Builds a fixed-size text bubble and shows, places or hides it beside its anchor button. The
 * bubble is a child of the anchor's window and is destroyed with it, so the anchor must not be
 * null at construction.
 */
#include "app/common/help_popover.h"

#include <QLabel>

namespace vorlane {

namespace {
constexpr int kGapToAnchor = 6;
}

HelpPopover::HelpPopover(QWidget* anchor, QSize viewSize, QRect labelFrame, const QString& text)
    // A tool-tip kind of window floats above its dialog without taking the focus from it.
    : QFrame(anchor->window(), Qt::ToolTip | Qt::FramelessWindowHint), anchor_(anchor) {
  setObjectName("HelpPopover");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setFixedSize(viewSize);
  label_ = new QLabel(text, this);
  label_->setObjectName("HelpText");
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  label_->setGeometry(labelFrame);
}

void HelpPopover::ShowBesideAnchor() {
  // The QPointer turns null if the button is deleted before the bubble.
  if (!anchor_) return;
  const QPoint right = anchor_->mapToGlobal(QPoint(anchor_->width(), anchor_->height() / 2));
  // The position is worked out on each showing, so a moved window is followed. A right edge at x
  // 500 with its middle at y 300 puts a bubble 200 high at (506, 200).
  move(right.x() + kGapToAnchor, right.y() - height() / 2);
  show();
  raise();
}

void HelpPopover::Toggle() {
  if (IsShown()) {
    hide();
  } else {
    ShowBesideAnchor();
  }
}

}  // namespace vorlane
