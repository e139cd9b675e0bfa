// The command line: what it accepts, and the one message for each thing it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"

namespace {

// Hands argument lists straight to ParseCommandLine and looks at what comes back: the text of a
// refusal, or the fields of the TCliOptions it fills. The refused lines stand in one table that a
// single loop walks, while the accepted ones are written out with the fields they must set. The
// tests of accepted lines reuse one options object for several calls, so an assertion about a
// default after an earlier call also shows that the parser starts again from its defaults. One
// test feeds the parser's own refusal text back to it, which ties the examples in the message to
// the grammar.
struct TRefused {
  // The arguments without the program's name in front: the empty list of the first case already
  // means that no command was given.
  std::vector<std::string> Args;
  // A part of the message is enough, since it is searched for and not compared. "not '2.5'" checks
  // just the tail of a sentence that the case above it spells out in full.
  const char* Message;
};

TEST(CommandLine, RefusesBadCommandLinesWithAClearMessage) {
  const TRefused Cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"measure", "--bogus"}, "unknown option '--bogus'"},
      {{"measure", "--windows"}, "option '--windows' needs a value"},
      {{"measure", "--windows", "0"}, "option '--windows' needs a whole number above 0, not '0'"},
      {{"measure", "--windows=2.5"}, "not '2.5'"},
      {{"measure", "-R", "-1"},
       "option '-R' needs a resistance in ohms between 1 mOhm and 10 MOhm, not '-1'"},
      {{"measure", "-R", "1e-12"}, "not '1e-12'"},
      {{"measure", "--resistor=1e99"}, "not '1e99'"},
      {{"measure", "-R0.0009"}, "not '0.0009'"},
      {{"measure", "-Rnan"}, "not 'nan'"},
      {{"measure", "-R4,7"}, "not '4,7'"},
      {{"measure", "--resistor=inf"}, "not 'inf'"},
      {{"measure", "--csv", "--json"}, "options '--csv' and '--json' exclude each other"},
      {{"measure", "--fixture", "2.2mX"}, "'2.2mX' is not a component"},
      {{"--config", "", "devices"}, "option '--config' needs the name of a settings file"},
      {{"--config=/no/such/varnel.ini", "devices"},
       "option '--config': there is no settings file '/no/such/varnel.ini'"},
      {{"--config", "/tmp", "devices"}, "option '--config': '/tmp' is a folder"},
      {{"-x", "devices"}, "unknown option '-x'"},
      {{"-qR", "devices"}, "unknown option '-qR'"},
      {{"measure", "--input="}, "option '--input' needs a device index or name"},
      {{"measure", "--model", "best"},
       "option '--model' needs auto, series or parallel, not 'best'"},
      {{"measure", "--spot=0"}, "option '--spot' needs a frequency in hertz above 0, not '0'"},
      {{"measure", "--spot", "1kHz"}, "not '1kHz'"},
      {{"devices", "--csv"},
       "option '--csv' belongs to the commands 'measure', 'curve' and 'speaker'"},
      {{"--windows", "3", "mixer-report"}, "belongs to the commands 'measure', 'curve' and"},
      {{"devices", "extra"}, "unexpected argument 'extra'"},
      {{"mixer-report", "a.txt", "b.txt"}, "unexpected argument 'b.txt'"},
      {{"--sim=1", "devices"}, "option '--sim' takes no value"},
      {{"calibrate"}, "the command 'calibrate' needs --save FILE"},
      {{"curve", "--open"}, "option '--open' belongs to the commands 'measure' and 'calibrate'"},
      {{"measure", "--r-tolerance", "-1"},
       "option '--r-tolerance' needs a tolerance in percent from 0 to 50, not '-1'"},
      {{"measure", "--input-impedance", "22k||"},
       "option '--input-impedance' needs an impedance such as 22k or 22k||100p, not '22k||'"},
      {{"calibrate", "--save", "a.cal", "--windows", "2"},
       "belongs to the commands 'measure', 'curve' and 'speaker'"},
      {{"calibrate", "--load", "0", "--save", "a.cal"},
       "option '--load' needs a resistance in ohms between 1 mOhm and 10 MOhm, not '0'"},
      {{"devices", "--swap"},
       "option '--swap' belongs to the commands 'measure', 'calibrate', 'curve' and 'speaker'"},
      {{"measure", "--calibration", "a.cal", "--no-calibrate"},
       "options '--calibration' and '--no-calibrate' exclude each other"},
      {{"measure", "--calibration="}, "option '--calibration' needs a file"},
      {{"curve", "--resolution", "1/5"}, "option '--resolution' needs 1/3, 1/6, 1/12 or 1/24"},
      {{"curve", "--from", "0"}, "option '--from' needs a frequency in hertz above 0"},
      {{"curve", "--from", "100", "--to", "50"}, "option '--to' must lie above '--from'"},
      {{"curve", "--from", "1.3"},
       "option '--from': the lowest frequency must be at least 5 Hz: a sound card's inputs are "
       "AC-coupled and pass next to nothing below a few hertz"},
      {{"curve", "--zma="}, "option '--zma' needs a file"},
      {{"curve", "--re", "6"}, "option '--re' belongs to the command 'speaker'"},
      {{"measure", "--resolution", "1/3"},
       "belongs to the commands 'calibrate', 'curve' and 'speaker'"},
      {{"calibrate", "--save", "x.cal", "--resolution", "1/3"},
       "option '--resolution' of the command 'calibrate' goes with '--curve'"},
      {{"calibrate", "--save", "x.cal", "--from=20"}, "option '--from' of the command"},
      {{"calibrate", "--save", "x.cal", "--curve", "--from", "100", "--to", "50"},
       "option '--to' must lie above '--from'"},
      {{"curve", "--curve"}, "option '--curve' belongs to the command 'calibrate'"},
      {{"speaker", "--added-mass", "10"}, "option '--sd' goes with '--added-mass' or '--box'"},
      {{"speaker", "--sd", "100"}, "option '--sd' goes with '--added-mass' or '--box'"},
      {{"speaker", "--added-mass", "10", "--box", "20", "--sd", "100"}, "exclude each other"},
      {{"speaker", "--sd", "-3"}, "option '--sd' needs an area in square centimetres above 0"},
      {{"curve", "--spot", "100"}, "option '--spot' belongs to the command 'measure'"},
      {{"speaker", "--coil", "wright"}, "option '--coil' needs auto, le, lr2 or leach"},
      {{"speaker", "--air-temperature", "80"}, "option '--air-temperature' needs degrees Celsius"},
      {{"speaker", "--air-pressure", "2000"}, "option '--air-pressure' needs hectopascal"},
      {{"speaker", "--added-mass", "10", "--sd", "100", "--cone-diameter", "12"},
       "options '--sd' and '--cone-diameter' exclude each other"},
      {{"speaker", "--cone-diameter", "12"}, "goes with '--added-mass' or '--box'"},
      {{"speaker", "--file2", "b.zma"}, "option '--file2' goes with '--file'"},
      {{"speaker", "--file", "a.zma", "--added-mass", "10", "--sd", "100"},
       "option '--file2' with '--file' goes with '--added-mass' or '--box'"},
      {{"speaker", "--file", "a.zma", "--file2", "b.zma"},
       "option '--file2' with '--file' goes with '--added-mass' or '--box'"},
      {{"curve", "--average", "0"}, "option '--average' needs a whole number above 0"},
      {{"speaker", "--average", "3", "--windows", "2"},
       "options '--average' and '--windows' exclude each other"},
      {{"measure", "--average", "3"}, "option '--average' belongs to the commands 'curve' and"},
      {{"curve", "--coil", "le"}, "option '--coil' belongs to the command 'speaker'"},
      {{"speaker", "--fit-from", "500", "--fit-to", "100"},
       "option '--fit-to' must lie above '--fit-from'"},
      {{"speaker", "--calibration", "a.cal", "--no-calibrate"},
       "options '--calibration' and '--no-calibrate' exclude each other"},
      {{"calibrate", "--save", "x.cal", "--calibration", "a.cal"},
       "option '--calibration' belongs to the commands 'measure', 'curve' and 'speaker'"},
  };
  // Options and Error are made anew for each case, so that a message left by one refusal cannot
  // satisfy the next case.
  for (const TRefused& Case : Cases) {
    TCliOptions Options;
    std::string Error;
    std::string Line;
    // Joined for the failure output alone. An empty argument shows as two blanks in a row:
    // {"--config", "", "devices"} prints as "--config  devices ".
    for (const std::string& A : Case.Args) Line += A + " ";
    // EXPECT and not ASSERT, here and below: a row that fails must not hide the rows after it.
    EXPECT_FALSE(ParseCommandLine(Case.Args, Options, Error)) << Line;
    // An empty Message would be found at position 0 in whatever text came back, so a new row needs
    // words that belong to its own refusal.
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Line << "-> " << Error;
  }
}

// The examples are cut out of the message itself instead of being repeated here, so a change to
// the message is tested without a change to this test.
TEST(CommandLine, EveryExampleThatAFixtureRefusalGivesIsAComponent) {
  TCliOptions Options;
  std::string Error;
  // This refusal supplies the text for all that follows, hence the ASSERT: if "10k" were accepted
  // there would be no list to read.
  ASSERT_FALSE(ParseCommandLine({"measure", "--fixture", "10k"}, Options, Error));
  const std::size_t From = Error.find("examples: ");
  ASSERT_NE(From, std::string::npos) << Error;
  // 10 is the length of "examples: ", so the list starts at its first example.
  std::string List = Error.substr(From + 10);
  // The list ends at the first closing bracket, so an example must not contain one. Without a
  // bracket, find gives npos and the rest of the message is kept.
  List = List.substr(0, List.find(')'));
  int Count = 0;
  // At runs past the end after the last example, which ends the loop. With "1mH, 10uF", 9
  // characters long, the examples start at 0 and 5; the second ends at 9, At becomes 11 and Count
  // is 2.
  for (std::size_t At = 0; At <= List.size(); ++Count) {
    // The last example has no separator behind it: find gives npos, the largest value there is,
    // and min turns that into the end of the list.
    const std::size_t End = std::min(List.find(", ", At), List.size());
    const std::string Example = List.substr(At, End - At);
    EXPECT_TRUE(ParseCommandLine({"measure", "--fixture", Example}, Options, Error))
        << Example << ": " << Error;
    At = End + 2;
  }
  // Keeps the loop from passing on too little: if the separator in the message changed, the whole
  // list would count as one example.
  EXPECT_GE(Count, 3);
}

// Both limits of R belong to the accepted range: 0.001 is taken here, while the table of refusals
// has 0.0009 turned away.
TEST(CommandLine, TakesAnExistingSettingsFileAndTheRangeLimitsOfR) {
  TCliOptions O;
  std::string Error;
  // The option needs the name of a file that exists, and the path of the program under test is one
  // that is sure to be there.
  ASSERT_TRUE(ParseCommandLine({"--config", VARNEL_CLI, "measure", "-R", "0.001"}, O, Error))
      << Error;
  EXPECT_EQ(O.Config, VARNEL_CLI);
  EXPECT_DOUBLE_EQ(O.R, 0.001);
  // The upper limit of 10 MOhm, written with an exponent: a number may take that form as long as
  // its value lies in the range.
  ASSERT_TRUE(ParseCommandLine({"measure", "--resistor=1e7"}, O, Error)) << Error;
  EXPECT_DOUBLE_EQ(O.R, 1e7);
}

// The calls below share O, so each block states the fields its own line sets, or those that must
// have gone back to their defaults.
TEST(CommandLine, TakesOptionsBeforeAndAfterTheCommandInEveryForm) {
  TCliOptions O;
  std::string Error;
  // Mixes the spellings on purpose: a value glued to its short option (-R4.7), joined by an equals
  // sign (--windows=3) or given as the next argument (--input Simulated), with --sim ahead of the
  // command and -q at the very end.
  ASSERT_TRUE(ParseCommandLine(
      {"--sim", "measure", "-R4.7", "--windows=3", "--json", "--input", "Simulated", "--output=0",
       "--swap", "--no-calibrate", "--fixture", "1mH+0.5R", "-q"},
      O, Error))
      << Error;
  EXPECT_EQ(O.Command, TCommand::Measure);
  // HaveR tells an R that was given from the default, which the value of R alone could not do for
  // somebody who types -R 10.
  EXPECT_TRUE(O.Sim && O.Quiet && O.Swap && O.HaveR);
  EXPECT_FALSE(O.Calibrate);
  EXPECT_DOUBLE_EQ(O.R, 4.7);
  EXPECT_EQ(O.Windows, 3);
  EXPECT_EQ(O.Format, TOutputFormat::Json);
  EXPECT_EQ(O.Input, "Simulated");
  // Stays text, because the option takes an index or a name; which of the two it is does not get
  // decided here.
  EXPECT_EQ(O.Output, "0");
  EXPECT_EQ(O.Fixture, "1mH+0.5R");

  // After "--" an argument is no longer read as an option, which is the way to name a report file
  // that begins with a dash.
  ASSERT_TRUE(ParseCommandLine({"mixer-report", "--", "-report.txt"}, O, Error)) << Error;
  EXPECT_EQ(O.Command, TCommand::MixerReport);
  EXPECT_EQ(O.ReportFile, "-report.txt");

  // A bare command after the full one: Calibrate, Windows, HaveR and R must all have lost the
  // values that the first call gave them.
  ASSERT_TRUE(ParseCommandLine({"measure"}, O, Error));
  EXPECT_TRUE(O.Calibrate);
  EXPECT_EQ(O.Windows, 0);  // until interrupted
  EXPECT_FALSE(O.HaveR);
  EXPECT_DOUBLE_EQ(O.R, 10);
  EXPECT_EQ(O.Model, reading::ModelChoice::Auto);
  // 0 can stand for "not given" because the parser refuses --spot=0, so no user's value can be
  // mistaken for it. The same holds for Windows above.
  EXPECT_EQ(O.Spot, 0);

  ASSERT_TRUE(ParseCommandLine({"measure", "--model", "parallel", "--spot=1500"}, O, Error))
      << Error;
  EXPECT_EQ(O.Model, reading::ModelChoice::Parallel);
  EXPECT_DOUBLE_EQ(O.Spot, 1500);
  ASSERT_TRUE(ParseCommandLine({"measure", "--model=series"}, O, Error)) << Error;
  EXPECT_EQ(O.Model, reading::ModelChoice::Series);

  // The load and R get different values, 47 and 1000, so that a mix-up of the two resistances
  // would show.
  ASSERT_TRUE(ParseCommandLine(
      {"calibrate", "--open", "--load=47", "--save", "x.cal", "-R1000", "--swap", "--input", "0"},
      O, Error))
      << Error;
  EXPECT_EQ(O.Command, TCommand::Calibrate);
  EXPECT_TRUE(O.Open && O.HaveLoad && O.Swap && O.HaveR);
  EXPECT_DOUBLE_EQ(O.Load, 47);
  EXPECT_DOUBLE_EQ(O.R, 1000);
  EXPECT_EQ(O.Save, "x.cal");
  ASSERT_TRUE(ParseCommandLine({"measure", "--calibration", "x.cal"}, O, Error)) << Error;
  EXPECT_EQ(O.Calibration, "x.cal");
  // Neither this line nor the ones before it had --no-short, so this is the default; the next call
  // turns it off.
  EXPECT_TRUE(O.ShortStep);
  ASSERT_TRUE(ParseCommandLine({"measure", "--no-short"}, O, Error)) << Error;
  EXPECT_FALSE(O.ShortStep);

  // Help needs no command.
  ASSERT_TRUE(ParseCommandLine({"--help"}, O, Error));
  EXPECT_TRUE(O.Help);
}

TEST(CurveCommandLine, TakesTheCurveAndSpeakerOptionsBesideThoseOfMeasure) {
  TCliOptions O;
  std::string Error;
  // The numbers given here all differ from each other, so a value that lands in a neighbour's
  // field fails the test.
  ASSERT_TRUE(ParseCommandLine({"speaker",     "--resolution=1/24",
                                "--from",      "15",
                                "--to",        "2000",
                                "--re",        "6.1",
                                "--box",       "20",
                                "--sd",        "130",
                                "-R",          "4.7",
                                "--zma",       "a.zma",
                                "--windows",   "2",
                                "--coil",      "lr2",
                                "--fit-from",  "12",
                                "--fit-to=900"},
                               O, Error))
      << Error;
  EXPECT_EQ(O.Command, TCommand::Speaker);
  // A resolution is kept as the number below the stroke: 1/24 of an octave becomes 24 steps per
  // octave.
  EXPECT_EQ(O.Curve.PerOctave, 24);
  EXPECT_DOUBLE_EQ(O.Curve.From, 15);
  EXPECT_DOUBLE_EQ(O.Curve.To, 2000);
  EXPECT_DOUBLE_EQ(O.Curve.Re, 6.1);
  EXPECT_DOUBLE_EQ(O.Curve.Box, 20);
  EXPECT_DOUBLE_EQ(O.Curve.Sd, 130);
  EXPECT_EQ(O.Curve.Zma, "a.zma");
  EXPECT_DOUBLE_EQ(O.R, 4.7);
  EXPECT_EQ(O.Windows, 2);
  EXPECT_EQ(O.Curve.Coil, speaker::Coil::SemiInductance);
  EXPECT_DOUBLE_EQ(O.Curve.FitFrom, 12);
  EXPECT_DOUBLE_EQ(O.Curve.FitTo, 900);
  // No option for the air was given, so these two are the defaults; the next call replaces both.
  EXPECT_DOUBLE_EQ(O.Curve.Celsius, 20);
  EXPECT_DOUBLE_EQ(O.Curve.Hectopascal, 1013.25);
  // "-5" follows its option after a blank and is still read as the value, not as an unknown
  // option.
  ASSERT_TRUE(ParseCommandLine({"speaker", "--box", "20", "--cone-diameter", "10",
                                "--air-temperature", "-5", "--air-pressure", "950"},
                               O, Error))
      << Error;
  // The cone's area follows from its diameter, here 10 cm: pi / 4 * 10 * 10 = 78.5398 square
  // centimetres. --sd would give the area directly, which is why the two options exclude each
  // other.
  EXPECT_NEAR(O.Curve.SdCm2(), 78.5398, 1e-4);
  EXPECT_DOUBLE_EQ(O.Curve.Celsius, -5);
  EXPECT_DOUBLE_EQ(O.Curve.Hectopascal, 950);

  ASSERT_TRUE(ParseCommandLine({"curve", "--calibration", "c.cal", "--no-short"}, O, Error))
      << Error;
  EXPECT_EQ(O.Calibration, "c.cal");
  EXPECT_FALSE(O.ShortStep);
}

// The range and resolution are accepted for calibrate because --curve is there; the table of
// refusals has the same options turned away without it.
TEST(CurveCommandLine, CalibrateTakesTheCurvesTonesWithCurve) {
  TCliOptions O;
  std::string Error;
  ASSERT_TRUE(ParseCommandLine({"calibrate", "--curve", "--resolution", "1/6", "--from=20", "--to",
                                "5000", "--save", "c.cal", "--open"},
                               O, Error))
      << Error;
  EXPECT_EQ(O.Command, TCommand::Calibrate);
  EXPECT_TRUE(O.CurveSteps && O.Open);
  EXPECT_EQ(O.Curve.PerOctave, 6);
  EXPECT_DOUBLE_EQ(O.Curve.From, 20);
  EXPECT_DOUBLE_EQ(O.Curve.To, 5000);
  // --save stays because calibrate is refused without it. CurveSteps must fall back to false
  // although the call before had set it.
  ASSERT_TRUE(ParseCommandLine({"calibrate", "--save", "c.cal"}, O, Error)) << Error;
  EXPECT_FALSE(O.CurveSteps);
}

}  // namespace
