// The mechanical figures from a second curve: an added mass or a closed box.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "engine/speaker_fit.h"

namespace speaker {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;

// The figures from the inputs; the uncertainties combine each input's own as independent,
// which ignores the small correlation of Fs and Qes inside one fit.
Mechanical Combine(
    const std::vector<Value>& in,
    const std::function<std::array<long double, 4>(const std::vector<long double>&)>& f) {
  std::vector<long double> x;
  for (const Value& v : in) x.push_back(v.value);
  const std::array<long double, 4> y = f(x);
  std::array<long double, 4> var{};
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!(in[k].uncertainty > 0)) continue;
    std::vector<long double> up = x;
    const long double h = 1E-6L * std::fabs(x[k]);
    up[k] += h;
    const std::array<long double, 4> yu = f(up);
    for (int j = 0; j < 4; ++j) {
      const long double d = (yu[j] - y[j]) / h * in[k].uncertainty;
      var[j] += d * d;
    }
  }
  Mechanical m;
  Value* out[] = {&m.mms, &m.cms, &m.vas, &m.bl};
  for (int j = 0; j < 4; ++j) *out[j] = {y[j], std::sqrt(var[j])};
  m.ok = std::all_of(y.begin(), y.end(), [](long double v) { return std::isfinite(v) && v > 0; });
  if (!m.ok) m.error = "the two curves give no positive mass and compliance";
  return m;
}

// Mms, Cms, Vas and BL from the free-air Re, Fs, Qes and the compliance.
std::array<long double, 4> FromCompliance(long double re, long double fs, long double qes,
                                          long double cms, long double sd) {
  const long double ws = kTwoPi * fs;
  const long double mms = 1 / (ws * ws * cms);
  const long double vas = kAirDensity * kSoundSpeed * kSoundSpeed * sd * sd * cms;
  return {mms, cms, vas, std::sqrt(ws * re * mms / qes)};
}

Mechanical Refuse(const std::string& why) {
  Mechanical m;
  m.error = why;
  return m;
}

}  // namespace

Mechanical FromAddedMass(const FitResult& freeAir, const FitResult& loaded, long double mass,
                         long double sd) {
  if (!freeAir.ok || !loaded.ok) return Refuse("both curves need a loudspeaker fit");
  if (!(mass > 0) || !(sd > 0)) return Refuse("the added mass and Sd must be positive");
  if (!(loaded.fs.value < freeAir.fs.value))
    return Refuse("the curve with the added mass must resonate lower than the free-air curve");
  return Combine({freeAir.re, freeAir.fs, freeAir.qes, loaded.fs},
                 [&](const std::vector<long double>& x) {
                   const long double ratio = x[1] / x[3];
                   const long double mms = mass / (ratio * ratio - 1);
                   const long double ws = kTwoPi * x[1];
                   return FromCompliance(x[0], x[1], x[2], 1 / (ws * ws * mms), sd);
                 });
}

Mechanical FromClosedBox(const FitResult& freeAir, const FitResult& boxed, long double volume,
                         long double sd) {
  if (!freeAir.ok || !boxed.ok) return Refuse("both curves need a loudspeaker fit");
  if (!(volume > 0) || !(sd > 0)) return Refuse("the box volume and Sd must be positive");
  if (!(boxed.fs.value > freeAir.fs.value))
    return Refuse("the curve in the box must resonate higher than the free-air curve");
  return Combine({freeAir.re, freeAir.fs, freeAir.qes, boxed.fs, boxed.qes},
                 [&](const std::vector<long double>& x) {
                   const long double vas = volume * (x[3] * x[4] / (x[1] * x[2]) - 1);
                   const long double cms =
                       vas / (kAirDensity * kSoundSpeed * kSoundSpeed * sd * sd);
                   return FromCompliance(x[0], x[1], x[2], cms, sd);
                 });
}

}  // namespace speaker
