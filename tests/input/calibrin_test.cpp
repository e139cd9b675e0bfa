/*
 * Feeds small hand-built blocks, one vector of samples per channel, to a chain of block handlers
 * and to the input calibration table, then compares the corrected samples, offsets, gains and step
 * counts with values worked out by hand. A handler's result steers the capture: 0 asks for another
 * block, anything else ends it. The table keeps a current step per channel, so the tests set the
 * steps first, pass a block through correction or calibration, and read the entry at that step.
 * Calibration by amplitude also depends on the reference channel and on an armed wait for a late
 * signal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/input_check.h"
#include "input/uCalibrIn.h"

namespace {

// Lets a braced list stand for a block: the outer list holds the channels, the inner ones their
// samples, and the channels may differ in length.
TDataMatrix Block(std::vector<TDataVector> channels) { return channels; }

// A square wave starting at +a. With an even n its mean is exactly 0, so centring leaves it as it
// is, and the distance between its two half means is 2a: 0.5 reads as amplitude 1, 0.25 as 0.5.
// Both are powers of two, which is why gains made from them can be compared with EXPECT_EQ.
TDataVector Alternating(long double a, std::size_t n = 8) {
  TDataVector x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = i % 2 ? -a : a;
  return x;
}

// Keeps every line sent to the sink.
struct Log {
  std::vector<std::pair<std::string, bool>> lines;
  // The returned function holds a pointer to this Log, so the Log has to outlive the calls the
  // table makes through it.
  TLogEvent sink() {
    return [this](const std::string& text, bool isInfo) { lines.emplace_back(text, isInfo); };
  }
};

// With no handler to object, the result is 0, which asks for the next block.
TEST(SignalProcessing, EmptyChainLetsTheCaptureGoOn) {
  TSignalProcessing chain;
  TDataMatrix block = Block({{1, 2}});
  EXPECT_EQ(chain.Process(block), 0);
}

TEST(SignalProcessing, StopsAtTheFirstNonZeroResultAndStartsOverOnTheNextBlock) {
  TSignalProcessing chain;
  std::string calls;
  // Builds a handler that appends its letter to the shared string and returns a fixed result, so
  // the string shows the order of the calls.
  auto handler = [&calls](char name, std::int32_t result) {
    return [&calls, name, result](TDataMatrix&) {
      calls += name;
      return result;
    };
  };
  // AddHandler returns the position the handler got in the chain, counted from 0.
  EXPECT_EQ(chain.AddHandler(handler('A', 0)), 0);
  EXPECT_EQ(chain.AddHandler(handler('B', 5)), 1);
  EXPECT_EQ(chain.AddHandler(handler('C', 0)), 2);
  TDataMatrix block;
  EXPECT_EQ(chain.Process(block), 5);
  EXPECT_EQ(chain.Process(block), 5);
  // B's 5 ends the pass before C, and the second block begins at A again instead of resuming after
  // B.
  EXPECT_EQ(calls, "ABAB");
}

TEST(SignalProcessing, ReturnsTheLastResultAndPassesOverUnassignedHandlers) {
  TSignalProcessing chain;
  int runs = 0;
  // The comma expression counts the run and then yields 0. The count is held by reference, so both
  // entries in the chain add to the same number.
  TBlockHandler counting = [&runs](TDataMatrix&) { return ++runs, 0; };
  chain.AddHandler(counting);
  // Calling an empty std::function would throw std::bad_function_call, so the chain has to test
  // for one; the handler after it still runs.
  chain.AddHandler(TBlockHandler{});
  chain.AddHandler(counting);
  TDataMatrix block;
  EXPECT_EQ(chain.Process(block), 0);
  EXPECT_EQ(runs, 2);
}

TEST(CalibrIn, FreshTableHasTwoChannelsOfFiveStepsUndoingTheAttenuation) {
  TCalibrIn calibr;
  EXPECT_EQ(calibr.GetChannelCount(), 2);
  EXPECT_EQ(calibr.GetStepCount(), 5);
  EXPECT_EQ(calibr.FRefChannel, 0);
  for (const TCalibrChannel& channel : calibr.FChannels) {
    EXPECT_EQ(channel.Step, 0);
    ASSERT_EQ(channel.Steps.size(), 5u);
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(channel.Steps[j].Offset, 0);
      // Step j is taken to attenuate by 2^j, so the fresh gains are 1, 2, 4, 8 and 16.
      EXPECT_EQ(channel.Steps[j].Gain, 1 << j);
    }
  }
}

// The offset comes off before the gain is applied: on channel 1 at step 3, (0.1 - 0.05) x 8 = 0.4,
// where the other order would give 0.8 - 0.05 = 0.75. Process then hands the same block to the
// chain and returns the chain's result, here 7.
TEST(CalibrIn, CorrectsEachChannelAtItsStepThenRunsTheChain) {
  TCalibrIn calibr;
  calibr.SetStep(0, 3);
  calibr.SetStep(1, 3);
  calibr.FChannels[1].Steps[3].Offset = 0.05L;
  TDataVector seen;
  calibr.AddHandler([&seen](TDataMatrix& data) {
    seen = data[0];
    return 7;
  });
  TDataMatrix block = Block({{0.1L, -0.1L}, {0.1L, 0.05L}});
  EXPECT_EQ(calibr.Process(block), 7);
  EXPECT_NEAR(block[0][0], 0.8L, 1e-18L);
  EXPECT_NEAR(block[0][1], -0.8L, 1e-18L);
  EXPECT_NEAR(block[1][0], 0.4L, 1e-18L);
  EXPECT_EQ(block[1][1], 0);
  EXPECT_EQ(seen, block[0]) << "the chain sees the corrected block";
}

// Correction covers the channels that both the block and the table have. A mono block leaves the
// second table entry unused, and the third channel of a wider block has no entry, so it keeps its
// 0.25.
TEST(CalibrIn, ChannelsOutsideTheCommonRangeAreLeftAsTheyCame) {
  TCalibrIn calibr;
  calibr.SetStep(0, 1);
  calibr.SetStep(1, 1);
  TDataMatrix mono = Block({{0.25L}});
  calibr.Process(mono);
  EXPECT_EQ(mono[0][0], 0.5L);
  TDataMatrix three = Block({{0.25L}, {0.25L}, {0.25L}});
  calibr.Process(three);
  EXPECT_EQ(three[0][0], 0.5L);
  EXPECT_EQ(three[1][0], 0.5L);
  EXPECT_EQ(three[2][0], 0.25L);
}

TEST(CalibrIn, OffsetCalibrationStoresTheMeanAndLeavesTheBlock) {
  TCalibrIn calibr;
  calibr.SetStep(1, 4);
  int displayed = 0;
  // The callback's 9 must not leak out: CalibrateOffset returns its own 1 whatever the display
  // answers.
  calibr.FOnCalibrationData = [&displayed](TDataMatrix&) { return ++displayed, 9; };
  TDataMatrix block = Block({TDataVector(6, 0.25L), {0.1L, 0.3L, -0.2L, 0.2L}});
  const TDataMatrix before = block;
  EXPECT_EQ(calibr.CalibrateOffset(block), 1);
  EXPECT_EQ(displayed, 1);
  EXPECT_EQ(block, before);
  EXPECT_EQ(calibr.FChannels[0].Steps[0].Offset, 0.25L);
  // (0.1 + 0.3 - 0.2 + 0.2) / 4 = 0.1, stored at step 4 because that is channel 1's current step.
  EXPECT_NEAR(calibr.FChannels[1].Steps[4].Offset, 0.1L, 1e-18L);
  EXPECT_EQ(calibr.FChannels[1].Steps[0].Offset, 0) << "only the current step is written";
}

// Channel 0 swings by 1 at gain 1 and channel 1 by 0.5, so channel 1 needs gain 1 / 0.5 = 2 to
// match. Centring is done in the caller's block, so the 0.1 added below is gone afterwards.
TEST(CalibrIn, AmplitudeCalibrationRefersGainsToTheReferenceAndCentresTheBlock) {
  TCalibrIn calibr;
  TDataMatrix block = Block({Alternating(0.5L), Alternating(0.25L)});
  for (long double& x : block[1]) x += 0.1L;  // an offset the handler must centre away
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  EXPECT_EQ(calibr.FChannels[1].Steps[0].Gain, 2);
  EXPECT_EQ(calibr.FChannels[0].Steps[0].Gain, 1) << "the reference gain stays";
  EXPECT_EQ(calibr.GetStepCount(), 5);
  EXPECT_EQ(block[0], Alternating(0.5L));
  for (std::size_t i = 0; i < block[1].size(); ++i)
    EXPECT_NEAR(block[1][i], Alternating(0.25L)[i], 1e-18L);
}

TEST(CalibrIn, AmplitudeCalibrationCountsSamplesOfZeroWithTheNegativeHalf) {
  TCalibrIn calibr;
  // Channel 1 centred: +0.2, 0, -0.1, -0.1 (mean exactly 0). The positive half is 0.2 alone and
  // the other half averages -0.2/3, so A = 0.2 + 0.2/3 = 4/15 and the gain 15/4; counted with
  // the positive half the zero would give A = 0.2 and the gain 5.
  TDataMatrix block = Block({Alternating(0.5L, 4), {0.2L, 0, -0.1L, -0.1L}});
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  EXPECT_NEAR(calibr.FChannels[1].Steps[0].Gain, 3.75L, 1e-15L);
}

TEST(CalibrIn, AmplitudeCalibrationScalesByTheReferenceGainAtItsStep) {
  TCalibrIn calibr;
  calibr.FRefChannel = 1;
  calibr.SetStep(1, 2);  // reference reads 0.5 at gain 4: corrected amplitude 2
  calibr.SetStep(0, 3);
  TDataMatrix block = Block({Alternating(0.125L), Alternating(0.25L)});
  calibr.CalibrateAmplitude(block);
  EXPECT_EQ(calibr.FChannels[0].Steps[3].Gain, 8);  // 0.25 x 8 = 2
  EXPECT_EQ(calibr.FChannels[1].Steps[2].Gain, 4);
}

// A constant 0.3 has no swing once centred, so it counts as no signal. On a channel other than the
// reference this marks the end of the usable steps: steps 2 and up are dropped for both channels,
// and current steps beyond the new end move to the last one left, 4 to 1 and 2 to 1. It is not an
// error, so nothing is logged.
TEST(CalibrIn, NoSignalOnANonReferenceChannelCutsEveryTableAtItsStep) {
  TCalibrIn calibr;
  calibr.SetStep(1, 2);
  calibr.SetStep(0, 4);
  Log log;
  calibr.FOnLog = log.sink();
  TDataMatrix block = Block({Alternating(0.5L), TDataVector(8, 0.3L)});
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  EXPECT_EQ(calibr.GetStepCount(), 2);
  for (const TCalibrChannel& channel : calibr.FChannels) EXPECT_EQ(channel.Steps.size(), 2u);
  EXPECT_EQ(calibr.GetStep(0), 1);
  EXPECT_EQ(calibr.GetStep(1), 1);
  EXPECT_TRUE(log.lines.empty());
}

TEST(CalibrIn, NoSignalOnTheReferenceLogsAnErrorAndStopsAtOnce) {
  // Reference in the middle: the channel after it is neither centred nor given a gain.
  TCalibrIn calibr;
  calibr.SetChannelCount(3);
  calibr.FRefChannel = 1;
  Log log;
  calibr.FOnLog = log.sink();
  TDataMatrix block = Block({Alternating(0.5L), TDataVector(8, 0), Alternating(0.25L)});
  for (long double& x : block[2]) x += 0.1L;
  // Kept with its 0.1 offset, which centring would have removed, to show that the handler returned
  // before reaching this channel.
  const TDataVector third = block[2];
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first,
            std::string("No signal on amplitude calibration: input channel 1 (right) at "
                        "attenuation step 0; ") +
                input::kInputHint);
  EXPECT_EQ(calibr.FChannels[0].Steps[0].Gain, 1) << "1/A of channel 0, left unscaled";
  EXPECT_EQ(calibr.FChannels[2].Steps[0].Gain, 1) << "channel 2 was never reached";
  EXPECT_EQ(block[2], third);
}

// With the reference last, the other channels already hold 1/A when the failure is found: 1 / 1 =
// 1 and 1 / 0.5 = 2. These stay unscaled, and the table is not cut, unlike for a silent channel
// that is not the reference.
TEST(CalibrIn, NoSignalOnTheReferenceLogsAnErrorAndKeepsUnscaledGains) {
  TCalibrIn calibr;
  calibr.SetChannelCount(3);
  calibr.FRefChannel = 2;
  calibr.SetStep(2, 1);
  Log log;
  calibr.FOnLog = log.sink();
  TDataMatrix block = Block({Alternating(0.5L), Alternating(0.25L), TDataVector(8, 0)});
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first,
            std::string("No signal on amplitude calibration: input channel 2 at attenuation "
                        "step 1; ") +
                input::kInputHint);
  // The flag is isInfo, so false marks the line as an error.
  EXPECT_FALSE(log.lines[0].second);
  EXPECT_EQ(calibr.FChannels[0].Steps[0].Gain, 1);
  EXPECT_EQ(calibr.FChannels[1].Steps[0].Gain, 2);
  EXPECT_EQ(calibr.GetStepCount(), 5);
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  EXPECT_EQ(log.lines.size(), 1u) << "the run's first failure is said, not every one";
  EXPECT_EQ(calibr.FFailedSteps, 2);
  calibr.FOnLog = nullptr;
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1) << "no sink, no line, no crash";
}

// Resizing keeps the entries that remain, so the edited gain 3 survives. New entries continue the
// powers of two, 2^5 = 32 and 2^6 = 64, with offset 0. A negative count acts as 0, and the current
// step then becomes -1, meaning no step.
TEST(CalibrIn, StepCountGrowsWithFreshGainsAndIgnoresTheSameCount) {
  TCalibrIn calibr;
  calibr.FChannels[0].Steps[4].Gain = 3;
  calibr.SetStepCount(5);
  EXPECT_EQ(calibr.FChannels[0].Steps[4].Gain, 3);
  calibr.SetStepCount(7);
  for (const TCalibrChannel& channel : calibr.FChannels) {
    ASSERT_EQ(channel.Steps.size(), 7u);
    EXPECT_EQ(channel.Steps[5].Gain, 32);
    EXPECT_EQ(channel.Steps[6].Gain, 64);
    EXPECT_EQ(channel.Steps[6].Offset, 0);
  }
  EXPECT_EQ(calibr.FChannels[0].Steps[4].Gain, 3);
  calibr.SetStepCount(-3);
  EXPECT_EQ(calibr.GetStepCount(), 0);
  EXPECT_EQ(calibr.GetStep(0), -1);
}

// A new channel takes over the last channel's current step as well as its offsets and gains. Once
// the channels are gone there is nothing to copy, so growing from none starts with the five
// default steps.
TEST(CalibrIn, NewChannelsCopyTheLastOne) {
  TCalibrIn calibr;
  calibr.SetStep(1, 3);
  calibr.FChannels[1].Steps[3] = {0.01L, 7.5L};
  // Leaves step 3 as the last valid one, so the current step set above is not moved.
  calibr.SetStepCount(4);
  calibr.SetChannelCount(3);
  ASSERT_EQ(calibr.GetChannelCount(), 3);
  EXPECT_EQ(calibr.GetStep(2), 3);
  ASSERT_EQ(calibr.FChannels[2].Steps.size(), 4u);
  EXPECT_EQ(calibr.FChannels[2].Steps[3].Offset, 0.01L);
  EXPECT_EQ(calibr.FChannels[2].Steps[3].Gain, 7.5L);
  calibr.SetChannelCount(0);
  EXPECT_EQ(calibr.GetStepCount(), 0);
  calibr.SetStepCount(3);  // no channels: nothing to resize
  calibr.SetChannelCount(1);
  EXPECT_EQ(calibr.GetStepCount(), 5) << "from no channels, the fresh table";
  EXPECT_EQ(calibr.FChannels[0].Steps[4].Gain, 16);
}

// The channel index is checked on access, but the step is stored as given; code that uses a step
// must therefore test it against the table first.
TEST(CalibrIn, ChannelIndexOutsideTheTableIsAnError) {
  TCalibrIn calibr;
  EXPECT_THROW(calibr.SetStep(2, 0), std::out_of_range);
  EXPECT_THROW(calibr.SetStep(-1, 0), std::out_of_range);
  EXPECT_THROW(calibr.GetStep(2), std::out_of_range);
  EXPECT_NO_THROW(calibr.SetStep(1, 99)) << "the step value itself is not checked";
  EXPECT_EQ(calibr.GetStep(1), 99);
}

// A step outside the table (Step -1 after a cut to zero steps, or set beyond it) is never
// touched: the correction passes the channel through, the calibrations leave it out.
TEST(CalibrIn, StepOutsideTheTableIsNeverReadOrWritten) {
  TCalibrIn calibr;
  // Valid steps are 0 to 4, so 5 is the first one past the end.
  calibr.SetStep(1, 5);
  TDataMatrix block = Block({{0.25L}, {0.25L}});
  calibr.Process(block);
  EXPECT_EQ(block[1][0], 0.25L);

  TDataMatrix quiet = Block({TDataVector(4, 0.125L), TDataVector(4, 0.125L)});
  calibr.CalibrateOffset(quiet);
  EXPECT_EQ(calibr.FChannels[0].Steps[0].Offset, 0.125L);

  // Channel 1 is silent, which at a valid step would cut the table there.
  TDataMatrix signal = Block({Alternating(0.5L), TDataVector(8, 0)});
  EXPECT_EQ(calibr.CalibrateAmplitude(signal), 1);
  EXPECT_EQ(calibr.GetStepCount(), 5) << "no cut at a step that is not in the table";
  for (const TCalibrStep& step : calibr.FChannels[1].Steps) {
    // Had step 5 been clamped to 4, the offset calibration above would have left 0.125 in the last
    // entry.
    EXPECT_EQ(step.Offset, 0) << "nothing written at a clamped step either";
  }
  for (std::size_t j = 0; j < calibr.FChannels[1].Steps.size(); ++j) {
    EXPECT_EQ(calibr.FChannels[1].Steps[j].Gain, std::ldexp(1.0L, static_cast<int>(j)));
  }

  // Back to a valid step first, so that the -1 comes from emptying the table and not from the
  // earlier 5. The calibrations must still return 1 with no steps at all, or the capture would go
  // on waiting for blocks.
  calibr.SetStep(1, 0);
  calibr.SetStepCount(0);
  ASSERT_EQ(calibr.GetStep(0), -1);
  TDataMatrix again = Block({{0.25L}, {0.25L}});
  calibr.Process(again);
  EXPECT_EQ(again, Block({{0.25L}, {0.25L}}));
  EXPECT_EQ(calibr.CalibrateOffset(again), 1);
  EXPECT_EQ(calibr.CalibrateAmplitude(signal), 1);
}

// The reference's step is checked before any channel is touched: channel 1 keeps its 0.1 offset in
// the block and its gain 1, where a measurement would have written 2. This is not reported as a
// missing signal either.
TEST(CalibrIn, ReferenceStepOutsideTheTableChangesNothing) {
  TCalibrIn calibr;
  calibr.SetStep(0, -1);
  Log log;
  calibr.FOnLog = log.sink();
  TDataMatrix block = Block({Alternating(0.5L), Alternating(0.25L)});
  for (long double& x : block[1]) x += 0.1L;
  const TDataMatrix before = block;
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  EXPECT_EQ(block, before);
  EXPECT_EQ(calibr.FChannels[1].Steps[0].Gain, 1);
  EXPECT_TRUE(log.lines.empty());
}

// An empty channel has no mean, so the old offset 0.5 stays instead of being replaced by the
// result of a division by zero.
TEST(CalibrIn, EmptyChannelsCalibrateNothing) {
  TCalibrIn calibr;
  calibr.FChannels[0].Steps[0].Offset = 0.5L;
  TDataMatrix block = Block({{}, {}});
  EXPECT_EQ(calibr.CalibrateOffset(block), 1);
  EXPECT_EQ(calibr.FChannels[0].Steps[0].Offset, 0.5L);
  Log log;
  calibr.FOnLog = log.sink();
  EXPECT_EQ(calibr.CalibrateAmplitude(block), 1);
  ASSERT_EQ(log.lines.size(), 1u) << "an empty reference channel carries no signal";
}

// The amplitude run's first step through a loop whose output queue still carries silence: so
// many silent blocks, then (after any) one whose channel 1 is filled only in its second half,
// then whole blocks of the trapezoid's plateau pair, 0.5 on channel 0 and 0.25 on channel 1.
struct LateSignalCase {
  // Becomes the ending of the generated test's name, so it must be unique and hold nothing but
  // letters, digits and underscores.
  const char* name;
  int wait;          // blocks the run may wait over (0: no wait armed)
  int silent;        // silent blocks before the signal comes in
  int blocks;        // handed to the handler until it stopped the capture
  int failed;        // steps that found no signal
  long double gain;  // of channel 1 at step 0 afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the struct's raw bytes.
void PrintTo(const LateSignalCase& c, std::ostream* os) { *os << c.name; }

class LateSignal : public ::testing::TestWithParam<LateSignalCase> {};

TEST_P(LateSignal, IsWaitedForWithinTheBoundAndMeasuredOnAWholeBlock) {
  const LateSignalCase& c = GetParam();
  TCalibrIn calibr;
  Log log;
  calibr.FOnLog = log.sink();
  calibr.ArmSignalWait(c.wait);
  int blocks = 0;
  std::int32_t result = 0;
  // The limit of 1000 ends the test with a failure if the handler never returns a result other
  // than 0.
  while (result == 0 && blocks < 1000) {
    // Built anew on each pass, since the handler centres the block in place.
    TDataMatrix block = Block({Alternating(0.5L, 16), Alternating(0.25L, 16)});
    if (blocks < c.silent) {
      // The reference carries a constant 0.01, so silence has to be judged by the swing and not by
      // the level.
      block = Block({TDataVector(16, 0.01L), TDataVector(16, 0)});
    } else if (blocks == c.silent && c.silent > 0) {
      // The reference is already whole here, but measuring channel 1 would go wrong: its positive
      // half averages 0.25, the 8 zeros pull the other half to -1/12, and A = 1/3 would give gain
      // 3 instead of 2.
      std::fill(block[1].begin(), block[1].begin() + 8, 0);
    }
    ++blocks;
    result = calibr.CalibrateAmplitude(block);
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_EQ(calibr.FFailedSteps, c.failed);
  EXPECT_EQ(calibr.FChannels[1].Steps[0].Gain, c.gain);
  if (c.failed == 0) {
    EXPECT_TRUE(log.lines.empty());
  } else {
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first,
              std::string("No signal on amplitude calibration: input channel 0 (left) at "
                          "attenuation step 0; ") +
                  input::kInputHint);
  }
  // The wait belongs to the run's first step: a later silent block fails at once.
  TDataMatrix silence = Block({TDataVector(16, 0), TDataVector(16, 0)});
  EXPECT_EQ(calibr.CalibrateAmplitude(silence), 1);
  EXPECT_EQ(calibr.FFailedSteps, c.failed + 1);
}

// The block counts follow from the wait. Three silent blocks, the partial one and a whole one make
// 5; four silent ones at a bound of 4 make 6. With endless silence, 4 blocks are waited over and
// the fifth fails, leaving channel 1 at its fresh gain 1. With no wait armed, the first silent
// block fails.
INSTANTIATE_TEST_SUITE_P(
    Table, LateSignal,
    ::testing::Values(LateSignalCase{"SignalAtOnceIsMeasuredAtOnce", 20, 0, 1, 0, 2},
                      LateSignalCase{"SilentBlocksAreWaitedOverAndThePartOneSkipped", 20, 3, 5, 0,
                                     2},
                      LateSignalCase{"SilenceUpToTheBoundIsWaitedOver", 4, 4, 6, 0, 2},
                      LateSignalCase{"SilenceBeyondTheBoundFailsAsWithoutAWait", 4, 100, 5, 1, 1},
                      LateSignalCase{"WithoutAWaitTheFirstSilentBlockFails", 0, 3, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
