// Small pieces shared by the windows. Layout sizes are points of the desktop's logical
// coordinate space, where one point is one pixel at a scale of 1, so fonts are sized in pixels
// to keep the proportions.
#pragma once

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QRect>

namespace vorlane {

// The system font at a pixel size.
inline QFont UiFont(int pixelSize, bool bold = false) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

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
