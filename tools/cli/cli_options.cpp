/*
 * Turns the command line into a TCliOptions, or into one error message, and builds the usage text.
 * One table drives both: a row names an option, the commands it belongs to, the handler that
 * checks and stores its value, and its help. The parser walks the arguments once, sending options
 * to their row's handler and other words to the command or its operand. Checks that depend on the
 * command or on several options wait until that walk is over, because options may come before the
 * command. Handlers check the form of a value; whether a device exists or a calibration fits is
 * found out later, when the measurement starts.
 */
#include "tools/cli/cli_options.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "core/uBudgetEntry.h"
#include "core/uSettings.h"
#include "engine/circuit.h"
#include "engine/correction.h"
#include "engine/uNumText.h"

namespace {

// Declared ahead because the rows below hold handlers that take the parser.
struct TParser;

// Which commands an option belongs to: a set of command bits, 0 for every command.
enum TGroup : int {
  // Zero has no bit to test, so TParser::Run compares with it separately before it masks a group
  // with the command's bit.
  kEvery = 0,
  kMeasure = 1,
  kCalibrate = 2,
  kCurve = 4,
  kSpeaker = 8,
  // Covers curve and speaker too, in spite of the name: 1 | 2 | 4 | 8 = 15. The combined values
  // are also compared as whole numbers, by OptionLines and by the '--curve' check in TParser::Run,
  // so two groups must not share a value.
  kMeasureAndCalibrate = kMeasure | kCalibrate | kCurve | kSpeaker,
  kMeasureAndCurve = kMeasure | kCurve | kSpeaker,
  kCurveAndSpeaker = kCurve | kSpeaker,
  kCurveGrid = kCurve | kSpeaker | kCalibrate,  // calibrate takes them with --curve
  kSteps = kMeasure | kCalibrate,               // the calibration's steps and the budget's inputs
};

// One option of the command line. A short name that takes a value also takes it attached
// ("-R4.7"); a long one also after '=' ("--windows=3").
struct TOptionRow {
  const char* Short;  // "-R", or nullptr
  const char* Long;
  const char* Meta;  // the value's name in the usage text; nullptr for a flag
  int Group;         // a TGroup
  // Returns false after setting the error through Fail. Name is the spelling the user gave, short
  // or long, so that messages repeat it; Value is empty for a flag.
  bool (*Apply)(TParser& P, const std::string& Name, const std::string& Value);
  const char* Help;  // lines after the first are indented to the help column
};

// The state of one parse. It refers to the caller's arguments, options and error text, which must
// outlive it, and ParseCommandLine fills the members by position, so their order matters.
struct TParser {
  const std::vector<std::string>& Args;
  TCliOptions& O;
  std::string& Error;
  // Shared between Run and Option: Option moves it on when it takes the next argument as a value,
  // and Run then continues after that value.
  std::size_t i = 0;
  std::vector<std::pair<std::string, int>> Given;  // every option given, with its group

  // Returns false so that a check can report and give up in one return statement.
  bool Fail(const std::string& Text) {
    Error = Text;
    return false;
  }

  bool Option(const std::string& Arg);
  bool Operand(const std::string& Arg);
  bool Run();
};

// Accepts digits alone, without sign or spaces. The limit of nine characters keeps the number at
// 999999999 or below, which fits an int, so std::stoi cannot throw. Value is written even for 0,
// which is then refused.
bool ParseCount(const std::string& Text, int& Value) {
  if (Text.empty() || Text.size() > 9) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  Value = std::stoi(Text);
  return Value > 0;
}

// Text counts as no choice made yet. Giving '--csv' twice is therefore accepted, while '--csv
// --json' fails at the second option because the format is already Csv.
bool SetFormat(TParser& P, TOutputFormat F) {
  if (P.O.Format != TOutputFormat::Text && P.O.Format != F)
    return P.Fail("options '--csv' and '--json' exclude each other");
  P.O.Format = F;
  return true;
}

// An empty name is refused because an empty field later means that no device was asked for;
// '--input=' would otherwise pass unnoticed. The name is matched against the real devices once the
// measurement has opened its chains.
bool SetDevice(TParser& P, const std::string& Name, const std::string& Value, std::string& Field) {
  if (Value.empty()) return P.Fail("option '" + Name + "' needs a device index or name");
  Field = Value;
  return true;
}

// Zero is refused because the measurement loop takes a count of 0 as no limit.
bool SetWindows(TParser& P, const std::string&, const std::string& Value) {
  if (!ParseCount(Value, P.O.Windows))
    return P.Fail("option '--windows' needs a whole number above 0, not '" + Value + "'");
  return true;
}

bool SetResistor(TParser& P, const std::string& Name, const std::string& Value) {
  double R = 0;
  if (!TextToFloat(Value, R) || !RefResistorUsable(R))
    return P.Fail("option '" + Name + "' needs a resistance in ohms " + RefResistorRangeText() +
                  ", not '" + Value + "'");
  P.O.R = R;
  // Records that R was given and is not the default. On the simulated card a given R is set on the
  // fixture; otherwise the program takes the fixture's own value.
  P.O.HaveR = true;
  return true;
}

bool SetModel(TParser& P, const std::string&, const std::string& Value) {
  static const std::map<std::string, reading::ModelChoice> Models = {
      {"auto", reading::ModelChoice::Auto},
      {"series", reading::ModelChoice::Series},
      {"parallel", reading::ModelChoice::Parallel}};
  const auto It = Models.find(Value);
  if (It == Models.end())
    return P.Fail("option '--model' needs auto, series or parallel, not '" + Value + "'");
  P.O.Model = It->second;
  return true;
}

bool SetSpot(TParser& P, const std::string&, const std::string& Value) {
  double Hz = 0;
  // Written as a negated comparison so that a value that is not a number fails as well; Hz <= 0
  // would let it through.
  if (!TextToFloat(Value, Hz) || !(Hz > 0))
    return P.Fail("option '--spot' needs a frequency in hertz above 0, not '" + Value + "'");
  P.O.Spot = Hz;
  return true;
}

// Parses straight into Field, so a refused value such as -3 may already be stored there. That is
// harmless as long as the caller drops the options after a failure.
bool SetPositive(TParser& P, const std::string& Name, const std::string& Value, double& Field,
                 const char* What) {
  if (!TextToFloat(Value, Field) || !(Field > 0))
    return P.Fail("option '" + Name + "' needs " + What + " above 0, not '" + Value + "'");
  return true;
}

// Both ends belong to the range: with limits -40 and 60, the values -40 and 60 pass and 60.5 is
// refused. The negated comparisons also refuse a value that is not a number.
bool SetInRange(TParser& P, const std::string& Name, const std::string& Value, double& Field,
                double Low, double High, const char* What) {
  if (!TextToFloat(Value, Field) || !(Field >= Low) || !(Field <= High))
    return P.Fail("option '" + Name + "' needs " + What + " from " + FloatToText(Low) + " to " +
                  FloatToText(High) + ", not '" + Value + "'");
  return true;
}

bool SetResolution(TParser& P, const std::string&, const std::string& Value) {
  if (!ParseResolution(Value, P.O.Curve.PerOctave))
    return P.Fail("option '--resolution' needs 1/3, 1/6, 1/12 or 1/24, not '" + Value + "'");
  return true;
}

// The expression is parsed here for its error message alone. The text itself is stored, and the
// simulated card gets it as text when the measurement is set up.
bool SetFixture(TParser& P, const std::string&, const std::string& Value) {
  std::string Why;
  if (!circuit::Parse(Value, &Why))
    return P.Fail("option '--fixture': '" + Value + "' is not a component (" + Why +
                  "; examples: 2.2mH, 470nF, 1mH+0.5R, 10kR|1nF, short)");
  P.O.Fixture = Value;
  return true;
}

// Does not look at the disk. An empty name is refused because other code reads an empty field as
// an option not given, for example when it decides whether to load a calibration.
bool SetFile(TParser& P, const std::string& Name, const std::string& Value, std::string& Field) {
  if (Value.empty()) return P.Fail("option '" + Name + "' needs a file");
  Field = Value;
  return true;
}

bool SetLoad(TParser& P, const std::string&, const std::string& Value) {
  double Ohm = 0;
  if (!TextToFloat(Value, Ohm) || !RefResistorUsable(Ohm))
    return P.Fail("option '--load' needs a resistance in ohms " + RefResistorRangeText() +
                  ", not '" + Value + "'");
  P.O.Load = Ohm;
  // Tells a given load from the field's starting value; without it the measurement passes 0 for
  // the load step.
  P.O.HaveLoad = true;
  return true;
}

// Parses into a local first, so a refused percentage leaves the stored tolerance alone. The option
// is in percent and the field is a fraction: '--r-tolerance 5' stores 0.05. A tolerance of 0 is
// allowed.
bool SetTolerance(TParser& P, const std::string& Name, const std::string& Value) {
  double Pct = 0;
  if (!SetInRange(P, Name, Value, Pct, 0, kMaxRTolerancePct, "a tolerance in percent"))
    return false;
  P.O.RTolerance = Pct / 100;
  return true;
}

bool SetInputImpedance(TParser& P, const std::string&, const std::string& Value) {
  if (!correction::ParseInputImpedance(Value, P.O.InputImpedance))
    return P.Fail("option '--input-impedance' needs an impedance such as 22k or 22k||100p, not '" +
                  Value + "'");
  return true;
}

// A settings file that is not there would silently give every default.
bool SetConfig(TParser& P, const std::string&, const std::string& Value) {
  if (Value.empty()) return P.Fail("option '--config' needs the name of a settings file");
  std::error_code Ec;
  // The form with an error code does not throw, so a path that cannot be looked up ends in the
  // message below and not in an exception.
  const auto Status = std::filesystem::status(Value, Ec);
  if (!std::filesystem::exists(Status))
    return P.Fail("option '--config': there is no settings file '" + Value + "'");
  // A folder can pass the read test that follows, so it has to be ruled out first.
  if (std::filesystem::is_directory(Status))
    return P.Fail("option '--config': '" + Value + "' is a folder, not a settings file");
  if (access(Value.c_str(), R_OK) != 0)
    return P.Fail("option '--config': '" + Value + "' cannot be read: " + std::strerror(errno));
  P.O.Config = Value;
  return true;
}

// The order of the rows is the order of the usage text within a group. A group written as false is
// 0, the same as kEvery. A flag's handler often returns its own assignment, as in P.O.Sim = true,
// which stores the flag and reports success at once. Handlers are plain function pointers, so a
// lambda here cannot capture anything.
const TOptionRow kOptions[] = {
    {nullptr, "--sim", nullptr, false, [](TParser& P, auto&, auto&) { return P.O.Sim = true; },
     "use the simulated sound card alone, even when a real card exists"},
    {nullptr, "--config", "FILE", false, SetConfig,
     "settings file whose [Simulator] section configures the simulated\n"
     "card (default: the settings file of the program varnel)"},
    {"-q", "--quiet", nullptr, false, [](TParser& P, auto&, auto&) { return P.O.Quiet = true; },
     "show only the error lines of the log"},
    {"-h", "--help", nullptr, false, [](TParser& P, auto&, auto&) { return P.O.Help = true; },
     "show this text and exit"},
    {nullptr, "--windows", "N", kMeasureAndCurve, SetWindows,
     "stop after N windows (default: until interrupted; curve and\n"
     "speaker: 1 per run, speaker fits the last one of each run;\n"
     "--average N pools them instead)"},
    {nullptr, "--average", "N", kCurveAndSpeaker,
     [](TParser& P, auto&, auto& Value) {
       // Zero is refused here, so TParser::Run can take a value above 0 as the sign that averaging
       // was asked for.
       if (!ParseCount(Value, P.O.Curve.Average))
         return P.Fail("option '--average' needs a whole number above 0, not '" + Value + "'");
       return true;
     },
     "average N windows into each run's curve, so that every tone's\n"
     "uncertainty rests on 2 N blocks (the last average is printed and fitted)"},
    {nullptr, "--csv", nullptr, kMeasureAndCurve,
     [](TParser& P, auto&, auto&) { return SetFormat(P, TOutputFormat::Csv); },
     "one CSV row per frequency, after one header line"},
    {nullptr, "--json", nullptr, kMeasureAndCurve,
     [](TParser& P, auto&, auto&) { return SetFormat(P, TOutputFormat::Json); },
     "one JSON object per window and line"},
    {nullptr, "--input", "DEV", kMeasureAndCalibrate,
     [](TParser& P, auto& Name, auto& Value) { return SetDevice(P, Name, Value, P.O.Input); },
     "input device by index or name (see 'devices')"},
    {nullptr, "--output", "DEV", kMeasureAndCalibrate,
     [](TParser& P, auto& Name, auto& Value) { return SetDevice(P, Name, Value, P.O.Output); },
     "output device by index or name"},
    {"-R", "--resistor", "OHM", kMeasureAndCalibrate, SetResistor,
     "the reference resistor R in ohms (default 10; 1 mOhm to 10 MOhm)"},
    {nullptr, "--swap", nullptr, kMeasureAndCalibrate,
     [](TParser& P, auto&, auto&) { return P.O.Swap = true; },
     "the channel roles are swapped (input 1 reads the top of Zx)"},
    {nullptr, "--no-calibrate", nullptr, kMeasureAndCurve,
     [](TParser& P, auto&, auto&) {
       // The assignment cannot be returned directly as for other flags: its value is false, which
       // the parser would take for a failure.
       P.O.Calibrate = false;
       return true;
     },
     "measure with the correction table as it is"},
    {nullptr, "--no-short", nullptr, kMeasureAndCurve,
     [](TParser& P, auto&, auto&) {
       // Stored apart from the return for the same reason as '--no-calibrate'. Without the short
       // step a measurement leaves out the open and load steps too, whatever '--open' and '--load'
       // say.
       P.O.ShortStep = false;
       return true;
     },
     "calibrate with the offset and amplitude runs only, without the\n"
     "short step (to see what the vector calibration is for)"},
    {nullptr, "--calibration", "FILE", kMeasureAndCurve,
     [](TParser& P, auto& Name, auto& Value) { return SetFile(P, Name, Value, P.O.Calibration); },
     "measure with a saved calibration instead of calibrating first;\n"
     "refused when it was made with other devices, rate, format or R,\n"
     "or for other tones (curve and speaker: 'calibrate --curve' with\n"
     "the same resolution and range)"},
    {nullptr, "--open", nullptr, kSteps, [](TParser& P, auto&, auto&) { return P.O.Open = true; },
     "add the open step: the stray admittance across open terminals"},
    {nullptr, "--load", "OHM", kSteps, SetLoad,
     "add the load step with a resistor of OHM ohms as Zx (1 Ohm to\n"
     "100 kOhm): the card's input across R"},
    {nullptr, "--r-tolerance", "PCT", kMeasureAndCalibrate, SetTolerance,
     "the tolerance of R (or of the load) in percent (default 1)"},
    {nullptr, "--input-impedance", "Z", kMeasureAndCalibrate, SetInputImpedance,
     "the card's input impedance across R, e.g. 22k||100p, corrected\n"
     "without a load step"},
    {nullptr, "--save", "FILE", kCalibrate,
     [](TParser& P, auto& Name, auto& Value) { return SetFile(P, Name, Value, P.O.Save); },
     "where the calibration goes (needed)"},
    {nullptr, "--curve", nullptr, kCalibrate,
     [](TParser& P, auto&, auto&) { return P.O.CurveSteps = true; },
     "the steps on the tones of the curve (--resolution, --from, --to\n"
     "as for curve and speaker), for 'curve --calibration FILE'"},
    {nullptr, "--fixture", "EXPR", kMeasureAndCurve, SetFixture,
     "the simulated card's component, e.g. 2.2mH, 470nF, 1mH+0.5R,\n"
     "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)"},
    {nullptr, "--model", "M", kMeasure, SetModel,
     "the reading's model: auto (default; R, R+L, R+C, R||L or R||C),\n"
     "series (R, R+L or R+C) or parallel (R, R||L or R||C)"},
    {nullptr, "--spot", "HZ", kMeasure, SetSpot,
     "the spot frequency of the reading: the test frequency nearest HZ\n"
     "(default: the one nearest 1 kHz)"},
    {nullptr, "--resolution", "1/N", kCurveGrid, SetResolution,
     "tones per octave: 1/3, 1/6, 1/12 (default) or 1/24"},
    {nullptr, "--from", "HZ", kCurveGrid,
     [](TParser& P, auto& Name, auto& Value) {
       // Just the sign is checked, since the sample rate is not known before the devices are open.
       // SetCurveMode reports a range that gives no stimulus at the actual rate.
       return SetPositive(P, Name, Value, P.O.Curve.From, "a frequency in hertz");
     },
     "the lowest tone (default 10 Hz)"},
    {nullptr, "--to", "HZ", kCurveGrid,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.To, "a frequency in hertz");
     },
     "the highest tone (default 0.45 x the rate)"},
    {nullptr, "--zma", "FILE", kCurveAndSpeaker,
     [](TParser& P, auto& Name, auto& Value) { return SetFile(P, Name, Value, P.O.Curve.Zma); },
     "write the (last) curve as ZMA (frequency, |Z|, phase in degrees);\n"
     "speaker's second run goes to FILE with -added-mass or -closed-box\n"
     "before the extension"},
    {nullptr, "--csv-file", "FILE", kCurveAndSpeaker,
     [](TParser& P, auto& Name, auto& Value) { return SetFile(P, Name, Value, P.O.Curve.CsvFile); },
     "write the (last) curve as CSV (the second run's as for --zma)"},
    {nullptr, "--re", "OHM", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.Re, "a resistance in ohms");
     },
     "the voice coil's DC resistance from an ohmmeter (default: fitted,\n"
     "and marked as estimated)"},
    {nullptr, "--added-mass", "G", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.AddedMass, "a mass in grams");
     },
     "a second run with G grams on the cone; needs --sd"},
    {nullptr, "--box", "L", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.Box, "a volume in litres");
     },
     "a second run in a closed box of L litres; needs --sd"},
    {nullptr, "--sd", "CM2", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.Sd, "an area in square centimetres");
     },
     "the cone's area in square centimetres"},
    {nullptr, "--cone-diameter", "CM", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.Diameter, "a diameter in centimetres");
     },
     "the cone's effective diameter (half the surround included), for Sd"},
    {nullptr, "--air-temperature", "C", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetInRange(P, Name, Value, P.O.Curve.Celsius, -40, 60, "degrees Celsius");
     },
     "the air's temperature for Vas and the efficiency (default 20)"},
    {nullptr, "--air-pressure", "HPA", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetInRange(P, Name, Value, P.O.Curve.Hectopascal, 500, 1100, "hectopascal");
     },
     "the air's pressure (default 1013.25)"},
    {nullptr, "--file", "FILE", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) { return SetFile(P, Name, Value, P.O.Curve.File); },
     "fit a saved curve (ZMA or CSV) instead of measuring"},
    {nullptr, "--file2", "FILE", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) { return SetFile(P, Name, Value, P.O.Curve.File2); },
     "with --file: the saved curve with the added mass or in the box"},
    {nullptr, "--coil", "MODEL", kSpeaker,
     [](TParser& P, auto&, auto& Value) {
       if (!speaker::ParseCoil(Value, P.O.Curve.Coil))
         return P.Fail("option '--coil' needs auto, le, lr2 or leach, not '" + Value + "'");
       return true;
     },
     "the voice coil's model: auto (default: the one the curve supports),\n"
     "le (a pure Le), lr2 (Le + L2||R2, the semi-inductance) or leach\n"
     "(K (jw)^n, a lossy inductance)"},
    {nullptr, "--fit-from", "HZ", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.FitFrom, "a frequency in hertz");
     },
     "fit the points from HZ up (default: the whole curve)"},
    {nullptr, "--fit-to", "HZ", kSpeaker,
     [](TParser& P, auto& Name, auto& Value) {
       return SetPositive(P, Name, Value, P.O.Curve.FitTo, "a frequency in hertz");
     },
     "fit the points up to HZ (default: the whole curve)"},
};

// The commands without a bit, such as devices, give 0. A masked group is then 0 as well, so they
// accept nothing beyond the options of kEvery.
int CommandBit(TCommand Command) {
  switch (Command) {
    case TCommand::Measure: return kMeasure;
    case TCommand::Calibrate: return kCalibrate;
    case TCommand::Curve: return kCurve;
    case TCommand::Speaker: return kSpeaker;
    default: return 0;
  }
}

// "the command 'measure'", "the commands 'measure' and 'calibrate'", ...
std::string CommandsText(int Group) {
  // The order here is the order of the names in the message, whatever the order of the bits in the
  // group.
  static const std::pair<int, const char*> kNames[] = {
      {kMeasure, "measure"}, {kCalibrate, "calibrate"}, {kCurve, "curve"}, {kSpeaker, "speaker"}};
  std::vector<std::string> Names;
  for (const auto& [Bit, Name] : kNames)
    if (Group & Bit) Names.push_back(std::string("'") + Name + "'");
  std::string Text = Names.size() == 1 ? "the command " : "the commands ";
  // The last name is joined with "and", those between with a comma. Group 13 (1 + 4 + 8) gives:
  // the commands 'measure', 'curve' and 'speaker'.
  for (std::size_t k = 0; k < Names.size(); ++k)
    Text += (k == 0 ? "" : k + 1 == Names.size() ? " and " : ", ") + Names[k];
  return Text;
}

// Names must match in full, so '--win' does not find '--windows'. Many rows have no short name,
// and comparing a string with a null pointer is undefined, hence the test before the comparison.
// The result points into the table, or is null for an unknown name.
const TOptionRow* FindOption(const std::string& Name) {
  for (const TOptionRow& S : kOptions)
    if ((S.Short && Name == S.Short) || Name == S.Long) return &S;
  return nullptr;
}

// Splits one argument into name and value, fetches the value from the next argument if the row
// needs one, and hands both to the row's handler. Whether the option suits the command is left to
// Run, which may not have seen the command yet.
bool TParser::Option(const std::string& Arg) {
  std::string Name = Arg, Value;
  bool HasInline = false;
  if (Arg.rfind("--", 0) == 0) {
    // The first '=' ends the name, so a value may contain more of them:
    // '--fixture=speaker(Re=6.2)' gives the value 'speaker(Re=6.2)'.
    const std::size_t Eq = Arg.find('=');
    if (Eq != std::string::npos) {
      Name = Arg.substr(0, Eq);
      Value = Arg.substr(Eq + 1);
      // Kept apart from Value because a value can be given and empty: '--input=' must reach the
      // handler as an empty value and not swallow the next argument.
      HasInline = true;
    }
  } else if (Arg.size() > 2) {
    // Tried for single-dash arguments longer than two characters. Flags cannot be joined: in '-qh'
    // the row of '-q' takes no value, so the whole text is looked up and refused as unknown.
    const TOptionRow* Short = FindOption(Arg.substr(0, 2));
    if (Short && Short->Meta) {  // -R4.7
      Name = Arg.substr(0, 2);
      Value = Arg.substr(2);
      HasInline = true;
    }
  }
  const TOptionRow* Row = FindOption(Name);
  if (!Row) return Fail("unknown option '" + Name + "'");
  if (!Row->Meta && HasInline) return Fail("option '" + Name + "' takes no value");
  if (Row->Meta && !HasInline) {
    if (i + 1 >= Args.size()) return Fail("option '" + Name + "' needs a value");
    // Taken whatever it looks like, even with a leading dash, so '--air-temperature -5' works. The
    // price is that '--input --json' takes '--json' as the device name.
    Value = Args[++i];
  }
  // Recorded with the name as typed, so that Run can quote it if the option turns out not to
  // belong to the command.
  Given.emplace_back(Name, Row->Group);
  return Row->Apply(*this, Name, Value);
}

// The first operand is the command. After that mixer-report alone takes one more, its file, so
// 'measure x' ends as an unexpected argument.
bool TParser::Operand(const std::string& Arg) {
  if (O.Command == TCommand::None) {
    static const std::map<std::string, TCommand> Commands = {
        {"devices", TCommand::Devices}, {"mixer-report", TCommand::MixerReport},
        {"measure", TCommand::Measure}, {"calibrate", TCommand::Calibrate},
        {"curve", TCommand::Curve},     {"speaker", TCommand::Speaker}};
    const auto It = Commands.find(Arg);
    if (It == Commands.end()) return Fail("unknown command '" + Arg + "'");
    O.Command = It->second;
    return true;
  }
  if (O.Command == TCommand::MixerReport && O.ReportFile.empty()) {
    O.ReportFile = Arg;
    return true;
  }
  return Fail("unexpected argument '" + Arg + "'");
}

// Works in two stages: the loop stores values and stops at the first bad argument, then the checks
// below compare the stored options with the command and with one another. The order of the checks
// decides which message the user sees when several apply.
bool TParser::Run() {
  bool Operands = false;  // after "--" everything is an operand
  for (i = 0; i < Args.size(); ++i) {
    const std::string& A = Args[i];
    if (!Operands && A == "--") {
      Operands = true;
      continue;
    }
    // A lone '-' is an operand because of the length test. After '--' a leading dash has no
    // meaning, so 'mixer-report -- -old.txt' names the file '-old.txt'.
    const bool IsOption = !Operands && A.size() > 1 && A[0] == '-';
    if (!(IsOption ? Option(A) : Operand(A))) return false;
  }
  // Help needs no command and skips the checks below. An argument that failed in the loop still
  // wins: '-h --nonsense' reports the unknown option.
  if (O.Help) return true;
  if (O.Command == TCommand::None) return Fail("no command given");
  // This has to wait for the whole command line, since '--csv measure' is as good as 'measure
  // --csv'. For 'calibrate --csv' the masks are 13 and 2, which share no bit, so the option is
  // refused.
  for (const auto& [Name, Group] : Given)
    if (Group != kEvery && !(Group & CommandBit(O.Command)))
      return Fail("option '" + Name + "' belongs to " + CommandsText(Group));
  if (O.Command == TCommand::Calibrate && O.Save.empty())
    return Fail("the command 'calibrate' needs --save FILE");
  // The grid options pass the group check for calibrate (14 & 2 is 2) but mean nothing without
  // '--curve'. The comparison is for equality because a bit test would also catch '-R' and others
  // that calibrate takes on its own.
  if (O.Command == TCommand::Calibrate && !O.CurveSteps)
    for (const auto& [Name, Group] : Given)
      if (Group == kCurveGrid)
        return Fail("option '" + Name + "' of the command 'calibrate' goes with '--curve'");
  if (O.Curve.Average > 0 && O.Windows > 0)
    return Fail("options '--average' and '--windows' exclude each other");
  // A saved calibration is loaded whenever its file name is set, so without this check
  // '--no-calibrate' would be ignored in silence.
  if (!O.Calibration.empty() && !O.Calibrate)
    return Fail("options '--calibration' and '--no-calibrate' exclude each other");
  // CurveSteps can be set here for calibrate alone, because the group check has already refused
  // '--curve' elsewhere. The called check gets Error itself, and its result becomes the result of
  // the parse.
  if (O.Command == TCommand::Curve || O.Command == TCommand::Speaker || O.CurveSteps)
    return CheckCurveOptions(O.Curve, O.Command == TCommand::Speaker, Error);
  return true;
}

// The usage lines of the options of these groups, help texts in one column.
std::string OptionLines(std::initializer_list<int> Groups) {
  constexpr std::size_t kHelpColumn = 23;
  std::string Out;
  for (const TOptionRow& S : kOptions) {
    // Compares the whole group, not its bits, so a row appears under the one heading that lists
    // its group. A bit test would repeat '--csv' (13) in the sections of curve and of speaker.
    if (std::find(Groups.begin(), Groups.end(), S.Group) == Groups.end()) continue;
    std::string Line = "  ";
    if (S.Short) Line += std::string(S.Short) + ", ";
    Line += S.Long;
    if (S.Meta) Line += std::string(" ") + S.Meta;
    // Pads the option to the help column: '  --swap' has 8 characters and gets 15 spaces. A left
    // part of 23 characters or more still gets one space, and its help then starts further right.
    Line.append(Line.size() < kHelpColumn ? kHelpColumn - Line.size() : 1, ' ');
    // A line break in the help text is followed by 23 spaces, so the texts in the table carry no
    // indentation of their own.
    for (const char* c = S.Help; *c; ++c)
      Line += *c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, *c);
    Out += Line + "\n";
  }
  return Out;
}

}  // namespace

// The entry point of the parser. False means that Error holds the message and that Options may be
// partly filled, so the caller must not go on with them.
bool ParseCommandLine(const std::vector<std::string>& Args, TCliOptions& Options,
                      std::string& Error) {
  // Both results are reset first, so nothing from an earlier call survives in them.
  Options = TCliOptions();
  Error.clear();
  // The arguments are joined with single spaces and without quotes, so one that contains a space
  // cannot be told from two. This happens before parsing and is there even when parsing fails.
  for (const std::string& A : Args)
    Options.CommandLine += (Options.CommandLine.empty() ? "" : " ") + A;
  TParser Parser{Args, Options, Error, 0, {}};
  return Parser.Run();
}

// Joins fixed text with the option lines made from the table, so a new row shows up without a
// change here if its group is in one of the lists below. kCurve alone is in none of them: a row
// with just that group would be parsed but not shown.
std::string UsageText() {
  return R"(Usage: varnel-cli [OPTIONS] COMMAND [ARGS]
The sound-card impedance meter without its window.

Commands:
  devices              list the wave output and input devices with the format each
                       negotiates, and the mixers
  mixer-report [FILE]  write the report of every mixer to FILE (standard output when
                       no FILE is given)
  measure              calibrate, then measure Zx and print every one-second window
  calibrate            calibrate (offset, amplitude, short; open and load when asked)
                       and save the calibration to a file; with --curve on the
                       tones of a curve
  curve                calibrate, then measure Zx on a fine log grid of tones and print
                       the curve with its resonance peaks
  speaker              the curve of a loudspeaker and its Thiele/Small parameters (and,
                       with a second run, Mms, Cms, Vas and BL)

Options for every command:
)" + OptionLines({kEvery}) +
         R"(
Options of measure:
)" + OptionLines({kMeasure, kMeasureAndCurve, kMeasureAndCalibrate, kSteps}) +
         R"(
Options of calibrate (and -R, --swap, --input, --output, --open, --load, --r-tolerance and
--input-impedance as for measure):
)" + OptionLines({kCalibrate}) +
         R"(
Options of curve and speaker (and those of measure but --model and --spot; without
--calibration the short step runs on the curve's own tones):
)" + OptionLines({kCurveAndSpeaker, kCurveGrid}) +
         R"(
Options of speaker:
)" + OptionLines({kSpeaker}) +
         R"(
On a real card, measure and calibrate ask you to short the terminals of Zx and press
Enter, then for each further step to put the terminals into its state (open, the load)
and press Enter, and measure then to connect Zx; on the simulated card the program
switches the fixture itself.
On the simulated card -R and --swap also set the fixture's resistor and its crossed
wires; without them the program takes both from the fixture.

The log goes to standard error (error lines begin with "error: "), the data to standard
output. Ctrl-C, SIGTERM or SIGHUP (a closed terminal) stops a measurement cleanly and
gives back every mixer control; so does standard output that can no longer be written.

Exit status: 0 done, 1 a device or run failed (or standard output), 2 bad command line,
128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
)";
}
