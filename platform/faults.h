// Fault injection for tests: make a named call of the platform fail with a chosen result.
// Every call of platform/mmsystem.h checks its own name ("waveInOpen", "mixerSetControlDetails",
// "GlobalAlloc", ...) first; an injected fault makes it return that result without doing
// anything (GlobalAlloc returns 0, GlobalFree returns its argument).
#pragma once

#include <string>

#include "platform/mmsystem.h"

namespace platform::faults {

// From the nth call on (1 = the very next call), `times` calls fail (0 = every call from then on).
void Fail(const std::string& call, MMRESULT result, unsigned nth = 1, unsigned times = 1);
void Clear();

// For the core: the result to return for this call, or MMSYSERR_NOERROR. Counts the call.
MMRESULT Check(const char* call);

}  // namespace platform::faults
