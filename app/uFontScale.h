// A font Factor times as large, whether it was given in pixels or in points.
#pragma once

#include <QFont>

#include <cmath>

inline QFont ScaledFont(QFont Font, double Factor) {
  if (Font.pixelSize() > 0)
    Font.setPixelSize(std::max(1, static_cast<int>(std::lround(Font.pixelSize() * Factor))));
  else if (Font.pointSizeF() > 0)
    Font.setPointSizeF(Font.pointSizeF() * Factor);
  return Font;
}
