// The uncertainty budget of a reading: what else than the window's scatter bounds its error, and
// how the terms combine. Each term is a standard uncertainty; the terms add in quadrature and the
// expanded uncertainty is the total times a coverage factor for about 95 %, Student's t for the
// effective degrees of freedom (the scatter is estimated from the window's blocks, every other
// term is taken as exactly known).
//
// The terms, and what sets them:
//   scatter       the blocks of the window (the fit's covariance, scaled by its reduced chi2
//                 when the model does not fit);
//   calibration   the scatter of the calibration's own steps, carried through the correction;
//   R tolerance   the reference resistor (or, after a load step, the load): a scale, rectangular;
//   input         the card's input across R, which a load step removes: a bound, or the residue
//                 of an entered impedance;
//   stray         crosstalk and the stray admittance across the terminals, which an open step
//                 removes but for the crosstalk's tilt of the scale, which a load step removes:
//                 a bound;
//   quantisation  the converters' step, from the levels of the window.
// The bounds that are assumed are the constants below; the README states them.
//
// New-module style (namespace, CamelCase functions, lowerCamel fields).
#pragma once

#include <string>
#include <vector>

#include "engine/types.h"

namespace reading {

// What the calibration in use leaves for the reading to bound. `stated` false: nothing is known
// of the set-up, and the budget holds the scatter alone (engine tests and old callers).
struct Systematics {
  bool stated = false;
  long double rTolerance = 0.01L;  // fraction: a bound of R, or of the load after a load step
  bool shortStep = true, openStep = false, loadStep = false;
  // The card's input across R, entered by the user and corrected: conductance and capacitance.
  bool inputEntered = false;
  long double inputG = 0, inputC = 0;
  // The converters' step in sample units (2 / 2^bits at full scale 1) and the block length;
  // 0: no quantisation term.
  long double lsb = 0;
  int blockSize = 0;
};

namespace budget {

enum Term { kScatter, kCalibration, kRTolerance, kInput, kStray, kQuantisation, kTerms };

// The assumed bounds: the card's input across R at least 10 kOhm in parallel with at most
// 470 pF; an entered input impedance known to 10 %; crosstalk between the inputs at most
// -80 dB and at most 2 pF across the terminals; without a short step 3 % of R + |Z|.
constexpr long double kInputMinOhm = 10e3L, kInputMaxFarad = 470e-12L;
constexpr long double kEnteredResidue = 0.1L;
constexpr long double kCrosstalk = 1e-4L, kStrayFarad = 2e-12L;
// The most that crosstalk and a stray admittance across the terminals move a measured admittance
// y at f (siemens, of unknown phase): by an offset, x / R and the stray admittance, which an open
// step removes; and by tilting the scale, 2x |y|, which only a load step removes.
struct StrayMoves {
  long double offset, tilt;
};
StrayMoves Stray(long double r, long double admittance, long double frequency);
// Without a short step: what the gain calibration leaves of the channels' different responses
// (filters, sampling instants), as a fraction of R + |Z| at each frequency.
constexpr long double kNoShortResidue = 0.03L;

// "scatter", "calibration", "R tolerance", "input impedance", "stray admittance",
// "quantisation"; and the names of the CSV columns and JSON keys ("scatter", "r_tolerance", ...).
const char* Name(int term);
const char* Key(int term);

// t(0.975) for `dof` degrees of freedom (infinite: 1.96): the coverage factor of about 95 %.
long double Coverage(long double dof);

// A fully correlated perturbation of the in-range points' impedances: dz per standard
// uncertainty of its cause (0 where a point is not in range).
struct Pattern {
  int term;
  std::vector<TComplex> dz;
};

// One in-range test frequency as the budget sees it: impedance, frequency, R.
struct PointIn {
  bool inRange = false;
  TComplex z;
  long double frequency = 0;
  // Per component, circular: the calibration's noise on the admittance (siemens) and the
  // quantisation's relative noise on the impedance.
  long double calibrationU = 0, quantisationU = 0;
};

// The correlated terms over the points (R tolerance, input, stray) for this set-up.
std::vector<Pattern> CorrelatedPatterns(const std::vector<PointIn>& points, long double r,
                                        const Systematics& s);

// Relative standard uncertainty (per component, circular) of a bin's impedance from the
// converters' step: levels are the window's mean |a|^2, |b|^2, |a - b|^2 per block.
long double QuantisationU(const Systematics& s, long double levelA, long double levelB,
                          long double levelD, int blocks);

// The conductance across R that the input term bounds (the entered one's residue, or any
// card's).
long double InputConductance(const Systematics& s);

// The bound, as a fraction of |Z|, of the input term at the highest in-range frequency (0 with
// a load step or none stated): what "No load step: up to ..." says.
long double InputBound(const std::vector<PointIn>& points, long double r, const Systematics& s);

}  // namespace budget

// One term's standard uncertainty in the main and secondary value (their units).
struct BudgetTerm {
  std::string name;
  long double main = 0, secondary = 0;
};

struct Budget {
  std::vector<BudgetTerm> terms;  // in the order of budget::Term, when there is a model
  long double dof = 0;            // effective degrees of freedom of the main value
  // The term that contributes most to the main value, or -1.
  int Largest() const;
};

}  // namespace reading
