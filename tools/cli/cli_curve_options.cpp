#include "tools/cli/cli_curve_options.h"

#include <cmath>
#include <locale>
#include <sstream>

bool ParsePositiveNumber(const std::string& Text, double& Value) {
  std::istringstream In(Text);
  In.imbue(std::locale::classic());
  In >> Value;
  return !In.fail() && In.peek() == std::char_traits<char>::eof() && std::isfinite(Value) &&
         Value > 0;
}

namespace {

bool Resolution(const std::string& Text, int& PerOctave) {
  for (int n : {3, 6, 12, 24})
    if (Text == "1/" + std::to_string(n)) return PerOctave = n, true;
  return false;
}

}  // namespace

bool ParseCurveOption(const std::string& Name, const std::function<bool(std::string&)>& Value,
                      TCurveOptions& O, bool& Known, bool& SpeakerOnly, std::string& Error) {
  struct TNumber {
    const char* name;
    double TCurveOptions::*field;
    bool speaker;
    const char* what;
  };
  static const TNumber kNumbers[] = {
      {"--from", &TCurveOptions::From, false, "a frequency in hertz above 0"},
      {"--to", &TCurveOptions::To, false, "a frequency in hertz above 0"},
      {"--re", &TCurveOptions::Re, true, "a resistance in ohms above 0"},
      {"--added-mass", &TCurveOptions::AddedMass, true, "a mass in grams above 0"},
      {"--box", &TCurveOptions::Box, true, "a volume in litres above 0"},
      {"--sd", &TCurveOptions::Sd, true, "an area in square centimetres above 0"},
  };
  Known = true;
  SpeakerOnly = false;
  std::string V;
  for (const TNumber& n : kNumbers) {
    if (Name != n.name) continue;
    SpeakerOnly = n.speaker;
    if (!Value(V)) return false;
    if (!ParsePositiveNumber(V, O.*n.field))
      return Error = "option '" + Name + "' needs " + n.what + ", not '" + V + "'", false;
    return true;
  }
  if (Name == "--resolution") {
    if (!Value(V)) return false;
    if (!Resolution(V, O.PerOctave))
      return Error = "option '--resolution' needs 1/3, 1/6, 1/12 or 1/24, not '" + V + "'", false;
    return true;
  }
  if (Name == "--zma" || Name == "--csv-file") {
    std::string& File = Name == "--zma" ? O.Zma : O.CsvFile;
    if (!Value(File)) return false;
    if (File.empty()) return Error = "option '" + Name + "' needs a file name", false;
    return true;
  }
  Known = false;
  return true;
}

bool CheckCurveOptions(const TCurveOptions& O, bool Speaker, std::string& Error) {
  if (O.To > 0 && O.To <= O.From) return Error = "option '--to' must lie above '--from'", false;
  if (!Speaker) return true;
  if (O.AddedMass > 0 && O.Box > 0)
    return Error = "options '--added-mass' and '--box' exclude each other", false;
  if ((O.AddedMass > 0 || O.Box > 0) != (O.Sd > 0))
    return Error = "option '--sd' goes with '--added-mass' or '--box' (both or neither)", false;
  return true;
}

const char* const kCurveUsage = R"(
Options of curve and speaker (besides those of measure, which they share):
  --resolution 1/N     tones per octave: 1/3, 1/6, 1/12 (default) or 1/24
  --from HZ, --to HZ   the tones' range (default 10 Hz to 0.45 x the rate)
  --zma FILE           write the (last) curve as ZMA (frequency, |Z|, phase in degrees)
  --csv-file FILE      write the (last) curve as CSV
  --windows N          windows per run (default 1): curve prints each, speaker fits the
                       last one of each run
Options of speaker:
  --re OHM             the voice coil's DC resistance from an ohmmeter (default: fitted,
                       and marked as estimated)
  --added-mass G       a second run with G grams on the cone; needs --sd
  --box L              a second run in a closed box of L litres; needs --sd
  --sd CM2             the cone's area in square centimetres
)";
