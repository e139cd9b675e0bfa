#include "engine/speaker_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace speaker {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr int kMaxIterations = 200;
constexpr std::size_t kPool = 3;  // tones either side whose variances a tone's weight pools

// Fitted in logarithms (they stay positive and alike in scale), Le in millihenry.
enum Index { kLogFs, kLogQms, kLogQes, kLe, kLogRe, kParams };
using Vector = std::array<long double, kParams>;
using Matrix = std::array<Vector, kParams>;

struct Problem {
  const curve::Curve* points;
  std::vector<long double> sigma;  // per point, for both parts
  bool known;                      // sigma from the curve's uncertainties, not from |Z|
  int count;                       // parameters fitted: kLogRe is last and held when Re is given
  long double reGiven;
};

Parameters ToParameters(const Vector& t, const Problem& p) {
  Parameters s;
  s.fs = std::exp(t[kLogFs]);
  s.qms = std::exp(t[kLogQms]);
  s.qes = std::exp(t[kLogQes]);
  s.le = t[kLe] * 1E-3L;
  s.re = p.count > kLogRe ? std::exp(t[kLogRe]) : p.reGiven;
  return s;
}

std::vector<long double> Residuals(const Vector& t, const Problem& p) {
  const Parameters s = ToParameters(t, p);
  std::vector<long double> r;
  r.reserve(2 * p.points->size());
  for (std::size_t i = 0; i < p.points->size(); ++i) {
    const curve::Point& q = (*p.points)[i];
    const Complex d = Impedance(s, q.f) - q.z;
    r.push_back(d.real() / p.sigma[2 * i]);
    r.push_back(d.imag() / p.sigma[2 * i + 1]);
  }
  return r;
}

long double SumOfSquares(const std::vector<long double>& r) {
  long double s = 0;
  for (long double v : r) s += v * v;
  return s;
}

// Solves a x = b for the first n unknowns by elimination with partial pivoting.
bool Solve(Matrix a, Vector b, int n, Vector& x) {
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (!(std::fabs(a[pivot][c]) > 0)) return false;
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < n; ++r) {
      const long double f = a[r][c] / a[c][c];
      for (int k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    long double s = b[c];
    for (int k = c + 1; k < n; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
    if (!std::isfinite(x[c])) return false;
  }
  return true;
}

// Normal matrix J'J and gradient J'r by central differences.
void Normal(const Vector& t, const Problem& p, const std::vector<long double>& r, Matrix& jtj,
            Vector& jtr) {
  std::vector<std::vector<long double>> j(p.count);
  for (int k = 0; k < p.count; ++k) {
    const long double h = 1E-6L * (k == kLe ? std::max(1E-3L, std::fabs(t[k])) : 1);
    Vector up = t, down = t;
    up[k] += h;
    down[k] -= h;
    const std::vector<long double> ru = Residuals(up, p), rd = Residuals(down, p);
    j[k].resize(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) j[k][i] = (ru[i] - rd[i]) / (2 * h);
  }
  for (int a = 0; a < p.count; ++a) {
    jtr[a] = 0;
    for (std::size_t i = 0; i < r.size(); ++i) jtr[a] += j[a][i] * r[i];
    for (int b = 0; b < p.count; ++b) {
      jtj[a][b] = 0;
      for (std::size_t i = 0; i < r.size(); ++i) jtj[a][b] += j[a][i] * j[b][i];
    }
  }
}

// Levenberg-Marquardt from the start values; false when it finds no finite minimum.
bool Minimise(Vector& t, const Problem& p, Matrix& jtj) {
  std::vector<long double> r = Residuals(t, p);
  long double chi2 = SumOfSquares(r);
  long double lambda = 1E-3L;
  Vector jtr{};
  for (int it = 0; it < kMaxIterations && std::isfinite(chi2); ++it) {
    Normal(t, p, r, jtj, jtr);
    bool improved = false;
    while (!improved && lambda < 1E12L) {
      Matrix a = jtj;
      Vector minus{}, step{};
      for (int k = 0; k < p.count; ++k) {
        a[k][k] *= 1 + lambda;
        minus[k] = -jtr[k];
      }
      if (!Solve(a, minus, p.count, step)) return false;
      Vector next = t;
      for (int k = 0; k < p.count; ++k) next[k] += step[k];
      const std::vector<long double> rn = Residuals(next, p);
      const long double chi2n = SumOfSquares(rn);
      if (std::isfinite(chi2n) && chi2n <= chi2) {
        const bool settled = chi2 - chi2n <= 1E-14L * chi2;
        t = next;
        r = rn;
        chi2 = chi2n;
        lambda = std::max(lambda / 10, 1E-12L);
        improved = true;
        if (settled) {
          Normal(t, p, r, jtj, jtr);
          return true;
        }
      } else {
        lambda *= 10;
      }
    }
    if (!improved) break;
  }
  Normal(t, p, r, jtj, jtr);
  return std::isfinite(chi2);
}

// Crossing of |Z| through `level` between points i and j, interpolated on log f.
long double Crossing(const curve::Curve& c, std::size_t i, std::size_t j, long double level) {
  const long double a = std::abs(c[i].z), b = std::abs(c[j].z);
  const long double t = (a - level) / (a - b);
  return std::exp(std::log(c[i].f) + t * (std::log(c[j].f) - std::log(c[i].f)));
}

ThreePoint Classic(const curve::Curve& c, long double reGiven) {
  ThreePoint t;
  if (c.size() < 3) return t;
  t.re = reGiven;
  if (!(t.re > 0)) {
    t.re = c[0].z.real();
    for (const curve::Point& p : c) t.re = std::min(t.re, p.z.real());
  }
  // The resonance is the highest peak, not the highest |Z|: a large coil inductance can lift
  // the top of the band above it.
  const std::vector<curve::Peak> peaks = curve::Peaks(c);
  if (peaks.empty()) return t;
  const curve::Peak* best = &peaks[0];
  for (const curve::Peak& p : peaks)
    if (p.magnitude > best->magnitude) best = &p;
  std::size_t top = 0;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (std::fabs(std::log(c[i].f / best->f)) < std::fabs(std::log(c[top].f / best->f))) top = i;
  t.fs = best->f;
  t.zmax = std::max(best->magnitude, std::abs(c[top].z));
  const long double r0 = t.zmax / t.re;
  if (!(t.re > 0) || !(r0 > 1) || top == 0 || top + 1 >= c.size()) return t;
  const long double level = std::sqrt(t.re * t.zmax);
  std::size_t lo = top, hi = top;
  while (lo > 0 && std::abs(c[lo].z) >= level) --lo;
  while (hi + 1 < c.size() && std::abs(c[hi].z) >= level) ++hi;
  // One side beyond the curve's ends (a low Fs read from 10 Hz up) mirrors the other: the two
  // frequencies lie geometrically about Fs.
  const bool haveLow = std::abs(c[lo].z) < level, haveHigh = std::abs(c[hi].z) < level;
  if (!haveLow && !haveHigh) return t;
  t.f1 = haveLow ? Crossing(c, lo, lo + 1, level) : 0;
  t.f2 = haveHigh ? Crossing(c, hi - 1, hi, level) : 0;
  if (!haveLow) t.f1 = t.fs * t.fs / t.f2;
  if (!haveHigh) t.f2 = t.fs * t.fs / t.f1;
  t.qms = t.fs * std::sqrt(r0) / (t.f2 - t.f1);
  t.qes = t.qms / (r0 - 1);
  t.qts = t.qms * t.qes / (t.qms + t.qes);
  t.valid = std::isfinite(t.qts) && t.qts > 0;
  return t;
}

Value Propagate(const Vector& gradient, const Matrix& covariance, int n, long double value) {
  long double var = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) var += gradient[a] * covariance[a][b] * gradient[b];
  return {value, var > 0 ? std::sqrt(var) : 0};
}

bool UncertaintiesKnown(const curve::Curve& c) {
  return std::all_of(c.begin(), c.end(),
                     [](const curve::Point& p) { return p.uRe > 0 && p.uIm > 0; });
}

// A tone's uncertainty comes from the scatter of a few blocks, itself uncertain by half or more;
// weighing by it as it is lets the tones that scattered little by chance pull the fit and
// shrink its covariance. The variances pooled over neighbouring tones, which share the levels
// and the noise, are far steadier.
std::vector<long double> Weights(const curve::Curve& c, bool known) {
  std::vector<long double> sigma;
  const std::size_t n = c.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!known) {
      sigma.push_back(std::abs(c[i].z));
      sigma.push_back(std::abs(c[i].z));
      continue;
    }
    const std::size_t from = i >= kPool ? i - kPool : 0, to = std::min(n, i + kPool + 1);
    long double re = 0, im = 0;
    for (std::size_t j = from; j < to; ++j) {
      re += c[j].uRe * c[j].uRe;
      im += c[j].uIm * c[j].uIm;
    }
    sigma.push_back(std::sqrt(re / (to - from)));
    sigma.push_back(std::sqrt(im / (to - from)));
  }
  return sigma;
}

}  // namespace

Parameters FitResult::AsParameters() const {
  Parameters p;
  p.re = re.value;
  p.le = le.value;
  p.fs = fs.value;
  p.qms = qms.value;
  p.qes = qes.value;
  return p;
}

FitResult FitCurve(const curve::Curve& all, long double reGiven) {
  FitResult out;
  curve::Curve c;
  for (const curve::Point& p : all)
    if (p.inRange && p.f > 0 && std::isfinite(std::abs(p.z)) && std::abs(p.z) > 0) c.push_back(p);
  out.reGiven = reGiven > 0;
  out.classic = Classic(c, reGiven);
  if (c.size() < 8) {
    out.error = "too few points in range for a loudspeaker fit";
    return out;
  }
  if (!out.classic.valid) {
    out.error = "no resonance peak on the curve";
    return out;
  }
  const bool known = UncertaintiesKnown(c);
  Problem p{&c, Weights(c, known), known, out.reGiven ? kLogRe : kParams, reGiven};
  Vector t{};
  t[kLogFs] = std::log(out.classic.fs);
  t[kLogQms] = std::log(out.classic.qms);
  t[kLogQes] = std::log(out.classic.qes);
  t[kLogRe] = std::log(out.classic.re);
  const curve::Point& last = c.back();
  t[kLe] = std::max(0.0L, last.z.imag() / (kTwoPi * last.f)) * 1E3L;
  Matrix jtj{};
  if (!Minimise(t, p, jtj)) {
    out.error = "the loudspeaker fit does not converge";
    return out;
  }
  Matrix cov{};
  for (int k = 0; k < p.count; ++k) {
    Vector unit{}, column{};
    unit[k] = 1;
    if (!Solve(jtj, unit, p.count, column)) {
      out.error = "the curve does not determine every loudspeaker parameter";
      return out;
    }
    for (int a = 0; a < p.count; ++a) cov[a][k] = column[a];
  }
  const std::vector<long double> r = Residuals(t, p);
  const long double dof = static_cast<long double>(r.size()) - p.count;
  const long double scatter = dof > 0 ? SumOfSquares(r) / dof : 0;
  const long double scale = p.known ? std::max(1.0L, scatter) : scatter;
  for (auto& row : cov)
    for (long double& v : row) v *= scale;

  const Parameters s = ToParameters(t, p);
  const auto logValue = [&](int k, long double v) {
    return Value{v, v * std::sqrt(std::max(0.0L, cov[k][k]))};
  };
  out.fs = logValue(kLogFs, s.fs);
  out.qms = logValue(kLogQms, s.qms);
  out.qes = logValue(kLogQes, s.qes);
  out.le = {s.le, 1E-3L * std::sqrt(std::max(0.0L, cov[kLe][kLe]))};
  out.re = out.reGiven ? Value{s.re, 0} : logValue(kLogRe, s.re);
  const long double qts = s.qms * s.qes / (s.qms + s.qes);
  Vector g{};
  g[kLogQms] = qts * s.qes / (s.qms + s.qes);
  g[kLogQes] = qts * s.qms / (s.qms + s.qes);
  out.qts = Propagate(g, cov, p.count, qts);
  const long double motional = s.re * s.qms / s.qes;
  g = {};
  g[kLogQms] = motional;
  g[kLogQes] = -motional;
  if (!out.reGiven) g[kLogRe] = s.re + motional;
  out.zmax = Propagate(g, cov, p.count, s.re + motional);
  long double rel = 0;
  for (const curve::Point& q : c) rel += std::norm((Impedance(s, q.f) - q.z) / q.z);
  out.rmsRelativeResidual = std::sqrt(rel / c.size());
  out.ok = true;
  return out;
}

namespace {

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
