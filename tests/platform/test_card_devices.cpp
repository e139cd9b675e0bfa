// Which wave devices belong to the simulated card: asked of the driver list, whatever another
// driver calls itself.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_driver.h"
#include "platform/mmsystem.h"
#include "platform/registry.h"
#include "tests/support/plain_cards.h"

namespace {

TEST(CardDevices, AreTheSimulatedCardsOwnAfterAnotherDriversDevices) {
  std::vector<std::unique_ptr<platform::Driver>> Drivers;
  // Another driver first, which even takes the card's name.
  Drivers.push_back(std::make_unique<testsupport::PlainCard>("Simulator"));
  Drivers.push_back(sim::MakeSimDriver(sim::Config()));
  platform::SetDrivers(std::move(Drivers));
  EXPECT_FALSE(sim::IsCardWaveIn(0));
  EXPECT_FALSE(sim::IsCardWaveOut(0));
  EXPECT_TRUE(sim::IsCardWaveIn(1));
  EXPECT_TRUE(sim::IsCardWaveOut(1));
  EXPECT_FALSE(sim::IsCardWaveIn(2));
  EXPECT_FALSE(sim::IsCardWaveOut(2));

  sim::UseSimulatorOnly();
  EXPECT_TRUE(sim::IsCardWaveIn(0));
  EXPECT_TRUE(sim::IsCardWaveOut(0));
  EXPECT_FALSE(sim::IsCardWaveIn(1));
}

// The card's resolution decides what its input offers and opens beyond 16 bits; its output
// stays at 8 and 16 bits.
TEST(CardDevices, TheInputOffersAndOpensTheCardsResolutionAndNothingWider) {
  const struct {
    int bits;
    DWORD wide;
  } cards[] = {{16, 0}, {24, WAVE_WIDE_PCM24}, {32, WAVE_WIDE_PCM32}};
  for (const auto& card : cards) {
    SCOPED_TRACE(card.bits);
    sim::Config config;
    config.bits = card.bits;
    sim::UseSimulatorOnly(config);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwWideFormats, card.wide);
    for (WORD bits : {WORD{16}, WORD{24}, WORD{32}}) {
      WAVEFORMATEX f{};
      f.wFormatTag = WAVE_FORMAT_PCM;
      f.nChannels = 2;
      f.nSamplesPerSec = 48000;
      f.wBitsPerSample = bits;
      f.nBlockAlign = static_cast<WORD>(2 * bits / 8);
      f.nAvgBytesPerSec = 48000u * f.nBlockAlign;
      const bool opens = bits == 16 || bits == card.bits;
      EXPECT_EQ(waveInOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY),
                opens ? MMSYSERR_NOERROR : WAVERR_BADFORMAT)
          << bits << " bits in";
      EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY),
                bits == 16 ? MMSYSERR_NOERROR : WAVERR_BADFORMAT)
          << bits << " bits out";
    }
  }
}

}  // namespace
