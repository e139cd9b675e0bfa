// Which wave devices belong to the simulated card: asked of the driver list, whatever another
// driver calls itself.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_driver.h"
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

}  // namespace
