#include "engine/reading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/prefix.h"
#include "engine/readingfit.h"
#include "engine/uFour1.h"
#include "engine/uNumText.h"

namespace reading {

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kDegrees = 57.29577951308232087680L;
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<long double>::infinity();
// A frequency is in range when its |Z| is known to within this (expanded, relative) and |Zx|/R
// lies within these bounds; beyond them converter mismatch outweighs what the scatter shows.
constexpr long double kMaxRelative = 0.05L;
constexpr long double kMinRatio = 1e-4L, kMaxRatio = 1e4L;
// Plausibility tests use three standard uncertainties, and a residual gain mismatch of the
// calibrated inputs.
constexpr long double kSignificant = 3;
constexpr long double kResidual = 1e-3L;
// |Z| known to within this (expanded, relative) at two frequencies or more is good enough to
// suggest a resistor; noise alone (an open, a short) practically never is.
constexpr long double kRough = 0.2L;

long double Sq(long double x) { return x * x; }

Value Of(long double v, long double variance) {
  return {v, variance >= 0 ? std::sqrt(variance) : kNaN};
}

// The uncertainty of f(re, im) from its gradient.
long double Spread(long double gr, long double gi, const bins::Covariance& c) {
  if (!bins::Known(c)) return kNaN;
  const long double v = gr * gr * c.rr + 2 * gr * gi * c.ri + gi * gi * c.ii;
  return v >= 0 ? std::sqrt(v) : kNaN;
}

void SeriesValues(Point& p, TComplex z, const bins::Covariance& c, long double w) {
  p.rs = Of(z.re, bins::Known(c) ? c.rr : kNaN);
  p.xs = Of(z.im, bins::Known(c) ? c.ii : kNaN);
  const long double m = std::hypot(z.re, z.im);
  p.z = {m, m > 0 ? Spread(z.re / m, z.im / m, c) : kNaN};
  const long double m2 = m * m;
  p.theta = {std::atan2(z.im, z.re) * kDegrees,
             m2 > 0 ? Spread(-z.im / m2 * kDegrees, z.re / m2 * kDegrees, c) : kNaN};
  if (z.im > 0) p.ls = {z.im / w, p.xs.u / w};
  if (z.im < 0) p.cs = {-1 / (w * z.im), p.xs.u / (w * z.im * z.im)};
  const long double x = std::fabs(z.im);
  if (x > 0) {
    const long double sign = z.im > 0 ? 1 : -1;
    p.d = {z.re / x, Spread(1 / x, -z.re * sign / (x * x), c)};
  } else {
    p.d = {kInf, kNaN};
  }
  if (z.re > 0)
    p.q = {x / z.re, p.d.value > 0 ? p.d.u / (p.d.value * p.d.value) : kNaN};
  else
    p.q = {kInf, kNaN};
}

void ParallelValues(Point& p, TComplex y, const bins::Covariance& c, long double w) {
  const long double ug = bins::Known(c) && c.rr >= 0 ? std::sqrt(c.rr) : kNaN;
  const long double ub = bins::Known(c) && c.ii >= 0 ? std::sqrt(c.ii) : kNaN;
  p.rp = y.re != 0 ? Value{1 / y.re, ug / Sq(y.re)} : Value{kInf, kNaN};
  if (y.im < 0) p.lp = {-1 / (w * y.im), ub / (w * Sq(y.im))};
  if (y.im > 0) p.cp = {y.im / w, ub / w};
}

bool InRange(const Point& p, const bins::Mean& m) {
  if (!p.plotted || !m.usable) return false;
  if (!(p.ratio >= kMinRatio && p.ratio <= kMaxRatio)) return false;
  return !p.z.Known() || 2 * p.z.u / p.z.value <= kMaxRelative;
}

// Sets every value's coverage factor.
void SetCoverage(Point& p, long double k) {
  for (Value* v : {&p.z, &p.theta, &p.rs, &p.xs, &p.ls, &p.cs, &p.rp, &p.lp, &p.cp, &p.q, &p.d})
    v->k = k;
}

bins::Covariance Plus(bins::Covariance a, const bins::Covariance& b) {
  return {a.rr + b.rr, a.ii + b.ii, a.ri + b.ri};
}

// Variance of |z| for the covariance c of z.
long double AlongZ(TComplex z, const bins::Covariance& c) {
  const long double m = std::hypot(z.re, z.im);
  if (!(m > 0)) return kNaN;
  const long double a = z.re / m, b = z.im / m;
  return a * a * c.rr + 2 * a * b * c.ri + b * b * c.ii;
}

// The point's values from the total covariance: its scatter, the independent terms and every
// correlated pattern at this frequency.
void AddBudget(Point& p, const BinInput& in, std::size_t index, const budget::PointIn& e,
               const std::vector<budget::Pattern>& patterns) {
  const bins::Mean& m = in.mean;
  if (!m.usable || !bins::Known(m.covZ)) return;
  const long double m2 = CSqrAbs(m.z);
  const long double circular =
      e.calibrationU * e.calibrationU * m2 * m2 + e.quantisationU * e.quantisationU * m2;
  bins::Covariance extra{circular, circular, 0};
  for (const budget::Pattern& pattern : patterns) {
    if (index >= pattern.dz.size()) continue;
    const TComplex dz = pattern.dz[index];
    extra = Plus(extra, {dz.re * dz.re, dz.im * dz.im, dz.re * dz.im});
  }
  const bins::Covariance covZ = Plus(m.covZ, extra);
  const TComplex y2{m.y.re * m.y.re - m.y.im * m.y.im, 2 * m.y.re * m.y.im};
  const bins::Covariance covY = Plus(m.covY, bins::Times(CScale(y2, -1), extra));
  const long double w = kTwoPi * in.frequency;
  SeriesValues(p, m.z, covZ, w);
  ParallelValues(p, m.y, covY, w);
  const long double scatter = AlongZ(m.z, m.covZ), total = AlongZ(m.z, covZ);
  const long double nu =
      scatter > 0 ? std::max(m.blocks - 1, 1) * (total / scatter) * (total / scatter) : kInf;
  SetCoverage(p, budget::Coverage(nu));
}

Point MakePoint(const BinInput& in, long double r) {
  Point p;
  p.frequency = in.frequency;
  p.plotted = in.plotted;
  const bins::Mean& m = in.mean;
  p.ratio = m.levelRatio;
  p.z = p.theta = p.rs = p.xs = p.rp = p.q = p.d = {kNaN, kNaN};
  if (m.usable) {
    const long double w = kTwoPi * in.frequency;
    SeriesValues(p, m.z, m.covZ, w);
    ParallelValues(p, m.y, m.covY, w);
    p.ratio = p.z.value / r;
    SetCoverage(p, budget::Coverage(std::max(m.blocks - 1, 1)));
  }
  p.inRange = InRange(p, m);
  return p;
}

// E6 values: the nearest one (on a log scale) to x.
long double StandardResistor(long double x) {
  static const long double kE6[] = {1.0L, 1.5L, 2.2L, 3.3L, 4.7L, 6.8L, 10.0L};
  const int decade = prefix::Decade(x);
  const long double base = std::pow(10.0L, static_cast<long double>(decade));
  long double best = base;
  for (long double v : kE6)
    if (std::fabs(std::log(x / (v * base))) < std::fabs(std::log(x / best))) best = v * base;
  return best;
}

// The geometric mean of the |Z| that are known at least roughly; 0 unless two are.
long double TypicalImpedance(const std::vector<Point>& points) {
  long double sum = 0;
  int n = 0;
  for (const Point& p : points) {
    if (!p.plotted || !(p.z.value > 0) || !std::isfinite(p.z.value)) continue;
    if (p.z.Known() && !(2 * p.z.u / p.z.value < kRough)) continue;
    sum += std::log(p.z.value);
    ++n;
  }
  return n >= 2 ? std::exp(sum / n) : 0;
}

void AddStatus(Reading& reading, Status kind, std::string text) {
  reading.status.push_back({kind, std::move(text)});
}

int ChooseSpot(const std::vector<Point>& points, double spotHz) {
  const long double target = spotHz > 0 ? spotHz : 1000;
  int best = -1;
  for (int i = 0; i < static_cast<int>(points.size()); ++i) {
    const Point& p = points[i];
    if (!p.plotted || !(p.frequency > 0)) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const Point& b = points[best];
    if (p.inRange != b.inRange) {
      if (p.inRange) best = i;
      continue;
    }
    if (std::fabs(std::log(p.frequency / target)) < std::fabs(std::log(b.frequency / target)))
      best = i;
  }
  return best;
}

void FillSpot(Reading& reading, double spotHz) {
  reading.spot = ChooseSpot(reading.points, spotHz);
  if (reading.spot < 0) return;
  const Point& p = reading.points[reading.spot];
  const bool inductive = p.xs.value > 0;
  if (reading.spotSeries) {
    reading.spotMain =
        inductive ? Quantity{"Ls", "H", p.ls, true} : Quantity{"Cs", "F", p.cs, true};
    reading.spotResistance = {inductive ? "Rs" : "ESR", "Ohm", p.rs, true};
  } else {
    reading.spotMain =
        inductive ? Quantity{"Lp", "H", p.lp, true} : Quantity{"Cp", "F", p.cp, true};
    const long double g = std::isfinite(p.rp.value) ? 1 / p.rp.value : 0;
    reading.spotResistance = fit::InverseQuantity("Rp", "Ohm", {g, p.rp.u * g * g});
  }
  reading.spotFactor =
      inductive ? fit::InverseQuantity("Q", "", p.d) : Quantity{"D", "", p.d, true};
}

// A higher R takes more of the card's input across it: the highest standard value up to
// `suggested` whose input term alone stays within what the reading has now, or 0 when only R
// itself or a lower one would do.
long double WithinInput(long double suggested, const Reading& reading, const Systematics& s) {
  if (!s.stated || s.loadStep || !(suggested > reading.r)) return suggested;
  const long double g = budget::InputConductance(s);
  const long double now =
      reading.main.present && reading.main.value.Known() ? reading.main.value.Relative() : 1;
  const auto term = [g](long double r) { return 2 * r * g / std::sqrt(3.0L); };
  while (suggested > reading.r && term(suggested) > std::min(now, kMaxRelative))
    suggested = StandardResistor(suggested / 1.3L);
  return std::fabs(std::log(suggested / reading.r)) > std::log(2.0L) ? suggested : 0;
}

void RangeStatus(Reading& reading, const Systematics& systematics) {
  int plottedOut = 0, in = 0, above = 0, below = 0, signal = 0;
  const int total = static_cast<int>(reading.points.size());
  for (const Point& p : reading.points) {
    if (p.plotted && !p.inRange) ++plottedOut;
    if (p.inRange) ++in;
    if (std::isnan(p.ratio) || p.inRange) continue;
    ++signal;
    if (p.ratio > 1) ++above;
    if (p.ratio < 1) ++below;
  }
  long double suggested = 0;
  const long double typical = TypicalImpedance(reading.points);
  if (typical > 0) {
    suggested = StandardResistor(std::clamp(typical, 0.1L, 1e6L));
    if (!(std::fabs(std::log(suggested / reading.r)) > std::log(2.0L))) suggested = 0;
    suggested = WithinInput(suggested, reading, systematics);
  }
  // A part measured at no more than half of the frequencies wants another R, even when the
  // estimator's weights have already kept the others off the chart.
  const bool outOfRange = plottedOut > 0 || (2 * in <= total && suggested > 0);
  if (reading.model == Model::None || outOfRange) reading.suggestedR = suggested;
  const std::string better =
      reading.suggestedR > 0
          ? "; R = " + prefix::Significant(reading.suggestedR, 2, "Ohm") + " would suit this part"
          : std::string();
  if (reading.model == Model::None) {
    if (signal > 0 && above == signal)
      AddStatus(reading, Status::Open, "OPEN");
    else if (signal > 0 && below == signal)
      AddStatus(reading, Status::Short, "SHORT");
    else
      AddStatus(reading, Status::NoSignal, "No usable signal");
    if (!better.empty()) AddStatus(reading, Status::OutOfRange, "Out of range" + better);
  } else if (outOfRange) {
    AddStatus(reading, Status::OutOfRange,
              "Out of range at " + std::to_string(total - in) + " of " + std::to_string(total) +
                  " frequencies" + better);
  }
}

// Crossed wires or a calibration without the short make Rs clearly negative: at most
// frequencies, or in the fit. Without a stated budget the scatter is not all: the calibration
// leaves a small gain mismatch between the inputs, which moves Rs by about that fraction of
// R + |Z|; with one, the total uncertainty holds it.
bool NegativeResistance(const Reading& reading, bool stated) {
  int inRange = 0, negative = 0;
  for (const Point& p : reading.points) {
    if (!p.inRange) continue;
    ++inRange;
    const long double floor =
        stated ? p.rs.Expanded() : kSignificant * p.rs.u + kResidual * (reading.r + p.z.value);
    if (p.rs.Known() && p.rs.value < -floor) ++negative;
  }
  if (inRange > 0 && 2 * negative > inRange) return true;
  if (!stated) return false;
  const bool series = reading.model == Model::R || reading.model == Model::SeriesRL ||
                      reading.model == Model::SeriesRC;
  const Value& fitted = reading.model == Model::R ? reading.main.value : reading.secondary.value;
  return series && fitted.Known() && fitted.value < -fitted.Expanded();
}

budget::PointIn BudgetPoint(const BinInput& in, const Point& p, const Systematics& s,
                            long double r) {
  budget::PointIn e;
  e.inRange = p.inRange;
  e.z = in.mean.z;
  e.frequency = in.frequency;
  e.calibrationU = s.stated ? in.calibrationU : 0;
  // Without the short step the channels' different responses stay: z moves by (R + z) times
  // their ratio's residue.
  if (s.stated && !s.shortStep && in.mean.usable) {
    const long double y2 = CSqrAbs(in.mean.y);
    const long double rz = std::hypot(r + in.mean.z.re, in.mean.z.im);
    const long double u = y2 * rz * budget::kNoShortResidue / std::sqrt(3.0L);
    e.calibrationU = std::hypot(e.calibrationU, u);
  }
  e.quantisationU =
      budget::QuantisationU(s, in.mean.levelA, in.mean.levelB, in.mean.levelD, in.mean.blocks);
  return e;
}

void CalibrationStatus(Reading& reading, const Options& options, const fit::Extra& extra) {
  if (options.calibration == Calibration::None)
    AddStatus(reading, Status::NotCalibrated, "Not calibrated");
  if (options.calibration == Calibration::Other)
    AddStatus(
        reading, Status::NotCalibrated,
        "Not calibrated: the calibration was made with other devices, sources, rate, format or R");
  const Systematics& s = options.systematics;
  if (!s.stated || options.calibration != Calibration::Current) return;
  if (!s.shortStep) AddStatus(reading, Status::NotCalibrated, "Not calibrated: no short step");
  // The input term is what the reading is short of: say how far it may be off.
  const int largest = reading.budget.Largest();
  if (!s.loadStep && largest == budget::kInput) {
    const long double bound = budget::InputBound(extra.points, reading.r, s);
    AddStatus(reading, Status::InputLoading,
              "No load step: up to \xB1" + FloatToText(static_cast<double>(100 * bound), 2) +
                  " % from the card's input impedance");
  }
}

}  // namespace

bool Value::Known() const { return std::isfinite(u); }

long double Value::Relative() const {
  if (!Known() || value == 0 || !std::isfinite(value)) return kNaN;
  return k * u / std::fabs(value);
}

bool Reading::Has(Status kind) const {
  for (const StatusLine& s : status)
    if (s.kind == kind) return true;
  return false;
}

const char* ModelName(Model model) {
  switch (model) {
    case Model::R: return "R";
    case Model::SeriesRL: return "R+L";
    case Model::SeriesRC: return "R+C";
    case Model::ParallelRL: return "R||L";
    case Model::ParallelRC: return "R||C";
    case Model::None: break;
  }
  return "";
}

Reading Analyse(const std::vector<BinInput>& bins, long double r, const Options& options) {
  Reading reading;
  reading.r = r;
  reading.choice = options.model;
  bool unknown = false;
  for (const BinInput& b : bins) {
    reading.points.push_back(MakePoint(b, r));
    if (reading.points.back().inRange && !bins::Known(b.mean.covZ)) unknown = true;
  }
  // The budget of each point, once the range is known from the scatter alone.
  const Systematics& s = options.systematics;
  fit::Extra extra;
  for (std::size_t i = 0; i < bins.size(); ++i)
    extra.points.push_back(BudgetPoint(bins[i], reading.points[i], s, r));
  extra.patterns = budget::CorrelatedPatterns(extra.points, r, s);
  if (s.stated)
    for (std::size_t i = 0; i < bins.size(); ++i)
      AddBudget(reading.points[i], bins[i], i, extra.points[i], extra.patterns);

  const fit::Choice chosen = fit::ChooseModel(bins, reading.points, options.model, extra);
  reading.model = chosen.model;
  fit::Describe(chosen, reading);
  reading.spotSeries = options.model == ModelChoice::Series ||
                       (options.model == ModelChoice::Auto && reading.model != Model::ParallelRL &&
                        reading.model != Model::ParallelRC);
  FillSpot(reading, options.spotHz);

  CalibrationStatus(reading, options, extra);
  RangeStatus(reading, s);
  if (reading.model != Model::None && NegativeResistance(reading, s.stated)) {
    AddStatus(reading, Status::NegativeResistance,
              "Re Z < 0: input wires crossed (tick Swap) or calibration not made with the "
              "terminals shorted.");
    // What such a window shows is no value of the part.
    reading.main.present = reading.secondary.present = false;
    reading.spotMain.present = reading.spotResistance.present = reading.spotFactor.present = false;
  }
  if (unknown)
    AddStatus(reading, Status::NoUncertainty, "Uncertainty unknown (a window of one block)");
  return reading;
}

std::string Text(const Quantity& q) {
  const Value& v = q.value;
  if (q.lowerBound) return q.name + " > " + prefix::Significant(v.value, 2, q.unit);
  const std::string head = q.name + " = ";
  if (!std::isfinite(v.value)) return head + prefix::WithUncertainty(v.value, kNaN, q.unit);
  if (!v.Known()) return head + prefix::WithUncertainty(v.value, kNaN, q.unit);
  const long double expanded = v.Expanded();
  const long double relative = v.Relative();
  if (!(relative <= 1))
    return head + prefix::WithUncertainty(v.value, expanded, q.unit) + " \xB1" +
           prefix::Significant(expanded, 1, q.unit);
  return head + prefix::WithUncertainty(v.value, expanded, q.unit) + " \xB1" +
         FloatToText(static_cast<double>(100 * relative), 2) + " %";
}

std::string Reading::ValuesText() const {
  if (Has(Status::NegativeResistance)) {
    for (const StatusLine& s : status)
      if (s.kind == Status::NegativeResistance) return s.text;
  }
  if (model == Model::None) {
    for (const StatusLine& s : status)
      if (s.kind == Status::Open || s.kind == Status::Short || s.kind == Status::NoSignal)
        return s.text;
    return "No reading";
  }
  std::string text = Text(main);
  if (secondary.present) text += ", " + Text(secondary);
  if (model != Model::R && spot >= 0 && spotFactor.present)
    text += "; " + Text(spotFactor) + " at " +
            FloatToText(static_cast<double>(points[spot].frequency), 6) + " Hz";
  return text;
}

std::string Reading::StatusText() const {
  std::string text;
  for (const StatusLine& s : status) text += (text.empty() ? "" : "; ") + s.text;
  return text;
}

std::string Reading::MainLine() const {
  if (model == Model::None || Has(Status::NegativeResistance)) return StatusText();
  const std::string s = StatusText();
  return s.empty() ? ValuesText() : ValuesText() + " | " + s;
}

}  // namespace reading
