/*
 * Formats counts and sets the fonts, gray text and positions of controls.
 */
#include "app/common/ui_helpers.h"

#include <QApplication>
#include <QLocale>
#include <QWidget>

namespace vorlane {

std::string LocaleFormatCount(int64_t value) {
  return QLocale::system().toString(static_cast<qlonglong>(value)).toStdString();
}

QString EmDash() { return QString(QChar(0x2014)); }

QFont UiFont(int size, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(size);
  font.setBold(bold);
  return font;
}

// Replaces any style sheet the widget already had.
void SetGray(QWidget* widget) { widget->setStyleSheet("color: rgb(121, 121, 121);"); }

void SetContentGeometry(QWidget* content, QWidget* widget, int x, int y, int width, int height) {
  QWidget* parent = widget->parentWidget();
  // mapFrom needs content to be an ancestor of the parent. With the parent at (320, 184) in
  // content, the point (336, 556) becomes (16, 372).
  const QPoint at = parent == content ? QPoint(x, y) : parent->mapFrom(content, QPoint(x, y));
  widget->setGeometry(at.x(), at.y(), width, height);
}

}  // namespace vorlane
