// The input watch: a silent channel and two bit-identical channels, each said once per run.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "input/input_check.h"

namespace {

using input::InputFault;

// Feeds synthetic two-channel blocks to JudgeBlock, which gives a verdict on a single block, and
// to InputWatch, which turns a fault that lasts into one line of text. Channel builds the tones,
// and a table pins the verdict for each kind of block. The watch tests pass one-second blocks in
// sequence, so what an Inspect call returns depends on the calls before it. The remaining tests
// tie the silence threshold to the converter resolution.
constexpr long double kLsb16 = 1.0L / 32768;

// A tone of `amplitude` with `noise` steps of a 16-bit converter added (a fixed pattern).
TDataVector Channel(long double amplitude, long double offset, int noise, int phase = 0) {
  TDataVector x(480);
  // With phase 0 the noise pattern runs -2, 0, 2, -1, 1 and repeats. Its mean is zero, so it adds
  // no offset, and its rms is about 1.4 steps for each unit of `noise`. Being fixed, it makes two
  // calls with the same arguments equal to the last bit, which the Identical case relies on.
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = offset + amplitude * std::sin(0.1L * (i + phase)) +
           noise * kLsb16 * (static_cast<int>((i * 7 + phase) % 5) - 2);
  return x;
}

struct JudgeCase {
  const char* name;
  TDataMatrix block;
  InputFault fault;
  // Compared only when the expected fault is Silent; the other cases carry -1 here.
  int channel;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the 960
// samples of its block.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class JudgeBlock : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeBlock, NamesTheFirstFaultOfTheBlock) {
  const JudgeCase& c = GetParam();
  const input::BlockVerdict v = input::JudgeBlock(c.block, 16);
  EXPECT_EQ(v.fault, c.fault);
  if (c.fault == InputFault::Silent) {
    EXPECT_EQ(v.channel, c.channel);
  }
}

// The weak tone has an rms of about 14 steps and must pass as a signal. The pattern at noise 2 has
// about 2.8 steps and must not, even with an offset of 0.01, some 328 steps, so a constant offset
// may not count as signal.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgeBlock,
    ::testing::Values(JudgeCase{"TwoTonesWithTheirOwnNoise",
                                {Channel(0.5L, 0, 1, 0), Channel(0.3L, 0, 1, 3)},
                                InputFault::None,
                                -1},
                      JudgeCase{"AWeakToneIsNotSilence",
                                {Channel(0.5L, 0, 1), Channel(20 * kLsb16, 0, 1, 3)},
                                InputFault::None,
                                -1},
                      JudgeCase{"DigitalZeroOnTheRight",
                                {Channel(0.5L, 0, 1), TDataVector(480, 0.0L)},
                                InputFault::Silent,
                                1},
                      JudgeCase{"ConverterNoiseAndAnOffsetOnTheLeft",
                                {Channel(0, 0.01L, 2), Channel(0.5L, 0, 1)},
                                InputFault::Silent,
                                0},
                      JudgeCase{"BothChannelsSilent",
                                {TDataVector(480, 0.0L), Channel(0, 0.01L, 2)},
                                InputFault::Silent,
                                input::kBothChannels},
                      JudgeCase{"OneMonoSourceOnBothChannels",
                                {Channel(0.5L, 0, 1), Channel(0.5L, 0, 1)},
                                InputFault::Identical,
                                -1},
                      JudgeCase{"EqualButForOneStep",
                                {Channel(0.5L, 0, 1),
                                 [] {
                                   TDataVector x = Channel(0.5L, 0, 1);
                                   // A single step in one of 480 samples is enough to clear the
                                   // verdict: Identical means equal bits, not similar sound.
                                   x[100] += kLsb16;
                                   return x;
                                 }()},
                                InputFault::None,
                                -1}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

// Blocks of 480 frames at 480 Hz: one second each.
constexpr unsigned kRate = 480;

// Each call stands for one second, so the first persist - 1 calls stay quiet, the next one returns
// the line, and later ones return an empty string again.
TEST(InputWatch, SaysAFaultOnceItHasLastedAndOnlyOncePerRun) {
  input::InputWatch watch;
  const TDataMatrix silentRight{Channel(0.5L, 0, 1), TDataVector(480, 0.0L)};
  const TDataMatrix mono{Channel(0.5L, 0, 1), Channel(0.5L, 0, 1)};
  const TDataMatrix good{Channel(0.5L, 0, 1, 0), Channel(0.3L, 0, 1, 3)};
  const unsigned persist = input::InputWatch::kPersistSeconds;
  for (unsigned s = 1; s < persist; ++s) EXPECT_EQ(watch.Inspect(silentRight, 16, kRate), "");
  EXPECT_EQ(watch.Inspect(silentRight, 16, kRate),
            std::string("No signal on input channel 1 (right), though channel 0 (left) has one: ") +
                input::kOneChannelHint);
  EXPECT_EQ(watch.Inspect(silentRight, 16, kRate), "");
  // A good block in between starts the count again.
  for (unsigned s = 1; s < persist; ++s) EXPECT_EQ(watch.Inspect(mono, 16, kRate), "");
  // Without this block the seconds before and after it would add up, and the line would come early
  // in the second loop.
  EXPECT_EQ(watch.Inspect(good, 16, kRate), "");
  for (unsigned s = 1; s < persist; ++s) EXPECT_EQ(watch.Inspect(mono, 16, kRate), "");
  const std::string identical = watch.Inspect(mono, 16, kRate);
  EXPECT_NE(identical.find("identical to the last bit"), std::string::npos) << identical;
  EXPECT_NE(identical.find(input::kInputHint), std::string::npos) << identical;
  for (unsigned s = 0; s < persist; ++s) EXPECT_EQ(watch.Inspect(mono, 16, kRate), "");
  // Silence on the right was already said at the start of this test; only the reset makes it
  // reportable again, once it has lasted the full time anew.
  watch.Reset();
  for (unsigned s = 1; s < persist; ++s) EXPECT_EQ(watch.Inspect(silentRight, 16, kRate), "");
  EXPECT_NE(watch.Inspect(silentRight, 16, kRate), "");
}

// The two zero channels are also bit-identical, yet the line speaks of missing signal: silence
// takes precedence over identity.
TEST(InputWatch, NamesBothChannelsWhenBothAreSilentAndNeitherAgain) {
  input::InputWatch watch;
  const TDataMatrix silent{TDataVector(480, 0.0L), TDataVector(480, 0.0L)};
  const TDataMatrix silentRight{Channel(0.5L, 0, 1), TDataVector(480, 0.0L)};
  const unsigned persist = input::InputWatch::kPersistSeconds;
  for (unsigned s = 1; s < persist; ++s) EXPECT_EQ(watch.Inspect(silent, 16, kRate), "");
  EXPECT_EQ(
      watch.Inspect(silent, 16, kRate),
      std::string("No signal on input channels 0 (left) and 1 (right): ") + input::kInputHint);
  // A change from both channels to the right one alone is still silence, which this run has
  // already reported, so a full persistence time adds no second line.
  for (unsigned s = 0; s < persist; ++s) EXPECT_EQ(watch.Inspect(silentRight, 16, kRate), "");
}

TEST(InputWatch, TheSilenceThresholdFollowsTheConverterResolution) {
  EXPECT_GT(input::SilenceThreshold(8), 100 * input::SilenceThreshold(16));
  EXPECT_LT(input::SilenceThreshold(16), 0.001L);
  // Four steps of 12 bits, 4 / 2048 or about 0.00195 of full scale.
  EXPECT_EQ(input::SilenceThreshold(12), 4 * std::ldexp(1.0L, -11));
}

TEST(InputWatch, AnInputWithoutSignalReadsAsSilentInAWideFormatToo) {
  // Noise of 2e-5 rms, as an unconnected input of a good card shows: a sixth of a 16-bit step,
  // and 170 steps of 24 bits.
  TDataVector noise(4800);
  unsigned state = 1;
  for (long double& x : noise) {
    // A fixed generator keeps the test repeatable. The unsigned product wraps by definition, and
    // the shift drops the low bits, leaving 24 bits that are scaled to the range from -0.5 up to
    // 0.5. Such a uniform spread has an rms of 1 / sqrt(12), hence the factor sqrt(12).
    state = state * 1103515245u + 12345u;
    x = 2e-5L * std::sqrt(12.0L) * ((state >> 8) / 16777216.0L - 0.5L);
  }
  const TDataMatrix block{noise, noise};
  for (unsigned bits : {16u, 24u, 32u})
    EXPECT_EQ(input::JudgeBlock(block, bits).fault, input::InputFault::Silent) << bits;
  // Four steps of 24 bits would be about 4.8e-7, far below the noise of 2e-5, and an unconnected
  // input would pass as a signal. The threshold therefore stops shrinking at 16 bits.
  EXPECT_EQ(input::SilenceThreshold(24), input::SilenceThreshold(16));
}

}  // namespace
