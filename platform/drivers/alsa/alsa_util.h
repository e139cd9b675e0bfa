// Small pieces shared by the ALSA driver's wave and mixer halves: error translation, names,
// and the mapping of mixer levels onto an element's own range.
#pragma once

#include <functional>
#include <string>

#include "platform/mmsystem.h"

namespace platform::alsa {

// The result code for a negative ALSA error; keeps ALSA's own text, with `what` in front, for
// LastError(). `badFormat`: the error came from setting a format, so EINVAL means the device
// cannot do it.
MMRESULT FromAlsa(int error, const char* what, bool badFormat = false);
// The text kept by the last FromAlsa on this thread ("" before any).
std::string LastError();
void SetLastError(const std::string& text);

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

// How long a call into ALSA may take before the sound server behind it counts as hung.
constexpr int kAnswerMs = 1500;

// Runs `work` on a thread of its own and waits at most `ms` for it: a sound server that hangs
// (stopped, not dead) makes ALSA's plugins wait for ever inside open, close and mixer calls.
// False when it has not finished; the thread then ends on its own, later or never, so `work`
// must own (share) everything it touches.
bool Bounded(std::function<void()> work, int ms = kAnswerMs);
// The text of a call that Bounded gave up on.
constexpr const char* kNoAnswer = "the sound server does not answer";

// Silences ALSA's messages on stderr (a probe of a missing device is not an error for us).
void QuietAlsa();

}  // namespace platform::alsa
