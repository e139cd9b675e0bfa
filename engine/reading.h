// The reading of a closed estimator window: what a person reads off an LCR meter, computed from
// the window's mean impedance per test frequency, its uncertainty and R.
//
//   - per frequency: |Z|, phase, series (Rs, Xs, Ls or Cs) and parallel (Rp, Lp or Cp)
//     equivalents, Q and D, each with its standard uncertainty, and whether it is in range;
//   - a model fitted over the in-range frequencies by weighted least squares (R, R+L, R+C,
//     R||L, R||C; chosen automatically, or restricted to series or parallel forms), its values
//     with their uncertainties from the covariance of the fit;
//   - the series or parallel values at one spot frequency;
//   - short status texts: OPEN, SHORT, no signal, out of range with a better R, a negative
//     resistance, not calibrated.
//
// Uncertainties are standard (k = 1) in the fields: the scatter of the blocks within the window
// and, when the options state the set-up, the rest of the budget (engine/budget.h). Each value
// carries its coverage factor for about 95 % (Student's t, about 2); texts show the expanded
// uncertainty in percent and choose their digits from it. Pure arithmetic: no Qt, no devices.
// Strings are Latin-1, "Ohm" for the unit.
//
// New-module style (namespace, CamelCase functions, lowerCamel fields).
#pragma once

#include <string>
#include <vector>

#include "engine/bins.h"
#include "engine/budget.h"

namespace reading {

enum class ModelChoice { Auto, Series, Parallel };

// R alone, R in series with L or C, R in parallel with L or C; None when nothing is in range.
enum class Model { None, R, SeriesRL, SeriesRC, ParallelRL, ParallelRC };

// The calibration the chains run with: made since start-up for these devices, rate and format;
// none; or one made with other devices, sources, rate, format or R.
enum class Calibration { Current, None, Other };

struct Options {
  ModelChoice model = ModelChoice::Auto;
  double spotHz = 0;  // the test frequency nearest this one; 0: nearest 1 kHz
  Calibration calibration = Calibration::Current;
  Systematics systematics;  // what the calibration leaves; not stated: the scatter alone
};

// A value and its standard uncertainty (NaN when unknown).
struct Value {
  long double value = 0;
  long double u = 0;
  long double k = 2;  // coverage factor of the expanded uncertainty
  bool Known() const;
  long double Expanded() const { return k * u; }
  // Expanded relative uncertainty, as a fraction; NaN when unknown or value 0.
  long double Relative() const;
};

// One test frequency of the window.
struct Point {
  long double frequency = 0;  // Hz
  bool plotted = false;       // the estimator plotted it (enough weight, a usable mean)
  bool inRange = false;       // plotted, measured well enough for R: used in the fit
  long double ratio = 0;      // |Zx| / R (from the levels when there is no usable mean)
  Value z, theta;             // |Z| (ohm) and its phase (degrees)
  Value rs, xs;               // series resistance and reactance (ohm)
  Value ls, cs;               // series inductance (Xs > 0) or capacitance (Xs < 0), else 0
  Value rp, lp, cp;           // parallel resistance, inductance (B < 0), capacitance (B > 0)
  // Q = |Xs| / Rs and D = Rs / |Xs|. With Rs <= 0 (a loss below the resolution, or a negative
  // reading) Q is +infinity and D is 0 or negative; with Xs = 0, D is +infinity and Q 0.
  Value q, d;
};

// A named value of the reading: "L" (H), "C" (F), "R", "Rs", "ESR", "Rp" (ohm), "Q", "D".
struct Quantity {
  std::string name;
  std::string unit;  // "H", "F", "Ohm", or empty
  Value value;
  bool present = false;
  // Only a lower bound is known (value.value; "Rp > 2.1 MOhm", "Q > 3000"): the inverse, a
  // conductance or D, is within its expanded uncertainty of 0.
  bool lowerBound = false;
};

enum class Status {
  NotCalibrated,
  Open,
  Short,
  NoSignal,
  OutOfRange,
  NegativeResistance,
  NoUncertainty,
  InputLoading  // no load step: the card's input across R is a large part of the budget
};

struct StatusLine {
  Status kind;
  std::string text;
};

struct Reading {
  std::vector<Point> points;  // every test frequency, rising
  long double r = 0;          // the R the window was measured with

  ModelChoice choice = ModelChoice::Auto;
  Model model = Model::None;
  Quantity main, secondary;  // e.g. L and Rs; R alone has no secondary
  long double chi2 = 0;      // of the chosen fit, and its degrees of freedom
  int dof = 0;

  int spot = -1;           // index in points, -1 when no frequency is plotted
  bool spotSeries = true;  // the spot values are series equivalents (else parallel)
  Quantity spotMain, spotResistance, spotFactor;  // e.g. Ls, Rs and Q at the spot

  long double suggestedR = 0;  // a standard resistor that would suit the part, or 0
  std::vector<StatusLine> status;
  Budget budget;  // of the main and secondary value, when there is a model

  bool Has(Status kind) const;
  // "L = 1.0000 mH \xB10.02 %, Rs = 2.000 Ohm \xB10.5 %; Q = 12.34 at 750 Hz", or the status
  // (OPEN, SHORT, ...) when there is no model.
  std::string ValuesText() const;
  // The statuses joined by "; ", empty when there is none.
  std::string StatusText() const;
  // Values and statuses on one line, as a status line shows it.
  std::string MainLine() const;
};

// "L = 1.0000 mH \xB10.02 %", "Rs = 0.0 mOhm \xB10.3 mOhm" (a value within its uncertainty of
// 0), "Rp > 2.1 MOhm" (a lower bound), "Q = 12.3 \xB10.5 %"; digits from the uncertainty.
std::string Text(const Quantity& quantity);

// One test frequency as the estimator closed it.
struct BinInput {
  long double frequency = 0;  // Hz
  bool plotted = false;
  bins::Mean mean;
  // The calibration's own noise on the corrected admittance: siemens, per component, circular.
  long double calibrationU = 0;
};

Reading Analyse(const std::vector<BinInput>& bins, long double r, const Options& options);

// The model's name as the reading shows it: "R", "R+L", "R+C", "R||L", "R||C", "" for None.
const char* ModelName(Model model);

}  // namespace reading
