// Whether a window measured right after a calibration looks like shorted terminals: at every
// frequency |Z| (from the mean, or from the channel levels where there is no usable mean) must
// stay within what the noise of that window and the resolution against R allow. A calibration made
// with a part still connected fails this, where it would otherwise spoil every later reading. Plain
// code.
#pragma once

#include <string>

#include "engine/correction.h"
#include "engine/reading.h"

// Why the window is not a short ("The terminals do not look shorted: |Z| = 75.4 Ohm at
// 12.0 kHz. Short them and calibrate again."), or empty when it is one: shorted terminals read
// through channels sampled at different instants are one (the short step corrects them).
std::string NotShortText(const reading::Reading& Window);
// The skew of the channels that the window's short shows, when its |Z| reads as one.
correction::Skew ShortSkew(const reading::Reading& Window);

// The largest |Z| a short may show at a frequency: four standard uncertainties of |Z| (the
// window's noise), but never less than 5 % of R (contacts, leads, and what a calibration of
// gains alone leaves of the channels' different responses).
long double ShortBound(const reading::Point& Point, long double R);
