/*
 * Converts numbers to text and back through charconv, which ignores the global locale. Both
 * parsers trim the text, require every remaining character to be used, and write Value only on
 * success, so a caller's old value survives bad input.
 */
#include "engine/uNumText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

std::string FloatToText(double Value, int Digits) {
  char Buffer[64];
  const auto Result =
      std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::general, Digits);
  // to_chars writes no terminator, so the end comes from Result.ptr. The buffer amply holds the
  // default 15 digits with sign, point and exponent.
  return std::string(Buffer, Result.ptr);
}

std::string FrequencyText(double Hz, int Digits) {
  if (!std::isfinite(Hz)) return "- Hz";
  // Rounded first, so that 999.96 Hz carries into "1 kHz".
  double V = Hz;
  if (V != 0 && Digits > 0) {
    // Scale moves the last kept digit to the units place: 999.96 at 4 digits has Scale 10, rounds
    // 9999.6 to 10000 and becomes 1000. Zero is kept out because it has no logarithm.
    const double Scale = std::pow(10.0, Digits - 1 - std::floor(std::log10(std::fabs(V))));
    V = std::nearbyint(V * Scale) / Scale;
  }
  if (std::fabs(V) >= 1000) return FloatToText(V / 1000, Digits) + " kHz";
  return FloatToText(V, Digits) + " Hz";
}

std::string TrimBlanks(const std::string& Text) {
  std::size_t First = 0, Last = Text.size();
  while (First < Last && static_cast<unsigned char>(Text[First]) <= ' ') ++First;
  while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= ' ') --Last;
  return Text.substr(First, Last - First);
}

bool TextToFloat(const std::string& Text, double& Value) {
  std::string T = TrimBlanks(Text);
  const char* First = T.data();
  const char* Last = First + T.size();
  // from_chars takes no plus sign; a leading '+' followed by a number is fine for us.
  if (First != Last && *First == '+' && First + 1 != Last && First[1] != '-') ++First;
  if (First == Last) return false;
  double V = 0;
  auto Result = std::from_chars(First, Last, V, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", hence the finite test.
  if (Result.ec != std::errc() || Result.ptr != Last || !std::isfinite(V)) return false;
  Value = V;
  return true;
}

bool TextToInt(const std::string& Text, int& Value) {
  std::string T = TrimBlanks(Text);
  const char* First = T.data();
  const char* Last = First + T.size();
  bool Negative = false;
  if (First != Last && (*First == '+' || *First == '-')) {
    Negative = *First == '-';
    ++First;
  }
  int Base = 10;
  // The sign is already gone here, so "-0x10" reads as -16.
  if (Last - First > 2 && First[0] == '0' && (First[1] == 'x' || First[1] == 'X')) {
    Base = 16;
    First += 2;
  }
  if (First == Last || *First == '+' || *First == '-') return false;
  unsigned long long Magnitude = 0;
  auto Result = std::from_chars(First, Last, Magnitude, Base);
  if (Result.ec != std::errc() || Result.ptr != Last) return false;
  // The negative side reaches one further, to 2147483648, so that the smallest int can be read.
  // The limit applies to hexadecimal too: 0xFFFFFFFF is refused.
  const unsigned long long Limit =
      Negative ? 1ULL + std::numeric_limits<int>::max() : std::numeric_limits<int>::max();
  if (Magnitude > Limit) return false;
  long long Signed =
      Negative ? -static_cast<long long>(Magnitude) : static_cast<long long>(Magnitude);
  Value = static_cast<int>(Signed);
  return true;
}
