// Coloured rounded push buttons with white titles.
#pragma once

#include <QPushButton>
#include <QString>

namespace vorlane {

// Colour components in 0..1 (sRGB), corner radius 8, no border, white title.
void StyleButton(QPushButton* button, const QString& title, double red, double green, double blue);

// The colours of the program's styled buttons.
struct ButtonColour {
  double red, green, blue;
};
inline constexpr ButtonColour kGreen{0.1, 0.72, 0.42};
inline constexpr ButtonColour kRed{1.0, 0.0, 0.0};
inline constexpr ButtonColour kOrange{0.9, 0.35, 0.0};
inline constexpr ButtonColour kBlue{0.0, 0.48, 1.0};

}  // namespace vorlane
