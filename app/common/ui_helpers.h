// Small helpers every panel of the main window uses: fonts, the gray of secondary texts and
// placing a control by its rectangle in the content area.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace vorlane {

// "—", shown for a value that is not known.
QString EmDash();

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// An integer with the user's locale grouping (QLocale::system()).
std::string LocaleFormatCount(int64_t value);
// A count's text, for the functions that make window texts; tests give them a plain one.
using CountFormatter = std::function<std::string(int64_t)>;

// Sizes are points of the desktop's logical coordinate space, where one point is one pixel at a
// scale of 1, so the fonts are sized in pixels to keep the layout's proportions.
QFont UiFont(int size, bool bold = false);

// Gray 121, 121, 121 for secondary texts.
void SetGray(QWidget* widget);

// Places `widget` at a rectangle given in the coordinates of `content` (the window's content
// area), whatever widget it is a child of; its parent must already be in place.
void SetContentGeometry(QWidget* content, QWidget* widget, int x, int y, int width, int height);

}  // namespace vorlane
