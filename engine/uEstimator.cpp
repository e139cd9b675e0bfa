#include "engine/uEstimator.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "engine/uFour1.h"

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long long kMsPerDay = 86400000;
constexpr std::size_t kMinBlock = 2048;

bool IsPowerOfTwo(std::size_t n) { return n > 0 && (n & (n - 1)) == 0; }

bool IsFinite(TComplex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

// Quotient n / d, or false when d is 0 or the quotient is not finite.
bool Fit(long double n, long double d, long double& q) {
  if (d == 0) return false;
  q = n / d;
  return std::isfinite(q);
}

}  // namespace

double LocalTimeOfDay() {
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  const long long of_day =
      ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + ms;
  return static_cast<double>(of_day) / static_cast<double>(kMsPerDay);
}

TImpedanceEstimator::TImpedanceEstimator(IEstimatorView* View, TEstimatorInputs Inputs,
                                         TClock Now)
    : FView(View), FInputs(std::move(Inputs)), FNow(Now ? std::move(Now) : TClock(LocalTimeOfDay)) {}

std::int32_t TImpedanceEstimator::MeasureBlock(TDataMatrix& Data) {
  if (Data.size() < 2) return 0;
  const std::size_t n = Data[0].size();
  if (n < kMinBlock || !IsPowerOfTwo(n) || Data[1].size() != n || n / 2 > 0x40000000u) return 0;

  if (FBlockCount == 0) FBins.fill(TBinAccumulator{});
  four1(Data[0].data(), static_cast<int>(n / 2), +1);
  four1(Data[1].data(), static_cast<int>(n / 2), +1);
  const bool swap = FInputs.SwapChannels && FInputs.SwapChannels();
  Accumulate(swap ? Data[1] : Data[0], swap ? Data[0] : Data[1]);
  ++FBlockCount;
  if (WindowElapsed()) CloseWindow();
  return 0;
}

void TImpedanceEstimator::Accumulate(const TDataVector& A, const TDataVector& B) {
  for (int i = 0; i < kBinCount; ++i) {
    // A packed point mixes bin m with its mirror N/2 - m; use the real signals' own bins.
    const std::size_t m = std::size_t{1} << i;
    const TComplex a = RealBin(A, m);
    const TComplex b = RealBin(B, m);
    const TComplex q = CDiv(b, a);
    const long double p = CSqrAbs(a) * CSqrAbs(q);
    const TComplex d = CSub(a, b);
    const long double w = CSqrAbs(CDiv(d, a)) * p;
    const TComplex e = CDiv(b, CSub(a, b));
    FBins[i].Sum = CAdd(FBins[i].Sum, CScale(e, w));
    FBins[i].Weight = FBins[i].Weight + w;
  }
}

bool TImpedanceEstimator::WindowElapsed() const {
  const double ms = std::nearbyint((FNow() - FWindowStart) * static_cast<double>(kMsPerDay));
  if (!std::isfinite(ms)) return false;
  const long long t = std::llabs(std::llrint(std::fmod(ms, static_cast<double>(kMsPerDay))));
  return t >= 1000;
}

void TImpedanceEstimator::Plot(int Series, long double X, long double Y) {
  // The chart takes doubles: a value that does not fit one is not drawn.
  const auto fits = [](long double v) {
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<double>::max();
  };
  if (FView && fits(X) && fits(Y))
    FView->AddPoint(Series, static_cast<double>(X), static_cast<double>(Y));
}

void TImpedanceEstimator::CloseWindow() {
  const long double r = FInputs.RefResistor ? FInputs.RefResistor() : 0;
  const std::uint32_t rate = FInputs.SampleRate ? FInputs.SampleRate() : 0;
  const std::uint32_t size = FInputs.BlockSize ? FInputs.BlockSize() : 0;

  // A bin takes part in plots and fits only with a finite mean admittance at a real frequency;
  // weight 0, R = 0 or a missing rate or size would divide by zero.
  const long double omega0 = size ? kTwoPi * rate / size : 0;
  bool usable[kBinCount];
  long double total = 0;
  for (int i = 0; i < kBinCount; ++i) {
    TBinAccumulator& bin = FBins[i];
    usable[i] = false;
    if (bin.Weight > 0 && r != 0 && omega0 > 0) {
      bin.Sum = CConj(CScale(bin.Sum, 1 / (bin.Weight * r)));
      usable[i] = IsFinite(bin.Sum) && std::isfinite(bin.Weight);
    }
    total += bin.Weight;
  }
  const long double mean = total / kBinCount;

  if (FView) {
    FView->ClearSeries(1);
    FView->ClearSeries(2);
  }
  long double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  bool plotted[kBinCount];
  for (int i = 0; i < kBinCount; ++i) {
    plotted[i] = false;
    if (!usable[i]) continue;
    const long double omega = (1 << i) * omega0;
    const TComplex y = FBins[i].Sum;
    const long double w = FBins[i].Weight;
    const long double q = CSqrAbs(y);
    s1 += w * q * omega * omega;
    s2 += w * y.im * omega;
    s3 += w * q / (omega * omega);
    s4 += w * y.im / omega;
    if (50 * w > mean) {
      plotted[i] = true;
      FBins[i].Sum = CRecip(y);
      const long double f = omega / kTwoPi;
      Plot(1, f, FBins[i].Sum.re);
      Plot(2, f, FBins[i].Sum.im);
    }
  }

  long double l = 0, c = 0;
  const bool haveL = Fit(-s2, s1, l);
  const bool haveC = Fit(s3, s4, c);
  if (haveL && l >= 0)
    FLastFit = {'L', l};
  else if (haveC && c >= 0)
    FLastFit = {'C', c};
  else
    FLastFit = {};
  if (FView) {
    FView->ClearSeries(3);
    if (haveL && l >= 0) {
      FView->SetResultText("Lx= " + EngNotation(l) + "H");
      FView->SetSeriesTitle(3, "Lx");
    } else if (haveC && c >= 0) {
      FView->SetResultText("Cx= " + EngNotation(c) + "F");
      FView->SetSeriesTitle(3, "Cx");
    } else {
      FView->SetResultText("Lx, Cx= ?");
      FView->SetSeriesTitle(3, " ");
    }
    const bool inductive = haveL && l >= 0;
    const bool capacitive = !inductive && haveC && c >= 0;
    for (int i = 0; i < kBinCount && (inductive || capacitive); ++i) {
      if (!plotted[i]) continue;
      const long double omega = (1 << i) * omega0;
      Plot(3, omega / kTwoPi, inductive ? omega * l : -1 / (omega * c));
    }
  }

  FWindowStart = FNow();
  FBlockCount = 0;
}
