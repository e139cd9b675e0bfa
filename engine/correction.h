// The vector calibration: short, open and load measured per test frequency, and the correction
// of the measured admittance that undoes them. Namespace and naming as in engine/circuit.
//
// A step measures K = B/A, the complex ratio of the two (offset- and gain-corrected) channels
// at each test frequency, in the engineering sign convention of the estimator's admittance.
// The correction is the one bilinear map that sends the short's reading to 0, the open's to an
// open and the load's to its value, applied in three stages (each optional after the short):
//   short  the ratio: the measured B/A is divided by the short's, which removes what is left of
//          the gain mismatch, the phase skew and the filter mismatch at every frequency;
//   open   the standard open/short compensation Z = Zc / (1 - Zc Yo), Zc and Yo both taken
//          after the short's correction: the stray admittance across the terminals goes;
//   load   the scale that makes the load read its value: the effective reference (R with input
//          R's impedance across it, and whatever else the load shows).
// Everything is pure arithmetic on long double; no Qt, no devices.
#pragma once

#include <array>
#include <complex>
#include <string>

#include "engine/types.h"

namespace correction {

using Complex = std::complex<long double>;
constexpr int kBins = 10;  // the estimator's test frequencies, 2^i x rate / block size

// One step's ratio per test frequency; a bin without a tone of its own is not `present` and
// is left uncorrected.
struct StepRatios {
  bool measured = false;
  std::array<bool, kBins> present{};
  std::array<Complex, kBins> ratio{};
};

// Gathers one step over the blocks of a window: K = sum(b conj a) / sum |a|^2 per bin, the
// least-squares ratio, which stays defined where A = B (a perfect short) and where B = 0 (a
// perfect open).
class RatioMeter {
 public:
  void Reset();
  // Transforms both channels of the block in place (as the estimator does) and adds them;
  // A is channel 0 and B channel 1, or the other way round with `swap`. Blocks of fewer than
  // two channels, of unequal lengths, or not a power of two of at least 2048 samples are left
  // alone (false).
  bool Add(TDataMatrix& block, bool swap);
  int Blocks() const { return blocks_; }
  // The ratios; a bin whose power is below 1e-8 of the strongest bin's has no tone.
  StepRatios Ratios() const;

 private:
  std::array<Complex, kBins> cross_{};
  std::array<long double, kBins> power_{};
  int blocks_ = 0;
};

struct VectorCalibration {
  StepRatios shorted, open, load;
  long double loadOhm = 0;  // the load's value as entered

  // The measured admittance 1/Zx at bin i (siemens, as the estimator's window gives it for R),
  // corrected by the steps measured so far. Without a short it is returned unchanged.
  Complex Correct(int bin, Complex admittance, long double r) const;
  // The impedance that a step's own ratio reads after the earlier steps (short: none, open:
  // the short, load: short and open); infinite when it reads as an open.
  enum class Stage { Short, Open, Load };
  Complex StepImpedance(Stage stage, int bin, long double r) const;
};

// Plausibility of a step before it is stored: an empty text, or why it is refused. `frequency`
// holds the test frequencies in Hz (for the text). The short must read below 5 % of R at every
// present bin, the open above 100 R, the load within 25 % of its value.
std::string CheckShort(const VectorCalibration& with, const StepRatios& step, long double r,
                       const std::array<long double, kBins>& frequency);
std::string CheckOpen(const VectorCalibration& with, const StepRatios& step, long double r,
                      const std::array<long double, kBins>& frequency);
std::string CheckLoad(const VectorCalibration& with, const StepRatios& step, long double r,
                      long double loadOhm, const std::array<long double, kBins>& frequency);

}  // namespace correction
