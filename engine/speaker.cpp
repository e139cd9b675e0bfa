#include "engine/speaker.h"

#include <cmath>

namespace speaker {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;

// The motional impedance as a parallel resonator: capacitance from the moving mass, inductance
// from the suspension's compliance, resistance from its losses.
struct Motional {
  long double cmes, lces, res;
};

Motional MotionalOf(const Parameters& p) {
  const long double ws = kTwoPi * p.fs;
  Motional m{p.qes / (ws * p.re), p.re / (ws * p.qes), p.re * p.qms / p.qes};
  if (p.madd > 0 && p.mms > 0) m.cmes *= (p.mms + p.madd) / p.mms;
  // The box's air spring stiffens the suspension: the compliances add like series springs.
  if (p.vb > 0 && p.vas > 0) m.lces /= 1 + p.vas / p.vb;
  return m;
}

}  // namespace

Complex CoilImpedance(const Parameters& p, long double f) {
  const long double w = kTwoPi * f;
  Complex z{0, w * p.le};
  if (p.l2 > 0 && p.r2 > 0) {
    const Complex jwl{0, w * p.l2};
    z += jwl * p.r2 / (jwl + p.r2);
  }
  if (p.k > 0) z += p.k * std::pow(w, p.n) * std::polar(1.0L, p.n * kTwoPi / 4);
  return z;
}

Complex Impedance(const Parameters& p, long double f) {
  const long double w = kTwoPi * f;
  if (w <= 0) return p.re;
  const Motional m = MotionalOf(p);
  const Complex y{1 / m.res, w * m.cmes - 1 / (w * m.lces)};
  return p.re + CoilImpedance(p, f) + 1.0L / y;
}

Resonance Loaded(const Parameters& p) {
  const Motional m = MotionalOf(p);
  const long double wc = 1 / std::sqrt(m.lces * m.cmes);
  return {wc / kTwoPi, wc * m.res * m.cmes, wc * p.re * m.cmes};
}

}  // namespace speaker
