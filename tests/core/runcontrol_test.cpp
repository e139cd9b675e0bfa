// The run control on fake chains: the Start button's state machine, the calibration sequence,
// the measurement start, the level control and the calibration display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/uRunControl.h"
#include "tests/core/run_fakes.h"
#include "tests/support/qt_core.h"

namespace {

using namespace runtest;

const char* const kSaturation0 = "Saturation. Channel: 0";

}  // namespace

struct FailedStepsCase {
  int failed;
  const char* message;
  bool info;
};

void PrintTo(const FailedStepsCase& c, std::ostream* os) { *os << c.failed << " failed"; }

class CalibrationEnd : public RunControl, public ::testing::WithParamInterface<FailedStepsCase> {};

// Plays a whole calibration by hand: one stop event ends the offset run, the next the amplitude
// run, and two windows end the check of the short.
TEST_P(CalibrationEnd, SaysDoneOnlyWhenEveryAmplitudeStepFoundSignal) {
  const FailedStepsCase& c = GetParam();
  int Calibrated = 0;
  Run.SetOnCalibrated([&] { ++Calibrated; });
  Run.StartClick();
  In.OnStop(&In);  // the offset run is over
  // Set before the second stop event, because the failed steps are asked for when the amplitude
  // run ends.
  In.FailedSteps = c.failed;
  In.OnStop(&In);  // the amplitude run is over
  // Then the check of the short, unless a step found no signal.
  EXPECT_EQ(Run.CheckingShort(), c.failed == 0);
  // The windows are sent in the failed cases too. No check is running there, so they must change
  // nothing and the failure has to remain the last message.
  Run.OnShortCheckWindow("");
  Run.OnShortCheckWindow("");
  EXPECT_EQ(LastMessage(), c.message);
  EXPECT_EQ(Display.Messages.back().Info, c.info);
  EXPECT_EQ(Count("Calibration done."), c.failed == 0 ? 1 : 0);
  EXPECT_EQ(Calibrated, c.failed == 0 ? 1 : 0) << "only a calibration that worked counts";
}

// One failed step and five differ in the wording as well: "1 amplitude step", but "5 amplitude
// steps".
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationEnd,
    ::testing::Values(
        FailedStepsCase{0, "Calibration done.", true},
        FailedStepsCase{1, "Calibration failed: 1 amplitude step found no signal.", false},
        FailedStepsCase{5, "Calibration failed: 5 amplitude steps found no signal.", false}),
    [](const ::testing::TestParamInfo<FailedStepsCase>& info) {
      return std::to_string(info.param.failed) + "Failed";
    });

// Every way a calibration can end before its result is taken, and one where it is taken.
struct EndCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; what they
  // act on is passed in.
  void (*end)(TRunControl& Run, TFakeIn& In);
  bool taken;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class CalibrationOutcome : public RunControl, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CalibrationOutcome, LeavesTheCalibrationBeforeInUseUnlessItCompleted) {
  // The measured flag serves as a mark: the calibration in use before the run has it, a fresh one
  // does not, so it tells below which of the two is in use.
  correction::VectorCalibration Earlier;
  Earlier.shorted.measured = true;
  Run.SetVector(Earlier);
  int InUse = 0, Calibrated = 0;
  Run.SetOnCalibrationInUse([&] { ++InUse; });
  Run.SetOnCalibrated([&] { ++Calibrated; });
  Run.StartClick();
  // The input's own calibration is set aside once, at the start, so that any ending without a
  // result can put it back.
  EXPECT_EQ(In.Kept, 1);
  EXPECT_FALSE(Run.Vector().shorted.measured);  // a calibration run starts afresh
  GetParam().end(Run, In);
  // Lets work that was left to the event loop finish before the outcome is judged.
  QCoreApplication::processEvents();
  const bool Taken = GetParam().taken;
  // The input's table and the vector calibration have to go back together; the next check covers
  // the second half.
  EXPECT_EQ(In.Restored, Taken ? 0 : 1);
  EXPECT_EQ(Run.Vector().shorted.measured, !Taken) << "the earlier calibration's short";
  EXPECT_EQ(InUse, Taken ? 1 : 0);
  EXPECT_EQ(Calibrated, Taken ? 1 : 0);
  EXPECT_EQ(Display.RunMode == 1, Taken) << "measurement is selected only after a calibration";
  EXPECT_EQ(Run.StartAction(),
            Taken ? TStartAction::StartMeasurement : TStartAction::StartCalibration);
}

// Each entry picks the run up right after the start click, with the offset run under way, and
// takes it to one kind of ending. All but the last must leave the earlier calibration in use.
INSTANTIATE_TEST_SUITE_P(
    Ends, CalibrationOutcome,
    ::testing::Values(EndCase{"AmplitudeStepsWithoutSignal",
                              [](TRunControl&, TFakeIn& In) {
                                In.OnStop(&In);
                                In.FailedSteps = 2;
                                In.OnStop(&In);
                              },
                              false},
                      EndCase{"ACheckThatFindsNoShort",
                              [](TRunControl& Run, TFakeIn& In) {
                                In.OnStop(&In);
                                In.OnStop(&In);
                                Run.OnShortCheckWindow("The terminals do not look shorted.");
                                Run.OnShortCheckWindow("The terminals do not look shorted.");
                              },
                              false},
                      EndCase{"ACheckWhoseCaptureStopped",
                              [](TRunControl&, TFakeIn& In) {
                                In.OnStop(&In);
                                In.OnStop(&In);
                                // The first two stops end the offset and the amplitude run; a
                                // third one comes during the check, which then has no capture left
                                // to judge.
                                In.OnStop(&In);
                              },
                              false},
                      EndCase{"AnAbortDuringTheOffsetRun",
                              [](TRunControl& Run, TFakeIn&) { Run.StartClick(); }, false},
                      EndCase{"AnAbortDuringTheCheck",
                              [](TRunControl& Run, TFakeIn& In) {
                                In.OnStop(&In);
                                In.OnStop(&In);
                                Run.StartClick();
                              },
                              false},
                      EndCase{"ACompletedCalibration",
                              [](TRunControl& Run, TFakeIn& In) {
                                In.OnStop(&In);
                                In.OnStop(&In);
                                Run.OnShortCheckWindow("");
                                Run.OnShortCheckWindow("");
                              },
                              true}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(RunControl, TheStartButtonBeginsWithCalibration) {
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

TEST_F(RunControl, ACalibrationRunsOffsetThenAmplitudeAndSwitchesToMeasurement) {
  Run.StartClick();
  // Both chains are stopped before the capture starts, whatever state they were in.
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop", "in.StartOffsetCalibration"}));
  EXPECT_EQ(LastMessage(), "Offset calibration...");
  EXPECT_EQ(Run.StartAction(), TStartAction::StopCalibration);
  EXPECT_TRUE(In.OnSaturation && In.OnCalibrationData && In.OnStop);
  // The offset run sets no handler for a low signal, so a quiet input cannot make the level
  // control raise anything here.
  EXPECT_FALSE(In.OnLowSignal);
  EXPECT_FALSE(Display.Logarithmic);
  EXPECT_EQ(Display.AxisTitle, "ms");
  EXPECT_EQ(Display.Titles[1], "Channel 1");
  EXPECT_EQ(Display.Titles[2], "Channel 2");
  EXPECT_EQ(Display.Titles[3], " ");

  // Steps other than 0 show that the amplitude run really sets both outputs back before it plays
  // its signal.
  Out.Steps[0] = 3;
  Out.Steps[1] = 1;
  // Emptied before each phase, so that the list compared holds the calls of that phase alone.
  Calls.clear();
  In.OnStop(&In);  // the offset run is over
  EXPECT_EQ(LastMessage(), "Amplitude calibration...");
  EXPECT_EQ(Calls, (TCalls{"out.Step0=0", "out.Step1=0", "out.Trapezium",
                           "in.StartAmplitudeCalibration"}));
  // The frequency is the rate over the trapezium's period, 48000 / 96 = 500 Hz. The period must be
  // asked for after the signal is set: the earlier 1024 would give 46.875 Hz.
  EXPECT_EQ(In.Frequency, 48000.0L / 96);

  Calls.clear();
  In.OnStop(&In);  // the amplitude run is over: the still-shorted terminals are measured
  EXPECT_EQ(LastMessage(), "Checking the short...");
  EXPECT_TRUE(Run.CheckingShort());
  EXPECT_EQ(Run.StartAction(), TStartAction::StopCalibration);
  // From here on only the calls that matter are counted, not the whole list: the check runs as an
  // ordinary measurement with the multi-sine.
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "in.StartMeasurement"), 1);
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "out.MultiSin 9 1 1024"), 1);
  EXPECT_TRUE(In.OnSaturation && In.OnLowSignal);

  // Set by hand, since no start event was sent; the fall to false below then proves that the
  // display was told.
  Display.Running = true;
  Run.OnShortCheckWindow("");  // the first window of a run may hold a single block
  EXPECT_TRUE(Run.CheckingShort());
  Calls.clear();
  Run.OnShortCheckWindow("");
  EXPECT_FALSE(Run.CheckingShort());
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop"}));
  EXPECT_FALSE(Display.Running);
  EXPECT_EQ(Display.RunMode, 1);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
  EXPECT_EQ(LastMessage(), "Calibration done.");
  EXPECT_TRUE(Display.Messages.back().Info);

  Display.Running = true;
  In.OnStop(&In);  // from now on the stop event only returns the display to idle
  EXPECT_FALSE(Display.Running);
  // The two calls are those of the stop above, so the late stop event started no further run.
  EXPECT_EQ(Calls.size(), 2u);
}

TEST_F(RunControl, OnlyACompletedCalibrationIsReportedAsMade) {
  int Calibrated = 0;
  Run.SetOnCalibrated([&] {
    ++Calibrated;
    // The message has to be out before the callback runs, so a listener finds the calibration
    // already announced.
    EXPECT_EQ(LastMessage(), "Calibration done.");
  });
  Run.StartClick();
  Run.StartClick();  // aborted
  EXPECT_EQ(Calibrated, 0);
  Run.StartClick();
  In.OnStop(&In);  // offset run over
  EXPECT_EQ(Calibrated, 0);
  In.OnStop(&In);  // amplitude run over: the check of the short follows
  EXPECT_EQ(Calibrated, 0);
  Run.OnShortCheckWindow("");
  Run.OnShortCheckWindow("");
  EXPECT_EQ(Calibrated, 1);
  In.OnStop(&In);  // a later stop is no calibration
  EXPECT_EQ(Calibrated, 1);
}

TEST_F(RunControl, ASecondClickAbortsTheCalibration) {
  Run.StartClick();
  Calls.clear();
  Run.StartClick();
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop"}));
  EXPECT_EQ(LastMessage(), "Calibration aborted.");
  EXPECT_FALSE(Display.Messages.back().Info);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
  Display.Running = true;
  // The same event would start the amplitude run in a calibration still under way; the abort must
  // have cut that link.
  In.OnStop(&In);  // the aborted run's close no longer starts the amplitude run
  EXPECT_FALSE(Display.Running);
  EXPECT_EQ(Calls.size(), 2u);
}

TEST_F(RunControl, TheCurveModeLoopsItsPeriodWithBlocksOfItsLengthUntilItIsCleared) {
  // The run control is given the address of this vector, so it has to live until the period is
  // cleared with nullptr below.
  const TDataVector Period(32768, 0.1L);
  int Starts = 0;
  Run.SetCurvePeriod(&Period, [&] { ++Starts; });
  Run.RunModeClick(1);
  Calls.clear();
  Run.StartClick();
  // The list matches that of an ordinary measurement except for the fifth entry, where the curve's
  // period is played instead of the multi-sine.
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop", "out.Step0=0", "out.Step1=0", "out.Play 32768",
                           "in.Step0=0", "in.Step1=0", "in.StartMeasurement"}));
  // The block length follows the period of the signal being played: 32768 for the curve, and 2048
  // again once the multi-sine is back.
  EXPECT_EQ(In.BlockSize, 32768);
  EXPECT_EQ(Starts, 1);
  EXPECT_TRUE(In.OnSaturation && In.OnLowSignal);
  Run.StartClick();
  Run.SetCurvePeriod(nullptr, {});
  Calls.clear();
  Run.StartClick();
  EXPECT_EQ(Calls[4], "out.MultiSin 9 1 1024");
  EXPECT_EQ(In.BlockSize, 2048);
  // Still 1: the callback went with the period, so the second start does not call it.
  EXPECT_EQ(Starts, 1);
}

TEST_F(RunControl, AMeasurementStartPreparesBothChainsInOrder) {
  TDataMatrix Block(2, TDataVector(2048, 0.0L));
  // One block goes in first, so that the count of 0 after the start shows a reset and not merely
  // an unused estimator.
  Estimator.MeasureBlock(Block);
  ASSERT_EQ(Estimator.BlockCount(), 1);
  Run.RunModeClick(1);
  // One output and one input step are moved off 0, so the start has something to set back.
  Out.Steps[0] = 4;
  In.Steps[1] = 2;
  Calls.clear();
  Run.StartClick();
  // The order matters: both chains are stopped, the output gets its levels and its signal, the
  // input its levels, and the capture comes last, when everything it will hear is in place.
  EXPECT_EQ(Calls,
            (TCalls{"in.Stop", "out.Stop", "out.Step0=0", "out.Step1=0", "out.MultiSin 9 1 1024",
                    "in.Step0=0", "in.Step1=0", "in.StartMeasurement"}));
  EXPECT_EQ(Display.Messages.front().Text, "Start measurement...");
  EXPECT_EQ(In.BlockSize, 2048);
  EXPECT_TRUE(In.OnSaturation && In.OnLowSignal);
  EXPECT_EQ(Estimator.BlockCount(), 0);
  EXPECT_TRUE(Display.Logarithmic);
  EXPECT_EQ(Display.AxisTitle, "Hz");
  EXPECT_EQ(Display.Titles[1], "Re(Z) Ohm ");
  EXPECT_EQ(Display.Titles[2], "Im(Z) Ohm ");
  EXPECT_EQ(Run.StartAction(), TStartAction::StopMeasurement);

  Calls.clear();
  // A click during a run takes the other branch: it stops both chains and leaves the measurement
  // mode selected.
  Run.StartClick();
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop"}));
  EXPECT_EQ(LastMessage(), "Stop measurement.");
  EXPECT_TRUE(Display.Messages.back().Info);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

TEST_F(RunControl, AMeasurementBringsTheSampleRatesTogether) {
  // The lower rate wins: with 48000 out and 44100 in the output is changed, with the rates swapped
  // the input is. Equal rates are left alone, which the null Set stands for.
  struct Case {
    std::uint32_t OutRate, InRate;
    const char* Set;
    std::uint32_t Both;
  } Cases[] = {
      {48000, 44100, "out.Rate=44100", 44100},
      {44100, 48000, "in.Rate=44100", 44100},
      {48000, 48000, nullptr, 48000},
  };
  for (const Case& C : Cases) {
    Out.Rate = C.OutRate;
    In.Rate = C.InRate;
    Calls.clear();
    // Called directly because StartClick would stop the run in every second round.
    Run.btnStartMeasurementClick();
    int Sets = 0;
    // The text "Rate=" is part of both chains' log entries, so the count covers either and proves
    // that no more than one was changed.
    for (const std::string& Call : Calls) Sets += Call.find("Rate=") != std::string::npos;
    EXPECT_EQ(Sets, C.Set ? 1 : 0);
    if (C.Set) {
      EXPECT_NE(std::find(Calls.begin(), Calls.end(), C.Set), Calls.end());
    }
    EXPECT_EQ(Out.Rate, C.Both);
    EXPECT_EQ(In.Rate, C.Both);
  }
}

TEST_F(RunControl, TheRunModeChoosesWhatStartDoes) {
  Run.RunModeClick(1);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
  EXPECT_EQ(Display.RunMode, 1);
  // An index of -1, no choice, is ignored: the mode stays, and the display is not told again, as
  // the count of 1 shows.
  Run.RunModeClick(-1);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
  EXPECT_EQ(Display.RunModeShown, 1);
  Run.RunModeClick(0);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
  EXPECT_EQ(Display.RunMode, 0);
}

TEST_F(RunControl, StartAndStopEventsDriveTheDisplay) {
  Run.OnStart(nullptr);
  EXPECT_TRUE(Display.Running);
  Run.OnStop(nullptr);
  EXPECT_FALSE(Display.Running);
}

TEST_F(RunControl, InputSaturationAttenuatesTheInputFirstThenTheOutput) {
  EXPECT_EQ(Run.InputSaturation(0), 1);
  EXPECT_EQ(In.Steps[0], 1);
  EXPECT_EQ(Count(kSaturation0), 1);
  EXPECT_FALSE(Display.Messages.back().Info);
  // With five input steps, 4 is the last one. The input cannot go further, so the same event now
  // moves the output.
  In.Steps[0] = 4;
  EXPECT_EQ(Run.InputSaturation(0), 1);
  EXPECT_EQ(In.Steps[0], 4);
  EXPECT_EQ(Out.Steps[0], 1);
  EXPECT_EQ(Count(kSaturation0), 3);  // the output stage logs the line once more
}

// The output with the lower step is the one attenuated, even if the other channel saturated; at a
// tie it is the channel's own. Channel 0 at steps 3 and 1 therefore gives 3 and 2, and at 2 and 2
// it gives 3 and 2.
TEST_F(RunControl, OutputSaturationAttenuatesTheLessAttenuatedOutput) {
  struct Case {
    int Channel, Out0, Out1, Want0, Want1;
  } Cases[] = {
      {1, 2, 2, 2, 3}, {0, 2, 2, 3, 2}, {0, 3, 1, 3, 2}, {0, 1, 3, 2, 3}, {1, 0, 4, 1, 4},
  };
  for (const Case& C : Cases) {
    Out.Steps[0] = C.Out0;
    Out.Steps[1] = C.Out1;
    EXPECT_EQ(Run.OutputSaturation(C.Channel), 1);
    EXPECT_EQ(Out.Steps[0], C.Want0) << C.Channel << " " << C.Out0 << " " << C.Out1;
    EXPECT_EQ(Out.Steps[1], C.Want1) << C.Channel << " " << C.Out0 << " " << C.Out1;
    EXPECT_EQ(LastMessage(), "Saturation. Channel: " + std::to_string(C.Channel));
  }
}

// The mirror image of the saturation: the input step goes down first, then the output with the
// higher step, and at a tie the channel's own. With the outputs at 3 and 5, channel 0 moves the
// other one to 4. The result is 1 when something was raised and 0 when nothing could be.
TEST_F(RunControl, LowSignalRaisesTheInputFirstThenTheOutputAndLogsNothing) {
  struct Case {
    int Channel, In0, Out0, Out1;
    int Result, WantIn0, WantOut0, WantOut1;
  } Cases[] = {
      {0, 2, 3, 3, 1, 1, 3, 3},  // input first
      {0, 0, 0, 0, 0, 0, 0, 0},  // nothing left to raise
      {0, 0, 3, 5, 1, 0, 3, 4},  // the more attenuated other output first
      {0, 0, 5, 3, 1, 0, 4, 3},     {0, 0, 2, 2, 1, 0, 1, 2}, {1, 0, 0, 2, 1, 0, 0, 1},
      {0, 0, 0, 255, 0, 0, 0, 255},  // an output without a usable volume is left alone
      {0, 0, 2, 255, 1, 0, 1, 255},
  };
  for (const Case& C : Cases) {
    In.Steps[0] = C.In0;
    In.Steps[1] = 0;
    Out.Steps[0] = C.Out0;
    Out.Steps[1] = C.Out1;
    EXPECT_EQ(Run.LowSignal(C.Channel), C.Result) << C.In0 << " " << C.Out0 << " " << C.Out1;
    EXPECT_EQ(In.Steps[0], C.WantIn0);
    EXPECT_EQ(Out.Steps[0], C.WantOut0) << C.In0 << " " << C.Out0 << " " << C.Out1;
    EXPECT_EQ(Out.Steps[1], C.WantOut1) << C.In0 << " " << C.Out0 << " " << C.Out1;
  }
  // Checked after the loop, so it holds for all cases together.
  EXPECT_TRUE(Display.Messages.empty());
}

TEST_F(RunControl, SaturationAtTheLastOutputStepStopsTheMeasurement) {
  // 30 is the last step the fake output takes; 255 stands for an output without a usable volume.
  // Neither leaves any attenuation to add, so both must end the run.
  for (int Last : {30, 255}) {
    Run.RunModeClick(1);
    Run.StartClick();
    // With the input at its last step, the saturation passes straight on to the outputs.
    In.Steps[0] = In.StepCount - 1;
    Out.Steps[0] = Last;
    Out.Steps[1] = Last;
    Display.Messages.clear();
    Calls.clear();
    EXPECT_EQ(Run.InputSaturation(0), 1);
    EXPECT_EQ(Run.InputSaturation(0), 1);  // blocks before the stop are dropped quietly
    EXPECT_EQ(Calls, TCalls{});            // no step past the last one is tried
    // Both lines come from the first call, one from the input stage and one from the output stage;
    // the second call adds none.
    EXPECT_EQ(Count(kSaturation0), 2);
    ASSERT_FALSE(Display.Messages.back().Info);
    EXPECT_NE(LastMessage().find("highest output attenuation"), std::string::npos);
    // The run is still on at this point: the stop waits for the event loop and does not happen
    // inside the handler that a block called.
    EXPECT_EQ(Run.StartAction(), TStartAction::StopMeasurement);
    QCoreApplication::processEvents();
    EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop"}));
    EXPECT_EQ(LastMessage(), "Stop measurement.");
    EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
  }
}

TEST_F(RunControl, AnInputVolumeThatIsNotTakenStopsTheMeasurementWithOneLineNamingIt) {
  Run.RunModeClick(1);
  Run.StartClick();
  // From here the fake refuses each volume write and reports the control's name through the
  // handler the run control gave it.
  In.VolumeTakes = false;
  Display.Messages.clear();
  EXPECT_EQ(Run.InputSaturation(0), 1);
  EXPECT_EQ(Run.InputSaturation(0), 1);  // the blocks before the stop change nothing
  EXPECT_EQ(In.Steps[0], 0) << "no correction step moved";
  // Counts the red lines other than those about saturation: two blocks arrive before the stop, but
  // the failure may be told just once.
  int Red = 0;
  for (const auto& M : Display.Messages) Red += !M.Info && M.Text.rfind("Saturation.", 0) != 0;
  EXPECT_EQ(Red, 1);
  EXPECT_EQ(LastMessage(),
            "The input volume \"Capture Volume\" did not take its level: the run is stopped. "
            "Check that no other program holds the control.");
  QCoreApplication::processEvents();
  EXPECT_EQ(LastMessage(), "Stop measurement.");
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

TEST_F(RunControl, SaturationAtTheLastOutputStepAbortsTheCalibration) {
  Run.StartClick();
  Out.Steps[0] = 30;
  Out.Steps[1] = 30;
  // Called through the handler the offset run installed, which shows that the level control is at
  // work during a calibration too.
  EXPECT_EQ(In.OnSaturation(1), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(LastMessage(), "Calibration aborted.");
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

TEST_F(RunControl, TheCalibrationDisplayShowsTheFirstTenMilliseconds) {
  struct Case {
    std::uint32_t Rate;
    // The points drawn are the smaller of Frames - 1 and Rate / 100, the samples in 10 ms. At
    // 44100 Hz, 441 frames give 440 points and 4410 frames give 441; at 48000 Hz, 100 frames give
    // 99.
    std::size_t Frames, Points;
  } Cases[] = {{44100, 441, 440}, {44100, 4410, 441}, {48000, 480, 479}, {48000, 100, 99}};
  for (const Case& C : Cases) {
    In.Rate = C.Rate;
    TDataMatrix Block(2, TDataVector(C.Frames));
    for (std::size_t f = 0; f < C.Frames; ++f) {
      // Each sample carries its own index as its value, and the second channel is negated, so a
      // shifted sample or swapped channels would show in the comparison.
      Block[0][f] = f * 1e-4L;
      Block[1][f] = -(f * 1e-4L);
    }
    // A point left in the third series, as a measurement may leave one, has to be gone once
    // calibration data is drawn.
    Display.Points[3].push_back({0, 0});
    EXPECT_EQ(Run.ShowCalibrationData(Block), 0);
    ASSERT_EQ(Display.Points[1].size(), C.Points) << C.Rate << " " << C.Frames;
    ASSERT_EQ(Display.Points[2].size(), C.Points);
    EXPECT_TRUE(Display.Points[3].empty());
    const std::size_t p = C.Points - 1;
    // The time axis is in milliseconds: point 440 at 44100 Hz lies at 440 * 1000 / 44100 = 9.977
    // ms.
    EXPECT_NEAR(Display.Points[1][p].first, p * 1000.0 / C.Rate, 1e-9);
    EXPECT_NEAR(Display.Points[1][p].second, p * 1e-4, 1e-12);
    EXPECT_NEAR(Display.Points[2][p].second, -(p * 1e-4), 1e-12);
  }
}

// The steps read again on the tones come after the check of the short, which drew a reading
// against frequency: their blocks are drawn against time again.
TEST_F(RunControl, TheStepTonesRunDrawsItsBlocksAgainstTime) {
  CalibrateUpToTheStepTones();
  EXPECT_FALSE(Display.Logarithmic);
  EXPECT_EQ(Display.AxisTitle, "ms");
  EXPECT_EQ(Display.Titles[1], "Channel 1");
}

TEST_F(RunControl, WithoutChainsTheButtonsDoNothing) {
  Run.SetChains(nullptr, nullptr);
  Run.StartClick();
  // The measurement start is called directly as well, since StartClick in calibration mode would
  // not reach it.
  Run.btnStartMeasurementClick();
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(Display.Messages.empty());
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

TEST_F(RunControl, ACalibrationWhoseCheckFindsNoShortStaysInCalibrationMode) {
  Run.StartClick();
  In.OnStop(&In);  // offset
  In.OnStop(&In);  // amplitude
  ASSERT_TRUE(Run.CheckingShort());
  const std::string Why = "The terminals do not look shorted: |Z| = 75 Ohm at 12 kHz.";
  // The first window does not decide, even when it finds no short; the second one ends the check.
  Run.OnShortCheckWindow(Why);
  Calls.clear();
  Run.OnShortCheckWindow(Why);
  EXPECT_EQ(Calls, (TCalls{"in.Stop", "out.Stop"}));
  EXPECT_FALSE(Run.CheckingShort());
  EXPECT_EQ(LastMessage(), Why);
  EXPECT_FALSE(Display.Messages.back().Info);
  EXPECT_EQ(Count("Calibration done."), 0);
  EXPECT_EQ(Display.RunMode, 0);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
  // A total of 0 means that no progress is shown; a failed calibration has to clear it just as a
  // completed one does.
  EXPECT_EQ(Display.ProgressTotal, 0);
}

TEST_F(RunControl, AClickDuringTheShortCheckAbortsTheCalibration) {
  Run.StartClick();
  In.OnStop(&In);
  In.OnStop(&In);
  ASSERT_TRUE(Run.CheckingShort());
  Run.StartClick();
  EXPECT_EQ(LastMessage(), "Calibration aborted.");
  EXPECT_FALSE(Run.CheckingShort());
  // Windows that arrive after the abort belong to no check and must not complete the calibration
  // after all.
  Run.OnShortCheckWindow("");
  Run.OnShortCheckWindow("");
  EXPECT_EQ(Count("Calibration done."), 0);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

TEST_F(RunControl, EachCaptureOfACalibrationAdvancesItsProgress) {
  Run.StartClick();
  // The total is known from the start: 5 offset steps, 9 amplitude steps and 1 for the check make
  // 15.
  EXPECT_EQ(Display.ProgressTotal, 5 + 9 + 1);
  for (int i = 0; i < 3; ++i) Run.OnStart(&In);
  EXPECT_EQ(Display.ProgressText, "Offset calibration: step 3 of 5");
  EXPECT_EQ(Display.ProgressDone, 3);
  In.OnStop(&In);
  Run.OnStart(&In);
  EXPECT_EQ(Display.ProgressText, "Amplitude calibration: step 1 of 9");
  // A finished run counts in full, even though only three of its five captures were reported here:
  // 5 + 1 = 6. In the same way the check below stands at 5 + 9 + 1 = 15.
  EXPECT_EQ(Display.ProgressDone, 6);
  In.OnStop(&In);
  Run.OnStart(&In);
  EXPECT_EQ(Display.ProgressText, "Short check: step 1 of 1");
  EXPECT_EQ(Display.ProgressDone, 15);
  Run.OnShortCheckWindow("");
  Run.OnShortCheckWindow("");
  EXPECT_EQ(Display.ProgressTotal, 0);
  // A measurement is no calibration: it shows no progress.
  Run.StartClick();
  Run.OnStart(&In);
  EXPECT_EQ(Display.ProgressTotal, 0);
}

namespace {

// One block of the multi-sine on both channels, B = K A at every test frequency.
TDataMatrix StepBlock(long double K) {
  TDataMatrix Data(2, TDataVector(2048, 0));
  // Ten tones, each twice the frequency of the one before, from 1 to 512 periods in the block; at
  // 48000 Hz that is 23.4 Hz to 12 kHz. Whole periods let the blocks follow each other without a
  // jump, and the peak at n = 0 is 10 * 0.04 = 0.4.
  for (int i = 0; i < 10; ++i)
    for (std::size_t n = 0; n < 2048; ++n) {
      const long double x = 0.04L * std::cos(6.283185307179586477L * (1 << i) * n / 2048);
      Data[0][n] += x;
      // K is the ratio B / A. The tests' values fit K = R / (R + Z) with R = 10 Ohm: 1 is a short,
      // 0.5 is 10 Ohm, and 1e-6 about 10 MOhm.
      Data[1][n] += K * x;
    }
  return Data;
}

// Feeds a step its blocks until it has a window; false when it never ends.
bool FeedStep(TFakeIn& In, long double K) {
  // The limit turns a step that never finishes into a failed test instead of an endless loop.
  for (int Block = 0; Block < 100; ++Block) {
    TDataMatrix Data = StepBlock(K);
    // A result other than 0 says that the step has enough blocks; the stop a real chain would then
    // report is sent by hand.
    if (In.OnStepBlock(Data) != 0) {
      In.OnStop(&In);
      return true;
    }
  }
  return false;
}

// Leaves the run at the short step, waiting for its blocks, so a test begins with FeedStep.
class VectorSteps : public RunControl {
 protected:
  VectorSteps() {
    // The third input is the source of a fixture; with nullptr there is none, and the user has to
    // change the terminals. The 10 is the resistance the ratios are judged against.
    Run.SetCalibrationInputs({[] { return false; }, [] { return 10.0L; }, nullptr, {}});
    // Asks for the short and the open step.
    Run.SetVectorSteps({true, true, 0});
    Run.StartClick();
    In.OnStop(&In);  // offset run over
    In.OnStop(&In);  // amplitude run over: the check of the short, then the short step
    Run.OnShortCheckWindow("");
    Run.OnShortCheckWindow("");
  }
};

}  // namespace

TEST_F(VectorSteps, WithoutAFixtureTheUserIsAskedAndStartGoesOn) {
  EXPECT_EQ(LastMessage(), "Short calibration...");
  ASSERT_TRUE(FeedStep(In, 1));
  EXPECT_EQ(LastMessage(), "Open the terminals of Zx (nothing connected), then click Start.");
  EXPECT_EQ(Run.StartAction(), TStartAction::ContinueCalibration);
  EXPECT_TRUE(Run.Vector().shorted.measured);
  Calls.clear();
  Run.StartClick();
  EXPECT_EQ(LastMessage(), "Open calibration...");
  EXPECT_EQ(Calls.back(), "in.StartCalibrationStep");
  ASSERT_TRUE(FeedStep(In, 1e-6L));
  // Counted because it is not the last line: "Calibration done." follows it.
  EXPECT_EQ(Count("Connect Zx between the terminals to measure."), 1);
  EXPECT_EQ(LastMessage(), "Calibration done.");
  EXPECT_TRUE(Run.Vector().open.measured);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

TEST_F(VectorSteps, AnOpenThatIsNoneIsRefusedAndTheShortStays) {
  ASSERT_TRUE(FeedStep(In, 1));
  Run.StartClick();
  ASSERT_TRUE(FeedStep(In, 0.5L));  // 10 ohm between the terminals
  EXPECT_EQ(Count("Calibration aborted."), 1);
  bool Refused = false;
  // The refusal is not the last message and its end is left open here, so all messages are
  // searched for its beginning, and only among the red ones.
  for (const auto& M : Display.Messages)
    Refused =
        Refused || (M.Text.rfind("Open refused: the terminals read 10 ohm", 0) == 0 && !M.Info);
  EXPECT_TRUE(Refused);
  EXPECT_TRUE(Run.Vector().shorted.measured);
  EXPECT_FALSE(Run.Vector().open.measured);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

TEST_F(VectorSteps, AStepRedoneOnARealCardAsksForItsTerminalsAndKeepsTheOtherSteps) {
  ASSERT_TRUE(FeedStep(In, 1));
  Run.StartClick();
  ASSERT_TRUE(FeedStep(In, 1e-6L));
  ASSERT_EQ(LastMessage(), "Calibration done.");
  // Copied before the redo, to show below that the open ratios are carried over exactly and not
  // measured or computed again.
  const correction::StepRatios Open = Run.Vector().open;
  const int Kept = In.Kept;
  // The terminals were last open, so the redo cannot measure at once: it asks for the short and
  // waits for a click.
  ASSERT_TRUE(Run.RedoStep(TCalibrationStep::Short));
  EXPECT_EQ(In.Kept, Kept + 1) << "the table in use is kept to be put back";
  EXPECT_EQ(LastMessage(), "Short the terminals of Zx, then click Start.");
  EXPECT_EQ(Run.StartAction(), TStartAction::ContinueCalibration);
  Run.StartClick();
  EXPECT_EQ(LastMessage(), "Short calibration...");
  // Slightly different from the first short's ratio of 1, so the check of ratio[0] can tell the
  // new result from the old.
  ASSERT_TRUE(FeedStep(In, 1.001L));
  EXPECT_TRUE(
      LoggedInOrder({"The short step is redone; the other steps are kept.", "Calibration done."}));
  EXPECT_NEAR(static_cast<double>(std::abs(Run.Vector().shorted.ratio[0] - 1.001L)), 0, 1e-12);
  EXPECT_EQ(Run.Vector().open.ratio, Open.ratio);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

TEST_F(VectorSteps, ARedoneStepThatIsRefusedLeavesTheCalibrationBeforeInUse) {
  ASSERT_TRUE(FeedStep(In, 1));
  Run.StartClick();
  ASSERT_TRUE(FeedStep(In, 1e-6L));
  const correction::VectorCalibration Before = Run.Vector();
  ASSERT_TRUE(Run.RedoStep(TCalibrationStep::Open));
  Run.StartClick();
  ASSERT_TRUE(FeedStep(In, 0.5L));  // 10 ohm between the terminals
  EXPECT_TRUE(
      LoggedInOrder({"Calibration aborted.", "The calibration before the redo stays in use."}));
  EXPECT_EQ(Run.Vector().open.ratio, Before.open.ratio);
  EXPECT_TRUE(Run.Vector().shorted.measured);
  EXPECT_EQ(In.Restored, 1);
  // An earlier calibration is back in use, so Start goes on to measure; after a refused first
  // calibration it would begin a calibration again.
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
  // The report still shows the step that failed, although its result was thrown away.
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Open).State, TStepState::Failed);
}

TEST_F(RunControl, AStepIsRedoneOnlyWhereItCanBe) {
  EXPECT_EQ(Run.RedoRefusal(TCalibrationStep::ShortCheck),
            "The check of the short is redone with the amplitude.");
  Run.SetVectorSteps({true, false, 0});
  // An empty text means that the step can be redone.
  EXPECT_EQ(Run.RedoRefusal(TCalibrationStep::Offset), "");
  EXPECT_EQ(Run.RedoRefusal(TCalibrationStep::Short), "");
  // Open and load are both taken relative to a short, so without one on the present tones neither
  // can be redone.
  for (TCalibrationStep Step : {TCalibrationStep::Open, TCalibrationStep::Load})
    EXPECT_EQ(Run.RedoRefusal(Step),
              "The calibration in use has no short step on the tones measured now: redo the "
              "short first.");
  // A refused redo returns false, says why in a red line and starts no run.
  EXPECT_FALSE(Run.RedoStep(TCalibrationStep::Open));
  EXPECT_FALSE(Display.Messages.back().Info);
  EXPECT_FALSE(Run.Running());
  Run.StartClick();
  EXPECT_EQ(Run.RedoRefusal(TCalibrationStep::Offset), "A run is under way: stop it first.");
  // The run begun above is not stopped, so the answer also shows that missing chains are reported
  // ahead of a run under way.
  Run.SetChains(nullptr, nullptr);
  EXPECT_EQ(Run.RedoRefusal(TCalibrationStep::Offset), "No sound card to measure with.");
}

TEST_F(RunControl, AnOffsetRedoneAloneEndsInMeasurementWhateverAnEarlierAmplitudeRunFound) {
  Run.StartClick();
  In.OnStop(&In);
  In.OnStop(&In);
  Run.OnShortCheckWindow("");
  Run.OnShortCheckWindow("");
  ASSERT_EQ(LastMessage(), "Calibration done.");
  In.FailedSteps = 2;  // left from a later amplitude run that failed and was put back
  Calls.clear();
  ASSERT_TRUE(Run.RedoStep(TCalibrationStep::Offset));
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "in.StartOffsetCalibration"), 1);
  // This one stop ends the whole redo: no amplitude run and no check follow, so the 2 failed steps
  // must not be looked at.
  In.OnStop(&In);  // the offset run is over
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "in.StartAmplitudeCalibration"), 0);
  EXPECT_EQ(LastMessage(), "Calibration done.");
  EXPECT_EQ(Count("The offset step is redone; the other steps are kept."), 1);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartMeasurement);
}

// A run holds both mixers from its start to its end; between runs they are the user's.
struct HoldCase {
  const char* name;
  int runMode;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class RunHolds : public RunControl, public ::testing::WithParamInterface<HoldCase> {};

// Runs in both modes, since a calibration and a measurement have to treat the mixers alike.
TEST_P(RunHolds, TheMixersAreTakenOverAtTheStartAndGivenBackOnceTheDevicesHaveStopped) {
  Run.RunModeClick(GetParam().runMode);
  EXPECT_TRUE(In.Holds.Calls.empty());
  Run.StartClick();
  EXPECT_EQ(In.Holds.Calls, (TCalls{"out.TakeOver 1", "in.TakeOver 1"}));
  ASSERT_TRUE(Run.Running());
  In.Recording = true;  // the input has not yet reported its stop
  Run.StartClick();
  EXPECT_FALSE(Run.Running());
  // Still the two take-overs: the mixers are not given back while the input is capturing, even
  // though the run itself counts as over.
  EXPECT_EQ(In.Holds.Calls.size(), 2u);
  In.Recording = false;
  // The return comes from the event loop some time after the device has stopped, so the loop below
  // keeps it running, for 10 seconds at the most.
  QElapsedTimer Waited;
  Waited.start();
  while (In.Holds.Calls.size() < 4 && Waited.elapsed() < 10000) QCoreApplication::processEvents();
  // Given back in the reverse order of taking: the input first, then the output.
  EXPECT_EQ(In.Holds.Calls,
            (TCalls{"out.TakeOver 1", "in.TakeOver 1", "in.TakeOver 0", "out.TakeOver 0"}));
}

TEST_P(RunHolds, ARunWhoseMixersCannotBeTakenOverDoesNotStartAndGivesBackWhatItTook) {
  Run.RunModeClick(GetParam().runMode);
  In.Holds.Refuse = true;
  Calls.clear();
  Run.StartClick();
  EXPECT_FALSE(Run.Running());
  // The input is told to give back although its take-over failed, since it may have taken part of
  // its controls before that.
  EXPECT_EQ(In.Holds.Calls,
            (TCalls{"out.TakeOver 1", "in.TakeOver 1", "in.TakeOver 0", "out.TakeOver 0"}));
  EXPECT_EQ(LastMessage(),
            "The mixer controls could not be taken over (see the lines above): the run does not "
            "start.");
  EXPECT_FALSE(Display.Messages.back().Info);
  // Adding the two counts lets one check serve both modes, whichever kind of capture the run would
  // have started.
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "in.StartMeasurement") +
                std::count(Calls.begin(), Calls.end(), "in.StartOffsetCalibration"),
            0);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunHolds,
                         ::testing::Values(HoldCase{"Calibration", 0}, HoldCase{"Measurement", 1}),
                         [](const ::testing::TestParamInfo<HoldCase>& i) {
                           return std::string(i.param.name);
                         });
namespace {

// A fixture that is switched at once and remembers each state it was put into.
class TRecordingFixture : public ICalibrationFixture {
 public:
  void Prepare(TFixtureState State, long double, std::function<void()> Ready,
               std::function<void()>) override {
    // Noted before Ready is called, because Ready carries the run on at once and may lead to the
    // next state within the same call.
    States.push_back(State);
    Ready();
  }
  std::vector<TFixtureState> States;
};

class ShortedByTheProgram : public RunControl {
 protected:
  ShortedByTheProgram() {
    Run.SetCalibrationInputs({[] { return false; },
                              [] { return 10.0L; },
                              [this] { return static_cast<ICalibrationFixture*>(&Fixture); },
                              {}});
    // Asks for the short step but not the open one, which the report must then show as skipped.
    Run.SetVectorSteps({true, false, 0});
  }
  TRecordingFixture Fixture;
};

}  // namespace

TEST_F(ShortedByTheProgram, TheTerminalsAreShortedBeforeTheOffsetRunAndPutBackAfterAFailedCheck) {
  int Reports = 0;
  Run.SetOnReport([&Reports] { ++Reports; });
  Run.StartCalibrationOnShort();
  // The fixture has to reach the short before the offset capture begins; as it switches at once,
  // both have happened by the time the call returns.
  ASSERT_EQ(Fixture.States, std::vector<TFixtureState>{TFixtureState::Short});
  EXPECT_EQ(Calls.back(), "in.StartOffsetCalibration");
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Offset).State, TStepState::Running);
  In.OnStop(&In);
  In.OnStop(&In);
  // The first window says shorted and the second does not; the second one decides, so the check
  // fails.
  Run.OnShortCheckWindow("");
  Run.OnShortCheckWindow("The terminals do not look shorted.");
  EXPECT_EQ(Fixture.States,
            (std::vector<TFixtureState>{TFixtureState::Short, TFixtureState::Restore}));
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Offset).State, TStepState::Passed);
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Amplitude).State, TStepState::Passed);
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::ShortCheck).State, TStepState::Failed);
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::ShortCheck).Text,
            "The terminals do not look shorted.");
  // Two reasons for a step without a result: the short was asked for but the run ended before it,
  // whereas the open was never part of the run.
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Short).Text, "Not reached");
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Open).State, TStepState::Skipped);
  EXPECT_GE(Reports, 4);
  EXPECT_EQ(Run.StartAction(), TStartAction::StartCalibration);
}

TEST_F(ShortedByTheProgram, AnAbortPutsTheTerminalsBackAndFailsTheRunningStep) {
  Run.StartCalibrationOnShort();
  // One stop ends the offset run, so the abort falls into the amplitude run, and that is the step
  // to be marked as failed.
  In.OnStop(&In);
  Run.StartClick();
  EXPECT_EQ(LastMessage(), "Calibration aborted.");
  EXPECT_EQ(Fixture.States,
            (std::vector<TFixtureState>{TFixtureState::Short, TFixtureState::Restore}));
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Amplitude).State, TStepState::Failed);
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::Amplitude).Text, "Aborted");
  EXPECT_EQ(Run.Report().Result(TCalibrationStep::ShortCheck).Text, "Not reached");
}
