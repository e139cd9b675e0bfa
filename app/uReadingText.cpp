/*
 * Shortens a frequency for display and joins a panel's non-empty texts into lines; neither
 * function keeps state.
 */
#include "app/uReadingText.h"

#include <cmath>

#include "engine/uNumText.h"

std::string ShortFrequency(double Hz) {
  if (!std::isfinite(Hz)) return "";
  double V = Hz;
  if (V != 0) {
    // Keeps three significant digits: 1234 gives Scale 0.1, 123.4 rounds to 123, and V becomes
    // 1230. Zero is kept out because it has no logarithm.
    const double Scale = std::pow(10.0, 2 - std::floor(std::log10(std::fabs(V))));
    V = std::nearbyint(V * Scale) / Scale;
  }
  if (std::fabs(V) >= 1000) return FloatToText(V / 1000, 3) + "k";
  return FloatToText(V, 3);
}

std::string PanelTextLines(const TPanelTexts& T) {
  std::string Out;
  for (const std::string* Line :
       {&T.Main, &T.Uncertainty, &T.Secondary, &T.Status, &T.Made, &T.Calibration})
    if (!Line->empty()) Out += *Line + "\n";
  if (T.Stale) Out += "(stale: the settings changed since this reading)\n";
  return Out;
}
