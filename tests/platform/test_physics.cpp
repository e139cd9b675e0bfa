// The fixture and converters, seen through the wave calls: play one looped period, record the
// same number of frames, and look at the recorded bin of the test tone.
#include <cmath>
#include <complex>

#include "engine/circuit.h"
#include "recording.h"
#include "tests/support/case_name.h"

namespace {

using Complex = std::complex<long double>;

constexpr std::size_t kBin = 341;  // 999 Hz at 48000 Hz

Recording PlayAndRecord(sim::SimCard& card, long double amplitude) {
  // The leading :: reaches the shared function, which the function of the same name here would
  // otherwise hide.
  return ::PlayAndRecord(card, amplitude, kBin);
}

struct DividerCase {
  const char* zx;
};

void PrintTo(const DividerCase& c, std::ostream* os) { *os << c.zx; }

class Divider : public ::testing::TestWithParam<DividerCase> {};

// Input 0 sees the voltage across R and Zx together, input 1 that across R alone. Dividing their
// bins cancels the drive level, the output resistance and the starting phase. With R at 10 ohms, a
// Zx of 10R gives 10 / 20 = 0.5.
TEST_P(Divider, RecordedRatioOfTheInputsIsRoverRplusZx) {
  sim::Config config = QuietConfig();
  config.zx = GetParam().zx;
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0.9L);
  // Bins are 48000 / kPeriod hertz apart. The impedance must be taken at the tone's exact
  // frequency, as the tolerance is too tight for a rounded one.
  const long double f = kBin * 48000.0L / kPeriod;
  const Complex zx = circuit::Impedance(*circuit::Parse(GetParam().zx), f);
  const Complex expected = config.r / (config.r + zx);
  const Complex ratio = rec.Bin(1, kBin) / rec.Bin(0, kBin);
  EXPECT_LT(std::abs(ratio - expected), 1e-6L) << ratio << " vs " << expected;
}

INSTANTIATE_TEST_SUITE_P(Parts, Divider,
                         ::testing::Values(DividerCase{"2.2mH"}, DividerCase{"10uF"},
                                           DividerCase{"10R"}, DividerCase{"1mH+0.5R"}),
                         testsupport::PrintedName());

TEST(Converters, GainMismatchAndOffsetsAppearAsConfigured) {
  sim::Config config = QuietConfig();
  config.zx = "short";  // both inputs see the same voltage
  config.inputGain[1] = 0.9L;
  config.inputOffset[0] = 0.01L;
  config.inputOffset[1] = -0.02L;
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0.5L);
  // With equal voltages at both inputs, the ratio of the bins is the ratio of the gains, 0.9 to 1.
  EXPECT_NEAR(std::abs(rec.Bin(1, kBin) / rec.Bin(0, kBin)), 0.9L, 1e-5L);
  // The tone averages to zero over whole cycles, so the mean that remains is the offset, sign
  // included.
  EXPECT_NEAR(rec.Mean(0), 0.01L, 1e-4L);
  EXPECT_NEAR(rec.Mean(1), -0.02L, 1e-4L);
}

TEST(Converters, InputsClipAtFullScale) {
  sim::Config config = QuietConfig();
  config.zx = "open";  // no load: the top sees the full drive
  sim::SimCard& card = UseQuietCard(config);
  // The drive of 0.9 becomes 1.8 times full scale. A sine that high is beyond the limit for about
  // 62% of its period, well over the quarter required below.
  card.SetInputPathGain(0, 2);
  const Recording rec = PlayAndRecord(card, 0.9L);
  std::int16_t lo = 0, hi = 0;
  std::size_t atLimit = 0;
  for (std::size_t n = 0; n < kPeriod; ++n) {
    const std::int16_t s = rec.samples[2 * n];
    lo = std::min(lo, s);
    hi = std::max(hi, s);
    // The comparison adds 1 for each sample at either limit.
    atLimit += s == 32767 || s == -32768;
  }
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32768);
  EXPECT_GT(atLimit, kPeriod / 4);
  EXPECT_EQ(rec.samples[1], 0);  // open Zx: nothing reaches R
}

TEST(Converters, AnUnwiredSourceCarriesOnlyNoise) {
  sim::Config config = QuietConfig();
  config.noise = 1e-3L;
  sim::SimCard& card = UseQuietCard(config);
  card.SetInputSourceWired(false);
  const Recording rec = PlayAndRecord(card, 0.9L);
  long double power = 0;
  // The mean square over the period gives the noise's RMS value, which must match the configured
  // 1e-3.
  for (std::size_t n = 0; n < kPeriod; ++n) power += rec.Channel(n, 0) * rec.Channel(n, 0);
  EXPECT_NEAR(std::sqrt(power / kPeriod), 1e-3L, 1e-4L);
  // On this scale a tone of amplitude 0.9 would leave 0.45, while noise spread over all the bins
  // leaves very little in this one.
  EXPECT_LT(std::abs(rec.Bin(0, kBin)) / kPeriod, 1e-4L);  // no trace of the tone
}

}  // namespace

namespace {

TEST(Converters, TheChannelsNoiseIsIndependentAndTheSeedRepeatsTheRun) {
  sim::Config config = QuietConfig();
  config.noise = 1e-3L;
  sim::SimCard& card = UseQuietCard(config);
  card.SetInputSourceWired(false);
  const Recording first = PlayAndRecord(card, 0.9L);
  long double cross = 0, power[2] = {0, 0};
  for (std::size_t n = 0; n < kPeriod; ++n) {
    // The sum of products divided by the root of both powers is the correlation: near 0 for
    // independent channels, 1 if both carried the same noise.
    cross += first.Channel(n, 0) * first.Channel(n, 1);
    for (int c = 0; c < 2; ++c) power[c] += first.Channel(n, c) * first.Channel(n, c);
  }
  // Four standard deviations of the correlation of independent noise.
  EXPECT_LT(std::fabs(cross / std::sqrt(power[0] * power[1])), 4 / std::sqrt(1.0L * kPeriod));

  sim::SimCard& again = UseQuietCard(config);
  // The wiring is set on the card and not in the configuration, so each new card has to be unwired
  // again.
  again.SetInputSourceWired(false);
  // The same seed must repeat the run sample for sample, so this is an exact comparison.
  EXPECT_EQ(PlayAndRecord(again, 0.9L).samples, first.samples);
  // Only the seed changes, so any difference in the samples comes from it.
  config.seed = 2;
  sim::SimCard& other = UseQuietCard(config);
  other.SetInputSourceWired(false);
  EXPECT_NE(PlayAndRecord(other, 0.9L).samples, first.samples);
}

}  // namespace
