// The attenuation steps of the amplitude calibration where each step is a software volume
// followed by a requantisation to 16 bits, as a sound server records: the trapezoid's plateau,
// one value repeated, keeps its rounding error whole, and the steps read on the tones do not.
// The loops' gains are of no simple ratio to the steps: where the recorded value is a simple
// multiple of the played one (1.25 steps of the scale for each), the recorded values lie on a
// coarse grid whose near ties round all one way, and no signal escapes that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/step_tones.h"
#include "input/uCalibrIn.h"
#include "output/uSynthesis.h"

namespace {

// The loop: the played period at 16 bits after the output's volume, a gain in floats, then
// each channel's input volume and the recorded 16 bits.
struct Loop {
  const char* name;
  long double outputVolume;
  long double gain;
};

void PrintTo(const Loop& c, std::ostream* os) { *os << c.name; }

long double Sixteen(long double x) {
  return std::clamp(std::nearbyint(x * 32768), -32768.0L, 32767.0L) / 32768;
}

// A server's input volume for step k: 1/2^k in its cubic units, rounded to them.
long double Volume(int k) {
  const long double raw = std::nearbyint(65536 * std::cbrt(std::ldexp(1.0L, -k)));
  return std::pow(raw / 65536, 3);
}

TDataMatrix Record(const Loop& loop, const TDataVector& period, std::size_t frames,
                   const std::vector<int>& steps) {
  TDataMatrix block(steps.size(), TDataVector(frames));
  for (std::size_t c = 0; c < steps.size(); ++c)
    for (std::size_t i = 0; i < frames; ++i) {
      const long double played = Sixteen(period[i % period.size()] * loop.outputVolume);
      block[c][i] = Sixteen(played * loop.gain * Volume(steps[c]));
    }
  return block;
}

// The amplitude run's order of blocks on two channels and five steps, each block handed to
// the handler with the table's steps as the run sets them.
template <typename Handler>
void AmplitudeRun(TCalibrIn& table, const Loop& loop, const TDataVector& period, std::size_t frames,
                  Handler handler) {
  const auto block = [&](int ref, int s0, int s1) {
    table.FRefChannel = ref;
    table.SetStep(0, s0);
    table.SetStep(1, s1);
    TDataMatrix data = Record(loop, period, frames, {s0, s1});
    handler(data);
  };
  for (int k = 0; k < 5; ++k) block(0, 0, k);
  for (int k = 1; k < 5; ++k) block(1, k, 0);
}

// The largest error of a step's gain against its step 0 gain, over both channels.
long double WorstStep(const TCalibrIn& table) {
  long double worst = 0;
  for (const TCalibrChannel& channel : table.FChannels)
    for (int k = 1; k < 5; ++k) {
      const long double step = channel.Steps[k].Gain / channel.Steps[0].Gain;
      worst = std::max(worst, std::fabs(step * Volume(k) - 1));
    }
  return worst;
}

class RequantisedSteps : public ::testing::TestWithParam<Loop> {
 protected:
  void SetUp() override {
    std::uint32_t length = 0;
    TDataMatrix trapezoid;
    TrapeziumPeriod(48000, 1, 0.0001L, 0.001L, trapezoid, length);
    trapezoid_ = trapezoid[0];
    tones_ = steptones::Make(48000);
  }
  // The trapezoid's run as the amplitude calibration makes it: 45 periods a block.
  void TrapezoidRun(TCalibrIn& table) {
    AmplitudeRun(table, GetParam(), trapezoid_, 45 * trapezoid_.size(),
                 [&table](TDataMatrix& data) { table.CalibrateAmplitude(data); });
  }
  TDataVector trapezoid_;
  steptones::Stimulus tones_;
};

TEST_P(RequantisedSteps, ReadOnTheTrapezoidAloneAreBiased) {
  TCalibrIn table;
  TrapezoidRun(table);
  EXPECT_GT(WorstStep(table), 3e-5L);
  EXPECT_TRUE(table.FFlatPlateaus) << "so the steps are read again on the tones";
}

TEST_P(RequantisedSteps, ReadAgainOnTheTonesLieWithinTenPartsInAMillion) {
  TCalibrIn table;
  TrapezoidRun(table);
  table.FStepBins = tones_.bins;
  table.FStepBase.clear();
  AmplitudeRun(table, GetParam(), tones_.samples, tones_.period,
               [&table](TDataMatrix& data) { table.CalibrateSteps(data); });
  EXPECT_LT(WorstStep(table), 1e-5L);
}

// Through a server with latency the comb comes in after the run's first blocks: they are
// waited over, and the block it comes in during, so the levels are read on whole periods.
TEST_P(RequantisedSteps, ReadAgainOnTonesThatComeInLateLieWithinTenPartsInAMillion) {
  TCalibrIn table;
  TrapezoidRun(table);
  table.FStepBins = tones_.bins;
  table.FStepBase.clear();
  table.ArmSignalWait(20);
  bool first = true;
  AmplitudeRun(table, GetParam(), tones_.samples, tones_.period, [&](TDataMatrix& data) {
    if (first) {
      first = false;
      TDataMatrix silence(data.size(), TDataVector(data[0].size(), 0));
      for (int i = 0; i < 3; ++i) EXPECT_EQ(table.CalibrateSteps(silence), 0);
      TDataMatrix partial = data;
      for (TDataVector& x : partial) std::fill(x.begin(), x.begin() + x.size() / 2, 0);
      EXPECT_EQ(table.CalibrateSteps(partial), 0);
    }
    EXPECT_EQ(table.CalibrateSteps(data), 1);
  });
  EXPECT_LT(WorstStep(table), 1e-5L);
}

INSTANTIATE_TEST_SUITE_P(Loops, RequantisedSteps,
                         ::testing::Values(Loop{"TwentyDbTooHot", 0.125L, 9.66L},
                                           Loop{"SeventeenDbTooHot", 0.25L, 7.3129L},
                                           Loop{"ThreeDbAbove", 1, 1.37L},
                                           Loop{"TwoDbBelow", 1, 0.8317L},
                                           Loop{"TwentyOneDbTooHot", 0.125L, 11.13L},
                                           Loop{"SixDbAboveAtHalfTheOutput", 0.5L, 1.9L},
                                           Loop{"SixDbBelow", 1, 0.5123L}),
                         [](const auto& info) { return std::string(info.param.name); });

// With noise of a step of the 16-bit scale the plateau is dithered: its rounding averages out,
// and the trapezoid's steps stand without a second run.
TEST(RequantisedStepsWithNoise, LeaveThePlateausMarkedAsNoisy) {
  std::uint32_t length = 0;
  TDataMatrix trapezoid;
  TrapeziumPeriod(48000, 1, 0.0001L, 0.001L, trapezoid, length);
  TCalibrIn table;
  std::uint32_t state = 12345;
  const auto noise = [&state] {
    long double sum = 0;  // about Gaussian, rms one step of the scale
    for (int i = 0; i < 12; ++i) {
      state = state * 1664525u + 1013904223u;
      sum += state / 4294967296.0L - 0.5L;
    }
    return sum / 32768;
  };
  TDataMatrix block(2, TDataVector(45 * length));
  for (TDataVector& channel : block)
    for (std::size_t i = 0; i < channel.size(); ++i)
      channel[i] = Sixteen(trapezoid[0][i % length] + noise());
  table.CalibrateAmplitude(block);
  EXPECT_FALSE(table.FFlatPlateaus);
}

}  // namespace
