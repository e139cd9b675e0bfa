// Why a chain runs on the simulated sound card: the lines that say so when nobody chose it (no
// real device of that direction could be opened), and the reason each real device was left out,
// in the driver's own words. Namespaced module in the style of platform/.
#pragma once

#include <string>
#include <vector>

namespace devices {

// Error lines for a chain whose device `DeviceID` is the simulated card while a real driver is
// in the list but offers no device of this direction: the fallback, then one line per device
// the drivers skipped. Empty otherwise (a real device, or the simulated card alone, as --sim
// and the tests install it).
std::vector<std::string> FallbackLines(bool Input, int DeviceID);

}  // namespace devices
