/*
 * Gives a button its title and a style sheet with normal, pressed and disabled colours, all
 * derived from one colour; a null button is ignored.
 */
#include "app/common/styled_button.h"

#include <QColor>

namespace vorlane {

void StyleButton(QPushButton* button, const QString& title, double red, double green,
                 double blue) {
  if (!button) return;
  const QColor colour = QColor::fromRgbF(red, green, blue, 1.0);
  // A disabled button keeps its colour but faded, so that its state can still be seen.
  QColor faded = colour;
  faded.setAlphaF(0.4);
  // QColor::name() gives #rrggbb without the alpha, so the faded colour is spelled out. For red 1,
  // 0, 0 the three backgrounds are #ff0000, #cc0000 (brightness divided by 1.25) and red at about
  // 0.4 alpha.
  const QString rgba = QStringLiteral("rgba(%1, %2, %3, %4)");
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; border: none; border-radius: 8px;"
                     " color: white; padding: 2px 8px; }"
                     "QPushButton:pressed { background-color: %2; }"
                     "QPushButton:disabled { background-color: %3; color: rgba(255, 255, 255, 200); }")
          .arg(colour.name(), colour.darker(125).name(),
               rgba.arg(faded.red()).arg(faded.green()).arg(faded.blue()).arg(faded.alphaF())));
  button->setFlat(true);
  button->setText(title);
}

}  // namespace vorlane
