/*
 * Turns numbers into text by one route: Significant and WithUncertainty choose a decade, and
 * AtResolution rounds there, then picks the prefix, so that a carry is already in the digits. The
 * '.' is inserted by hand into a string of whole digits, which keeps the locale out of it.
 */
#include "engine/prefix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace prefix {

namespace {

long double Pow10(int n) { return std::pow(10.0L, static_cast<long double>(n)); }

// Prefix of a power of 1000 from 10^-15 to 10^12.
const char* PrefixOf(int e3) {
  static const char* const kNames[] = {"f", "p", "n", "\xB5", "m", "", "k", "M", "G", "T"};
  return kNames[(e3 + 15) / 3];
}

// Rounds down to a multiple of 3, where plain division would round towards zero: -4 gives -6, not
// -3.
int Floor3(int n) { return (n >= 0 ? n / 3 : -((-n + 2) / 3)) * 3; }

std::string Digits(long double q) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0Lf", std::fabs(q));
  return buffer;
}

std::string NonFinite(long double x, const std::string& unit) {
  const std::string t = std::isnan(x) ? "NaN" : x < 0 ? "-inf" : "inf";
  return unit.empty() ? t : t + " " + unit;
}

}  // namespace

int Decade(long double x) {
  const long double a = std::fabs(x);
  if (!(a > 0) || !std::isfinite(a)) return 0;
  int k = static_cast<int>(std::floor(std::log10(a)));
  // log10 can round across a whole number close to a power of ten, so the result is checked
  // against the powers themselves.
  if (Pow10(k + 1) <= a) ++k;
  if (Pow10(k) > a) --k;
  return k;
}

std::string AtResolution(long double x, int decade, const std::string& unit) {
  if (!std::isfinite(x)) return NonFinite(x, unit);
  // 999.96e-6 at decade -7 gives q = 10000, hence leading = -3, the prefix m and 4 decimals.
  const long double q = std::nearbyint(decade < 0 ? x * Pow10(-decade) : x / Pow10(decade));
  std::string digits = Digits(q);
  int e3 = 0;
  if (!unit.empty()) {
    // The prefix follows the rounded value; zero takes the prefix that shows its resolution.
    const int leading = q == 0 ? decade + 2 : static_cast<int>(digits.size()) - 1 + decade;
    e3 = std::clamp(Floor3(leading), -15, 12);
  }
  const int decimals = e3 - decade;
  std::string text = q < 0 ? "-" : "";
  if (decimals <= 0) {
    text += digits + std::string(static_cast<std::size_t>(-decimals), '0');
    if (q == 0) text = "0";
  } else {
    // Without a unit, q = 21 at decade -5 needs 5 decimals: padded to 000021, it splits into
    // 0.00021.
    if (digits.size() <= static_cast<std::size_t>(decimals))
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    text +=
        digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals);
  }
  return unit.empty() ? text : text + " " + PrefixOf(e3) + unit;
}

std::string Significant(long double x, int digits, const std::string& unit) {
  if (!std::isfinite(x)) return NonFinite(x, unit);
  digits = std::max(digits, 1);
  return AtResolution(x, Decade(x) - digits + 1, unit);
}

std::string WithUncertainty(long double x, long double expanded, const std::string& unit) {
  if (!std::isfinite(x)) return NonFinite(x, unit);
  if (std::isnan(expanded)) return Significant(x, 4, unit);
  if (!(expanded > 0) || !std::isfinite(expanded)) return Significant(x, 6, unit);
  const int resolution = Decade(expanded);
  // Decade gives 0 for zero, so the digit count below would say nothing about x.
  if (x == 0) return AtResolution(x, resolution, unit);
  const int digits = Decade(x) - resolution + 1;
  if (digits < 2) return AtResolution(x, resolution, unit);
  return Significant(x, std::min(digits, 6), unit);
}

}  // namespace prefix
