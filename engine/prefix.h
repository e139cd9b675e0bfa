// Numbers of a reading as text: engineering prefixes with a carry, so that a value that rounds
// up into the next prefix is shown there ("1.0000 mH", never "1E3 \xB5H"), at the resolution the
// rounding chose; and the number of digits chosen from an uncertainty. Latin-1 ("\xB5" for
// micro), "." as decimal separator in every locale.
//
// EngNotation keeps its own three-digit rule for the result label; this is for the reading.
// New-module style (namespace, CamelCase functions).
#pragma once

#include <string>

namespace prefix {

// x rounded to a multiple of 10^decade (halves to even), with the prefix of the rounded value:
// AtResolution(999.96e-6, -7, "H") is "1.0000 mH". Without a unit no prefix is used ("0.00021").
// Zero shows the resolution's decimals ("0.0 mOhm" for decade -4).
std::string AtResolution(long double x, int decade, const std::string& unit);

// x rounded to Digits significant digits: Significant(999.96e-6, 4, "H") is "1.0000 mH" (the
// resolution of 999.9|6 is kept across the carry).
std::string Significant(long double x, int digits, const std::string& unit);

// The decade of x's leading digit (floor of log10 |x|); 0 for 0 or a non-finite x.
int Decade(long double x);

// x with the digits its expanded uncertainty U supports: the last digit shown is U's leading
// one, with 2 to 6 significant digits; a value smaller than U is shown at U's resolution. U
// unknown (NaN): 4 digits; U = 0: 6 digits.
std::string WithUncertainty(long double x, long double expanded, const std::string& unit);

}  // namespace prefix
