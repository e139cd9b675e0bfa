#include "engine/correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/budget.h"
#include "engine/uFour1.h"
#include "engine/uNumText.h"

namespace correction {
namespace {

constexpr std::size_t kMinBlock = 2048;
constexpr long double kNoTone = 1e-8L;
constexpr long double kTwoPi = 6.283185307179586477L;
// How far a skewed short's |B/A| may stray from 1: the inputs' different filters, after the
// amplitude calibration.
constexpr long double kSkewMagnitude = 0.01L;
// A tone this far below the strongest reads what leaks into it, not a signal of its own.
constexpr long double kWeakTone = 1e-4L;
// What the card's input across R may be when nobody entered it: the budget's bound.
constexpr long double kAnyInputOhm = reading::budget::kInputMinOhm;
constexpr long double kAnyInputFarad = reading::budget::kInputMaxFarad;

const Complex kInfinite{std::numeric_limits<long double>::infinity(), 0};

bool IsPowerOfTwo(std::size_t n) { return n > 0 && (n & (n - 1)) == 0; }

bool Finite(Complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

Complex Of(TComplex z) { return {z.re, z.im}; }

// The admittance times R that a ratio K = B/A reads as: B / (A - B).
Complex RatioToU(Complex k) {
  const Complex d = 1.0L - k;
  if (d == Complex(0)) return kInfinite;
  return k / d;
}

// The short's stage: B/A divided by the short's K. With u = B/(A - B) the measured admittance
// times R, the corrected admittance is u / (R (K + u (K - 1))).
Complex AfterShort(const VectorCalibration& c, std::size_t bin, Complex u, long double r) {
  const Complex k = c.shorted.ratio[bin];
  if (!Finite(u)) return kInfinite;  // a measured short stays one
  const Complex d = r * (k + u * (k - 1.0L));
  if (d == Complex(0)) return kInfinite;
  return u / d;
}

std::string Number(long double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4Lg", x);
  return text;
}

std::string At(long double f) { return " at " + FrequencyText(static_cast<double>(f)); }

// What a step reads; a ratio that lets no current through reads as an open.
std::string Ohm(Complex z) {
  const long double r = std::abs(z);
  return std::isfinite(r) ? Number(r) + " ohm" : "as an open";
}

long double FrequencyOf(const std::vector<long double>& frequency, std::size_t i) {
  return i < frequency.size() ? frequency[i] : 0;
}

bool Present(const VectorCalibration& c, const StepRatios& step, std::size_t bin) {
  return step.present[bin] &&
         (!c.shorted.measured || (bin < c.shorted.present.size() && c.shorted.present[bin]));
}

// A step of the calibration's own tones: one made for other tones is not read.
bool Fits(const VectorCalibration& c, const StepRatios& step) {
  return step.measured && step.ratio.size() == c.grid.bins.size() &&
         step.present.size() == step.ratio.size();
}

}  // namespace

std::vector<std::size_t> TenToneBins() {
  std::vector<std::size_t> bins;
  for (int i = 0; i < kBins; ++i) bins.push_back(std::size_t{1} << i);
  return bins;
}

long double Grid::Frequency(std::size_t tone) const {
  if (period == 0 || tone >= bins.size()) return 0;
  return static_cast<long double>(bins[tone]) * rate / period;
}

std::string GridText(const Grid& g) {
  if (g.TenTones()) return "the ten tones";
  if (g.bins.empty()) return "no tones";
  const auto hz = [](long double f) { return FrequencyText(static_cast<double>(f)); };
  return "1/" + std::to_string(g.perOctave) + " octave from " + hz(g.Frequency(0)) + " to " +
         hz(g.Frequency(g.bins.size() - 1)) + " (" + std::to_string(g.period) + " frames at " +
         std::to_string(g.rate) + " Hz)";
}

RatioMeter::RatioMeter(Grid grid)
    : grid_(std::move(grid)),
      cross_(grid_.bins.size()),
      power_(grid_.bins.size()),
      mean_(grid_.bins.size()),
      scatter_(grid_.bins.size()) {}

void RatioMeter::Reset() {
  std::fill(cross_.begin(), cross_.end(), Complex(0));
  std::fill(power_.begin(), power_.end(), 0.0L);
  std::fill(mean_.begin(), mean_.end(), Complex(0));
  std::fill(scatter_.begin(), scatter_.end(), 0.0L);
  blocks_ = 0;
}

bool RatioMeter::Add(TDataMatrix& block, bool swap) {
  if (block.size() < 2) return false;
  const std::size_t n = block[0].size();
  if (n < kMinBlock || !IsPowerOfTwo(n) || block[1].size() != n || n / 2 > 0x40000000u)
    return false;
  if (grid_.period != 0 && n != grid_.period) return false;
  for (std::size_t m : grid_.bins)
    if (m >= n / 2) return false;
  four1(block[0].data(), static_cast<int>(n / 2), +1);
  four1(block[1].data(), static_cast<int>(n / 2), +1);
  const TDataVector& a = swap ? block[1] : block[0];
  const TDataVector& b = swap ? block[0] : block[1];
  for (std::size_t i = 0; i < grid_.bins.size(); ++i) {
    // The transform's sign makes these the conjugates of the engineering phasors.
    const Complex pa = std::conj(Of(RealBin(a, grid_.bins[i])));
    const Complex pb = std::conj(Of(RealBin(b, grid_.bins[i])));
    cross_[i] += pb * std::conj(pa);
    power_[i] += std::norm(pa);
    // Welford's update of the block's own ratio, for the step's scatter.
    const Complex k = std::norm(pa) > 0 ? pb / pa : Complex(0);
    const Complex d = k - mean_[i];
    mean_[i] += d / static_cast<long double>(blocks_ + 1);
    scatter_[i] += std::real(d * std::conj(k - mean_[i]));
  }
  ++blocks_;
  return true;
}

StepRatios RatioMeter::Ratios() const {
  StepRatios s(grid_.bins.size());
  long double strongest = 0;
  for (long double p : power_) strongest = std::max(strongest, p);
  s.measured = blocks_ > 0 && strongest > 0 && std::isfinite(strongest);
  for (std::size_t i = 0; i < power_.size() && s.measured; ++i) {
    s.present[i] = power_[i] > kNoTone * strongest;
    s.power[i] = power_[i] / strongest;
    s.ratio[i] = s.present[i] ? cross_[i] / power_[i] : Complex(0);
    if (!Finite(s.ratio[i])) s.present[i] = false;
    // Per component: half the scatter of the complex ratio, over the blocks.
    if (blocks_ >= 2 && s.present[i])
      s.u[i] = std::sqrt(scatter_[i] / (2.0L * (blocks_ - 1) * blocks_));
  }
  return s;
}

VectorCalibration VectorCalibration::For(const Grid& grid) {
  VectorCalibration c;
  c.grid = grid;
  c.shorted = c.open = c.load = StepRatios(grid.bins.size());
  return c;
}

Complex VectorCalibration::Correct(std::size_t bin, Complex admittance, long double r,
                                   long double frequency, const InputImpedance& entered) const {
  const bool withLoad =
      Fits(*this, load) && bin < load.present.size() && load.present[bin] && loadOhm > 0;
  Complex y = admittance;
  if (Fits(*this, shorted) && bin < shorted.ratio.size() && shorted.present[bin] && r != 0) {
    const bool withOpen = Fits(*this, open) && open.present[bin];
    y = AfterShort(*this, bin, r * admittance, r);
    if (withOpen) y -= AfterShort(*this, bin, RatioToU(open.ratio[bin]), r);
    if (withLoad) {
      Complex yl = AfterShort(*this, bin, RatioToU(load.ratio[bin]), r);
      if (withOpen) yl -= AfterShort(*this, bin, RatioToU(open.ratio[bin]), r);
      const Complex scale = loadOhm * yl;
      if (scale != Complex(0) && Finite(scale)) y /= scale;
    }
  }
  // Without a load step the entered input across R is taken out of the reference, as the load
  // would: Y = Ym (1 + R Yin).
  if (entered.known && !withLoad) {
    const long double f = frequency > 0 ? frequency : grid.Frequency(bin);
    if (f > 0) y *= 1.0L + r * entered.Admittance(f);
  }
  return y;
}

long double VectorCalibration::Noise(std::size_t bin, Complex admittance, long double r,
                                     long double frequency, const InputImpedance& entered) const {
  long double variance = 0;
  const Complex y = Correct(bin, admittance, r, frequency, entered);
  if (!Finite(y)) return 0;
  for (int s = 0; s < 3; ++s) {
    const StepRatios& step = s == 0 ? shorted : s == 1 ? open : load;
    if (!Fits(*this, step) || bin >= step.u.size() || !step.present[bin] || !(step.u[bin] > 0))
      continue;
    // The correction is analytic in each ratio: one complex slope carries a circular scatter.
    VectorCalibration moved = *this;
    StepRatios& m = s == 0 ? moved.shorted : s == 1 ? moved.open : moved.load;
    const long double h = 1e-7L * std::max(std::abs(step.ratio[bin]), 1e-3L);
    m.ratio[bin] += h;
    const Complex slope = (moved.Correct(bin, admittance, r, frequency, entered) - y) / h;
    if (Finite(slope)) variance += std::norm(slope) * step.u[bin] * step.u[bin];
  }
  return std::sqrt(variance);
}

InputImpedance VectorCalibration::MeasuredInput(long double r,
                                                const std::vector<long double>& frequency) const {
  InputImpedance in;
  if (!Fits(*this, load) || !(loadOhm > 0) || !(r > 0)) return in;
  // The load reads 1 / (1 + R Yin) of its value: Yin = (1 / scale - 1) / R at each tone.
  VectorCalibration without = *this;
  without.load = StepRatios(load.ratio.size());
  const bool withOpen = Fits(*this, open);
  std::vector<long double> g, w, b, bound;
  for (std::size_t i = 0; i < load.ratio.size(); ++i) {
    const long double f = i < frequency.size() ? frequency[i] : grid.Frequency(i);
    if (!Present(*this, load, i) || !(f > 0)) continue;
    const Complex yl = without.Correct(i, RatioToU(load.ratio[i]) / r, r);
    if (!Finite(yl) || yl == Complex(0)) continue;
    const Complex yin = (1.0L / (loadOhm * yl) - 1.0L) / r;
    g.push_back(yin.real());
    w.push_back(kTwoPi * f);
    b.push_back(yin.imag());
    // What moves the load's admittance moves yin by R_load / R times as much; the open step
    // takes out the offset, not the tilt. Of unknown phase: a bound on either part.
    const reading::budget::StrayMoves moves = reading::budget::Stray(r, 1 / loadOhm, f);
    const bool opened = withOpen && open.present[i];
    bound.push_back((moves.tilt + (opened ? 0 : moves.offset)) * loadOhm / r);
  }
  const std::size_t n = g.size();
  long double sww = 0, swb = 0, swe = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sww += w[i] * w[i];
    swb += w[i] * b[i];
    swe += w[i] * bound[i];
  }
  if (n == 0 || !(sww > 0)) return in;
  const auto medianOf = [n](std::vector<long double> v) {
    std::nth_element(v.begin(), v.begin() + n / 2, v.end());
    return v[n / 2];
  };
  // The median: a tone without a signal of its own reads nothing sensible. A card cannot
  // supply power, so what reads below 0 is the load's own noise.
  const long double median = medianOf(g);
  const long double c = swb / sww;
  // The scatter over the tones: for the median, the spread's robust width (1.4826 median
  // absolute deviations) times 1.2533 over the root of the tones; for c, the fit's residue.
  long double ug = 0, uc = 0;
  if (n >= 3) {
    std::vector<long double> deviation(n);
    long double residue = 0;
    for (std::size_t i = 0; i < n; ++i) {
      deviation[i] = std::fabs(g[i] - median);
      residue += (b[i] - c * w[i]) * (b[i] - c * w[i]);
    }
    const long double spread = 1.4826L * medianOf(deviation);
    ug = 1.2533L * spread / std::sqrt(static_cast<long double>(n));
    uc = std::sqrt(residue / static_cast<long double>(n - 1) / sww);
  }
  // The bounds, rectangular: the median moves by at most the largest, c by the fit of them.
  const long double gBound = *std::max_element(bound.begin(), bound.end());
  const long double cBound = swe / sww;
  in.known = true;
  in.g = std::max(0.0L, median);
  in.c = std::max(0.0L, c);
  in.ug = 2 * std::sqrt(ug * ug + gBound * gBound / 3);
  in.uc = 2 * std::sqrt(uc * uc + cBound * cBound / 3);
  return in;
}

Complex InputImpedance::Admittance(long double frequency) const {
  if (!known) return 0;
  return {g, 6.283185307179586477L * frequency * c};
}

namespace {

// "22k", "100p", "1.5M": a number with an optional engineering suffix.
bool ParseEngineering(const std::string& text, long double& x) {
  if (text.empty()) return false;
  static const std::pair<char, long double> kSuffixes[] = {
      {'p', 1e-12L}, {'n', 1e-9L}, {'u', 1e-6L}, {'m', 1e-3L},
      {'k', 1e3L},   {'M', 1e6L},  {'G', 1e9L}};
  std::string number = text;
  long double scale = 1;
  for (const auto& [c, v] : kSuffixes)
    if (number.back() == c) {
      scale = v;
      number.pop_back();
      break;
    }
  if (number.empty()) return false;
  char* end = nullptr;
  const long double v = std::strtold(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(v) || !(v > 0)) return false;
  x = v * scale;
  return true;
}

}  // namespace

bool ParseInputImpedance(const std::string& text, InputImpedance& out) {
  const std::size_t bar = text.find("||");
  long double ohm = 0, farad = 0;
  if (!ParseEngineering(text.substr(0, bar), ohm)) return false;
  if (bar != std::string::npos && !ParseEngineering(text.substr(bar + 2), farad)) return false;
  out = {true, 1 / ohm, farad};
  return true;
}

std::string InputImpedanceText(const InputImpedance& in) {
  if (!in.known) return "unknown";
  char text[64];
  const auto ohms = [&text](long double g) {
    const long double ohm = g > 0 ? 1 / g : std::numeric_limits<long double>::infinity();
    if (ohm >= 1e6L)
      std::snprintf(text, sizeof text, "%.3Lg MOhm", ohm / 1e6L);
    else if (ohm >= 1e3L)
      std::snprintf(text, sizeof text, "%.3Lg kOhm", ohm / 1e3L);
    else
      std::snprintf(text, sizeof text, "%.3Lg Ohm", ohm);
    return std::string(text);
  };
  const auto percent = [&text](long double u, long double x) {
    std::snprintf(text, sizeof text, " \xB1%.2Lg %%", 100 * u / x);
    return std::string(text);
  };
  std::string out;
  if (in.ug > 0 && !(in.ug < in.g))
    out = "at least " + ohms(in.g + in.ug);
  else
    out = ohms(in.g) + (in.ug > 0 ? percent(in.ug, in.g) : "");
  const auto farads = [&text](long double c) {
    if (c >= 1e-9L)
      std::snprintf(text, sizeof text, "%.3Lg nF", c * 1e9L);
    else
      std::snprintf(text, sizeof text, "%.3Lg pF", c * 1e12L);
    return std::string(text);
  };
  out += " || ";
  if (in.uc > 0 && !(in.uc < in.c)) return out + "at most " + farads(in.c + in.uc);
  out += farads(in.c);
  return out + (in.uc > 0 ? percent(in.uc, in.c) : "");
}

Complex VectorCalibration::StepImpedance(Stage stage, std::size_t bin, long double r) const {
  const StepRatios& step = stage == Stage::Short ? shorted : stage == Stage::Open ? open : load;
  if (bin >= step.ratio.size()) return 0;
  const Complex u = RatioToU(step.ratio[bin]);
  const Complex measured = Finite(u) ? u / r : kInfinite;
  Complex y = measured;
  if (stage != Stage::Short) {
    VectorCalibration earlier = For(grid);
    earlier.shorted = shorted;
    if (stage == Stage::Load) earlier.open = open;
    y = earlier.Correct(bin, measured, r);
  }
  if (!Finite(y)) return 0;
  if (y == Complex(0)) return kInfinite;
  return 1.0L / y;
}

namespace {

using Stage = VectorCalibration::Stage;

struct Refusal {
  bool refused = false;
  std::size_t tone = 0;
  Complex z = 0;
};

// The first tone at which the step, taken into the calibration, reads an impedance `ok` refuses
// (ok(z, tone)); a tone without a signal of its own is not looked at.
template <class Ok>
Refusal FirstRefused(VectorCalibration c, Stage stage, const StepRatios& step, long double r,
                     Ok ok) {
  (stage == Stage::Short ? c.shorted : stage == Stage::Open ? c.open : c.load) = step;
  for (std::size_t i = 0; i < step.ratio.size(); ++i) {
    if (!Present(c, step, i) || (i < step.power.size() && step.power[i] < kWeakTone)) continue;
    const Complex z = c.StepImpedance(stage, i, r);
    if (!ok(z, i)) return {true, i, z};
  }
  return {};
}

}  // namespace

Skew FindSkew(const std::vector<Complex>& ratio, const std::vector<long double>& frequency) {
  Skew skew;
  std::vector<std::pair<long double, Complex>> points;
  for (std::size_t i = 0; i < ratio.size() && i < frequency.size(); ++i)
    if (frequency[i] > 0 && Finite(ratio[i]) && ratio[i] != Complex(0))
      points.push_back({kTwoPi * frequency[i], ratio[i]});
  std::sort(points.begin(), points.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (points.size() < 2) return skew;
  // Rising frequencies: each phase unwrapped against the delay the lower ones give.
  long double sww = 0, swp = 0, tau = 0;
  for (const auto& [w, k] : points) {
    long double phase = std::arg(k);
    phase += kTwoPi * std::nearbyint((-w * tau - phase) / kTwoPi);
    sww += w * w;
    swp += w * phase;
    tau = -swp / sww;
  }
  if (!(std::fabs(tau) <= kMaxSkew)) return skew;
  // A small coil between the terminals turns the phase alike, R / (R + j w L), but takes the
  // magnitude down with it: the skew must explain the magnitudes clearly better.
  long double asSkew = 0, asPart = 0;
  for (const auto& [w, k] : points) {
    if (std::abs(k * std::polar(1.0L, w * tau) - 1.0L) > kShortLimit) return skew;
    asSkew = std::max(asSkew, std::fabs(std::abs(k) - 1));
    asPart = std::max(asPart, std::fabs(std::abs(k) * std::hypot(1.0L, w * tau) - 1));
  }
  if (!(asSkew <= kSkewMagnitude) || !(2 * asSkew < asPart)) return skew;
  skew.found = true;
  skew.seconds = tau;
  return skew;
}

std::string SkewText(const Skew& skew, long double rate, const char* b, const char* a) {
  char text[160];
  const bool lags = skew.seconds >= 0;
  std::snprintf(text, sizeof text,
                "Channel %s lags channel %s by %.3Lg \xB5s (%.1Lf samples); the calibration "
                "corrects it.",
                lags ? b : a, lags ? a : b, std::fabs(skew.seconds) * 1e6L,
                std::fabs(skew.seconds) * rate);
  return text;
}

std::string CheckShort(const VectorCalibration& with, const StepRatios& step, long double r,
                       const std::vector<long double>& frequency) {
  if (!step.measured) return "Short refused: no signal.";
  const Refusal bad = FirstRefused(with, Stage::Short, step, r, [r](Complex z, std::size_t) {
    return std::abs(z) <= kShortLimit * r;
  });
  if (!bad.refused) return "";
  // Channels sampled at different instants: the short step is what corrects them.
  std::vector<Complex> strong;
  std::vector<long double> at;
  for (std::size_t i = 0; i < step.ratio.size(); ++i)
    if (step.present[i] && !(i < step.power.size() && step.power[i] < kWeakTone)) {
      strong.push_back(step.ratio[i]);
      at.push_back(FrequencyOf(frequency, i));
    }
  if (FindSkew(strong, at).found) return "";
  return "Short refused: the terminals read " + Ohm(bad.z) + At(FrequencyOf(frequency, bad.tone)) +
         ", not a short (more than 5 % of R).";
}

std::string CheckOpen(const VectorCalibration& with, const StepRatios& step, long double r,
                      const std::vector<long double>& frequency) {
  if (!step.measured) return "Open refused: no signal.";
  const Refusal bad = FirstRefused(with, Stage::Open, step, r,
                                   [r](Complex z, std::size_t) { return std::abs(z) >= 100 * r; });
  if (!bad.refused) return "";
  return "Open refused: the terminals read " + Number(std::abs(bad.z)) + " ohm" +
         At(FrequencyOf(frequency, bad.tone)) + ", not open (less than 100 R).";
}

std::string CheckLoad(const VectorCalibration& with, const StepRatios& step, long double r,
                      long double loadOhm, const std::vector<long double>& frequency,
                      const InputImpedance& entered) {
  if (!(loadOhm > 0) || !std::isfinite(loadOhm)) return "Load refused: no value for the load.";
  if (!step.measured) return "Load refused: no signal.";
  // A high R sees the card's input across it: the load reads Rl (1 + R Yin). Without an entered
  // input, the Yin nearest to what the load shows among those a card may have.
  const auto Expected = [&](Complex z, long double f) {
    const long double w = 6.283185307179586477L * f;
    Complex yin = entered.Admittance(f);
    if (!entered.known && w > 0) {
      const Complex implied = (z / loadOhm - 1.0L) / r;
      yin = {std::clamp(implied.real(), 0.0L, 1 / kAnyInputOhm),
             w * std::clamp(implied.imag() / w, 0.0L, kAnyInputFarad)};
    }
    return loadOhm * (1.0L + r * yin);
  };
  const Refusal bad = FirstRefused(with, Stage::Load, step, r, [&](Complex z, std::size_t i) {
    return std::abs(z / Expected(z, FrequencyOf(frequency, i)) - 1.0L) <= 0.25L;
  });
  if (!bad.refused) return "";
  return "Load refused: the load reads " + Ohm(bad.z) + At(FrequencyOf(frequency, bad.tone)) +
         ", not " + Number(loadOhm) + " ohm (more than 25 % off).";
}

}  // namespace correction
