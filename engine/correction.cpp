#include "engine/correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "engine/uFour1.h"

namespace correction {
namespace {

constexpr std::size_t kMinBlock = 2048;
constexpr long double kNoTone = 1e-8L;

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

std::string At(long double f) { return " at " + Number(f) + " Hz"; }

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
  const auto hz = [](long double f) {
    char text[32];
    if (f >= 1000)
      std::snprintf(text, sizeof text, "%.4Lg kHz", f / 1000);
    else
      std::snprintf(text, sizeof text, "%.4Lg Hz", f);
    return std::string(text);
  };
  return "1/" + std::to_string(g.perOctave) + " octave from " + hz(g.Frequency(0)) + " to " +
         hz(g.Frequency(g.bins.size() - 1)) + " (" + std::to_string(g.period) + " frames at " +
         std::to_string(g.rate) + " Hz)";
}

RatioMeter::RatioMeter(Grid grid)
    : grid_(std::move(grid)), cross_(grid_.bins.size()), power_(grid_.bins.size()) {}

void RatioMeter::Reset() {
  std::fill(cross_.begin(), cross_.end(), Complex(0));
  std::fill(power_.begin(), power_.end(), 0.0L);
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
    s.ratio[i] = s.present[i] ? cross_[i] / power_[i] : Complex(0);
    if (!Finite(s.ratio[i])) s.present[i] = false;
  }
  return s;
}

VectorCalibration VectorCalibration::For(const Grid& grid) {
  VectorCalibration c;
  c.grid = grid;
  c.shorted = c.open = c.load = StepRatios(grid.bins.size());
  return c;
}

Complex VectorCalibration::Correct(std::size_t bin, Complex admittance, long double r) const {
  if (!Fits(*this, shorted) || bin >= shorted.ratio.size() || !shorted.present[bin] || r == 0)
    return admittance;
  const bool withOpen = Fits(*this, open) && open.present[bin];
  Complex y = AfterShort(*this, bin, r * admittance, r);
  if (withOpen) y -= AfterShort(*this, bin, RatioToU(open.ratio[bin]), r);
  if (Fits(*this, load) && load.present[bin] && loadOhm > 0) {
    Complex yl = AfterShort(*this, bin, RatioToU(load.ratio[bin]), r);
    if (withOpen) yl -= AfterShort(*this, bin, RatioToU(open.ratio[bin]), r);
    const Complex scale = loadOhm * yl;
    if (scale != Complex(0) && Finite(scale)) y /= scale;
  }
  return y;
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

// The first tone at which the step, taken into the calibration, reads an impedance `ok` refuses.
template <class Ok>
Refusal FirstRefused(VectorCalibration c, Stage stage, const StepRatios& step, long double r,
                     Ok ok) {
  (stage == Stage::Short ? c.shorted : stage == Stage::Open ? c.open : c.load) = step;
  for (std::size_t i = 0; i < step.ratio.size(); ++i) {
    if (!Present(c, step, i)) continue;
    const Complex z = c.StepImpedance(stage, i, r);
    if (!ok(z)) return {true, i, z};
  }
  return {};
}

}  // namespace

std::string CheckShort(const VectorCalibration& with, const StepRatios& step, long double r,
                       const std::vector<long double>& frequency) {
  if (!step.measured) return "Short refused: no signal.";
  const Refusal bad = FirstRefused(with, Stage::Short, step, r,
                                   [r](Complex z) { return std::abs(z) <= kShortLimit * r; });
  if (!bad.refused) return "";
  return "Short refused: the terminals read " + Ohm(bad.z) + At(FrequencyOf(frequency, bad.tone)) +
         ", not a short (more than 5 % of R).";
}

std::string CheckOpen(const VectorCalibration& with, const StepRatios& step, long double r,
                      const std::vector<long double>& frequency) {
  if (!step.measured) return "Open refused: no signal.";
  const Refusal bad =
      FirstRefused(with, Stage::Open, step, r, [r](Complex z) { return std::abs(z) >= 100 * r; });
  if (!bad.refused) return "";
  return "Open refused: the terminals read " + Number(std::abs(bad.z)) + " ohm" +
         At(FrequencyOf(frequency, bad.tone)) + ", not open (less than 100 R).";
}

std::string CheckLoad(const VectorCalibration& with, const StepRatios& step, long double r,
                      long double loadOhm, const std::vector<long double>& frequency) {
  if (!(loadOhm > 0) || !std::isfinite(loadOhm)) return "Load refused: no value for the load.";
  if (!step.measured) return "Load refused: no signal.";
  const Refusal bad = FirstRefused(with, Stage::Load, step, r, [loadOhm](Complex z) {
    return std::abs(z / loadOhm - 1.0L) <= 0.25L;
  });
  if (!bad.refused) return "";
  return "Load refused: the load reads " + Ohm(bad.z) + At(FrequencyOf(frequency, bad.tone)) +
         ", not " + Number(loadOhm) + " ohm (more than 25 % off).";
}

}  // namespace correction
