/*
 * Checks the two generators of periodic test signals, MultiSinPeriod for a sum of octave-spaced
 * sines and TrapeziumPeriod for a trapezoid wave. Each call fills a matrix indexed by channel and
 * then frame, and returns the period's length in frames through its last argument. Expected values
 * come from the arithmetic of the signal: both shapes peak at 0.45, and lengths follow the
 * sampling rate. Exact comparison is used where a level is stored directly, and a tolerance where
 * sums, scaling or ramps round. Arguments that give no usable signal must end in an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "output/uSynthesis.h"

namespace {

// Rounding slack for values that the arithmetic reaches only approximately.
constexpr long double Tight = 1e-15L;

// The arguments give 44100 Hz, two channels, last tone 9, one octave per tone and period base
// 1024. That makes ten tones with multipliers 1, 2, 4 up to 512, which repeat every 1023 frames,
// one less than the base.
struct MultiSinMeasurement : ::testing::Test {
  void SetUp() override { MultiSinPeriod(44100, 2, 9, 1, 1024, Data, Length); }
  TDataMatrix Data;
  std::uint32_t Length = 0;
};

TEST_F(MultiSinMeasurement, PeriodAt44100HasTheListedShapeAndScale) {
  ASSERT_EQ(Length, 2048u);
  ASSERT_EQ(Data.size(), 2u);
  ASSERT_EQ(Data[0].size(), 2048u);
  const TDataVector& x = Data[0];
  // Every sine is 0 at frame 0, so no rounding can arise and the comparison is exact.
  EXPECT_EQ(x[0], 0.0L);
  EXPECT_NEAR(x[1], 0.24071225L, 1e-8L);
  EXPECT_NEAR(x[2], 0.24071225L, 1e-8L);
  EXPECT_NEAR(x[3], 0.16964719L, 1e-8L);
  // The largest raw sum sits at frames 145 and 1168; Scale brings it to 0.45.
  EXPECT_NEAR(x[145], 0.45L, Tight);
  // 1168 is 145 + 1023, the same point one tone period later.
  EXPECT_NEAR(x[1168], 0.45L, Tight);
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  EXPECT_LE(*hi, 0.45L);
  // Sines are odd, so the trough mirrors the peak: frame 1023 - 145 = 878 holds the negated value
  // of frame 145.
  EXPECT_NEAR(*lo, -0.45L, Tight);
  // Frame 1 unscaled is the sum of the ten tones at frame 1; its ratio gives Scale.
  long double s1 = 0;
  // The sum runs from k = 0 to 9 inclusive, with 2 pi / 1023 as the lowest tone's phase step.
  for (int k = 0; k <= 9; ++k) s1 += std::sin((1 << k) * 6.2831853071795864770L / 1023);
  EXPECT_NEAR(x[1] / s1, 0.097331691L, 1e-9L);
  // Dividing the peak by the scale gives back the raw maximum, about 4.62 and not 10, because the
  // ten tones never peak together.
  EXPECT_NEAR(0.45L / (x[1] / s1), 4.6233657L, 1e-7L);
}

TEST_F(MultiSinMeasurement, EveryChannelHoldsTheSameSamples) { EXPECT_EQ(Data[1], Data[0]); }

// At frame 2i tone k has the phase that tone k + 1 has at frame i. The last tone's multiplier 512
// becomes 1024, which is 1 modulo 1023, so it takes the first tone's place and the sum is
// unchanged.
TEST_F(MultiSinMeasurement, DoublingTheFrameIndexPermutesTheTones) {
  for (std::uint32_t i = 0; i < Length / 2; ++i)
    ASSERT_NEAR(Data[0][2 * i], Data[0][i], 1e-15L) << "frame " << i;
}

// The two steps treat their limits differently: 75000 already gets the longer period, while 150000
// still gets the shorter one and 150001 is the first to get 8192.
TEST(MultiSin, PeriodLengthFollowsTheSamplingRate) {
  const struct {
    std::uint32_t rate, length;
  } cases[] = {{11025, 2048},  {22050, 2048},  {44100, 2048},  {48000, 2048},
               {74999, 2048},  {75000, 4096},  {88200, 4096},  {96000, 4096},
               {150000, 4096}, {150001, 8192}, {176400, 8192}, {192000, 8192}};
  for (const auto& c : cases) {
    TDataMatrix data;
    std::uint32_t length = 0;
    MultiSinPeriod(c.rate, 1, 9, 1, 1024, data, length);
    EXPECT_EQ(length, c.length) << c.rate;
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].size(), c.length) << c.rate;
  }
}

TEST(MultiSin, TonesDependOnTheFrameIndexOnly) {
  TDataMatrix at44, at192;
  std::uint32_t l44 = 0, l192 = 0;
  MultiSinPeriod(44100, 1, 9, 1, 1024, at44, l44);
  MultiSinPeriod(192000, 1, 9, 1, 1024, at192, l192);
  ASSERT_EQ(l192, 8192u);
  // The scale differs only if a later frame beats the maximum; compare the shape.
  const long double ratio = at192[0][1] / at44[0][1];
  for (std::uint32_t i = 0; i < l44; ++i) ASSERT_NEAR(at192[0][i], at44[0][i] * ratio, 1e-15L);
}

// The exponent is the tone number times octaveStep, so 11 * 3 reaches 2^33 and 2 * -1 goes
// negative. The length depends on the rate alone and is set before the failure, hence 2048 at
// 48000 in each case.
TEST(MultiSin, FailingArgumentsThrowAfterSettingTheLength) {
  const struct {
    const char* what;
    std::uint16_t channels;
    std::int32_t lastTone, octaveStep;
    std::uint32_t periodBase;
  } cases[] = {
      {"no tone leaves the maximum at 0", 2, -1, 1, 1024},
      {"PeriodBase 1 divides by zero", 2, 9, 1, 1},
      {"multiplier 2^31 does not fit", 2, 31, 1, 1024},
      {"multiplier 2^33 does not fit", 2, 11, 3, 1024},
      {"negative exponent", 2, 2, -1, 1024},
      {"no channel", 0, 9, 1, 1024},
  };
  for (const auto& c : cases) {
    TDataMatrix data;
    std::uint32_t length = 0;
    EXPECT_THROW(
        MultiSinPeriod(48000, c.channels, c.lastTone, c.octaveStep, c.periodBase, data, length),
        std::exception)
        << c.what;
    EXPECT_EQ(length, 2048u) << c.what;
  }
}

TEST(MultiSin, HighestAllowedMultiplierAndWrappedPeriodBaseWork) {
  TDataMatrix data;
  std::uint32_t length = 0;
  // Last tone 30 gives the multiplier 2^30, the highest that passes; 31 is among the failing cases
  // above.
  EXPECT_NO_THROW(MultiSinPeriod(48000, 1, 30, 1, 1024, data, length));
  // PeriodBase 0 wraps to a period of 2^32 - 1 frames: a slow, rising single tone.
  EXPECT_NO_THROW(MultiSinPeriod(48000, 1, 0, 1, 0, data, length));
  // 2048 frames cover a tiny part of the first quarter wave, so the last frame is the largest and
  // is scaled to 0.45.
  EXPECT_NEAR(data[0][2047], 0.45L, Tight);
}

// R is the frames of one ramp, H the frames of one level and L the whole period, 2 * (R + H).
struct TrapezoidCase {
  std::uint32_t rate;
  std::uint32_t R, H, L;
};

// Ramp and hold are rounded to whole frames separately. At 48000, 0.0001 s is 4.8 frames and
// becomes 5, 0.001 s is 48, and the period is 2 * (5 + 48) = 106.
TEST(Trapezium, CalibrationSignalLengthsFollowTheSamplingRate) {
  const TrapezoidCase cases[] = {{11025, 1, 11, 24},  {22050, 2, 22, 48},   {44100, 4, 44, 96},
                                 {48000, 5, 48, 106}, {96000, 10, 96, 212}, {192000, 19, 192, 422}};
  for (const auto& c : cases) {
    TDataMatrix data;
    std::uint32_t length = 0;
    TrapeziumPeriod(c.rate, 2, 0.0001L, 0.001L, data, length);
    ASSERT_EQ(length, c.L) << c.rate;
    ASSERT_EQ(data.size(), 2u);
    ASSERT_EQ(data[0].size(), c.L);
    EXPECT_EQ(data[1], data[0]);
    const TDataVector& x = data[0];
    // Ramps end on the levels; the levels last H frames each.
    EXPECT_NEAR(x[c.R - 1], 0.45L, Tight) << c.rate;
    // The order is rising ramp, high level, falling ramp, low level, so the fall ends at frame 2R
    // + H - 1 and the low level starts at the next.
    EXPECT_NEAR(x[2 * c.R + c.H - 1], -0.45L, Tight) << c.rate;
    for (std::uint32_t i = 0; i < c.H; ++i) {
      ASSERT_EQ(x[c.R + i], 0.45L) << c.rate << " frame " << c.R + i;
      ASSERT_EQ(x[2 * c.R + c.H + i], -0.45L) << c.rate << " frame " << 2 * c.R + c.H + i;
    }
  }
}

TEST(Trapezium, SamplesAt44100) {
  TDataMatrix data;
  std::uint32_t length = 0;
  TrapeziumPeriod(44100, 1, 0.0001L, 0.001L, data, length);
  ASSERT_EQ(length, 96u);
  ASSERT_EQ(data.size(), 1u);
  const TDataVector& x = data[0];
  // Four ramp frames climb from -0.45 to 0.45 in steps of 0.9 / 4 = 0.225. The first is already
  // one step above the low level and the last is on the high one.
  const long double rise[] = {-0.225L, 0, 0.225L, 0.45L};
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(x[j], rise[j], Tight) << j;
    // The second half starts at 4 + 44 = 48 and is the first half negated.
    EXPECT_NEAR(x[48 + j], -rise[j], Tight) << 48 + j;
  }
  for (int i = 4; i < 48; ++i) EXPECT_EQ(x[i], 0.45L) << i;
  for (int i = 52; i < 96; ++i) EXPECT_EQ(x[i], -0.45L) << i;
}

TEST(Trapezium, ZeroHoldGivesATriangle) {
  TDataMatrix data;
  std::uint32_t length = 0;
  // With no hold just the two ramps remain, 2 * 4 = 8 frames, and each level is touched for a
  // single frame.
  TrapeziumPeriod(44100, 1, 0.0001L, 0, data, length);
  ASSERT_EQ(length, 8u);
  const long double expected[] = {-0.225L, 0, 0.225L, 0.45L, 0.225L, 0, -0.225L, -0.45L};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(data[0][i], expected[i], Tight) << i;
}

TEST(Trapezium, RampShorterThanAFrameGivesOneFrameEdges) {
  TDataMatrix data;
  std::uint32_t length = 0;
  // The ramp is 0.0441 frames, which would round to 0, but one frame is kept: 2 * (1 + 44) = 90.
  // That frame already lies on the new level, so each level shows for 45 frames.
  TrapeziumPeriod(44100, 1, 0.000001L, 0.001L, data, length);
  ASSERT_EQ(length, 90u);
  for (std::uint32_t i = 0; i < 45; ++i) EXPECT_EQ(data[0][i], 0.45L) << i;
  for (std::uint32_t i = 45; i < 90; ++i) EXPECT_EQ(data[0][i], -0.45L) << i;
}

// A hold of 50000 s is 2205000000 frames, which fits in 32 bits alone; the two holds of a period,
// 4410000000, do not. The limit thus applies to the whole period.
TEST(Trapezium, FailingArgumentsThrow) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const struct {
    const char* what;
    std::uint16_t channels;
    long double ramp, hold;
  } cases[] = {
      {"negative ramp", 2, -0.0001L, 0.001L},
      {"negative hold", 2, 0.0001L, -0.001L},
      {"infinite hold", 2, 0.0001L, inf},
      {"not a number", 2, std::nanl(""), 0.001L},
      {"period beyond 32 bits", 2, 0.0001L, 50000.0L},
      {"no channel", 0, 0.0001L, 0.001L},
  };
  for (const auto& c : cases) {
    TDataMatrix data;
    std::uint32_t length = 0;
    EXPECT_THROW(TrapeziumPeriod(44100, c.channels, c.ramp, c.hold, data, length), std::exception)
        << c.what;
  }
}

}  // namespace
