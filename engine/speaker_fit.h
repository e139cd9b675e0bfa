// Thiele/Small parameters from an impedance curve of a driver: a least-squares fit of the lumped
// model (speaker.h) to the whole curve, with the classic three-point figures beside it, and the
// mechanical figures from a second curve with a known added mass or in a known closed box.
//
// The fit weighs each point by its uncertainties when the curve carries them, else by |Z| (so
// the peak and the valleys count alike); the covariance of the fit, scaled by the residual
// scatter when that is larger than the uncertainties claim, gives each value's uncertainty.
//
// The voice coil is one of three models (speaker.h): the pure Le, the semi-inductance
// Le + L2 || R2, and Leach's K (j w)^n. Left to choose, the fit takes the one with the least
// chi2 plus a price per parameter, so that a model with more terms must earn them.
#pragma once

#include <string>

#include "engine/curve.h"
#include "engine/speaker.h"

namespace speaker {

struct Value {
  long double value = 0;
  long double uncertainty = 0;  // one standard deviation; 0 when not known
};

// The classic figures: Re (given or the curve's least real part), the peak's frequency and
// height, the two frequencies where |Z| = sqrt(Re Zmax) and the Q that follow from them.
struct ThreePoint {
  bool valid = false;
  long double re = 0, fs = 0, zmax = 0, f1 = 0, f2 = 0, qms = 0, qes = 0, qts = 0;
};

enum class Coil { Auto, Pure, SemiInductance, PowerLaw };

// "auto", "le", "lr2", "leach"; false for another text.
bool ParseCoil(const std::string& text, Coil& coil);
const char* CoilKey(Coil coil);
// "Le", "Le + L2||R2", "K (jw)^n".
const char* CoilName(Coil coil);

struct FitOptions {
  long double reGiven = 0;  // > 0 holds Re at that value (an ohmmeter's reading)
  Coil coil = Coil::Auto;
  long double from = 0, to = 0;  // hertz: the points fitted; 0 for the curve's end
  // Blocks behind each tone's uncertainty (its degrees of freedom); 0: many, or not known.
  int blocks = 0;
  // The set-up's systematic errors, correlated over the tones, with R in ohms: each of the
  // reading's budget terms for R's tolerance, the card's input and the stray admittance is
  // carried through the fit into the values' uncertainties. Not stated: none.
  long double r = 0;
  reading::Systematics systematics;

  // The facts a curve was measured with (a live run's, or a saved file's).
  void Take(const curve::FitFacts& facts) {
    blocks = facts.blocks;
    r = facts.r;
    systematics = facts.systematics;
  }
};

struct FitResult {
  bool ok = false;
  std::string error;     // one line when !ok
  bool reGiven = false;  // Re held at the given value; else fitted, and so only estimated
  Coil coil = Coil::Pure;
  Value re, le, fs, qms, qes, qts, zmax;
  Value l2, r2, k, n;  // the coil model's loss terms; 0 when the model has none
  ThreePoint classic;
  int points = 0;                       // fitted
  long double rmsRelativeResidual = 0;  // |Z_model - Z| / |Z| over the fitted points
  bool uncertaintiesKnown = false;      // the curve carried them (else weights from |Z|)
  long double chi2PerDof = 0;           // against the curve's uncertainties, when known
  // The residual is larger than the curve's uncertainty explains and above 0.1 % rms (what a
  // calibration's systematic error may leave), or, without uncertainties, above 1 % rms: no
  // coil model describes this driver, and its figures are biased.
  bool unexplained = false;
  std::string warning;  // one line when unexplained

  Parameters AsParameters() const;
};

FitResult FitCurve(const curve::Curve& points, const FitOptions& options);
inline FitResult FitCurve(const curve::Curve& points, long double reGiven = 0) {
  FitOptions o;
  o.reGiven = reGiven;
  return FitCurve(points, o);
}

// The air that the cone moves: its density and speed of sound from the temperature and
// pressure (dry air as an ideal gas), which set Vas and the efficiency.
struct Air {
  long double celsius = 20;
  long double hectopascal = 1013.25L;

  long double Density() const;     // kg/m^3: 1.204 at 20 degrees C and 1013.25 hPa
  long double SoundSpeed() const;  // m/s: 343.2 at 20 degrees C
};

struct Mechanical {
  bool ok = false;
  std::string error;
  Value mms, cms, vas, bl;  // kg, m/N, m^3, T m
  Value rms, kms, eta0;     // kg/s, N/m, and the reference efficiency (a fraction)
  Air air;                  // what Vas and eta0 were computed for
  long double sd = 0;       // m^2
};

// Fs / Qes, hertz: the efficiency-bandwidth product, from a fit alone.
Value Ebp(const FitResult& fit);

// From the free-air fit and a fit with `addedMass` kilograms on the cone; Sd in m^2.
Mechanical FromAddedMass(const FitResult& freeAir, const FitResult& loaded, long double addedMass,
                         long double sd, const Air& air = {});
// From the free-air fit and a fit in a closed box of `boxVolume` cubic metres; Sd in m^2.
Mechanical FromClosedBox(const FitResult& freeAir, const FitResult& boxed, long double boxVolume,
                         long double sd, const Air& air = {});

}  // namespace speaker
