#include "engine/readingfit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reading::fit {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
// Covariances below this (relative) are rounding, not scatter; without any covariance the
// frequencies are weighted as if each were known to this relative standard uncertainty.
constexpr long double kFloor = 1e-9L, kStandIn = 1e-4L;
// A parameter counts when it is this many standard uncertainties from 0: with four reactive
// forms tried on every window and an uncertainty that is itself estimated from a few dozen
// blocks, three would let a plain resistor read as a huge parallel inductance now and then.
// A parallel form replaces the series one when it lowers chi2 by this much (five standard
// uncertainties, so that an ideal part does not flip between the two forms from window to
// window).
constexpr long double kSignificance = 5;
constexpr long double kWorthIt = 25;

struct Observation {
  TComplex v;
  long double w[2][2];  // inverse covariance
  long double h;
};

bool Weights(TComplex v, bins::Covariance c, bool known, long double (&w)[2][2]) {
  const long double m2 = v.re * v.re + v.im * v.im;
  if (!known) c = {kStandIn * kStandIn * m2, kStandIn * kStandIn * m2, 0};
  c.rr += kFloor * kFloor * m2;
  c.ii += kFloor * kFloor * m2;
  const long double det = c.rr * c.ii - c.ri * c.ri;
  if (!(det > 0) || !std::isfinite(det)) return false;
  w[0][0] = c.ii / det;
  w[1][1] = c.rr / det;
  w[0][1] = w[1][0] = -c.ri / det;
  return true;
}

Result Solve(const std::vector<Observation>& obs, int params) {
  Result r;
  r.params = params;
  long double n00 = 0, n01 = 0, n11 = 0, b0 = 0, b1 = 0;
  for (const Observation& o : obs) {
    n00 += o.w[0][0];
    n01 += o.w[0][1] * o.h;
    n11 += o.w[1][1] * o.h * o.h;
    b0 += o.w[0][0] * o.v.re + o.w[0][1] * o.v.im;
    b1 += o.h * (o.w[1][0] * o.v.re + o.w[1][1] * o.v.im);
  }
  if (params == 1) {
    if (!(n00 > 0)) return r;
    r.p[0] = b0 / n00;
    r.cov[0][0] = 1 / n00;
  } else {
    const long double det = n00 * n11 - n01 * n01;
    if (!(det > 0)) return r;
    r.p[0] = (n11 * b0 - n01 * b1) / det;
    r.p[1] = (n00 * b1 - n01 * b0) / det;
    r.cov[0][0] = n11 / det;
    r.cov[1][1] = n00 / det;
    r.cov[0][1] = r.cov[1][0] = -n01 / det;
  }
  for (const Observation& o : obs) {
    const long double dr = o.v.re - r.p[0], di = o.v.im - r.p[1] * o.h;
    r.chi2 += o.w[0][0] * dr * dr + 2 * o.w[0][1] * dr * di + o.w[1][1] * di * di;
  }
  r.dof = 2 * static_cast<int>(obs.size()) - params;
  r.ok = std::isfinite(r.p[0]) && std::isfinite(r.p[1]) && std::isfinite(r.chi2);
  return r;
}

bool Parallel(Model m) { return m == Model::ParallelRL || m == Model::ParallelRC; }

// h(w) of the model's reactive parameter.
long double Shape(Model m, long double w) {
  switch (m) {
    case Model::SeriesRL: return w;
    case Model::SeriesRC: return -1 / w;
    case Model::ParallelRL: return -1 / w;
    case Model::ParallelRC: return w;
    default: return 0;
  }
}

Result FitModel(Model m, const std::vector<BinInput>& bins, const std::vector<Point>& points,
                bool& uncertain) {
  std::vector<Observation> obs;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    if (!points[i].inRange) continue;
    const bins::Mean& mean = bins[i].mean;
    Observation o;
    o.v = Parallel(m) ? mean.y : mean.z;
    const bins::Covariance& c = Parallel(m) ? mean.covY : mean.covZ;
    if (!bins::Known(c)) uncertain = true;
    if (!Weights(o.v, c, bins::Known(c), o.w)) continue;
    o.h = Shape(m, kTwoPi * bins[i].frequency);
    obs.push_back(o);
  }
  if (obs.empty()) return Result{};
  return Solve(obs, m == Model::R ? 1 : 2);
}

}  // namespace

Choice ChooseModel(const std::vector<BinInput>& bins, const std::vector<Point>& points,
                   ModelChoice choice) {
  Choice best;
  bool uncertain = false;
  const Result r = FitModel(Model::R, bins, points, uncertain);
  if (!r.ok) return best;
  best.model = Model::R;
  best.result = r;
  const auto significant = [](const Result& f, int k) {
    return f.p[k] > kSignificance * std::sqrt(f.cov[k][k]);
  };
  const Model all[] = {Model::SeriesRL, Model::SeriesRC, Model::ParallelRL, Model::ParallelRC};
  Model series = Model::None, parallel = Model::None;
  Result seriesFit, parallelFit;
  for (Model m : all) {
    if (choice == ModelChoice::Series && Parallel(m)) continue;
    if (choice == ModelChoice::Parallel && !Parallel(m)) continue;
    const Result f = FitModel(m, bins, points, uncertain);
    // A reactive part that is not clearly positive leaves R alone.
    if (!f.ok || !significant(f, 1)) continue;
    Model& kept = Parallel(m) ? parallel : series;
    Result& keptFit = Parallel(m) ? parallelFit : seriesFit;
    if (kept == Model::None || f.chi2 < keptFit.chi2) {
      kept = m;
      keptFit = f;
    }
  }
  best.uncertain = uncertain;
  // Series forms are the usual description of a part: a parallel one must fit clearly better
  // and have a resistance that shows.
  const bool useParallel =
      parallel != Model::None &&
      (series == Model::None ||
       (significant(parallelFit, 0) && parallelFit.chi2 + kWorthIt < seriesFit.chi2));
  if (useParallel) {
    best.model = parallel;
    best.result = parallelFit;
  } else if (series != Model::None) {
    best.model = series;
    best.result = seriesFit;
  }
  return best;
}

namespace {

Value Param(const Result& r, int k) {
  const long double v = r.cov[k][k];
  return {r.p[k], v >= 0 ? std::sqrt(v) : kNaN};
}

// 1/x with its uncertainty.
Value Inverse(Value x) { return {1 / x.value, x.u / (x.value * x.value)}; }

}  // namespace

Quantity InverseQuantity(const std::string& name, const std::string& unit, Value x) {
  if (x.Known() && !(x.value > 2 * x.u))
    return {name, unit, {1 / (std::max(x.value, 0.0L) + 2 * x.u), kNaN}, true, true};
  return {name, unit, Inverse(x), true, false};
}

void Describe(const Choice& choice, Reading& reading) {
  const Result& r = choice.result;
  reading.chi2 = r.chi2;
  reading.dof = r.dof;
  Value p0 = Param(r, 0), p1 = Param(r, 1);
  if (choice.uncertain) p0.u = p1.u = kNaN;
  switch (choice.model) {
    case Model::None: return;
    case Model::R: reading.main = {"R", "Ohm", p0, true}; return;
    case Model::SeriesRL:
      reading.main = {"L", "H", p1, true};
      reading.secondary = {"Rs", "Ohm", p0, true};
      return;
    case Model::SeriesRC:
      reading.main = {"C", "F", Inverse(p1), true};
      reading.secondary = {"ESR", "Ohm", p0, true};
      return;
    case Model::ParallelRL:
      reading.main = {"Lp", "H", Inverse(p1), true};
      reading.secondary = InverseQuantity("Rp", "Ohm", p0);
      return;
    case Model::ParallelRC:
      reading.main = {"Cp", "F", p1, true};
      reading.secondary = InverseQuantity("Rp", "Ohm", p0);
      return;
  }
}

}  // namespace reading::fit
