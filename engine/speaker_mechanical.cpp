// The mechanical figures from a second curve (an added mass or a closed box), and the air.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "engine/speaker_fit.h"

namespace speaker {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kGasConstant = 287.05L;  // J/(kg K) of dry air
constexpr long double kHeatRatio = 1.4L;
constexpr long double kKelvin = 273.15L;
constexpr int kFigures = 7;  // Mms, Cms, Vas, BL, Rms, Kms, eta0
using Figures = std::array<long double, kFigures>;

// The figures from the inputs; the uncertainties combine each input's own as independent,
// which ignores the small correlation of Fs and Qes inside one fit.
Mechanical Combine(const std::vector<Value>& in,
                   const std::function<Figures(const std::vector<long double>&)>& f) {
  std::vector<long double> x;
  for (const Value& v : in) x.push_back(v.value);
  const Figures y = f(x);
  // Holds the variance of each figure, summed over the inputs. Every input with an uncertainty is
  // nudged in turn and f run again, so no derivative has to be written out by hand.
  Figures var{};
  for (std::size_t k = 0; k < x.size(); ++k) {
    // An uncertainty of 0 means not known; such an input adds nothing to the spread.
    if (!(in[k].uncertainty > 0)) continue;
    std::vector<long double> up = x;
    // The step is relative, so inputs as unlike as 50 Hz and 0.4 both move by one part in a
    // million.
    const long double h = 1E-6L * std::fabs(x[k]);
    up[k] += h;
    const Figures yu = f(up);
    for (int j = 0; j < kFigures; ++j) {
      const long double d = (yu[j] - y[j]) / h * in[k].uncertainty;
      var[j] += d * d;
    }
  }
  Mechanical m;
  // Must keep the order of the array that FromCompliance returns.
  Value* out[] = {&m.mms, &m.cms, &m.vas, &m.bl, &m.rms, &m.kms, &m.eta0};
  for (int j = 0; j < kFigures; ++j) *out[j] = {y[j], std::sqrt(var[j])};
  // A compliance that came out negative is caught here. The values stay filled in even then, so ok
  // has to be looked at first.
  m.ok = std::all_of(y.begin(), y.end(), [](long double v) { return std::isfinite(v) && v > 0; });
  if (!m.ok) m.error = "the two curves give no positive mass and compliance";
  return m;
}

// Every figure from the free-air Re, Fs, Qms, Qes and the compliance.
Figures FromCompliance(long double re, long double fs, long double qms, long double qes,
                       long double cms, long double sd, const Air& air) {
  const long double ws = kTwoPi * fs;
  const long double c = air.SoundSpeed();
  const long double mms = 1 / (ws * ws * cms);
  const long double vas = air.Density() * c * c * sd * sd * cms;
  // This is 4 pi^2 / c^3 * Fs^3 * Vas / Qes, with 9.8696 being pi squared.
  const long double eta0 = 4 * 9.869604401089358619L / (c * c * c) * fs * fs * fs * vas / qes;
  // BL is solved from Qes = ws Mms Re / BL^2, and Rms from Qms = ws Mms / Rms.
  return {mms, cms, vas, std::sqrt(ws * re * mms / qes), ws * mms / qms, 1 / cms, eta0};
}

Mechanical Refuse(const std::string& why) {
  Mechanical m;
  m.error = why;
  return m;
}

Mechanical WithAir(Mechanical m, const Air& air, long double sd) {
  m.air = air;
  m.sd = sd;
  return m;
}

}  // namespace

long double Air::Density() const {
  return hectopascal * 100 / (kGasConstant * (celsius + kKelvin));
}

// Pressure plays no part: in an ideal gas it cancels against the density.
long double Air::SoundSpeed() const {
  return std::sqrt(kHeatRatio * kGasConstant * (celsius + kKelvin));
}

Value Ebp(const FitResult& fit) {
  const long double v = fit.fs.value / fit.qes.value;
  // Relative uncertainties of a quotient add in quadrature: Fs = 40 Hz at 1 % and Qes = 0.4 at 2 %
  // give 100 Hz with 2.24 Hz.
  const long double a = fit.fs.uncertainty / fit.fs.value, b = fit.qes.uncertainty / fit.qes.value;
  return {v, v * std::sqrt(a * a + b * b)};
}

Mechanical FromAddedMass(const FitResult& freeAir, const FitResult& loaded, long double mass,
                         long double sd, const Air& air) {
  if (!freeAir.ok || !loaded.ok) return Refuse("both curves need a loudspeaker fit");
  if (!(mass > 0) || !(sd > 0)) return Refuse("the added mass and Sd must be positive");
  // A ratio of the frequencies above 1 keeps the divisor ratio^2 - 1 positive further down.
  // Written as a negation, the test also refuses a NaN.
  if (!(loaded.fs.value < freeAir.fs.value))
    return Refuse("the curve with the added mass must resonate lower than the free-air curve");
  // The order here fixes the indices x[0] to x[4] in the lambda. The added mass and Sd are
  // captured instead of listed, so they count as exact.
  return WithAir(Combine({freeAir.re, freeAir.fs, freeAir.qms, freeAir.qes, loaded.fs},
                         [&](const std::vector<long double>& x) {
                           const long double ratio = x[1] / x[4];
                           // With 10 g added and Fs falling from 50 to 40 Hz, the ratio is 1.25
                           // and the moving mass 10 / 0.5625 = 17.8 g.
                           const long double mms = mass / (ratio * ratio - 1);
                           const long double ws = kTwoPi * x[1];
                           return FromCompliance(x[0], x[1], x[2], x[3], 1 / (ws * ws * mms), sd,
                                                 air);
                         }),
                 air, sd);
}

Mechanical FromClosedBox(const FitResult& freeAir, const FitResult& boxed, long double volume,
                         long double sd, const Air& air) {
  if (!freeAir.ok || !boxed.ok) return Refuse("both curves need a loudspeaker fit");
  if (!(volume > 0) || !(sd > 0)) return Refuse("the box volume and Sd must be positive");
  if (!(boxed.fs.value > freeAir.fs.value))
    return Refuse("the curve in the box must resonate higher than the free-air curve");
  const long double rhoC2 = air.Density() * air.SoundSpeed() * air.SoundSpeed();
  return WithAir(Combine({freeAir.re, freeAir.fs, freeAir.qms, freeAir.qes, boxed.fs, boxed.qes},
                         [&](const std::vector<long double>& x) {
                           // Going from 50 Hz and Qes 0.4 to 80 Hz and Qes 0.7 in a 20 L box gives
                           // 20 * (56 / 20 - 1) = 36 L. A product Fs Qes that does not rise gives
                           // no positive Vas, which Combine then refuses.
                           const long double vas = volume * (x[4] * x[5] / (x[1] * x[3]) - 1);
                           // Inverts the Vas formula of FromCompliance with the same air and Sd,
                           // so the same Vas comes back out.
                           const long double cms = vas / (rhoC2 * sd * sd);
                           return FromCompliance(x[0], x[1], x[2], x[3], cms, sd, air);
                         }),
                 air, sd);
}

}  // namespace speaker
