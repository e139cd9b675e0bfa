// Small pieces shared by the ALSA driver's wave and mixer halves: error translation and names.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/mmsystem.h"
#include "platform/volume_scale.h"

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
void SetLastError(const std::string& text);

// UTF-8 to Latin-1: code points above 0xFF and malformed bytes become '?'.
std::string Utf8ToLatin1(const std::string& utf8);
// A name that fits a record field of `size` chars including its terminating zero, cut at `size`-1
// characters; trailing blanks removed.
std::string FitName(const std::string& latin1, std::size_t size);

// The level mappings live beside the other drivers'; ALSA's elements use them by these names.
using platform::CentiDbOf;
using platform::CentiDbToLevel;
using platform::CubicRawToLevel;
using platform::DbLevelToRaw;
using platform::DbRawToLevel;
using platform::kMuteCentiDb;
using platform::LevelToCentiDb;
using platform::LevelToCubicRaw;
using platform::LevelToRaw;
using platform::RawToLevel;
using platform::ScaleText;
using platform::VolumeScale;

// How long a call into ALSA may take before the sound server behind it counts as hung.
constexpr int kAnswerMs = 1500;

// Runs `work` on a thread of its own and waits at most `ms` for it: a sound server that hangs
// (stopped, not dead) makes ALSA's plugins wait for ever inside open, close and mixer calls.
// False when it has not finished; the thread then ends on its own, later or never, so `work`
// must own (share) everything it touches.
bool Bounded(std::function<void()> work, int ms = kAnswerMs);
// How long after a call given up on the next ones are not waited for, unless every call given up
// on has returned by then (3 s; tests lengthen it).
void SetGiveUpSilence(std::chrono::milliseconds span);
// The text of a call that Bounded gave up on.
constexpr const char* kNoAnswer = "the sound server does not answer";

// Keeps ALSA's messages off stderr (a probe of a missing device is not an error for us); the
// last one joins the next FromAlsa's text.
void QuietAlsa();

}  // namespace platform::alsa
