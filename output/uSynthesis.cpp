/*
 * Computes one period of a test signal in long double in channel 0, from which CopyChannelZero
 * duplicates it to the other channels. Both public functions fix the period length first, size the
 * matrix through SizeMatrix and only then write samples. The multi-sine needs a second pass over
 * its samples, because the scale depends on the peak of the finished sum; the trapezoid is written
 * at its final level at once.
 */
#include "output/uSynthesis.h"

#include <cmath>
#include <stdexcept>

namespace {

constexpr long double TwoPi = 6.2831853071795864770L;
constexpr long double Level = 0.45L;
constexpr long double Span = 0.9L;

// Both signals are built in channel 0 and then copied, so channel 0 must exist.
void SizeMatrix(std::uint16_t Channels, std::uint32_t Length, TDataMatrix& Data) {
  Data.assign(Channels, TDataVector(Length));
  if (Channels == 0) throw std::range_error("no output channel");
}

void CopyChannelZero(TDataMatrix& Data) {
  for (std::size_t c = 1; c < Data.size(); ++c) Data[c] = Data[0];
}

// Frames of one ramp or level: rounded to nearest, halves to even; must leave room for the
// whole period in 32 bits.
std::int64_t Frames(long double Seconds, std::uint32_t SampleRate, bool AtLeastOne) {
  if (!std::isfinite(Seconds)) throw std::domain_error("time is not finite");
  if (Seconds < 0) throw std::domain_error("negative time");
  long double x = Seconds * SampleRate;
  // A ramp of at least one frame keeps the period at 2 frames or more even when both times are 0.
  if (AtLeastOne && x < 1) x = 1;
  x = std::nearbyint(x);
  if (x > 2147483647.0L) throw std::range_error("period does not fit");
  return static_cast<std::int64_t>(x);
}

}  // namespace

void MultiSinPeriod(std::uint32_t SampleRate, std::uint16_t Channels, std::int32_t LastTone,
                    std::int32_t OctaveStep, std::uint32_t PeriodBase, TDataMatrix& Data,
                    std::uint32_t& Length) {
  std::uint32_t L = 4096;
  if (SampleRate > 150000)
    L = 8192;
  else if (SampleRate < 75000)
    L = 2048;
  Length = L;
  SizeMatrix(Channels, L, Data);

  // Unsigned on purpose: PeriodBase 0 wraps to the largest period rather than failing.
  const std::uint32_t divisor = PeriodBase - 1u;
  if (divisor == 0 && LastTone >= 0) throw std::domain_error("division by zero in MultiSin");
  TDataVector& out = Data[0];
  long double M = 0;
  for (std::uint32_t i = 0; i < L; ++i) {
    long double s = 0;
    for (std::int64_t k = 0; k <= LastTone; ++k) {
      const std::int64_t shift = k * OctaveStep;
      // 1 << 30 is the largest power of two that a signed 32-bit integer holds.
      if (shift < 0 || shift >= 31) throw std::domain_error("tone multiplier out of range");
      const long double multiplier = static_cast<long double>(std::int32_t{1} << shift);
      s = s + std::sin(((multiplier * TwoPi) * i) / divisor);
    }
    out[i] = s;
    if (s > M) M = s;
  }
  // A negative LastTone skips the tone loop, so every sum and M stay 0 and the call ends here,
  // before the division.
  if (M == 0) throw std::domain_error("division by zero in MultiSin");
  const long double Scale = Level / M;
  for (long double& x : out) x *= Scale;
  CopyChannelZero(Data);
}

void TrapeziumPeriod(std::uint32_t SampleRate, std::uint16_t Channels, long double RampTime,
                     long double HoldTime, TDataMatrix& Data, std::uint32_t& Length) {
  const std::int64_t R = Frames(RampTime, SampleRate, true);
  const std::int64_t H = Frames(HoldTime, SampleRate, false);
  const std::int64_t L = 2 * (R + H);
  if (L > 0xFFFFFFFFll) throw std::range_error("period does not fit");
  Length = static_cast<std::uint32_t>(L);
  SizeMatrix(Channels, Length, Data);

  TDataVector& out = Data[0];
  std::size_t i = 0;
  // j starts at 1, so a ramp leaves out the level it comes from and ends exactly on the next one.
  // With R = 3 and H = 2 the 10 frames are -0.15, 0.15, 0.45, 0.45, 0.45, 0.15, -0.15, -0.45,
  // -0.45, -0.45, and the repeat joins on without a doubled step.
  for (std::int64_t j = 1; j <= R; ++j) out[i++] = (j * Span) / R + (-Level);
  for (std::int64_t j = 0; j < H; ++j) out[i++] = Level;
  for (std::int64_t j = 1; j <= R; ++j) out[i++] = Level - (j * Span) / R;
  for (std::int64_t j = 0; j < H; ++j) out[i++] = -Level;
  CopyChannelZero(Data);
}
