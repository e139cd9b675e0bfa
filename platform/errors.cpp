/*
 * Looks up result codes in one constant table that holds each code's name and text. The three
 * public functions share Find and differ in how they treat an unknown code: an empty text, the
 * number as a name, or an error result.
 */
#include "platform/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

struct Entry {
  MMRESULT code;
  const char* name;
  const char* text;
};

// One entry here serves all the lookups, and the first match wins. The strings are literals, so
// pointers to them stay valid for the whole run.
constexpr Entry kEntries[] = {
    {MMSYSERR_NOERROR, "MMSYSERR_NOERROR", "No error."},
    {MMSYSERR_ERROR, "MMSYSERR_ERROR", "The sound device reported an unspecified error."},
    {MMSYSERR_BADDEVICEID, "MMSYSERR_BADDEVICEID", "There is no sound device with this number."},
    {MMSYSERR_NOTENABLED, "MMSYSERR_NOTENABLED", "The sound driver is not enabled."},
    {MMSYSERR_ALLOCATED, "MMSYSERR_ALLOCATED",
     "The sound device is already in use by another program."},
    {MMSYSERR_INVALHANDLE, "MMSYSERR_INVALHANDLE", "The device handle is not valid."},
    {MMSYSERR_NODRIVER, "MMSYSERR_NODRIVER", "No sound driver is installed."},
    {MMSYSERR_NOMEM, "MMSYSERR_NOMEM", "There is not enough memory for the sound device."},
    {MMSYSERR_NOTSUPPORTED, "MMSYSERR_NOTSUPPORTED", "The sound device cannot do this."},
    {MMSYSERR_BADERRNUM, "MMSYSERR_BADERRNUM", "The error number is not known."},
    {MMSYSERR_INVALFLAG, "MMSYSERR_INVALFLAG", "A flag given to the sound device is not valid."},
    {MMSYSERR_INVALPARAM, "MMSYSERR_INVALPARAM", "A value given to the sound device is not valid."},
    {MMSYSERR_HANDLEBUSY, "MMSYSERR_HANDLEBUSY", "The device handle is busy in another thread."},
    {WAVERR_BADFORMAT, "WAVERR_BADFORMAT", "The sound device cannot use this wave format."},
    {WAVERR_STILLPLAYING, "WAVERR_STILLPLAYING", "Buffers are still queued at the sound device."},
    {WAVERR_UNPREPARED, "WAVERR_UNPREPARED", "The wave buffer has not been prepared."},
    {WAVERR_SYNC, "WAVERR_SYNC", "The sound device works synchronously only."},
    {MIXERR_INVALLINE, "MIXERR_INVALLINE", "The mixer line is not valid."},
    {MIXERR_INVALCONTROL, "MIXERR_INVALCONTROL", "The mixer control is not valid."},
    {MIXERR_INVALVALUE, "MIXERR_INVALVALUE", "The value is out of range for the mixer control."},
};

// Returns null for an unknown code, which each caller must test before use.
const Entry* Find(MMRESULT result) {
  for (const Entry& e : kEntries)
    if (e.code == result) return &e;
  return nullptr;
}

}  // namespace

std::string ErrorText(MMRESULT result) {
  const Entry* e = Find(result);
  return e ? e->text : "";
}

// Sixteen characters are enough for a 32-bit number, which has at most ten digits plus the
// terminator.
std::string ErrorName(MMRESULT result) {
  const Entry* e = Find(result);
  if (e) return e->name;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u", result);
  return buffer;
}

// The buffer is filled even for an unknown code, so the caller has a valid string whenever the
// buffer itself was usable.
MMRESULT CopyErrorText(MMRESULT result, char* text, UINT size) {
  if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  const Entry* e = Find(result);
  const char* source = e ? e->text : "";
  // The zero check above keeps size - 1 from wrapping round. With size 4, "No error." is cut to
  // "No " and the terminator takes the last place.
  const std::size_t n = std::min<std::size_t>(std::strlen(source), size - 1);
  std::memcpy(text, source, n);
  text[n] = '\0';
  return e ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

}  // namespace platform
