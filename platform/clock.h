// The platform clock behind Now() and Sleep(). The system clock by default; the simulated sound
// card installs its own in its simulated time modes, so that waits and time stamps follow
// simulated time.
#pragma once

#include "platform/mmsystem.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local time of day as a fraction of a day.
  virtual double Now() = 0;
  virtual void Sleep(DWORD ms) = 0;
};

// nullptr restores the system clock. The clock must outlive its installation.
void SetClock(Clock* clock);

// Local time of day of the system clock, as a fraction of a day.
double SystemNow();

}  // namespace platform
