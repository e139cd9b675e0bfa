// An impedance curve: Zx at a list of rising frequencies with the uncertainty of each part, its
// resonance peaks, and its two file formats. CSV carries everything; ZMA, the text that
// loudspeaker design programs read, carries frequency, |Z| and phase in degrees, with '*'
// comment lines. Every number is written and read with '.' whatever the locale.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/budget.h"

namespace curve {

using Complex = std::complex<long double>;

struct Point {
  long double f = 0;    // hertz
  Complex z;            // ohm, engineering sign convention (an inductor has Im z > 0)
  long double uRe = 0;  // standard uncertainty of Re z and Im z, ohm; 0 when not known
  long double uIm = 0;
  bool inRange = true;  // false: the reading is outside what the fixture can resolve
};
using Curve = std::vector<Point>;

long double PhaseDegrees(Complex z);

// A resonance where the reactance falls through zero (a maximum of |Z|), named twice, since the
// two differ where a coil's inductance leans on the resonance (a tweeter's by a few percent):
// - the zero of the reactance, where the susceptance B = a f - b / f through the two tones
//   either side (exact for a parallel resonator) crosses zero, and |Z| there from the
//   conductance interpolated between them;
// - the maximum of |Z|, the top of a parabola in log f through the largest |Z| and its two
//   neighbours.
// atLeast marks a peak whose top the tones do not resolve (a loss too small to read): both
// magnitudes are then the largest |Z| measured beside it, at the zero's frequency. Peaks lower
// than 10 % above the curve's minimum within an octave either side are not reported.
struct Peak {
  long double f = 0;  // zero reactance
  long double magnitude = 0;
  long double fMax = 0;  // |Z| maximum
  long double magnitudeMax = 0;
  bool atLeast = false;
};
std::vector<Peak> Peaks(const Curve& points);

// What a fit of a curve needs beyond its points, so that a saved curve fits as the live one: the
// blocks behind each tone's uncertainty and the set-up's systematic errors (the reading's budget
// terms that the tones' scatter does not carry). Our files keep them on comment lines.
struct FitFacts {
  int blocks = 0;  // 0: not known
  long double r = 0;
  reading::Systematics systematics;  // `stated` false: none known
};

// `comment` lines (may be empty) come first, each behind "# ", then the facts' comment line,
// then the header line.
std::string CsvText(const Curve& points, const std::vector<std::string>& comment = {},
                    const FitFacts& facts = {});
// `comment` lines (may be empty) come first, each behind "* ", then the facts and every tone's
// uncertainty and in-range flag, on comment lines that other programs skip.
std::string ZmaText(const Curve& points, const std::vector<std::string>& comment,
                    const FitFacts& facts = {});
// Either format, told apart by the CSV header line (the first line that is no comment: '*' or
// '#' first); false with a one-line reason naming the
// line for text that is neither, or for frequencies that do not rise. A ZMA of ours gets its
// tones' uncertainties back; `facts` (may be null) gets what the file states, else defaults.
bool ParseCurve(const std::string& text, Curve& points, std::string* error = nullptr,
                FitFacts* facts = nullptr);

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error);
// Files above kMaxFileBytes are refused: a curve of a million points is well below.
constexpr std::size_t kMaxFileBytes = 64u << 20;
bool ReadTextFile(const std::string& path, std::string& text, std::string* error);

}  // namespace curve
