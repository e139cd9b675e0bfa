// The simulated card as a driver of the registry. Only the registry includes this header; tests
// reach the card through sim.h.
#pragma once

#include <memory>

#include "platform/driver.h"
#include "platform/drivers/sim/sim.h"

namespace sim {

std::unique_ptr<platform::Driver> MakeSimDriver(const Config& config);

}  // namespace sim
