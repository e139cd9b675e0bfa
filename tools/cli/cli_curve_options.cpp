#include "tools/cli/cli_curve_options.h"

#include "engine/curve_stimulus.h"

bool ParseResolution(const std::string& Text, int& PerOctave) {
  for (int n : {3, 6, 12, 24})
    if (Text == "1/" + std::to_string(n)) return PerOctave = n, true;
  return false;
}

bool CheckCurveOptions(const TCurveOptions& O, bool Speaker, std::string& Error) {
  if (O.From > 0 && O.From < curve::kLowestFrequency)
    return Error = "option '--from': " + curve::LowestFrequencyText(), false;
  if (O.To > 0 && O.To <= O.From) return Error = "option '--to' must lie above '--from'", false;
  if (!Speaker) return true;
  if (O.AddedMass > 0 && O.Box > 0)
    return Error = "options '--added-mass' and '--box' exclude each other", false;
  if ((O.AddedMass > 0 || O.Box > 0) != (O.Sd > 0))
    return Error = "option '--sd' goes with '--added-mass' or '--box' (both or neither)", false;
  return true;
}
