/*
 * Estimates an unknown inductance or capacitance from a stream of two-channel sample blocks. Each
 * accepted block is transformed in place and added to the bin sums; once about a second has
 * passed, the window closes. Closing turns the sums into corrected admittances, fits L and C to
 * them, analyses the reading and passes both to the view, if there is one. The block count ties
 * this together: at 0 it makes the next block clear the sums before adding to them.
 */
#include "engine/uEstimator.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "engine/correction.h"
#include "engine/uFour1.h"

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long long kMsPerDay = 86400000;
constexpr std::size_t kMinBlock = 2048;

bool IsPowerOfTwo(std::size_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Quotient n / d, or false when d is 0 or the quotient is not finite.
bool Fit(long double n, long double d, long double& q) {
  // A caller must look at the result before using q, which is written even when the quotient is
  // not finite.
  if (d == 0) return false;
  q = n / d;
  return std::isfinite(q);
}

// The chart takes doubles: a value that does not fit one is not drawn.
void Plot(IEstimatorView& View, int Series, long double X, long double Y) {
  const auto fits = [](long double v) {
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<double>::max();
  };
  if (fits(X) && fits(Y)) View.AddPoint(Series, static_cast<double>(X), static_cast<double>(Y));
}

}  // namespace

double LocalTimeOfDay() {
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The remainder is negative for a clock set before 1970.
  if (ms < 0) ms += 1000;
  const long long of_day =
      ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + ms;
  // A fraction of a day, so 06:00 gives 0.25; the window times are kept in this unit.
  return static_cast<double>(of_day) / static_cast<double>(kMsPerDay);
}

TImpedanceEstimator::TImpedanceEstimator(IEstimatorView* View, TEstimatorInputs Inputs, TClock Now)
    : FView(View),
      FInputs(std::move(Inputs)),
      FNow(Now ? std::move(Now) : TClock(LocalTimeOfDay)),
      FBins(correction::TenToneBins()) {}

std::int32_t TImpedanceEstimator::MeasureBlock(TDataMatrix& Data) {
  if (Data.size() < 2) return 0;
  const std::size_t n = Data[0].size();
  // A block that fails these tests is dropped and the capture goes on, since 0 does not stop it.
  // The last test keeps the size passed to four1 within an int.
  if (n < kMinBlock || !IsPowerOfTwo(n) || Data[1].size() != n || n / 2 > 0x40000000u) return 0;

  if (FBlockCount == 0) FBins.Reset();
  if (FRunStarting) {
    FRunStarting = false;
    const std::uint32_t rate = FInputs.SampleRate ? FInputs.SampleRate() : 0;
    const double block = rate ? static_cast<double>(n) / rate / 86400.0 : 0;
    // The first block was already recorded when it arrives, so the window starts one block
    // earlier: 4096 frames at 48000 Hz set it back 85.3 ms.
    FWindowStart = FNow() - block;
  }
  // The n real samples are taken as n / 2 complex points, and the block is overwritten with their
  // transform.
  four1(Data[0].data(), static_cast<int>(n / 2), +1);
  four1(Data[1].data(), static_cast<int>(n / 2), +1);
  const bool swap = FInputs.SwapChannels && FInputs.SwapChannels();
  // A packed point mixes bin m with its mirror N/2 - m; the accumulator reads the real
  // signals' own bins.
  FBins.Add(swap ? Data[1] : Data[0], swap ? Data[0] : Data[1]);
  ++FBlockCount;
  if (WindowElapsed()) CloseWindow();
  return 0;
}

bool TImpedanceEstimator::WindowElapsed() const {
  const double ms = std::nearbyint((FNow() - FWindowStart) * static_cast<double>(kMsPerDay));
  if (!std::isfinite(ms)) return false;
  // The time of day jumps back at midnight, which makes the difference negative. Taking its size
  // lets such a window close at once instead of waiting out the day.
  const long long t = std::llabs(std::llrint(std::fmod(ms, static_cast<double>(kMsPerDay))));
  return t >= 1000;
}

TEstimatorWindow CloseEstimatorWindow(const bins::Accumulator& Bins, long double R,
                                      std::uint32_t Rate, std::uint32_t Size,
                                      const TAdmittanceCorrection& Correction,
                                      const TCorrectionNoise& Noise) {
  TEstimatorWindow W;
  // A bin takes part in plots and fits only with a finite mean admittance at a real frequency;
  // weight 0, R = 0 or a missing rate or size would divide by zero.
  const long double omega0 = Size ? kTwoPi * Rate / Size : 0;
  long double total = 0;
  for (int i = 0; i < TEstimatorWindow::kBinCount; ++i) {
    TEstimatorBin& bin = W.Bins[i];
    // The bins are an octave apart: at 48000 Hz and a size of 4096, bin 0 lies at 11.72 Hz and bin
    // 3 at 93.75 Hz.
    bin.Omega = (1 << i) * omega0;
    bin.Frequency = bin.Omega / kTwoPi;
    bin.Mean = bins::Close(Bins.Sums()[i], Bins.Spreads()[i], omega0 > 0 ? R : 0);
    if (Correction && bin.Mean.usable) {
      // Has to come before the correction, as the noise is asked for at the uncorrected
      // admittance.
      if (Noise) bin.CalibrationU = Noise(i, bin.Mean.y, R);
      bins::Correct(bin.Mean, [&](TComplex y) { return Correction(i, y, R); });
    }
    // Unusable bins count in the mean weight as well.
    total += Bins.Sums()[i].Weight;
  }
  const long double mean = total / TEstimatorWindow::kBinCount;

  long double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (int i = 0; i < TEstimatorWindow::kBinCount; ++i) {
    TEstimatorBin& bin = W.Bins[i];
    if (!bin.Mean.usable) continue;
    const long double omega = bin.Omega;
    const TComplex y = bin.Mean.y;
    const long double w = bin.Mean.weight;
    const long double q = CSqrAbs(y);
    // Sums for two weighted least-squares fits that minimise |1 - Z y|^2, with Z = j w L for s1
    // and s2 and Z = 1 / (j w C) for s3 and s4. One bin of weight 1 at w = 1000 with y = -j gives
    // s1 = 1e6 and s2 = -1000, so L = 1 mH.
    s1 += w * q * omega * omega;
    s2 += w * y.im * omega;
    s3 += w * q / (omega * omega);
    s4 += w * y.im / omega;
    // A bin is drawn when its weight exceeds 2 % of the mean; a weaker one still enters the fits.
    bin.Plotted = 50 * w > mean;
  }
  W.HaveL = Fit(-s2, s1, W.L);
  W.HaveC = Fit(s3, s4, W.C);
  // L is tried first and wins if both values are acceptable. A capacitive load has a positive
  // y.im, which makes L negative and leaves the choice to C.
  if (W.HaveL && W.L >= 0)
    W.Fit = {'L', W.L};
  else if (W.HaveC && W.C >= 0)
    W.Fit = {'C', W.C};
  return W;
}

void ShowEstimatorWindow(IEstimatorView& View, const TEstimatorWindow& W) {
  View.ClearSeries(1);
  View.ClearSeries(2);
  for (const TEstimatorBin& bin : W.Bins) {
    if (!bin.Plotted) continue;
    Plot(View, 1, bin.Frequency, bin.Mean.z.re);
    Plot(View, 2, bin.Frequency, bin.Mean.z.im);
  }
  View.ClearSeries(3);
  const bool inductive = W.Fit.Kind == 'L';
  const bool capacitive = W.Fit.Kind == 'C';
  if (inductive) {
    View.SetResultText("Lx= " + EngNotation(W.L) + "H");
    View.SetSeriesTitle(3, "Lx");
  } else if (capacitive) {
    View.SetResultText("Cx= " + EngNotation(W.C) + "F");
    View.SetSeriesTitle(3, "Cx");
  } else {
    View.SetResultText("Lx, Cx= ?");
    View.SetSeriesTitle(3, " ");
  }
  for (const TEstimatorBin& bin : W.Bins) {
    if (!bin.Plotted || !(inductive || capacitive)) continue;
    // The reactance of the fitted part, to be compared with the measured imaginary part in series
    // 2.
    Plot(View, 3, bin.Frequency, inductive ? bin.Omega * W.L : -1 / (bin.Omega * W.C));
  }
}

std::vector<reading::BinInput> ReadingInput(const TEstimatorWindow& Window) {
  std::vector<reading::BinInput> In;
  for (const TEstimatorBin& bin : Window.Bins)
    In.push_back({bin.Frequency, bin.Plotted, bin.Mean, bin.CalibrationU});
  return In;
}

void TImpedanceEstimator::CloseWindow() {
  // Read once, so that the fit and the reading use the same R.
  const long double r = FInputs.RefResistor();
  const std::uint32_t rate = FInputs.SampleRate ? FInputs.SampleRate() : 0;
  const std::uint32_t size = FInputs.BlockSize ? FInputs.BlockSize() : 0;
  const TEstimatorWindow W = CloseEstimatorWindow(FBins, r, rate, size, FCorrection, FNoise);

  // The sums now hold what a window close leaves in them: the mean admittance of every usable bin,
  // the impedance of every plotted one.
  for (int i = 0; i < kBinCount; ++i) {
    const TEstimatorBin& bin = W.Bins[i];
    // This destroys the accumulated sums, so it must follow the fit; the zero block count set
    // below has them cleared before the next block is added.
    if (bin.Mean.usable) FBins.Sums()[i].Sum = bin.Plotted ? bin.Mean.z : bin.Mean.y;
  }
  FLastFit = W.Fit;
  const reading::Options options = FReadingOptions ? FReadingOptions() : reading::Options{};
  FLastReading = reading::Analyse(ReadingInput(W), r, options);
  if (FView) {
    ShowEstimatorWindow(*FView, W);
    FView->ShowReading(FLastReading);
  }

  FWindowStart = FNow();
  FBlockCount = 0;
  ++FWindowsClosed;
}
