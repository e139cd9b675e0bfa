// The command line: what it accepts, and the one message for each thing it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cli/cli_options.h"

namespace {

struct TRefused {
  std::vector<std::string> Args;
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
      {{"measure", "-R", "-1"}, "option '-R' needs a resistance in ohms above 0, not '-1'"},
      {{"measure", "-R4,7"}, "not '4,7'"},
      {{"measure", "--resistor=inf"}, "not 'inf'"},
      {{"measure", "--csv", "--json"}, "options '--csv' and '--json' exclude each other"},
      {{"measure", "--fixture", "2.2mX"}, "'2.2mX' is not a component"},
      {{"measure", "--input="}, "option '--input' needs a device index or name"},
      {{"measure", "--model", "best"},
       "option '--model' needs auto, series or parallel, not 'best'"},
      {{"measure", "--spot=0"}, "option '--spot' needs a frequency in hertz above 0, not '0'"},
      {{"measure", "--spot", "1kHz"}, "not '1kHz'"},
      {{"devices", "--csv"}, "option '--csv' belongs to the command 'measure'"},
      {{"--windows", "3", "mixer-report"}, "belongs to the command 'measure'"},
      {{"devices", "extra"}, "unexpected argument 'extra'"},
      {{"mixer-report", "a.txt", "b.txt"}, "unexpected argument 'b.txt'"},
      {{"--sim=1", "devices"}, "option '--sim' takes no value"},
  };
  for (const TRefused& Case : Cases) {
    TCliOptions Options;
    std::string Error;
    std::string Line;
    for (const std::string& A : Case.Args) Line += A + " ";
    EXPECT_FALSE(ParseCommandLine(Case.Args, Options, Error)) << Line;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Line << "-> " << Error;
  }
}

TEST(CommandLine, TakesOptionsBeforeAndAfterTheCommandInEveryForm) {
  TCliOptions O;
  std::string Error;
  ASSERT_TRUE(ParseCommandLine({"--sim", "measure", "-R4.7", "--windows=3", "--json", "--input",
                                "Simulated", "--output=0", "--swap", "--no-calibrate",
                                "--fixture", "1mH+0.5R", "-q"},
                               O, Error))
      << Error;
  EXPECT_EQ(O.Command, TCommand::Measure);
  EXPECT_TRUE(O.Sim && O.Quiet && O.Swap && O.HaveR);
  EXPECT_FALSE(O.Calibrate);
  EXPECT_DOUBLE_EQ(O.R, 4.7);
  EXPECT_EQ(O.Windows, 3);
  EXPECT_EQ(O.Format, TOutputFormat::Json);
  EXPECT_EQ(O.Input, "Simulated");
  EXPECT_EQ(O.Output, "0");
  EXPECT_EQ(O.Fixture, "1mH+0.5R");

  ASSERT_TRUE(ParseCommandLine({"mixer-report", "--", "-report.txt"}, O, Error)) << Error;
  EXPECT_EQ(O.Command, TCommand::MixerReport);
  EXPECT_EQ(O.ReportFile, "-report.txt");

  ASSERT_TRUE(ParseCommandLine({"measure"}, O, Error));
  EXPECT_TRUE(O.Calibrate);
  EXPECT_EQ(O.Windows, 0);  // until interrupted
  EXPECT_FALSE(O.HaveR);
  EXPECT_DOUBLE_EQ(O.R, 10);
  EXPECT_EQ(O.Model, reading::ModelChoice::Auto);
  EXPECT_EQ(O.Spot, 0);

  ASSERT_TRUE(ParseCommandLine({"measure", "--model", "parallel", "--spot=1500"}, O, Error))
      << Error;
  EXPECT_EQ(O.Model, reading::ModelChoice::Parallel);
  EXPECT_DOUBLE_EQ(O.Spot, 1500);
  ASSERT_TRUE(ParseCommandLine({"measure", "--model=series"}, O, Error)) << Error;
  EXPECT_EQ(O.Model, reading::ModelChoice::Series);

  // Help needs no command.
  ASSERT_TRUE(ParseCommandLine({"--help"}, O, Error));
  EXPECT_TRUE(O.Help);
}

}  // namespace
