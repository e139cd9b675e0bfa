#include "tools/cli/cli_options.h"

#include <cmath>
#include <locale>
#include <map>
#include <sstream>

#include "engine/circuit.h"

namespace {

bool ParseCount(const std::string& Text, int& Value) {
  if (Text.empty() || Text.size() > 9) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  Value = std::stoi(Text);
  return Value > 0;
}

// A finite real above 0 ("." as separator); R in ohms, a frequency in hertz.
bool ParsePositive(const std::string& Text, double& Value) {
  std::istringstream In(Text);
  In.imbue(std::locale::classic());
  In >> Value;
  return !In.fail() && In.peek() == std::char_traits<char>::eof() && std::isfinite(Value) &&
         Value > 0;
}

bool IsElement(const std::string& Text) { return circuit::Parse(Text).has_value(); }

struct TParser {
  const std::vector<std::string>& Args;
  TCliOptions& O;
  std::string& Error;
  std::size_t i = 0;
  bool MeasureOnly = false;  // an option of measure was given
  std::string MeasureOption;

  bool Fail(const std::string& Text) {
    Error = Text;
    return false;
  }

  // The value of an option given as "--name value", "--name=value" or "-Xvalue".
  bool Value(const std::string& Name, const std::string& Inline, bool HasInline,
             std::string& Out) {
    if (HasInline) {
      Out = Inline;
      return true;
    }
    if (i + 1 >= Args.size()) return Fail("option '" + Name + "' needs a value");
    Out = Args[++i];
    return true;
  }

  bool Option(const std::string& Arg) {
    std::string Name = Arg, Inline;
    bool HasInline = false;
    if (Arg.rfind("--", 0) == 0) {
      const std::size_t Eq = Arg.find('=');
      if (Eq != std::string::npos) {
        Name = Arg.substr(0, Eq);
        Inline = Arg.substr(Eq + 1);
        HasInline = true;
      }
    } else if (Arg.size() > 2 && Arg[1] == 'R') {  // -R4.7
      Name = "-R";
      Inline = Arg.substr(2);
      HasInline = true;
    }
    const auto Flag = [&](bool& Field) {
      if (HasInline) return Fail("option '" + Name + "' takes no value");
      Field = true;
      return true;
    };
    std::string V;
    if (Name == "-h" || Name == "--help") return Flag(O.Help);
    if (Name == "--sim") return Flag(O.Sim);
    if (Name == "-q" || Name == "--quiet") return Flag(O.Quiet);
    if (Name == "--config") return Value(Name, Inline, HasInline, O.Config);

    MeasureOnly = true;
    MeasureOption = Name;
    if (Name == "--no-calibrate") {
      bool Skip = false;
      if (!Flag(Skip)) return false;
      O.Calibrate = false;
      return true;
    }
    if (Name == "--swap") return Flag(O.Swap);
    if (Name == "--csv" || Name == "--json") {
      bool Set = false;
      if (!Flag(Set)) return false;
      const TOutputFormat F = Name == "--csv" ? TOutputFormat::Csv : TOutputFormat::Json;
      if (O.Format != TOutputFormat::Text && O.Format != F)
        return Fail("options '--csv' and '--json' exclude each other");
      O.Format = F;
      return true;
    }
    if (Name == "--windows") {
      if (!Value(Name, Inline, HasInline, V)) return false;
      if (!ParseCount(V, O.Windows))
        return Fail("option '--windows' needs a whole number above 0, not '" + V + "'");
      return true;
    }
    if (Name == "-R" || Name == "--resistor") {
      if (!Value(Name, Inline, HasInline, V)) return false;
      if (!ParsePositive(V, O.R))
        return Fail("option '" + Name + "' needs a resistance in ohms above 0, not '" + V + "'");
      O.HaveR = true;
      return true;
    }
    if (Name == "--model") {
      if (!Value(Name, Inline, HasInline, V)) return false;
      static const std::map<std::string, reading::ModelChoice> Models = {
          {"auto", reading::ModelChoice::Auto},
          {"series", reading::ModelChoice::Series},
          {"parallel", reading::ModelChoice::Parallel}};
      const auto It = Models.find(V);
      if (It == Models.end())
        return Fail("option '--model' needs auto, series or parallel, not '" + V + "'");
      O.Model = It->second;
      return true;
    }
    if (Name == "--spot") {
      if (!Value(Name, Inline, HasInline, V)) return false;
      if (!ParsePositive(V, O.Spot))
        return Fail("option '--spot' needs a frequency in hertz above 0, not '" + V + "'");
      return true;
    }
    if (Name == "--input") return Value(Name, Inline, HasInline, O.Input) && NotEmpty(Name, O.Input);
    if (Name == "--output")
      return Value(Name, Inline, HasInline, O.Output) && NotEmpty(Name, O.Output);
    if (Name == "--fixture") {
      if (!Value(Name, Inline, HasInline, O.Fixture)) return false;
      if (!IsElement(O.Fixture))
        return Fail("option '--fixture': '" + O.Fixture +
                    "' is not a component (examples: 2.2mH, 470nF, 1mH+0.5R, 10k|1nF, short)");
      return true;
    }
    return Fail("unknown option '" + Name + "'");
  }

  bool NotEmpty(const std::string& Name, const std::string& V) {
    return !V.empty() || Fail("option '" + Name + "' needs a device index or name");
  }

  bool Operand(const std::string& Arg) {
    if (O.Command == TCommand::None) {
      static const std::map<std::string, TCommand> Commands = {
          {"devices", TCommand::Devices},
          {"mixer-report", TCommand::MixerReport},
          {"measure", TCommand::Measure}};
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

  bool Run() {
    bool Operands = false;  // after "--" everything is an operand
    for (i = 0; i < Args.size(); ++i) {
      const std::string& A = Args[i];
      if (!Operands && A == "--") {
        Operands = true;
        continue;
      }
      const bool IsOption = !Operands && A.size() > 1 && A[0] == '-';
      if (!(IsOption ? Option(A) : Operand(A))) return false;
    }
    if (O.Help) return true;
    if (O.Command == TCommand::None) return Fail("no command given");
    if (MeasureOnly && O.Command != TCommand::Measure)
      return Fail("option '" + MeasureOption + "' belongs to the command 'measure'");
    return true;
  }
};

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& Args, TCliOptions& Options,
                      std::string& Error) {
  Options = TCliOptions();
  Error.clear();
  TParser Parser{Args, Options, Error, 0, false, {}};
  return Parser.Run();
}

std::string UsageText() {
  return R"(Usage: varnel-cli [OPTIONS] COMMAND [ARGS]
The sound-card impedance meter without its window.

Commands:
  devices              list the wave output and input devices with the format each
                       negotiates, and the mixers
  mixer-report [FILE]  write the report of every mixer to FILE (standard output when
                       no FILE is given)
  measure              calibrate, then measure Zx and print every one-second window

Options for every command:
  --sim                use the simulated sound card alone, even when a real card exists
  --config FILE        settings file whose [Simulator] section configures the simulated
                       card (default: the settings file of the program varnel)
  -q, --quiet          show only the error lines of the log
  -h, --help           show this text and exit

Options of measure:
  --windows N          stop after N windows (default: until interrupted)
  --csv                one CSV row per frequency, after one header line
  --json               one JSON object per window and line
  --input DEV          input device by index or name (see 'devices')
  --output DEV         output device by index or name
  -R, --resistor OHM   the reference resistor R in ohms (default 10)
  --swap               the channel roles are swapped (input 1 reads the top of Zx)
  --no-calibrate       measure with the correction table as it is
  --fixture EXPR       the simulated card's component, e.g. 2.2mH, 470nF, 1mH+0.5R
  --model M            the reading's model: auto (default; R, R+L, R+C, R||L or R||C),
                       series (R, R+L or R+C) or parallel (R, R||L or R||C)
  --spot HZ            the spot frequency of the reading: the test frequency nearest HZ
                       (default: the one nearest 1 kHz)

On a real card, measure asks you to short the terminals of Zx and press Enter, then to
connect Zx and press Enter again; on the simulated card it shorts the fixture itself.
On the simulated card -R and --swap also set the fixture's resistor and its crossed
wires; without them the program takes both from the fixture.

The log goes to standard error (error lines begin with "error: "), the data to standard
output. Ctrl-C or SIGTERM stops a measurement cleanly and gives back every mixer control.

Exit status: 0 done, 1 a device or run failed, 2 bad command line,
128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM).
)";
}
