/*
 * Judges the text typed for the reference resistor and words the outcome. Enter moves between
 * three states; a refused or empty text changes the state but leaves FInUse alone, which is why
 * ToolTip can still name the R being measured with.
 */
#include "core/uREntry.h"

#include <cmath>

#include "core/uSettings.h"
#include "engine/uNumText.h"

std::string OhmText(double Ohm) {
  const double A = std::fabs(Ohm);
  if (A >= 1e6) return FloatToText(Ohm / 1e6, 9) + " MOhm";
  if (A >= 1e3) return FloatToText(Ohm / 1e3, 9) + " kOhm";
  // Zero is caught here, or it would fall through to mOhm. The magnitude only picks the unit, so a
  // negative value keeps its sign.
  if (A >= 1 || A == 0) return FloatToText(Ohm, 9) + " Ohm";
  return FloatToText(Ohm * 1e3, 9) + " mOhm";
}

TREntry::TState TREntry::Enter(const std::string& Text) {
  FError.clear();
  if (Text.empty()) return FState = TState::Empty;
  double Value = 0;
  if (!TextToFloat(Text, Value)) {
    FError = "'" + Text + "' is not a valid floating point value.";
  } else if (!RefResistorUsable(Value)) {
    FError =
        "Reference resistor '" + Text + "' refused: R must lie " + RefResistorRangeText() + ".";
  } else {
    FInUse = Value;
    return FState = TState::Valid;
  }
  return FState = TState::Invalid;
}

void TREntry::SetInUse(double Ohm) {
  // Not range-checked as in Enter: the caller must pass a usable R.
  FInUse = Ohm;
  FState = TState::Valid;
  FError.clear();
}

std::string TREntry::ToolTip() const {
  const std::string InUse = "measuring with R = " + OhmText(FInUse) + ".";
  switch (FState) {
    case TState::Invalid: return FError + " Still " + InUse;
    case TState::Empty: return "No R entered; still " + InUse;
    case TState::Valid: break;
  }
  return "Reference resistor R " + RefResistorRangeText() + "; " + InUse;
}
