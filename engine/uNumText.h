// Real numbers as text, the same in every locale: general format ("0.5", "10", "1e-07") with up
// to Digits significant digits, "." as decimal separator.
#pragma once

#include <string>

std::string FloatToText(double Value, int Digits = 15);
