// How a mixer level (0..65535, the fraction of full amplitude the program wants, times 65535)
// becomes a volume element's own raw value and back, on each of the three scales an element can
// have: linear over its range, the sound servers' cubic curve, or its own dB table. Pure
// functions, shared by the drivers (ALSA's elements, the simulated card's dB element).
#pragma once

#include <functional>
#include <string>

#include "platform/mmsystem.h"

namespace platform {

// A level onto the range [min, max] and back, linearly, rounding halves to even.
long LevelToRaw(DWORD level, long min, long max);
DWORD RawToLevel(long raw, long min, long max);

// How a volume element turns the level into its own value: the sound servers' controls run on
// a cubic scale (raw fraction = cbrt(v)), an element that knows its dB values gets
// 20 log10(v) dB, anything else is spread linearly over its range.
enum class VolumeScale { Linear, Cubic, Db };
std::string ScaleText(VolumeScale scale);

long LevelToCubicRaw(DWORD level, long min, long max);
DWORD CubicRawToLevel(long raw, long min, long max);

// In hundredths of a dB, as ALSA counts them; level 0 is the "mute" gain.
constexpr long kMuteCentiDb = -9999999;
long LevelToCentiDb(DWORD level);
DWORD CentiDbToLevel(long centiDb);

// An element's gain at a raw value, in hundredths of a dB, not decreasing with raw.
using CentiDbOf = std::function<long(long raw)>;
// The raw value in [min, max] whose gain is nearest in dB to the level's (the lower one on a
// tie); min for level 0. Levels beyond either end of the element's dB range give that end.
long DbLevelToRaw(DWORD level, long min, long max, const CentiDbOf& centiDbOf);
// The level of a raw value: 0 at or below min, else the level of its gain.
DWORD DbRawToLevel(long raw, long min, const CentiDbOf& centiDbOf);

}  // namespace platform
