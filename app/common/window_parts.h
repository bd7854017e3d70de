// Small pieces shared by the windows. Layout sizes are points of the desktop's logical
// coordinate space, where one point is one pixel at a scale of 1, so fonts are sized in pixels
// to keep the proportions.
#pragma once

#include <QLabel>
#include <QRect>

#include "app/common/ui_helpers.h"

namespace vorlane {

// A window's own title inside its content: centred, bold, 16.
inline QLabel* AddWindowTitle(QWidget* window, const QString& text, const char* name, QRect frame) {
  auto* title = new QLabel(text, window);
  title->setObjectName(name);
  title->setAlignment(Qt::AlignCenter);
  title->setFont(UiFont(16, true));
  title->setGeometry(frame);
  return title;
}

}  // namespace vorlane
