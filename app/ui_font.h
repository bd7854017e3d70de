// Fonts of the windows. Layout sizes are points of the desktop's logical coordinate space, where
// one point is one pixel at a scale of 1, so fonts are sized in pixels to keep the proportions.
#pragma once

#include <QApplication>
#include <QFont>

namespace vorlane {

// The system font at a pixel size.
inline QFont UiFont(int pixelSize, bool bold = false) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

}  // namespace vorlane
