// The wider capture formats: which ones an input tries, and their sample converters. Every
// reader maps a sample exactly onto the extended value the estimator takes (full scale -1..+1,
// the same convention as the 16-bit reader); the 64-bit mantissa holds every 32-bit value.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "devices/uCommon.h"

namespace {

long long roundedWide(long double X, long long Low, long long High) {
  const long double r = std::nearbyint(X);
  if (!(r >= Low && r <= High)) throw std::range_error("sample out of range");
  return static_cast<long long>(r);
}

void putLittleEndian(void* Dest, std::uint32_t V, int Bytes) {
  auto* p = static_cast<std::uint8_t*>(Dest);
  for (int i = 0; i < Bytes; ++i) p[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

std::uint32_t getLittleEndian(const void* Src, int Bytes) {
  const auto* p = static_cast<const std::uint8_t*>(Src);
  std::uint32_t v = 0;
  for (int i = 0; i < Bytes; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

WAVEFORMATEX widened(const WAVEFORMATEX& Base, WORD Tag, WORD Bits) {
  WAVEFORMATEX f = Base;
  f.wFormatTag = Tag;
  f.wBitsPerSample = Bits;
  CompleteFormat(f);
  return f;
}

}  // namespace

void SampleToInt24(void* Dest, long double X) {
  const long long v = roundedWide(X * 8388607.5L, -8388608, 8388607);
  putLittleEndian(Dest, static_cast<std::uint32_t>(v), 3);
}

void SampleToInt32(void* Dest, long double X) {
  const long long v = roundedWide(X * 2147483647.5L, -2147483648LL, 2147483647LL);
  putLittleEndian(Dest, static_cast<std::uint32_t>(v), 4);
}

void SampleToFloat(void* Dest, long double X) {
  if (!std::isfinite(X)) throw std::range_error("sample out of range");
  const float v = static_cast<float>(X);
  std::memcpy(Dest, &v, sizeof v);
}

long double Int24ToSample(const void* Src) {
  const std::uint32_t u = getLittleEndian(Src, 3);
  // Sign-extend from bit 23.
  const auto v = static_cast<std::int32_t>(u ^ 0x800000u) - 0x800000;
  return Int24Value(v);
}

long double Int32ToSample(const void* Src) {
  return Int32Value(static_cast<std::int32_t>(getLittleEndian(Src, 4)));
}

long double FloatToSample(const void* Src) {
  float v;
  std::memcpy(&v, Src, sizeof v);
  return v;
}

unsigned ResolutionBits(const WAVEFORMATEX& Format) {
  return Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 24u : Format.wBitsPerSample;
}

TSampleReader SampleReaderFor(const WAVEFORMATEX& Format) {
  if (Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
    return Format.wBitsPerSample == 32 ? FloatToSample : nullptr;
  if (Format.wFormatTag != WAVE_FORMAT_PCM) return nullptr;
  switch (Format.wBitsPerSample) {
    case 8: return ByteToSample;
    case 16: return SmallIntToSample;
    case 24: return Int24ToSample;
    case 32: return Int32ToSample;
    default: return nullptr;
  }
}

std::vector<WAVEFORMATEX> WideFormats(std::uint32_t Wide, const WAVEFORMATEX& Base) {
  // Floats first: a sound server mixes in floats, so they arrive as the server has them.
  std::vector<WAVEFORMATEX> formats;
  if ((Wide & WAVE_WIDE_FLOAT32) != 0) formats.push_back(widened(Base, WAVE_FORMAT_IEEE_FLOAT, 32));
  if ((Wide & WAVE_WIDE_PCM32) != 0) formats.push_back(widened(Base, WAVE_FORMAT_PCM, 32));
  if ((Wide & WAVE_WIDE_PCM24) != 0) formats.push_back(widened(Base, WAVE_FORMAT_PCM, 24));
  return formats;
}
