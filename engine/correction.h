// The vector calibration: short, open and load measured per test frequency, and the correction
// of the measured admittance that undoes them. Namespace and naming as in engine/circuit.
//
// A step measures K = B/A, the complex ratio of the two (offset- and gain-corrected) channels
// at each tone (the ten test frequencies, or the curve's tones), in the engineering sign convention
// of the estimator's admittance. The correction is the one bilinear map that sends the short's
// reading to 0, the open's to an open and the load's to its value, applied in three stages (each
// optional after the short):
//   short  the ratio: the measured B/A is divided by the short's, which removes what is left of
//          the gain mismatch, the phase skew and the filter mismatch at every frequency;
//   open   the standard open/short compensation Z = Zc / (1 - Zc Yo), Zc and Yo both taken
//          after the short's correction: the stray admittance across the terminals goes;
//   load   the scale that makes the load read its value: the effective reference (R with input
//          R's impedance across it, and whatever else the load shows).
// Everything is pure arithmetic on long double; no Qt, no devices.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/types.h"

namespace correction {

using Complex = std::complex<long double>;
constexpr int kBins = 10;  // the estimator's test frequencies, 2^i x rate / block size

// The bins of the ten test frequencies: 1, 2, 4, ... 512.
std::vector<std::size_t> TenToneBins();

// The tones a calibration is measured at and valid for. The ten tones read their bins in a
// block of whatever length the multi-sine has (period 0); the curve's tones are bins of its
// stimulus period at its rate, made at a resolution of perOctave tones an octave.
struct Grid {
  std::uint32_t rate = 0, period = 0;
  int perOctave = 0;
  std::vector<std::size_t> bins = TenToneBins();

  bool TenTones() const { return period == 0; }
  long double Frequency(std::size_t tone) const;
  bool operator==(const Grid& o) const {
    return rate == o.rate && period == o.period && perOctave == o.perOctave && bins == o.bins;
  }
  bool operator!=(const Grid& o) const { return !(*this == o); }
};

// "the ten tones", or the curve's resolution and range: "1/12 octave from 10 Hz to 21.5 kHz
// (65536 frames at 48000 Hz)".
std::string GridText(const Grid& grid);

// One step's ratio per tone; a tone without a signal of its own is not `present` and is left
// uncorrected. Sized for the ten tones unless made for a grid.
struct StepRatios {
  StepRatios() : StepRatios(kBins) {}
  explicit StepRatios(std::size_t tones)
      : present(tones), ratio(tones), u(tones), power(tones, 1) {}
  bool measured = false;
  std::vector<bool> present;
  std::vector<Complex> ratio;
  // Standard uncertainty of each ratio from the scatter of its blocks, per component (0: not
  // known, a step read from an older file or of one block).
  std::vector<long double> u;
  // Each tone's power on channel A against the strongest tone's (1 when not measured here): a
  // tone far below the others carries no signal of its own and is not plotted.
  std::vector<long double> power;
};

// Gathers one step over the blocks of a window: K = sum(b conj a) / sum |a|^2 per tone, the
// least-squares ratio, which stays defined where A = B (a perfect short) and where B = 0 (a
// perfect open).
class RatioMeter {
 public:
  explicit RatioMeter(Grid grid = Grid());
  void Reset();
  // Transforms both channels of the block in place (as the estimator does) and adds them;
  // A is channel 0 and B channel 1, or the other way round with `swap`. Blocks of fewer than
  // two channels, of unequal lengths, not a power of two of at least 2048 samples, or of
  // another length than the grid's period, are left alone (false).
  bool Add(TDataMatrix& block, bool swap);
  int Blocks() const { return blocks_; }
  const Grid& GetGrid() const { return grid_; }
  // The ratios; a tone whose power is below 1e-8 of the strongest tone's has no signal.
  StepRatios Ratios() const;

 private:
  Grid grid_;
  std::vector<Complex> cross_;
  std::vector<long double> power_;
  // Running mean and sum of squared deviations of each block's own ratio.
  std::vector<Complex> mean_;
  std::vector<long double> scatter_;
  int blocks_ = 0;
};

// The card's input impedance across R as a conductance and a capacitance (entered, or measured
// by the load step); its admittance at f is g + j 2 pi f c. A measured one carries the expanded
// uncertainty (k = 2) of each: the load's scatter over the tones, and what the load step cannot
// tell from the input (see MeasuredInput); 0 where none is stated.
struct InputImpedance {
  bool known = false;
  long double g = 0, c = 0;
  long double ug = 0, uc = 0;
  Complex Admittance(long double frequency) const;
};

// "22k||100p", "22000", "1M||47p" (ohm || farad, engineering suffixes p n u m k M G): false
// when the text is no such impedance.
bool ParseInputImpedance(const std::string& text, InputImpedance& out);
// "22.0 kOhm || 100 pF"; with its uncertainties "25.7 kOhm \xB145 % || 96.1 pF \xB160 %", or a
// limit where the uncertainty reaches the value ("at least 10.2 kOhm", "at most 310 pF").
std::string InputImpedanceText(const InputImpedance& in);

struct VectorCalibration {
  Grid grid;  // where the steps were measured
  StepRatios shorted, open, load;
  long double loadOhm = 0;  // the load's value as entered
  // The card's input across R as the load step measured it (kept in the calibration file).
  InputImpedance input;

  // An empty calibration for the tones of `grid`.
  static VectorCalibration For(const Grid& grid);
  // The measured admittance 1/Zx at tone i (siemens, as the estimator's window gives it for
  // R), corrected by the steps measured so far and, without a load step (which removes it), by
  // the input impedance the user entered, at `frequency` (Hz; the grid's own when 0).
  Complex Correct(std::size_t tone, Complex admittance, long double r, long double frequency = 0,
                  const InputImpedance& entered = {}) const;
  // The standard uncertainty, per component and circular, that the steps' own scatter gives
  // the corrected admittance at tone i (siemens).
  long double Noise(std::size_t tone, Complex admittance, long double r, long double frequency = 0,
                    const InputImpedance& entered = {}) const;
  // The input impedance across R that the load step shows (the effective reference against the
  // load's value), fitted as g + j w c over the tones; not known without a load step. What
  // else scales the load's reading reads as input too: crosstalk between the inputs (up to the
  // budget's bound) scales every reading by about 1 + 2x, which the open step does not remove,
  // and without the open step the crosstalk and the terminals' stray admittance add to the
  // load's own reading. At a small R these are as large as the input's own share, and the
  // uncertainties say so.
  InputImpedance MeasuredInput(long double r, const std::vector<long double>& frequency) const;
  // The impedance that a step's own ratio reads after the earlier steps (short: none, open:
  // the short, load: short and open); infinite when it reads as an open.
  enum class Stage { Short, Open, Load };
  Complex StepImpedance(Stage stage, std::size_t tone, long double r) const;
};

// The most a short may read, as a fraction of R: contacts and leads, and what a calibration of
// gains alone leaves of the channels' different responses. The window's check of the short
// after the scalar calibration allows as much.
constexpr long double kShortLimit = 0.05L;

// A short read through channels sampled at different instants (USB and multiplexed converters
// can be a sample or more apart): B/A keeps a magnitude close to 1 and turns its phase in
// proportion to the frequency, where a connected part changes the magnitude. Found when every
// ratio lies within kShortLimit of exp(-j w tau) for one tau of at most kMaxSkew, its magnitude
// within 1 % of 1, and a coil's R / (R + j w tau R) explains the magnitudes clearly worse;
// seconds > 0: B lags A.
constexpr long double kMaxSkew = 100e-6L;
struct Skew {
  bool found = false;
  long double seconds = 0;
};
Skew FindSkew(const std::vector<Complex>& ratio, const std::vector<long double>& frequency);
// "Channel R lags channel L by 41.7 \xB5s (2.0 samples); the calibration corrects it." for the
// channels that read B and A.
std::string SkewText(const Skew& skew, long double rate, const char* b, const char* a);

// Plausibility of a step before it is stored: an empty text, or why it is refused. `frequency`
// holds the tones' frequencies in Hz (for the text). The short must read below kShortLimit R at
// every present tone, the open above 100 R, the load within 25 % of its value as the card sees
// it: in parallel with the card's input across R, the entered one or any that a card may have
// (at least 10 kOhm in parallel with at most 470 pF), over the tones with a signal of their own.
// A short that is a skew of the channels (FindSkew) passes.
std::string CheckShort(const VectorCalibration& with, const StepRatios& step, long double r,
                       const std::vector<long double>& frequency);
std::string CheckOpen(const VectorCalibration& with, const StepRatios& step, long double r,
                      const std::vector<long double>& frequency);
std::string CheckLoad(const VectorCalibration& with, const StepRatios& step, long double r,
                      long double loadOhm, const std::vector<long double>& frequency,
                      const InputImpedance& entered = {});

}  // namespace correction
