#include "engine/budget.h"

#include <cmath>
#include <limits>

namespace reading {
namespace budget {
namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
// A bound b taken as rectangular between -b and +b.
const long double kRectangular = 1 / std::sqrt(3.0L);

TComplex Mul(TComplex a, TComplex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
TComplex Scale(TComplex a, long double s) { return {a.re * s, a.im * s}; }

// z perturbed by the relative error `rel` on every in-range point.
Pattern Relative(int term, const std::vector<PointIn>& points, TComplex rel) {
  Pattern p{term, std::vector<TComplex>(points.size())};
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].inRange) p.dz[i] = Mul(points[i].z, rel);
  return p;
}

// The conductance and capacitance across R that the input term bounds: the residue of the
// entered impedance, or what any card may have.
struct InputBounds {
  long double g, c;
};
InputBounds BoundsOf(const Systematics& s) {
  if (s.inputEntered) return {kEnteredResidue * s.inputG, kEnteredResidue * s.inputC};
  return {1 / kInputMinOhm, kInputMaxFarad};
}

}  // namespace

const char* Name(int term) {
  static const char* const kNames[] = {"scatter",         "calibration",      "R tolerance",
                                       "input impedance", "stray admittance", "quantisation"};
  return term >= 0 && term < kTerms ? kNames[term] : "";
}

const char* Key(int term) {
  static const char* const kKeys[] = {"scatter", "calibration", "r_tolerance",
                                      "input",   "stray",       "quantisation"};
  return term >= 0 && term < kTerms ? kKeys[term] : "";
}

StrayMoves Stray(long double r, long double admittance, long double frequency) {
  return {kCrosstalk / r + kTwoPi * frequency * kStrayFarad, 2 * kCrosstalk * admittance};
}

long double Coverage(long double dof) {
  static const long double kSmall[] = {12.706L, 4.303L, 3.182L, 2.776L, 2.571L};
  constexpr long double z = 1.959963985L;
  if (!(dof >= 1)) return kSmall[0];
  if (!std::isfinite(dof)) return z;
  if (dof < 5) return kSmall[static_cast<int>(dof) - 1];
  // The Cornish-Fisher expansion of t about the normal quantile: within 1e-3 from 5 on.
  const long double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
  return z + (z3 + z) / (4 * dof) + (5 * z5 + 16 * z3 + 3 * z) / (96 * dof * dof) +
         (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * dof * dof * dof);
}

std::vector<Pattern> CorrelatedPatterns(const std::vector<PointIn>& points, long double r,
                                        const Systematics& s) {
  std::vector<Pattern> out;
  if (!s.stated) return out;
  if (s.rTolerance > 0)
    out.push_back(Relative(kRTolerance, points, {s.rTolerance * kRectangular, 0}));
  if (!s.loadStep) {
    // Z reads (1 + R Yin) times too high: one pattern for the conductance, one for the
    // capacitance (a turn of the phase, the false loss of a reactive part).
    const InputBounds b = BoundsOf(s);
    const long double g = b.g, c = b.c;
    if (g > 0) out.push_back(Relative(kInput, points, {r * g * kRectangular, 0}));
    if (c > 0) {
      Pattern p{kInput, std::vector<TComplex>(points.size())};
      for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].inRange)
          p.dz[i] = Mul(points[i].z, {0, kTwoPi * points[i].frequency * r * c * kRectangular});
      out.push_back(p);
    }
  }
  if (!s.openStep || !s.loadStep) {
    // A stray admittance dY moves z by -z^2 dY; its phase is unknown: two patterns. The open
    // step takes out the offset; the crosstalk's tilt of the scale stays until a load step.
    for (TComplex direction : {TComplex{1, 0}, TComplex{0, 1}}) {
      Pattern p{kStray, std::vector<TComplex>(points.size())};
      for (std::size_t i = 0; i < points.size(); ++i) {
        const PointIn& q = points[i];
        if (!q.inRange) continue;
        const long double m = std::hypot(q.z.re, q.z.im);
        if (!(m > 0)) continue;
        const StrayMoves moves = Stray(r, 1 / m, q.frequency);
        const long double bound = (s.openStep ? 0 : moves.offset) + moves.tilt;
        p.dz[i] = Scale(Mul(Mul(q.z, q.z), direction), -bound * kRectangular);
      }
      out.push_back(p);
    }
  }
  return out;
}

long double QuantisationU(const Systematics& s, long double levelA, long double levelB,
                          long double levelD, int blocks) {
  if (!s.stated || !(s.lsb > 0) || s.blockSize <= 0 || blocks <= 0) return 0;
  if (!(levelB > 0) || !(levelD > 0) || !(levelA > 0)) return 0;
  // Rounding adds lsb^2 / 12 a sample; a bin of N samples gets N times that. z = R (a - b) / b
  // moves by db (1/b + 1/(a - b)) - da / (a - b) relative.
  const long double bin = s.blockSize * s.lsb * s.lsb / 12;
  const long double rel = bin * (1 / levelB + 2 / levelD);
  return std::sqrt(rel / 2 / blocks);
}

long double InputConductance(const Systematics& s) { return BoundsOf(s).g; }

long double InputBound(const std::vector<PointIn>& points, long double r, const Systematics& s) {
  if (!s.stated || s.loadStep) return 0;
  const InputBounds b = BoundsOf(s);
  const long double g = b.g, c = b.c;
  long double bound = 0;
  for (const PointIn& p : points)
    if (p.inRange) bound = std::max(bound, r * std::hypot(g, kTwoPi * p.frequency * c));
  return bound;
}

}  // namespace budget

int Budget::Largest() const {
  int best = -1;
  for (int i = 0; i < static_cast<int>(terms.size()); ++i)
    if (best < 0 || terms[i].main > terms[best].main) best = i;
  return best >= 0 && terms[best].main > 0 ? best : -1;
}

}  // namespace reading
