// A complete PCM wave format, for tests that open devices directly.
#pragma once

#include "platform/mmsystem.h"

namespace testsupport {

inline WAVEFORMATEX PcmFormat(DWORD rate = 48000, WORD bits = 16, WORD channels = 2) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

}  // namespace testsupport
