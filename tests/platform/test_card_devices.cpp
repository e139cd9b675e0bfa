// Which wave devices belong to the simulated card: asked of the driver list, whatever another
// driver calls itself.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_driver.h"
#include "platform/registry.h"

namespace {

// A real card's driver with one wave device each way and no mixer; it even takes the card's name.
class OtherDriver : public platform::Driver {
 public:
  std::string Name() const override { return "Simulator"; }
  unsigned WaveInCount() override { return 1; }
  unsigned WaveOutCount() override { return 1; }
  MMRESULT WaveInCaps(unsigned, WAVEINCAPSA& caps) override { return caps = {}, MMSYSERR_NOERROR; }
  MMRESULT WaveOutCaps(unsigned, WAVEOUTCAPSA& caps) override {
    return caps = {}, MMSYSERR_NOERROR;
  }
  MMRESULT OpenWaveIn(unsigned, const WAVEFORMATEX&, DWORD, platform::WaveSink&,
                      std::unique_ptr<platform::WaveStream>&) override {
    return MMSYSERR_NOTSUPPORTED;
  }
  MMRESULT OpenWaveOut(unsigned, const WAVEFORMATEX&, DWORD, platform::WaveSource&,
                       std::unique_ptr<platform::WaveStream>&) override {
    return MMSYSERR_NOTSUPPORTED;
  }
  unsigned MixerCount() override { return 0; }
  platform::MixerDevice* Mixer(unsigned) override { return nullptr; }
  int MixerOfWaveIn(unsigned) override { return -1; }
  int MixerOfWaveOut(unsigned) override { return -1; }
};

TEST(CardDevices, AreTheSimulatedCardsOwnAfterAnotherDriversDevices) {
  std::vector<std::unique_ptr<platform::Driver>> Drivers;
  Drivers.push_back(std::make_unique<OtherDriver>());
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

}  // namespace
