// The impedance estimator: the block handler that turns captured two-channel blocks into Zx at
// ten octave-spaced frequencies, averaged with weights over windows of at least one second, and
// at each window close plots Re Zx and Im Zx, fits L or C and shows the result.
//
// It owns only its accumulators. Everything else comes through three seams so that the window
// and the input chain can be wired in later and tests can drive it alone:
//   - TEstimatorInputs: the swap flag (read per block), R, the sample rate and the block size
//     (read at each window close); an empty getter reads as false or 0;
//   - IEstimatorView: the three chart series, the result label and the reading of the window
//     (may be null: nothing shown);
//   - the clock: local time of day as a fraction of a day (LocalTimeOfDay when empty).
// Everything runs on the caller's thread; the class holds no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bins.h"
#include "engine/reading.h"
#include "engine/types.h"

// Series 1 is Re Zx, series 2 Im Zx, series 3 the fitted reactance.
class IEstimatorView {
 public:
  virtual ~IEstimatorView() = default;
  virtual void ClearSeries(int Series) = 0;
  virtual void AddPoint(int Series, double X, double Y) = 0;
  virtual void SetSeriesTitle(int Series, const std::string& Title) = 0;
  // Latin-1 text, e.g. "Lx= 2.2 mH".
  virtual void SetResultText(const std::string& Text) = 0;
  // The analysis of the window just closed, after the series and the label.
  virtual void ShowReading(const reading::Reading&) {}
};

struct TEstimatorInputs {
  std::function<bool()> SwapChannels;  // A is input 1 and B input 0 when true
  TRefResistor RefResistor;
  std::function<std::uint32_t()> SampleRate;
  std::function<std::uint32_t()> BlockSize;
};

// Local time of day, millisecond resolution, as a fraction of a day.
double LocalTimeOfDay();

// The fit of the last closed window: 'L' (henry), 'C' (farad), or 0 when neither is available.
struct TEstimatorFit {
  char Kind = 0;
  long double Value = 0;
};

// A closed window, before anything is shown: per bin its frequency, mean (admittance,
// impedance, weight, uncertainty) and whether it is plotted; the two fits of the reactance.
struct TEstimatorBin {
  long double Omega = 0;      // rad/s
  long double Frequency = 0;  // Hz
  bins::Mean Mean;
  bool Plotted = false;
  long double CalibrationU = 0;  // the correction's own noise on Mean.y (siemens, per component)
};

struct TEstimatorWindow {
  static constexpr int kBinCount = 10;
  std::array<TEstimatorBin, kBinCount> Bins{};
  bool HaveL = false, HaveC = false;  // a finite fit (of either sign)
  long double L = 0, C = 0;
  TEstimatorFit Fit;
};

// Maps bin i's measured mean admittance (siemens, for R) to the corrected one: the vector
// calibration's hook. An empty function corrects nothing.
using TAdmittanceCorrection = std::function<TComplex(int Bin, TComplex Y, long double R)>;
// The standard uncertainty (per component, circular) that the correction itself adds to bin i's
// corrected admittance, for the measured Y: the calibration's own noise.
using TCorrectionNoise = std::function<long double(int Bin, TComplex Y, long double R)>;

// The window close of the estimator without its display. Rate or Size 0, R = 0 or a bin of
// weight 0 leave the bins unusable rather than dividing by zero. The correction, when given,
// applies to every usable bin's mean before the fits.
TEstimatorWindow CloseEstimatorWindow(const bins::Accumulator& Bins, long double R,
                                      std::uint32_t Rate, std::uint32_t Size,
                                      const TAdmittanceCorrection& Correction = {},
                                      const TCorrectionNoise& Noise = {});
// What the window shows of it: Re and Im of the plotted bins, the fitted reactance, the label.
void ShowEstimatorWindow(IEstimatorView& View, const TEstimatorWindow& Window);
// The analysis input of a closed window.
std::vector<reading::BinInput> ReadingInput(const TEstimatorWindow& Window);

class TImpedanceEstimator {
 public:
  static constexpr int kBinCount = 10;
  using TClock = std::function<double()>;

  TImpedanceEstimator(IEstimatorView* View, TEstimatorInputs Inputs, TClock Now = {});

  // Transforms both channels in place (each vector then holds the transform of its N samples
  // packed as N/2 complex points), accumulates and, once a second, closes the window. Blocks of
  // fewer than two channels, of unequal lengths, or not a power of two of at least 2048 samples
  // are left alone. Always returns 0.
  std::int32_t MeasureBlock(TDataMatrix& Data);

  // Applied to every bin's mean at each window close, before the plots and the fits.
  void SetCorrection(TAdmittanceCorrection Correction, TCorrectionNoise Noise = {}) {
    FCorrection = std::move(Correction);
    FNoise = std::move(Noise);
  }
  // Read at each window close for the reading: model choice, spot frequency and the
  // calibration in use; without it the defaults (automatic model, spot near 1 kHz, calibrated).
  void SetReadingOptions(std::function<reading::Options()> Options) {
    FReadingOptions = std::move(Options);
  }

  // A measurement run starts: the next block resets the accumulators, and the first window
  // begins where that block began, so that it holds as many blocks as every later one.
  void ResetBlockCount() {
    FBlockCount = 0;
    FRunStarting = true;
  }

  // Between blocks: the weighted sums; after a window close the closed window's values (mean
  // admittance, replaced by the impedance for the plotted bins).
  const std::vector<TBinAccumulator>& Bins() const { return FBins.Sums(); }
  int BlockCount() const { return FBlockCount; }
  double WindowStart() const { return FWindowStart; }
  // Windows closed so far.
  long long WindowsClosed() const { return FWindowsClosed; }
  const TEstimatorFit& LastFit() const { return FLastFit; }
  const reading::Reading& LastReading() const { return FLastReading; }

 private:
  bool WindowElapsed() const;
  void CloseWindow();

  IEstimatorView* FView;
  TEstimatorInputs FInputs;
  TClock FNow;
  TAdmittanceCorrection FCorrection;
  TCorrectionNoise FNoise;
  std::function<reading::Options()> FReadingOptions;

  bins::Accumulator FBins;
  int FBlockCount = 0;
  double FWindowStart = 0;
  bool FRunStarting = false;
  long long FWindowsClosed = 0;
  TEstimatorFit FLastFit;
  reading::Reading FLastReading;
};
