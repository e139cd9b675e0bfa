// Real sound cards through ALSA. The registry lists this driver before the simulated card when
// the library was built with it.
#pragma once

#include <memory>

#include "platform/driver.h"

namespace platform {

// The ALSA driver with every device that really opens: the default device (on a desktop the
// sound server) and each card. Also without any usable device: then it lists nothing, and
// Skipped() tells why each device it found was left out.
std::unique_ptr<Driver> MakeAlsaDriver();

}  // namespace platform
