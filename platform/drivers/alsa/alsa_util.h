// Small pieces shared by the ALSA driver's wave and mixer halves: error translation and names.
#pragma once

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

// Keeps ALSA's messages off stderr (a probe of a missing device is not an error for us); the
// last one joins the next FromAlsa's text.
void QuietAlsa();

}  // namespace platform::alsa
