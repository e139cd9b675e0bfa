// The input chain on cards of each resolution: it records in the widest format the card offers,
// 16 bits where it offers nothing wider, and its calibration runs on what it records.
#include <cmath>
#include <string>

#include "tests/chains/chains_fixture.h"

namespace chaintest {
namespace {

class ChainFormat : public ChainTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChainFormat, RecordsTheCardsResolutionAndCalibratesOnIt) {
  const int bits = GetParam();
  sim::Config config = Config(sim::ClockMode::FreeRunning);
  config.bits = bits;
  config.inputOffset[0] = 0.004L;
  UseCard(config);
  MakeOut();
  MakeIn();
  ASSERT_TRUE(inSuccess && outSuccess);
  EXPECT_EQ(in->WaveIn()->GetBitsPerSample(), bits);
  EXPECT_EQ(out->WaveOut()->GetBitsPerSample(), 16) << "the output plays 16 bits";
  CountStops();
  RecordCalibration();
  in->StartOffsetCalibration();
  ASSERT_TRUE(PumpUntil([this] { return stops > 0; })) << "the run stalled";
  EXPECT_TRUE(Logged(
      "WaveIn: Start: Channels=2, Sampling=48000, Bits=" + std::to_string(bits) + ".", true));
  EXPECT_EQ(seen.size(), 5u);
  // The offsets to within one step of the card's converter.
  const long double step = std::ldexp(1.0L, 1 - bits);
  for (const TCalibrStep& s : in->CalibrIn()->FChannels[0].Steps)
    EXPECT_NEAR(s.Offset, 0.004L, step);
}

INSTANTIATE_TEST_SUITE_P(Cards, ChainFormat, ::testing::Values(16, 24, 32),
                         [](const auto& Info) { return "Bits" + std::to_string(Info.param); });

}  // namespace
}  // namespace chaintest
