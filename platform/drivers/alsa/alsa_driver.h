// Real sound cards through ALSA. The registry lists this driver before the simulated card when
// the library was built with it.
#pragma once

#include <memory>

#include "platform/driver.h"

namespace platform {

// The ALSA driver with every device that really opens: the default device (on a desktop the
// sound server) and each card. nullptr when ALSA has no usable device at all.
std::unique_ptr<Driver> MakeAlsaDriver();

}  // namespace platform
