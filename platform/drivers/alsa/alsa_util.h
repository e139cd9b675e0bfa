// Small pieces shared by the ALSA driver's wave and mixer halves: error translation, names,
// and the mapping of mixer levels onto an element's own range.
#pragma once

#include <string>

#include "platform/mmsystem.h"

namespace platform::alsa {

// The result code for a negative ALSA error; keeps ALSA's own text, with `what` in front, for
// LastError(). `badFormat`: the error came from setting a format, so EINVAL means the device
// cannot do it.
MMRESULT FromAlsa(int error, const char* what, bool badFormat = false);
// The text kept by the last FromAlsa on this thread ("" before any).
std::string LastError();
// ALSA's own messages (its error handler's "Unknown PCM default" ...) are kept per thread from
// here on and join the text of the next FromAlsa, which says more than the error code alone.
void ClearAlsaMessage();

// UTF-8 to Latin-1: code points above 0xFF and malformed bytes become '?'.
std::string Utf8ToLatin1(const std::string& utf8);
// A name that fits a record field of `size` chars including its terminating zero, cut at `size`-1
// characters; trailing blanks removed.
std::string FitName(const std::string& latin1, std::size_t size);

// A level 0..65535 onto the range [min, max] and back, linearly, rounding halves to even.
long LevelToRaw(DWORD level, long min, long max);
DWORD RawToLevel(long raw, long min, long max);

// How a volume element turns the level (65535 x the fraction v of full amplitude that the
// program wants) into its own value: the sound servers' controls run on a cubic scale (raw
// fraction = cbrt(v)), a card's element that knows its dB values gets 20 log10(v) dB, anything
// else is spread linearly over its range.
enum class VolumeScale { Linear, Cubic, Db };
std::string ScaleText(VolumeScale scale);

long LevelToCubicRaw(DWORD level, long min, long max);
DWORD CubicRawToLevel(long raw, long min, long max);
// In hundredths of a dB, as ALSA counts them; level 0 is ALSA's "mute" gain.
long LevelToCentiDb(DWORD level);
DWORD CentiDbToLevel(long centiDb);

// Keeps ALSA's messages off stderr (a probe of a missing device is not an error for us); the
// last one joins the next FromAlsa's text.
void QuietAlsa();

}  // namespace platform::alsa
