// Thiele/Small parameters from an impedance curve of a driver: a least-squares fit of the lumped
// model (speaker.h) to the whole curve, with the classic three-point figures beside it, and the
// mechanical figures from a second curve with a known added mass or in a known closed box.
//
// The fit weighs each point by its uncertainties when the curve carries them, else by |Z| (so
// the peak and the valleys count alike); the covariance of the fit, scaled by the residual
// scatter when that is larger than the uncertainties claim, gives each value's uncertainty.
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

struct FitResult {
  bool ok = false;
  std::string error;     // one line when !ok
  bool reGiven = false;  // Re held at the given value; else fitted, and so only estimated
  Value re, le, fs, qms, qes, qts, zmax;
  ThreePoint classic;
  long double rmsRelativeResidual = 0;  // |Z_model - Z| / |Z| over the curve

  Parameters AsParameters() const;
};

// reGiven > 0 holds Re at that value (an ohmmeter's reading); otherwise it is fitted.
FitResult FitCurve(const curve::Curve& points, long double reGiven = 0);

constexpr long double kAirDensity = 1.204L;  // kg/m^3 at 20 degrees C
constexpr long double kSoundSpeed = 343.4L;  // m/s at 20 degrees C

struct Mechanical {
  bool ok = false;
  std::string error;
  Value mms, cms, vas, bl;  // kg, m/N, m^3, T m
};

// From the free-air fit and a fit with `addedMass` kilograms on the cone; Sd in m^2.
Mechanical FromAddedMass(const FitResult& freeAir, const FitResult& loaded, long double addedMass,
                         long double sd);
// From the free-air fit and a fit in a closed box of `boxVolume` cubic metres; Sd in m^2.
Mechanical FromClosedBox(const FitResult& freeAir, const FitResult& boxed, long double boxVolume,
                         long double sd);

}  // namespace speaker
