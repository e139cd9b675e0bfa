#include "engine/readingfit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/uFour1.h"

namespace reading::fit {

namespace {

TComplex CMul(TComplex a, TComplex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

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
  std::size_t point;             // index in the reading's points
  bins::Covariance scatter;      // of v, from the window's blocks
  long double calibration = 0;   // variance per component of v, circular
  long double quantisation = 0;  // likewise
  int blocks = 0;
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

struct Normal {
  long double inv[2][2] = {{0, 0}, {0, 0}};
};

// p = N^-1 b, for the data's right-hand side b.
void Apply(const Normal& n, int params, const long double (&b)[2], long double (&p)[2]) {
  p[0] = n.inv[0][0] * b[0] + (params == 2 ? n.inv[0][1] * b[1] : 0);
  p[1] = params == 2 ? n.inv[1][0] * b[0] + n.inv[1][1] * b[1] : 0;
}

// The right-hand side of one observation's value (or perturbation) dv.
void Rhs(const Observation& o, TComplex dv, long double (&b)[2]) {
  b[0] += o.w[0][0] * dv.re + o.w[0][1] * dv.im;
  b[1] += o.h * (o.w[1][0] * dv.re + o.w[1][1] * dv.im);
}

// Variance that a covariance c of one observation gives the parameters.
void AddCovariance(const Normal& n, int params, const Observation& o, const bins::Covariance& c,
                   long double (&var)[2]) {
  if (!bins::Known(c)) return;
  // The parameters move by J dv, J = N^-1 A^T W for this observation.
  long double j[2][2];
  for (int col = 0; col < 2; ++col) {
    long double b[2] = {0, 0}, p[2];
    Rhs(o, col == 0 ? TComplex{1, 0} : TComplex{0, 1}, b);
    Apply(n, params, b, p);
    j[0][col] = p[0];
    j[1][col] = p[1];
  }
  for (int k = 0; k < params; ++k)
    var[k] += j[k][0] * j[k][0] * c.rr + 2 * j[k][0] * j[k][1] * c.ri + j[k][1] * j[k][1] * c.ii;
}

Result Solve(const std::vector<Observation>& obs, int params) {
  Result r;
  r.params = params;
  long double n00 = 0, n01 = 0, n11 = 0, b[2] = {0, 0};
  for (const Observation& o : obs) {
    n00 += o.w[0][0];
    n01 += o.w[0][1] * o.h;
    n11 += o.w[1][1] * o.h * o.h;
    Rhs(o, o.v, b);
  }
  Normal n;
  if (params == 1) {
    if (!(n00 > 0)) return r;
    n.inv[0][0] = 1 / n00;
  } else {
    const long double det = n00 * n11 - n01 * n01;
    if (!(det > 0)) return r;
    n.inv[0][0] = n11 / det;
    n.inv[1][1] = n00 / det;
    n.inv[0][1] = n.inv[1][0] = -n01 / det;
  }
  Apply(n, params, b, r.p);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) r.cov[i][k] = n.inv[i][k];
  int blocks = 0;
  for (const Observation& o : obs) {
    const long double dr = o.v.re - r.p[0], di = o.v.im - r.p[1] * o.h;
    r.chi2 += o.w[0][0] * dr * dr + 2 * o.w[0][1] * dr * di + o.w[1][1] * di * di;
    AddCovariance(n, params, o, {o.calibration, o.calibration, 0}, r.term[budget::kCalibration]);
    AddCovariance(n, params, o, {o.quantisation, o.quantisation, 0}, r.term[budget::kQuantisation]);
    if (blocks == 0 || o.blocks < blocks) blocks = o.blocks;
  }
  // The scatter's share is what the weights give beyond the other independent terms (the
  // weights' floor included, so that an exact response is not known better than rounding).
  for (int k = 0; k < params; ++k)
    r.term[budget::kScatter][k] = std::max(
        0.0L, r.cov[k][k] - r.term[budget::kCalibration][k] - r.term[budget::kQuantisation][k]);
  r.dof = 2 * static_cast<int>(obs.size()) - params;
  // A model that does not fit: its residue is a scatter of its own.
  const bool scaled = r.dof > 0 && r.chi2 > r.dof;
  r.birge = scaled ? r.chi2 / r.dof : 1;
  for (long double& v : r.term[budget::kScatter]) v *= r.birge;
  r.ok = std::isfinite(r.p[0]) && std::isfinite(r.p[1]) && std::isfinite(r.chi2);
  const long double nuScatter = scaled ? r.dof : std::max(blocks - 1, 1);
  for (int k = 0; k < 2; ++k) r.nu[k] = nuScatter;
  return r;
}

// The correlated patterns' variances, and the totals.
void Propagate(Result& r, const std::vector<Observation>& obs,
               const std::vector<budget::Pattern>& patterns, bool parallel) {
  if (!r.ok) return;
  Normal n;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) n.inv[i][k] = r.cov[i][k];
  for (const budget::Pattern& pattern : patterns) {
    long double b[2] = {0, 0}, p[2];
    for (const Observation& o : obs) {
      if (o.point >= pattern.dz.size()) continue;
      TComplex dv = pattern.dz[o.point];
      // dy = -y^2 dz on the admittance.
      if (parallel) dv = CScale(CMul(CMul(o.v, o.v), dv), -1);
      Rhs(o, dv, b);
    }
    Apply(n, r.params, b, p);
    for (int k = 0; k < r.params; ++k) r.term[pattern.term][k] += p[k] * p[k];
  }
  for (int k = 0; k < r.params; ++k) {
    r.total[k] = 0;
    for (const auto& t : r.term) r.total[k] += t[k];
    const long double s = r.term[budget::kScatter][k];
    r.nu[k] = s > 0 ? r.nu[k] * r.total[k] * r.total[k] / (s * s)
                    : std::numeric_limits<long double>::infinity();
  }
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
                const Extra& extra, bool& uncertain) {
  std::vector<Observation> obs;
  const bool parallel = Parallel(m);
  for (std::size_t i = 0; i < bins.size(); ++i) {
    if (!points[i].inRange) continue;
    const bins::Mean& mean = bins[i].mean;
    Observation o;
    o.point = i;
    o.blocks = mean.blocks;
    o.v = parallel ? mean.y : mean.z;
    o.scatter = parallel ? mean.covY : mean.covZ;
    if (!bins::Known(o.scatter)) uncertain = true;
    bins::Covariance c = o.scatter;
    if (i < extra.points.size()) {
      const budget::PointIn& e = extra.points[i];
      // Circular on y (calibration) and relative (quantisation); on z they scale by |z|^2.
      const long double m2 = CSqrAbs(o.v);
      const long double zz = parallel ? 1 : m2 * m2;
      o.calibration = e.calibrationU * e.calibrationU * zz;
      o.quantisation = e.quantisationU * e.quantisationU * m2;
      if (bins::Known(c)) {
        c.rr += o.calibration + o.quantisation;
        c.ii += o.calibration + o.quantisation;
      }
    }
    if (!Weights(o.v, c, bins::Known(c), o.w)) continue;
    o.h = Shape(m, kTwoPi * bins[i].frequency);
    obs.push_back(o);
  }
  if (obs.empty()) return Result{};
  Result r = Solve(obs, m == Model::R ? 1 : 2);
  Propagate(r, obs, extra.patterns, parallel);
  return r;
}

}  // namespace

Choice ChooseModel(const std::vector<BinInput>& bins, const std::vector<Point>& points,
                   ModelChoice choice, const Extra& extra) {
  Choice best;
  bool uncertain = false;
  const Result r = FitModel(Model::R, bins, points, extra, uncertain);
  if (!r.ok) return best;
  best.model = Model::R;
  best.result = r;
  // The reactive part against what the window and the set-up allow; the loss of a parallel form
  // against that and the misfit too.
  const auto significant = [](const Result& f, int k) {
    const long double misfit = k == 1 ? f.term[budget::kScatter][k] * (1 - 1 / f.birge) : 0;
    return f.p[k] > kSignificance * std::sqrt(f.total[k] - misfit);
  };
  const Model all[] = {Model::SeriesRL, Model::SeriesRC, Model::ParallelRL, Model::ParallelRC};
  Model series = Model::None, parallel = Model::None;
  Result seriesFit, parallelFit;
  for (Model m : all) {
    if (choice == ModelChoice::Series && Parallel(m)) continue;
    if (choice == ModelChoice::Parallel && !Parallel(m)) continue;
    const Result f = FitModel(m, bins, points, extra, uncertain);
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
  const long double v = r.total[k];
  return {r.p[k], v >= 0 ? std::sqrt(v) : kNaN, budget::Coverage(r.nu[k])};
}

// 1/x with its uncertainty.
Value Inverse(Value x) { return {1 / x.value, x.u / (x.value * x.value), x.k}; }

// Each term's standard uncertainty in the main and secondary value: the parameter's, times the
// slope of the value (1/x for C, Lp and Rp).
void FillBudget(const Result& r, bool invertMain, bool invertSecondary, bool secondary, Budget& b) {
  const auto slope = [&](int k, bool invert) { return invert ? 1 / (r.p[k] * r.p[k]) : 1.0L; };
  b.terms.clear();
  const int mainParam = r.params == 1 ? 0 : 1;
  for (int t = 0; t < budget::kTerms; ++t) {
    BudgetTerm term{budget::Name(t), 0, 0};
    term.main = std::fabs(slope(mainParam, invertMain)) * std::sqrt(r.term[t][mainParam]);
    if (secondary) term.secondary = std::fabs(slope(0, invertSecondary)) * std::sqrt(r.term[t][0]);
    b.terms.push_back(term);
  }
  b.dof = r.nu[mainParam];
}

}  // namespace

Quantity InverseQuantity(const std::string& name, const std::string& unit, Value x) {
  if (x.Known() && !(x.value > x.k * x.u))
    return {name, unit, {1 / (std::max(x.value, 0.0L) + x.k * x.u), kNaN, x.k}, true, true};
  return {name, unit, Inverse(x), true, false};
}

void Describe(const Choice& choice, Reading& reading) {
  const Result& r = choice.result;
  reading.chi2 = r.chi2;
  reading.dof = r.dof;
  Value p0 = Param(r, 0), p1 = Param(r, 1);
  if (choice.uncertain) p0.u = p1.u = kNaN;
  const Model m = choice.model;
  if (m != Model::None && !choice.uncertain)
    FillBudget(r, m == Model::SeriesRC || m == Model::ParallelRL, Parallel(m), m != Model::R,
               reading.budget);
  switch (m) {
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
