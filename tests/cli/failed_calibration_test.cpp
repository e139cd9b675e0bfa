// A calibration that fails is neither saved nor used: every command that calibrates first stops
// with exit 1, and a saved calibration whose values no calibration could have measured is
// refused. In this process, on a simulated card whose inputs hear nothing.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calibration_file.h"
#include "platform/accounting.h"
#include "platform/drivers/sim/sim.h"
#include "tests/support/qt_core.h"
#include "tools/cli/cli_curve.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_options.h"

namespace {

struct FailedCase {
  const char* name;
  TCommand command;
  bool existingFile;  // calibrate --save onto a file that is already there
};

void PrintTo(const FailedCase& c, std::ostream* os) { *os << c.name; }

// Opened in binary so that the comparison sees the bytes as they are stored. A file that cannot be
// opened gives an empty string.
std::string Contents(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream All;
  All << In.rdbuf();
  return All.str();
}

class FailedCalibration : public ::testing::TestWithParam<FailedCase> {
 protected:
  FailedCalibration() {
    testsupport::EnsureCoreApplication();
    // Set before any command runs, so that journals go to the test's own directory. Dir is a
    // member and exists by the time the constructor's body is entered.
    qputenv("VARNEL_JOURNAL_DIR", (Dir.path() + "/journals").toLocal8Bit());
    sim::Config C;
    C.clock = sim::ClockMode::FreeRunning;
    // A silent input: no amplitude step finds a signal.
    C.inputGain[0] = C.inputGain[1] = 0;
    C.noise = 0;
    sim::UseSimulatorOnly(C);
  }
  // The simulator's configuration is shared by the whole process, so the silent card is replaced
  // here before another test can meet it.
  ~FailedCalibration() override { sim::UseSimulatorOnly(sim::Config()); }

  int Run(TCliOptions O) {
    const auto Sink = [this](const std::string& Text, bool IsInfo) {
      // Both kinds of line share one list, kept in the order they came, and the prefix tells
      // errors from information.
      Log.push_back((IsInfo ? "" : "error: ") + Text);
    };
    if (O.Command == TCommand::Curve || O.Command == TCommand::Speaker)
      return RunCurve(O, Out, Sink);
    return RunMeasure(O, Out, Sink);
  }
  bool Logged(const std::string& Start) const {
    // Compares only the beginning of a line: rfind with position 0 can match nowhere else. The
    // rest of a failure message may then vary with its cause.
    for (const std::string& L : Log)
      if (L.rfind(Start, 0) == 0) return true;
    return false;
  }

  QTemporaryDir Dir;
  std::ostringstream Out;
  std::vector<std::string> Log;
};

TEST_P(FailedCalibration, StopsTheCommandWithExitOneAndSavesNothing) {
  const FailedCase& c = GetParam();
  const std::string File = (Dir.path() + "/card.cal").toStdString();
  // The temporary stream is closed at the end of the statement, so the earlier file is complete on
  // disk before the command runs.
  if (c.existingFile) std::ofstream(File) << "an earlier calibration\n";
  TCliOptions O;
  O.Sim = true;
  O.Command = c.command;
  O.Windows = 1;
  // Set for every command and not just for calibrate, so that a save by any of them would show up
  // as a file.
  O.Save = File;
  O.Curve.PerOctave = 3;
  EXPECT_EQ(Run(O), 1);
  std::string All;
  for (const std::string& L : Log) All += L + "\n";
  EXPECT_TRUE(Logged("error: Calibration failed: ")) << All;
  EXPECT_FALSE(Logged("Calibration saved"));
  // The line that opens a measurement must be absent: the command has to stop at the calibration
  // and not go on uncorrected.
  EXPECT_FALSE(Logged("Start measurement..."));
  EXPECT_EQ(Out.str(), "");
  if (c.existingFile)
    EXPECT_EQ(Contents(File), "an earlier calibration\n");
  else
    EXPECT_FALSE(std::ifstream(File).good());
  // Nor may a partly written file remain beside the target under the name with ".new" added.
  EXPECT_FALSE(std::ifstream(File + ".new").good());
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailedCalibration,
    ::testing::Values(FailedCase{"CalibrateToANewFile", TCommand::Calibrate, false},
                      FailedCase{"CalibrateOverAnEarlierFile", TCommand::Calibrate, true},
                      FailedCase{"Measure", TCommand::Measure, false},
                      FailedCase{"Curve", TCommand::Curve, false},
                      FailedCase{"Speaker", TCommand::Speaker, false}),
    [](const ::testing::TestParamInfo<FailedCase>& i) { return std::string(i.param.name); });

}  // namespace
