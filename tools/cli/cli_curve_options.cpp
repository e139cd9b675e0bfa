/*
 * Reads the resolution option, refuses combinations of curve options that contradict each other
 * and derives the cone area and the fit's settings from the accepted ones.
 */
#include "tools/cli/cli_curve_options.h"

#include "engine/curve_stimulus.h"

// The text must match exactly: "1/12" sets 12, while "12" or "1/8" returns false and leaves
// PerOctave unchanged.
bool ParseResolution(const std::string& Text, int& PerOctave) {
  for (int n : {3, 6, 12, 24})
    if (Text == "1/" + std::to_string(n)) return PerOctave = n, true;
  return false;
}

double TCurveOptions::SdCm2() const {
  // A given Sd wins over the diameter; 12.8 cm gives 3.1416 * 163.84 / 4 = 128.7 cm^2. With
  // neither set the result is 0, which CheckCurveOptions relies on.
  return Sd > 0 ? Sd : 3.14159265358979 * Diameter * Diameter / 4;
}

speaker::FitOptions TCurveOptions::Fit(int Blocks) const {
  speaker::FitOptions O;
  O.blocks = Blocks;
  O.reGiven = Re;
  O.coil = Coil;
  O.from = FitFrom;
  O.to = FitTo;
  return O;
}

bool CheckCurveOptions(const TCurveOptions& O, bool Speaker, std::string& Error) {
  if (O.From > 0 && O.From < curve::kLowestFrequency)
    return Error = "option '--from': " + curve::LowestFrequencyText(), false;
  if (O.To > 0 && O.To <= O.From) return Error = "option '--to' must lie above '--from'", false;
  if (!Speaker) return true;
  if (!O.File2.empty() && O.File.empty())
    return Error = "option '--file2' goes with '--file'", false;
  // Comparing the two conditions with != acts as an exclusive or: a load without its second file
  // is refused, and so is a second file without a load.
  if (!O.File.empty() && (O.AddedMass > 0 || O.Box > 0) != !O.File2.empty())
    return Error = "option '--file2' with '--file' goes with '--added-mass' or '--box'", false;
  if (O.FitTo > 0 && O.FitTo <= O.FitFrom)
    return Error = "option '--fit-to' must lie above '--fit-from'", false;
  if (O.AddedMass > 0 && O.Box > 0)
    return Error = "options '--added-mass' and '--box' exclude each other", false;
  if (O.Sd > 0 && O.Diameter > 0)
    return Error = "options '--sd' and '--cone-diameter' exclude each other", false;
  if ((O.AddedMass > 0 || O.Box > 0) != (O.SdCm2() > 0))
    return Error =
               "option '--sd' goes with '--added-mass' or '--box' (both or neither; "
               "'--cone-diameter' stands for '--sd')",
           false;
  return true;
}
