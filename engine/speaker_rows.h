// The loudspeaker figures as the command line and the window list them: name, unit, value and
// its uncertainty, in the order a designer reads them.
#pragma once

#include <string>
#include <vector>

#include "engine/speaker_fit.h"

namespace speaker {

struct Row {
  const char* name;
  const char* unit;
  Value value;
  long double scale;  // to the unit
};

// Re, Le and the coil model's terms, Fs, Qms, Qes, Qts, Zmax and EBP.
std::vector<Row> Rows(const FitResult& fit);
// Mms, Cms, Vas, BL, Rms, Kms and eta0.
std::vector<Row> Rows(const Mechanical& mechanical);

// "Le + L2||R2; residual 0.0064 % rms, chi2/dof 2 over 67 points".
std::string ResidualText(const FitResult& fit);

}  // namespace speaker
