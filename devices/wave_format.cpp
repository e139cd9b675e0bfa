// Wave formats from capability masks and the sample converters of the wave devices.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "devices/uCommon.h"

void FormatFromCaps(std::uint32_t Formats, WAVEFORMATEX& Format) {
  // One group of four bits per rate, lowest first; only the highest non-empty group counts.
  Format.nSamplesPerSec = 11025;
  while ((Formats >> 4) != 0) {
    Formats >>= 4;
    Format.nSamplesPerSec *= 2;
  }
  // Within the group, from the lowest bit: 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo.
  if ((Formats >> 2) != 0) {
    Format.wBitsPerSample = 16;
    Formats >>= 2;
  } else {
    Format.wBitsPerSample = 8;
  }
  Format.nChannels = Formats > 1 ? 2 : 1;
}

void CompleteFormat(WAVEFORMATEX& Format) {
  const std::uint32_t align = std::uint32_t{Format.wBitsPerSample / 8u} * Format.nChannels;
  if (align > 0xFFFF) throw std::range_error("block alignment does not fit 16 bits");
  const std::uint64_t perSecond = std::uint64_t{Format.nSamplesPerSec} * align;
  if (perSecond > 0xFFFFFFFFu) throw std::range_error("byte rate does not fit 32 bits");
  Format.nBlockAlign = static_cast<WORD>(align);
  Format.nAvgBytesPerSec = static_cast<DWORD>(perSecond);
  if (Format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.cbSize = 0;
}

bool FramesLater(std::uint32_t Position, std::uint32_t Queued) {
  const std::int64_t diff = std::int64_t{Position} - std::int64_t{Queued};
  if (diff > 2147483647 || diff < -2147483647) {
    Position += 2147483647u;
    Queued += 2147483647u;
  }
  return Position > Queued;
}

namespace {

// The nearest extended values to the reciprocals: the input converters multiply, never divide.

// Rounds to nearest, halves to even (the FPU's default mode), and refuses anything outside
// Low..High, NaN included.
long rounded(long double X, long Low, long High) {
  const long double r = std::nearbyint(X);
  if (!(r >= Low && r <= High)) throw std::range_error("sample out of range");
  return static_cast<long>(r);
}

}  // namespace

void SampleToByte(void* Dest, long double X) {
  const auto v = static_cast<std::uint8_t>(rounded(X * 127.5L + 127.5L, 0, 255));
  *static_cast<std::uint8_t*>(Dest) = v;
}

void SampleToSmallInt(void* Dest, long double X) {
  const auto v = static_cast<std::uint16_t>(rounded(X * 32767.5L, -32768, 32767));
  auto* p = static_cast<std::uint8_t*>(Dest);
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

long double ByteToSample(const void* Src) {
  return ByteValue(*static_cast<const std::uint8_t*>(Src));
}

long double SmallIntToSample(const void* Src) {
  const auto* p = static_cast<const std::uint8_t*>(Src);
  const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  return SmallIntValue(v);
}

std::string FormatText(const WAVEFORMATEX& Format) {
  return "Channels=" + std::to_string(Format.nChannels) +
         ", Sampling=" + std::to_string(Format.nSamplesPerSec) +
         ", Bits=" + std::to_string(Format.wBitsPerSample) +
         (Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? " float" : "");
}

std::string WaveErrorText(MMRESULT Result, MMRESULT (*GetErrorTextA)(MMRESULT, char*, UINT)) {
  if (Result == MMSYSERR_NOERROR) return std::string();
  char text[128] = {};
  GetErrorTextA(Result, text, sizeof(text));
  return std::string(text, strnlen(text, sizeof(text)));
}
