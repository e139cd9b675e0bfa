#include "engine/correction.h"

#include <cmath>
#include <cstdio>
#include <limits>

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
Complex AfterShort(const VectorCalibration& c, int bin, Complex u, long double r) {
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

bool Present(const VectorCalibration& c, const StepRatios& step, int bin) {
  return step.present[bin] && (!c.shorted.measured || c.shorted.present[bin]);
}

}  // namespace

void RatioMeter::Reset() { *this = RatioMeter(); }

bool RatioMeter::Add(TDataMatrix& block, bool swap) {
  if (block.size() < 2) return false;
  const std::size_t n = block[0].size();
  if (n < kMinBlock || !IsPowerOfTwo(n) || block[1].size() != n || n / 2 > 0x40000000u)
    return false;
  four1(block[0].data(), static_cast<int>(n / 2), +1);
  four1(block[1].data(), static_cast<int>(n / 2), +1);
  const TDataVector& a = swap ? block[1] : block[0];
  const TDataVector& b = swap ? block[0] : block[1];
  for (int i = 0; i < kBins; ++i) {
    const std::size_t m = std::size_t{1} << i;
    // The transform's sign makes these the conjugates of the engineering phasors.
    const Complex pa = std::conj(Of(RealBin(a, m)));
    const Complex pb = std::conj(Of(RealBin(b, m)));
    cross_[i] += pb * std::conj(pa);
    power_[i] += std::norm(pa);
  }
  ++blocks_;
  return true;
}

StepRatios RatioMeter::Ratios() const {
  StepRatios s;
  long double strongest = 0;
  for (long double p : power_) strongest = std::max(strongest, p);
  s.measured = blocks_ > 0 && strongest > 0 && std::isfinite(strongest);
  for (int i = 0; i < kBins && s.measured; ++i) {
    s.present[i] = power_[i] > kNoTone * strongest;
    s.ratio[i] = s.present[i] ? cross_[i] / power_[i] : Complex(0);
    if (!Finite(s.ratio[i])) s.present[i] = false;
  }
  return s;
}

Complex VectorCalibration::Correct(int bin, Complex admittance, long double r) const {
  if (bin < 0 || bin >= kBins || !shorted.measured || !shorted.present[bin] || r == 0)
    return admittance;
  Complex y = AfterShort(*this, bin, r * admittance, r);
  if (open.measured && open.present[bin]) y -= AfterShort(*this, bin, RatioToU(open.ratio[bin]), r);
  if (load.measured && load.present[bin] && loadOhm > 0) {
    Complex yl = AfterShort(*this, bin, RatioToU(load.ratio[bin]), r);
    if (open.measured && open.present[bin])
      yl -= AfterShort(*this, bin, RatioToU(open.ratio[bin]), r);
    const Complex scale = loadOhm * yl;
    if (scale != Complex(0) && Finite(scale)) y /= scale;
  }
  return y;
}

Complex VectorCalibration::StepImpedance(Stage stage, int bin, long double r) const {
  const StepRatios& step = stage == Stage::Short ? shorted : stage == Stage::Open ? open : load;
  const Complex u = RatioToU(step.ratio[bin]);
  const Complex measured = Finite(u) ? u / r : kInfinite;
  Complex y = measured;
  if (stage != Stage::Short) {
    VectorCalibration earlier;
    earlier.shorted = shorted;
    if (stage == Stage::Load) earlier.open = open;
    y = earlier.Correct(bin, measured, r);
  }
  if (!Finite(y)) return 0;
  if (y == Complex(0)) return kInfinite;
  return 1.0L / y;
}

std::string CheckShort(const VectorCalibration& with, const StepRatios& step, long double r,
                       const std::array<long double, kBins>& frequency) {
  if (!step.measured) return "Short refused: no signal.";
  VectorCalibration c = with;
  c.shorted = step;
  for (int i = 0; i < kBins; ++i) {
    if (!step.present[i]) continue;
    const long double z = std::abs(c.StepImpedance(VectorCalibration::Stage::Short, i, r));
    if (!(z <= 0.05L * r))
      return "Short refused: the terminals read " + Number(z) + " ohm" + At(frequency[i]) +
             ", not a short (more than 5 % of R).";
  }
  return "";
}

std::string CheckOpen(const VectorCalibration& with, const StepRatios& step, long double r,
                      const std::array<long double, kBins>& frequency) {
  if (!step.measured) return "Open refused: no signal.";
  VectorCalibration c = with;
  c.open = step;
  for (int i = 0; i < kBins; ++i) {
    if (!Present(c, step, i)) continue;
    const long double z = std::abs(c.StepImpedance(VectorCalibration::Stage::Open, i, r));
    if (!(z >= 100 * r))
      return "Open refused: the terminals read " + Number(z) + " ohm" + At(frequency[i]) +
             ", not open (less than 100 R).";
  }
  return "";
}

std::string CheckLoad(const VectorCalibration& with, const StepRatios& step, long double r,
                      long double loadOhm, const std::array<long double, kBins>& frequency) {
  if (!(loadOhm > 0) || !std::isfinite(loadOhm)) return "Load refused: no value for the load.";
  if (!step.measured) return "Load refused: no signal.";
  VectorCalibration c = with;
  c.load = step;
  for (int i = 0; i < kBins; ++i) {
    if (!Present(c, step, i)) continue;
    const Complex z = c.StepImpedance(VectorCalibration::Stage::Load, i, r);
    if (!(std::abs(z / loadOhm - 1.0L) <= 0.25L))
      return "Load refused: the load reads " + Number(std::abs(z)) + " ohm" + At(frequency[i]) +
             ", not " + Number(loadOhm) + " ohm (more than 25 % off).";
  }
  return "";
}

}  // namespace correction
