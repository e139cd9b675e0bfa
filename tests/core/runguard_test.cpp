// What ends a run that cannot go on, on fake chains: the watchdog (no block, or only dropped
// blocks, for 5 s), a level control that never settles, a device that stopped on an error, and
// an input device with one channel. Each says why in one red line, and Start is available again.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/run_fakes.h"

namespace {

using namespace runtest;

// The run control's own ending of a run, as the Stop button would, is deferred to the loop.
class RunGuard : public RunControl {
 protected:
  RunGuard() {
    Run.SetClock([this] { return Seconds; });
  }
  void StartMeasurement() {
    Run.RunModeClick(1);
    Run.StartClick();
    Display.Messages.clear();
  }
  void Settle() { QCoreApplication::processEvents(); }
  int Errors() const {
    int N = 0;
    for (const auto& M : Display.Messages) N += !M.Info;
    return N;
  }
  bool Said(const std::string& Piece) const {
    for (const auto& M : Display.Messages)
      if (!M.Info && M.Text.find(Piece) != std::string::npos) return true;
    return false;
  }

  double Seconds = 1000;
};

// --- the watchdog's rule ----------------------------------------------------------------------

struct WatchCase {
  const char* name;
  double acceptedAt;  // -1: no block accepted since the start at 0
  bool dropped;       // blocks were dropped since
  double now;
  const char* verdict;  // a part of the line; "" while the run is healthy
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class BlockWatchRule : public ::testing::TestWithParam<WatchCase> {};

TEST_P(BlockWatchRule, SaysNothingOrTheTruthAboutWhatStalled) {
  const WatchCase& c = GetParam();
  TBlockWatch Watch;
  Watch.Start(0);
  if (c.acceptedAt >= 0) Watch.Accepted(c.acceptedAt);
  if (c.dropped) Watch.Dropped();
  const std::string Verdict = Watch.Verdict(c.now);
  if (*c.verdict == '\0')
    EXPECT_EQ(Verdict, "");
  else
    EXPECT_NE(Verdict.find(c.verdict), std::string::npos) << Verdict;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockWatchRule,
    ::testing::Values(
        WatchCase{"QuietForLessThanTheLimit", -1, false, 4.9, ""},
        WatchCase{"NothingForTheLimit", -1, false, 5, "No data from the sound card for 5 s"},
        WatchCase{"OnlyDroppedBlocks", -1, true, 6, "each one is dropped for a level change"},
        WatchCase{"AcceptedRecently", 3, false, 7.9, ""},
        WatchCase{"AcceptedThenNothing", 3, false, 8, "No data from the sound card"},
        WatchCase{"AcceptedThenOnlyDropped", 3, true, 9, "dropped for a level change"}),
    [](const ::testing::TestParamInfo<WatchCase>& i) { return std::string(i.param.name); });

TEST(BlockWatchRule, WaitsForTwoBlocksWhenBlocksAreLong) {
  TBlockWatch Watch;
  Watch.Start(0, 5.46);  // a curve's period of 2^18 frames at 48000 Hz
  EXPECT_EQ(Watch.Verdict(10.9), "");
  EXPECT_NE(Watch.Verdict(10.93).find("No data from the sound card for 11 s"), std::string::npos);
  Watch.Start(0, 1);
  EXPECT_NE(Watch.Verdict(5).find("for 5 s"), std::string::npos);
}

TEST(BlockWatchRule, GivesTheFirstUsableBlockItsLeadAndLaterOnesNone) {
  TBlockWatch Watch;
  Watch.Start(0, 0.68, 5.5);  // the step tones' blocks, eight of them waited over
  EXPECT_EQ(Watch.Verdict(10.4), "");
  EXPECT_NE(Watch.Verdict(10.5).find("for 11 s"), std::string::npos);
  Watch.Accepted(6);
  EXPECT_EQ(Watch.Verdict(10.9), "");
  EXPECT_NE(Watch.Verdict(11).find("No data from the sound card for 5 s"), std::string::npos);
}

// --- the watchdog in a run ---------------------------------------------------------------------

TEST_F(RunGuard, AMeasurementWithoutBlocksForFiveSecondsIsStoppedInRed) {
  StartMeasurement();
  Seconds += 4;
  Run.CheckWatchdog();
  EXPECT_EQ(Errors(), 0);
  Seconds += 1;
  Run.CheckWatchdog();
  Run.CheckWatchdog();
  ASSERT_EQ(Errors(), 1);
  EXPECT_TRUE(Said("No data from the sound card for 5 s; the run is stopped."));
  Settle();
  EXPECT_EQ(LastMessage(), "Stop measurement.");
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

TEST_F(RunGuard, BlocksThatAllGetDroppedAreSaidAsSuchNotAsNoData) {
  StartMeasurement();
  for (int i = 0; i < 60; ++i) {
    Seconds += 0.1;
    In.OnSaturation(0);
    In.Steps[0] = 0;  // the level went back: the control keeps trying at the same step
    Run.CheckWatchdog();
  }
  EXPECT_TRUE(Said("each one is dropped for a level change"));
  EXPECT_FALSE(Said("No data"));
}

TEST_F(RunGuard, AcceptedBlocksKeepTheRunGoing) {
  StartMeasurement();
  for (int i = 0; i < 100; ++i) {
    Seconds += 1;
    Run.BlockAccepted();
    Run.CheckWatchdog();
  }
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(Run.StartAction(), TStartAction::StopMeasurement);
}

TEST_F(RunGuard, ACalibrationWithoutBlocksIsAbortedToo) {
  Run.StartClick();
  TDataMatrix Block(2, TDataVector(100, 0));
  Seconds += 3;
  In.OnCalibrationData(Block);
  Seconds += 4;
  Run.CheckWatchdog();
  EXPECT_EQ(Errors(), 0);
  Seconds += 1;
  Run.CheckWatchdog();
  Settle();
  EXPECT_TRUE(Said("No data from the sound card"));
  EXPECT_EQ(LastMessage(), "Calibration aborted.");
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

// The step tones' blocks last most of a second: the input waits over silent ones, and a hot
// loop's first blocks saturate while the output steps down, one block a step.
TEST_F(RunGuard, TheStepTonesRunWaitsOverItsSignalWaitAndAHotStartsSteps) {
  CalibrateUpToTheStepTones();
  Display.Messages.clear();
  Seconds += 2.5;
  for (int i = 0; i < 4; ++i) {
    In.OnSaturation(i % 2);
    Seconds += 0.85;
    Run.CheckWatchdog();
  }
  Seconds += 1;  // 6.9 s without a usable block
  Run.CheckWatchdog();
  EXPECT_FALSE(Said("the run is stopped"));
  TDataMatrix Block(2, TDataVector(100, 0));
  In.OnCalibrationData(Block);
  // From the first usable block on, the common limit.
  Seconds += 5;
  Run.CheckWatchdog();
  Settle();
  EXPECT_TRUE(Said("No data from the sound card for 5 s"));
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

// A curve's block of 2^17 frames lasts 2.7 s: a hot start's first block is dropped, and the
// next usable one comes after two blocks and the loop's latency.
TEST_F(RunGuard, ACurveRunWhoseFirstBlockIsDroppedGoesOnAndStallsOnlyAfterTwoBlocks) {
  const TDataVector Period(131072, 0.1L);
  Run.SetCurvePeriod(&Period, [] {});
  StartMeasurement();
  Seconds += 2.8;
  In.OnSaturation(0);
  Seconds += 2.8;
  Run.CheckWatchdog();
  EXPECT_FALSE(Said("the run is stopped"));
  Run.BlockAccepted();
  Seconds += 5.4;
  Run.CheckWatchdog();
  EXPECT_FALSE(Said("the run is stopped"));
  Seconds += 0.1;
  Run.CheckWatchdog();
  Settle();
  EXPECT_TRUE(Said("No data from the sound card for 6 s"));
  Run.SetCurvePeriod(nullptr, {});
}

TEST_F(RunGuard, TheWatchdogSleepsBetweenRuns) {
  StartMeasurement();
  Run.StartClick();  // stopped by the user
  Seconds += 60;
  Run.CheckWatchdog();
  EXPECT_EQ(Errors(), 0);
}

// --- a level control that never settles --------------------------------------------------------

struct HuntCase {
  const char* name;
  int saturated;  // the channel that saturates
  int weak;       // the channel whose level is too low after each change
  int inputStep;  // where the saturated channel's input step starts
};

void PrintTo(const HuntCase& c, std::ostream* os) { *os << c.name; }

class RunGuardHunt : public RunGuard, public ::testing::WithParamInterface<HuntCase> {};

TEST_P(RunGuardHunt, StopsTheRunWithOneLineNamingTheSaturatedChannel) {
  const HuntCase& c = GetParam();
  StartMeasurement();
  In.Steps[c.saturated] = c.inputStep;
  for (int i = 0; i < 50; ++i) {
    In.OnSaturation(c.saturated);
    In.OnLowSignal(c.weak);
  }
  const std::string Saturation = "Saturation. Channel: " + std::to_string(c.saturated);
  EXPECT_LE(Count(Saturation), 2 * TRunControl::kMaxLevelReversals);
  int Lines = 0;
  for (const auto& M : Display.Messages)
    Lines += M.Text.find("Level control does not settle on channel " + std::to_string(c.saturated) +
                         ":") != std::string::npos;
  EXPECT_EQ(Lines, 1);
  Settle();
  EXPECT_EQ(LastMessage(), "Stop measurement.");
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

INSTANTIATE_TEST_SUITE_P(Table, RunGuardHunt,
                         ::testing::Values(
                             // the input step goes 0 -> 1 -> 0 -> ...
                             HuntCase{"InputStepOfOneChannel", 1, 1, 0},
                             // at its last input step the saturated channel moves an output step,
                             // which the weak other channel's level control takes back
                             HuntCase{"OutputStepAcrossTheChannels", 0, 1, 4}),
                         [](const ::testing::TestParamInfo<HuntCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(RunGuard, LevelChangesWithMeasuredBlocksBetweenThemAreNoPingPong) {
  StartMeasurement();
  for (int i = 0; i < 20; ++i) {
    In.OnSaturation(0);
    Run.BlockAccepted();
    In.OnLowSignal(0);
    Run.BlockAccepted();
  }
  Settle();
  EXPECT_FALSE(Said("does not settle"));
  EXPECT_EQ(Run.StartAction(), TStartAction::StopMeasurement);
}

// --- a device that stopped on an error ---------------------------------------------------------

struct FaultCase {
  const char* name;
  bool calibration;
  const char* last;  // the run's own last line once stopped
  TStartAction after;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class RunGuardFault : public RunGuard, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RunGuardFault, StopsTheRunAndStartIsAvailableAgain) {
  const FaultCase& c = GetParam();
  if (c.calibration) {
    Run.StartClick();
    Display.Messages.clear();
  } else {
    StartMeasurement();
  }
  Display.Running = true;
  Run.OnDeviceFault(nullptr);
  Run.OnDeviceFault(nullptr);  // the other device may report too: one line
  Settle();
  EXPECT_EQ(Errors(), c.calibration ? 2 : 1);  // "Calibration aborted." is red too
  EXPECT_TRUE(Said("The sound card stopped with an error"));
  EXPECT_EQ(LastMessage(), c.last);
  EXPECT_EQ(Run.StartAction(), c.after);
  // The device's close arrives: during a measurement the instrument's wiring takes it.
  if (In.OnStop)
    In.OnStop(&In);
  else
    Run.OnStop(&In);
  EXPECT_FALSE(Display.Running);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunGuardFault,
                         ::testing::Values(FaultCase{"Measurement", false, "Stop measurement.",
                                                     TStartAction::StartMeasurement},
                                           FaultCase{"Calibration", true, "Calibration aborted.",
                                                     TStartAction::StartCalibration}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(RunGuard, AFaultBetweenRunsChangesNothing) {
  Run.OnDeviceFault(nullptr);
  Settle();
  EXPECT_TRUE(Display.Messages.empty());
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

// --- an input device with one channel ----------------------------------------------------------

struct MonoCase {
  const char* name;
  int mode;
  TStartAction after;
};

void PrintTo(const MonoCase& c, std::ostream* os) { *os << c.name; }

class RunGuardMono : public RunGuard, public ::testing::WithParamInterface<MonoCase> {};

TEST_P(RunGuardMono, IsRefusedAtOnceWithAClearLine) {
  In.Channels = 1;
  Run.RunModeClick(GetParam().mode);
  Calls.clear();
  Run.StartClick();
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop"}));  // nothing is started
  ASSERT_EQ(Errors(), 1);
  EXPECT_TRUE(Said("The input device records 1 channel: the instrument needs two input channels"));
  EXPECT_EQ(Run.StartAction(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunGuardMono,
    ::testing::Values(MonoCase{"Calibration", 0, TStartAction::StartCalibration},
                      MonoCase{"Measurement", 1, TStartAction::StartMeasurement}),
    [](const ::testing::TestParamInfo<MonoCase>& i) { return std::string(i.param.name); });

}  // namespace
