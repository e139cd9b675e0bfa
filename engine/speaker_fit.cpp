#include "engine/speaker_fit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace speaker {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr int kMaxIterations = 200;
constexpr std::size_t kPool = 3;  // tones either side whose variances a tone's weight pools
// The chi2 a parameter must save to be worth its place: five standard deviations of one term.
constexpr long double kPrice = 25;
// Without the curve's uncertainties a fit worse than this is unexplained.
constexpr long double kUnexplainedRms = 0.01L;
// With them, a residual below this is not blamed on the coil model even when chi2 is large: a
// calibration's systematic error, which the tones' scatter does not carry, can leave as much.
constexpr long double kSystematicRms = 0.001L;

// Fitted in logarithms (they stay positive and alike in scale), Le in millihenry, n as it is:
// Fs, Qms, Qes, the coil model's terms from kCoil on, and Re last, held when it is given.
enum Index { kLogFs, kLogQms, kLogQes, kCoil, kMaxParams = 8 };
using Vector = std::array<long double, kMaxParams>;
using Matrix = std::array<Vector, kMaxParams>;

int CoilTerms(Coil coil) {
  switch (coil) {
    case Coil::SemiInductance: return 3;  // Le, log L2, log R2
    case Coil::PowerLaw: return 2;        // log K, n
    default: return 1;                    // Le
  }
}

struct Problem {
  const curve::Curve* points;
  std::vector<long double> sigma;  // per point, for both parts
  bool known;                      // sigma from the curve's uncertainties, not from |Z|
  Coil coil;
  int reIndex;  // after the coil terms
  int count;    // parameters fitted: reIndex + 1, or reIndex when Re is given
  long double reGiven;
  long double pooledDof;  // of each weight's variance; 0: many
};

Problem WithCoil(Problem p, Coil coil) {
  p.coil = coil;
  p.reIndex = kCoil + CoilTerms(coil);
  p.count = p.reIndex + (p.reGiven > 0 ? 0 : 1);
  return p;
}

// Le in millihenry may sit near 0 and wants a step of its own scale; the rest are logarithms
// or the exponent n.
bool InMillihenry(const Problem& p, int k) { return k == kCoil && p.coil != Coil::PowerLaw; }

Parameters ToParameters(const Vector& t, const Problem& p) {
  Parameters s;
  s.fs = std::exp(t[kLogFs]);
  s.qms = std::exp(t[kLogQms]);
  s.qes = std::exp(t[kLogQes]);
  if (p.coil == Coil::PowerLaw) {
    s.k = std::exp(t[kCoil]);
    s.n = t[kCoil + 1];
  } else {
    s.le = t[kCoil] * 1E-3L;
  }
  if (p.coil == Coil::SemiInductance) {
    s.l2 = std::exp(t[kCoil + 1]);
    s.r2 = std::exp(t[kCoil + 2]);
  }
  s.re = p.count > p.reIndex ? std::exp(t[p.reIndex]) : p.reGiven;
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

using Jacobian = std::vector<std::vector<long double>>;  // [parameter][residual]

// By central differences.
Jacobian JacobianAt(const Vector& t, const Problem& p) {
  Jacobian j(p.count);
  for (int k = 0; k < p.count; ++k) {
    const long double h = 1E-6L * (InMillihenry(p, k) ? std::max(1E-3L, std::fabs(t[k])) : 1);
    Vector up = t, down = t;
    up[k] += h;
    down[k] -= h;
    const std::vector<long double> ru = Residuals(up, p), rd = Residuals(down, p);
    j[k].resize(ru.size());
    for (std::size_t i = 0; i < ru.size(); ++i) j[k][i] = (ru[i] - rd[i]) / (2 * h);
  }
  return j;
}

// Normal matrix J'J and gradient J'r.
void Normal(const Vector& t, const Problem& p, const std::vector<long double>& r, Matrix& jtj,
            Vector& jtr) {
  const Jacobian j = JacobianAt(t, p);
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

long double RmsRelative(const Vector& t, const Problem& p) {
  const Parameters s = ToParameters(t, p);
  long double rel = 0;
  for (const curve::Point& q : *p.points) rel += std::norm((Impedance(s, q.f) - q.z) / q.z);
  return std::sqrt(rel / p.points->size());
}

// One coil model fitted from the best of its start values.
struct Candidate {
  bool ok = false;
  std::string error;
  Problem p;
  Vector t{};
  Matrix cov{};  // unscaled: (J'J)^-1
  long double chi2 = 0;
  int dof = 0;
  long double rms = 0;  // relative
};

Candidate FitFrom(const Problem& p, const std::vector<Vector>& starts) {
  Candidate best;
  best.p = p;
  best.error = "the loudspeaker fit does not converge";
  for (const Vector& start : starts) {
    Vector t = start;
    Matrix jtj{};
    if (!Minimise(t, p, jtj)) continue;
    const long double chi2 = SumOfSquares(Residuals(t, p));
    if (best.ok && !(chi2 < best.chi2)) continue;
    Matrix cov{};
    bool solved = true;
    for (int k = 0; k < p.count && solved; ++k) {
      Vector unit{}, column{};
      unit[k] = 1;
      solved = Solve(jtj, unit, p.count, column) && column[k] > 0;
      for (int a = 0; a < p.count; ++a) cov[a][k] = column[a];
    }
    if (!solved) {
      if (!best.ok) best.error = "the curve does not determine every loudspeaker parameter";
      continue;
    }
    best.ok = true;
    best.t = t;
    best.cov = cov;
    best.chi2 = chi2;
    best.dof = static_cast<int>(2 * p.points->size()) - p.count;
  }
  if (best.ok) best.rms = RmsRelative(best.t, p);
  if (best.ok) best.error.clear();
  return best;
}

// Start values for the loss terms from the pure fit (or the three-point figures): the loss
// takes part of the inductance, with its corner tried across the band's upper decades.
std::vector<Vector> Starts(const Problem& p, const Vector& pure, long double topHz) {
  std::vector<Vector> starts;
  Vector t = pure;
  t[p.reIndex] = pure[kCoil + 1];                               // Re sits after the coil's terms
  const long double le = std::max(1E-3L, pure[kCoil]) * 1E-3L;  // henry
  const long double w = kTwoPi * topHz;
  if (p.coil == Coil::Pure) return {pure};
  if (p.coil == Coil::SemiInductance) {
    for (long double corner : {0.03L, 0.1L, 0.3L}) {
      t[kCoil] = 0.5L * le * 1E3L;
      t[kCoil + 1] = std::log(le);
      t[kCoil + 2] = std::log(w * corner * le);
      starts.push_back(t);
    }
    return starts;
  }
  for (long double n : {0.5L, 0.7L, 0.9L}) {
    t[kCoil] = std::log(w * le / std::pow(w, n));  // as large as j w Le at the top
    t[kCoil + 1] = n;
    starts.push_back(t);
  }
  return starts;
}

// The model a fit left to choose takes: the least chi2 plus the price of its parameters, where a
// model with more terms must also cut the rms residual by a fifth, more than a card's
// systematic error (which the tones' scatter does not carry) lets a spare term win. Without the
// curve's uncertainties chi2 is in units of the best model's own scatter (at least 1E-4).
const Candidate* Choose(const std::vector<Candidate>& fits) {
  std::vector<const Candidate*> ok;
  long double scatter = 0;
  for (const Candidate& c : fits) {
    if (!c.ok || c.dof <= 0) continue;
    const long double s = c.chi2 / c.dof;
    if (ok.empty() || s < scatter) scatter = s;
    ok.push_back(&c);
  }
  if (ok.empty()) return nullptr;
  std::stable_sort(ok.begin(), ok.end(),
                   [](const Candidate* a, const Candidate* b) { return a->p.count < b->p.count; });
  const long double unit = ok[0]->p.known ? 1 : std::max(scatter, 1E-8L);
  const auto score = [&](const Candidate* c) { return c->chi2 / unit + kPrice * c->p.count; };
  const Candidate* best = ok[0];
  for (const Candidate* c : ok)
    if (score(c) < score(best) && c->rms < 0.8L * best->rms) best = c;
  return best;
}

// The weights are the tones' pooled variances, not each tone's own: the covariance (J'J)^-1
// assumes they are the data's true variances. The sandwich (J'J)^-1 J' S J (J'J)^-1 with S the
// tones' own variances in the weights' units holds whatever the weights; a parameter takes the
// larger of the two.
void Sandwich(const Candidate& fit, Matrix& cov) {
  const Problem& p = fit.p;
  const Jacobian j = JacobianAt(fit.t, p);
  Matrix b{};
  for (std::size_t i = 0; i < p.points->size(); ++i) {
    const curve::Point& q = (*p.points)[i];
    const long double own[2] = {q.uRe / p.sigma[2 * i], q.uIm / p.sigma[2 * i + 1]};
    for (int part = 0; part < 2; ++part)
      for (int a = 0; a < p.count; ++a)
        for (int c = 0; c < p.count; ++c)
          b[a][c] += j[a][2 * i + part] * j[c][2 * i + part] * own[part] * own[part];
  }
  Matrix s{};
  for (int a = 0; a < p.count; ++a)
    for (int c = 0; c < p.count; ++c)
      for (int x = 0; x < p.count; ++x)
        for (int y = 0; y < p.count; ++y) s[a][c] += fit.cov[a][x] * b[x][y] * fit.cov[y][c];
  // Each parameter's variance grows to the sandwich's, its correlations kept.
  Vector grow{};
  for (int a = 0; a < p.count; ++a)
    grow[a] = cov[a][a] > 0 ? std::sqrt(std::max(1.0L, s[a][a] / cov[a][a])) : 1;
  for (int a = 0; a < p.count; ++a)
    for (int c = 0; c < p.count; ++c) cov[a][c] *= grow[a] * grow[c];
}

// The budget's correlated terms (R's tolerance, the card's input, the stray admittance) move
// every tone together, which no scatter shows: each adds the fit's linear response to it,
// (J'J)^-1 J' dz / sigma, to the covariance.
void AddSystematics(const Candidate& fit, const FitOptions& options, Matrix& cov) {
  const Problem& p = fit.p;
  if (!options.systematics.stated || !(options.r > 0)) return;
  std::vector<reading::budget::PointIn> in(p.points->size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const curve::Point& q = (*p.points)[i];
    in[i].inRange = true;
    in[i].z = {q.z.real(), q.z.imag()};
    in[i].frequency = q.f;
  }
  const std::vector<reading::budget::Pattern> patterns =
      reading::budget::CorrelatedPatterns(in, options.r, options.systematics);
  if (patterns.empty()) return;
  const Jacobian j = JacobianAt(fit.t, p);
  for (const reading::budget::Pattern& pattern : patterns) {
    Vector g{};
    for (std::size_t i = 0; i < in.size(); ++i)
      for (int a = 0; a < p.count; ++a)
        g[a] += j[a][2 * i] * pattern.dz[i].re / p.sigma[2 * i] +
                j[a][2 * i + 1] * pattern.dz[i].im / p.sigma[2 * i + 1];
    Vector d{};
    for (int a = 0; a < p.count; ++a)
      for (int c = 0; c < p.count; ++c) d[a] += fit.cov[a][c] * g[c];
    for (int a = 0; a < p.count; ++a)
      for (int c = 0; c < p.count; ++c) cov[a][c] += d[a] * d[c];
  }
}

// The fitted values and their uncertainties from the chosen fit.
void Describe(const Candidate& fit, const FitOptions& options, FitResult& out) {
  const Problem& p = fit.p;
  const long double scatter = fit.dof > 0 ? fit.chi2 / fit.dof : 0;
  const long double scale = p.known ? std::max(1.0L, scatter) : scatter;
  Matrix cov = fit.cov;
  for (auto& row : cov)
    for (long double& v : row) v *= scale;
  if (p.known) Sandwich(fit, cov);
  // Weights from a scatter of few degrees of freedom pull the fit towards the tones that
  // scattered little by chance, and the covariance does not see it: beyond Student's
  // nu / (nu - 2) for the scale, the weights' own scatter adds about as much again, which
  // nu / (nu - 4) covers (a tone of two blocks pools seven variances of one degree each).
  const long double nu = p.pooledDof;
  if (p.known && nu > 0) {
    const long double t = nu > 5 ? nu / (nu - 4) : 3;
    for (auto& row : cov)
      for (long double& v : row) v *= t;
  }
  AddSystematics(fit, options, cov);
  const Parameters s = ToParameters(fit.t, p);
  const auto logValue = [&](int k, long double v) {
    return Value{v, v * std::sqrt(std::max(0.0L, cov[k][k]))};
  };
  const auto plain = [&](int k, long double v, long double unit) {
    return Value{v, unit * std::sqrt(std::max(0.0L, cov[k][k]))};
  };
  out.coil = p.coil;
  out.fs = logValue(kLogFs, s.fs);
  out.qms = logValue(kLogQms, s.qms);
  out.qes = logValue(kLogQes, s.qes);
  if (p.coil == Coil::PowerLaw) {
    out.k = logValue(kCoil, s.k);
    out.n = plain(kCoil + 1, s.n, 1);
  } else {
    out.le = plain(kCoil, s.le, 1E-3L);
  }
  if (p.coil == Coil::SemiInductance) {
    out.l2 = logValue(kCoil + 1, s.l2);
    out.r2 = logValue(kCoil + 2, s.r2);
  }
  out.re = out.reGiven ? Value{s.re, 0} : logValue(p.reIndex, s.re);
  const long double qts = s.qms * s.qes / (s.qms + s.qes);
  Vector g{};
  g[kLogQms] = qts * s.qes / (s.qms + s.qes);
  g[kLogQes] = qts * s.qms / (s.qms + s.qes);
  out.qts = Propagate(g, cov, p.count, qts);
  const long double motional = s.re * s.qms / s.qes;
  g = {};
  g[kLogQms] = motional;
  g[kLogQes] = -motional;
  if (!out.reGiven) g[p.reIndex] = s.re + motional;
  out.zmax = Propagate(g, cov, p.count, s.re + motional);

  out.points = static_cast<int>(p.points->size());
  out.rmsRelativeResidual = fit.rms;
  out.uncertaintiesKnown = p.known;
  out.chi2PerDof = p.known ? scatter : 0;
  // Five standard deviations of chi2/dof, and at least twice the scatter the curve claims.
  const long double limit = std::max(2.0L, 1 + 5 * std::sqrt(2.0L / std::max(1, fit.dof)));
  out.unexplained = p.known ? scatter > limit && out.rmsRelativeResidual > kSystematicRms
                            : out.rmsRelativeResidual > kUnexplainedRms;
  if (out.unexplained)
    out.warning = std::string("the fit's residual is larger than the curve's ") +
                  (p.known ? "uncertainty explains" : "precision explains (1 % rms)") +
                  ": the coil follows none of the models, and the parameters are biased";
}

}  // namespace

bool ParseCoil(const std::string& text, Coil& coil) {
  for (Coil c : {Coil::Auto, Coil::Pure, Coil::SemiInductance, Coil::PowerLaw})
    if (text == CoilKey(c)) return coil = c, true;
  return false;
}

const char* CoilKey(Coil coil) {
  switch (coil) {
    case Coil::Auto: return "auto";
    case Coil::Pure: return "le";
    case Coil::SemiInductance: return "lr2";
    case Coil::PowerLaw: return "leach";
  }
  return "";
}

const char* CoilName(Coil coil) {
  switch (coil) {
    case Coil::Auto: return "chosen by the fit";
    case Coil::Pure: return "Le";
    case Coil::SemiInductance: return "Le + L2||R2";
    case Coil::PowerLaw: return "K (jw)^n";
  }
  return "";
}

Parameters FitResult::AsParameters() const {
  Parameters p;
  p.re = re.value;
  p.le = le.value;
  p.fs = fs.value;
  p.qms = qms.value;
  p.qes = qes.value;
  p.l2 = l2.value;
  p.r2 = r2.value;
  p.k = k.value;
  p.n = n.value;
  return p;
}

FitResult FitCurve(const curve::Curve& all, const FitOptions& options) {
  FitResult out;
  curve::Curve c;
  for (const curve::Point& p : all)
    if (p.inRange && p.f > 0 && std::isfinite(std::abs(p.z)) && std::abs(p.z) > 0 &&
        p.f >= options.from && (!(options.to > 0) || p.f <= options.to))
      c.push_back(p);
  out.reGiven = options.reGiven > 0;
  out.classic = Classic(c, options.reGiven);
  if (c.size() < 8) {
    out.error = "too few points in range for a loudspeaker fit";
    return out;
  }
  if (!out.classic.valid) {
    out.error = "no resonance peak on the curve";
    return out;
  }
  const bool known = UncertaintiesKnown(c);
  const Problem base =
      WithCoil(Problem{&c, Weights(c, known), known, Coil::Pure, 0, 0, options.reGiven,
                       options.blocks > 1 ? (2 * kPool + 1) * (options.blocks - 1.0L) : 0},
               Coil::Pure);
  Vector t{};
  t[kLogFs] = std::log(out.classic.fs);
  t[kLogQms] = std::log(out.classic.qms);
  t[kLogQes] = std::log(out.classic.qes);
  t[base.reIndex] = std::log(out.classic.re);
  const curve::Point& last = c.back();
  t[kCoil] = std::max(0.0L, last.z.imag() / (kTwoPi * last.f)) * 1E3L;

  std::vector<Candidate> fits;
  fits.push_back(FitFrom(base, {t}));
  const Vector pure = fits[0].ok ? fits[0].t : t;
  for (Coil coil : {Coil::SemiInductance, Coil::PowerLaw}) {
    if (options.coil != Coil::Auto && options.coil != coil) continue;
    const Problem p = WithCoil(base, coil);
    fits.push_back(FitFrom(p, Starts(p, pure, last.f)));
  }
  const Candidate* chosen = nullptr;
  if (options.coil == Coil::Auto) {
    chosen = Choose(fits);
  } else {
    chosen = &fits.back();
    if (!chosen->ok) {
      out.error = chosen->error + " (coil model " + CoilName(options.coil) + ")";
      return out;
    }
  }
  if (!chosen) {
    out.error = fits[0].error;
    return out;
  }
  Describe(*chosen, options, out);
  out.ok = true;
  return out;
}

}  // namespace speaker
