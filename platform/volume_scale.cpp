/*
 * Converts between the 16-bit level of the mixer calls (0..65535) and a device's raw range, on a
 * linear, cubic or decibel scale. Results are rounded to the nearest step, so a round trip may not
 * return the same level. An empty range gives min or level 0.
 */
#include "platform/volume_scale.h"

#include <cmath>
#include <cstdlib>

namespace platform {

long LevelToRaw(DWORD level, long min, long max) {
  if (max <= min) return min;
  if (level > 65535) level = 65535;
  const long double span = static_cast<long double>(max) - min;
  return min + static_cast<long>(std::llrint(level * span / 65535.0L));
}

DWORD RawToLevel(long raw, long min, long max) {
  if (max <= min) return 0;
  if (raw <= min) return 0;
  if (raw >= max) return 65535;
  const long double span = static_cast<long double>(max) - min;
  return static_cast<DWORD>(std::llrint((raw - min) * 65535.0L / span));
}

std::string ScaleText(VolumeScale scale) {
  switch (scale) {
    case VolumeScale::Cubic: return "the sound server's cubic volume curve";
    case VolumeScale::Db: return "dB, 20*log10 of the volume";
    default: return "raw linear (no dB range known)";
  }
}

long LevelToCubicRaw(DWORD level, long min, long max) {
  if (max <= min) return min;
  if (level > 65535) level = 65535;
  const long double span = static_cast<long double>(max) - min;
  // The cube root undoes the device's cube: level 8192 is about 1/8, so on 0..100 it becomes raw
  // 50.
  return min + static_cast<long>(std::llrint(std::cbrt(level / 65535.0L) * span));
}

DWORD CubicRawToLevel(long raw, long min, long max) {
  if (max <= min || raw <= min) return 0;
  if (raw >= max) return 65535;
  const long double fraction = (static_cast<long double>(raw) - min) / (max - min);
  return static_cast<DWORD>(std::llrint(fraction * fraction * fraction * 65535.0L));
}

long LevelToCentiDb(DWORD level) {
  // Zero has no logarithm, so it gets the mute value. Level 32768 gives -602, in hundredths of a
  // dB.
  if (level == 0) return kMuteCentiDb;
  if (level > 65535) level = 65535;
  return static_cast<long>(std::llrint(2000.0L * std::log10(level / 65535.0L)));
}

DWORD CentiDbToLevel(long centiDb) {
  if (centiDb <= kMuteCentiDb) return 0;
  if (centiDb >= 0) return 65535;
  return static_cast<DWORD>(std::llrint(std::pow(10.0L, centiDb / 2000.0L) * 65535.0L));
}

long DbLevelToRaw(DWORD level, long min, long max, const CentiDbOf& centiDbOf) {
  if (level == 0 || max <= min) return min;
  const long want = LevelToCentiDb(level);
  // The highest raw value at or below the wanted gain (min when every gain is above it).
  long low = min, high = max;
  // Needs gains that never fall as raw rises. Rounding mid up keeps `low = mid` from looping for
  // ever when two values are left.
  while (low < high) {
    const long mid = low + (high - low + 1) / 2;
    if (centiDbOf(mid) <= want)
      low = mid;
    else
      high = mid - 1;
  }
  const long below = low;
  const long above = below < max && centiDbOf(below) < want ? below + 1 : below;
  // The nearer neighbour wins, the lower on a tie: wanting -602 between -1000 and -600 picks -600.
  return std::labs(centiDbOf(above) - want) < std::labs(want - centiDbOf(below)) ? above : below;
}

DWORD DbRawToLevel(long raw, long min, const CentiDbOf& centiDbOf) {
  // The lowest raw value reads as silence, whatever gain the device reports there.
  return raw <= min ? 0 : CentiDbToLevel(centiDbOf(raw));
}

}  // namespace platform
