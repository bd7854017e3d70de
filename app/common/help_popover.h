// The help bubble behind a "?" button of the History and Analytics windows: a small frameless
// window beside its button with one read-only text. It never closes by itself: only its button
// (or the closing of its window) opens and closes it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QSize>

class QLabel;

namespace vorlane {

class HelpPopover : public QFrame {
  Q_OBJECT
 public:
  // `viewSize` is the bubble's content, `labelFrame` the text's place inside it.
  HelpPopover(QWidget* anchor, QSize viewSize, QRect labelFrame, const QString& text);

  bool IsShown() const { return isVisible(); }
  // Shown to the right of its button, vertically centred on it.
  void ShowBesideAnchor();
  // The button's action: closes an open bubble, opens a closed one.
  void Toggle();
  QLabel* Label() const { return label_; }

 private:
  QPointer<QWidget> anchor_;
  QLabel* label_ = nullptr;
};

}  // namespace vorlane
