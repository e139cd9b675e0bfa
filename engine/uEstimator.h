// The impedance estimator: the block handler that turns captured two-channel blocks into Zx at
// ten octave-spaced frequencies, averaged with weights over windows of at least one second, and
// at each window close plots Re Zx and Im Zx, fits L or C and shows the result.
//
// It owns only its accumulators. Everything else comes through three seams so that the window
// and the input chain can be wired in later and tests can drive it alone:
//   - TEstimatorInputs: the swap flag (read per block), R, the sample rate and the block size
//     (read at each window close); an empty getter reads as false or 0;
//   - IEstimatorView: the three chart series and the result label (may be null: nothing shown);
//   - the clock: local time of day as a fraction of a day (LocalTimeOfDay when empty).
// Everything runs on the caller's thread; the class holds no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/types.h"

struct TBinAccumulator {
  TComplex Sum;
  long double Weight = 0;
};

// Series 1 is Re Zx, series 2 Im Zx, series 3 the fitted reactance.
class IEstimatorView {
 public:
  virtual ~IEstimatorView() = default;
  virtual void ClearSeries(int Series) = 0;
  virtual void AddPoint(int Series, double X, double Y) = 0;
  virtual void SetSeriesTitle(int Series, const std::string& Title) = 0;
  // Latin-1 text, e.g. "Lx= 2.2 mH".
  virtual void SetResultText(const std::string& Text) = 0;
};

struct TEstimatorInputs {
  std::function<bool()> SwapChannels;        // A is input 1 and B input 0 when true
  std::function<long double()> RefResistor;  // R in ohms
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

  // A measurement run starts: the next block resets the accumulators.
  void ResetBlockCount() { FBlockCount = 0; }

  const std::array<TBinAccumulator, kBinCount>& Bins() const { return FBins; }
  int BlockCount() const { return FBlockCount; }
  double WindowStart() const { return FWindowStart; }
  const TEstimatorFit& LastFit() const { return FLastFit; }

 private:
  void Accumulate(const TDataVector& A, const TDataVector& B);
  bool WindowElapsed() const;
  void CloseWindow();
  void Plot(int Series, long double X, long double Y);

  IEstimatorView* FView;
  TEstimatorInputs FInputs;
  TClock FNow;

  std::array<TBinAccumulator, kBinCount> FBins{};
  int FBlockCount = 0;
  double FWindowStart = 0;
  TEstimatorFit FLastFit;
};
