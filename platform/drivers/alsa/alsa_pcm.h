// ALSA PCM devices as wave streams: probing what a device can do, and a stream that moves frames
// between ALSA and the platform core from a worker thread of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/driver.h"

namespace platform::alsa {

// One wave device as the user picks it.
struct PcmEndpoint {
  std::string name;    // Latin-1, fits szPname
  std::string device;  // ALSA name for a normal open (conversions allowed)
  std::string direct;  // ALSA name for WAVE_FORMAT_DIRECT (no conversion by plugins)
  int card = -1;       // -1: the default device
  bool capture = false;
  DWORD formats = 0;       // WAVE_FORMAT_* mask
  DWORD wide = 0;          // WAVE_WIDE_* mask: what a capture device records natively
  WORD channels = 0;       // at most 2
  bool server = false;     // an I/O plugin of a sound server (PulseAudio's, PipeWire's)
  std::string conversion;  // "plug from S32_LE" when ALSA's plug layer converts for us
};

// Opens the endpoint's device and fills `formats`, `wide`, `channels` and `server` from it. A
// device whose formats are all beyond ours (S24_3LE, S32_LE, FLOAT_LE ...), or that refuses
// interleaved access, is opened through ALSA's plug layer instead, and `device` and `conversion`
// say so. False when it does not open (missing, busy) or accepts none of the standard formats;
// `why` then holds the reason, with ALSA's own text.
bool ProbeEndpoint(PcmEndpoint& endpoint, std::string& why);

// Opens a stream in `format`. `flags` may hold WAVE_FORMAT_DIRECT.
MMRESULT OpenStream(const PcmEndpoint& endpoint, const WAVEFORMATEX& format, DWORD flags,
                    WaveSink* sink, WaveSource* source, std::unique_ptr<WaveStream>& stream);

}  // namespace platform::alsa
