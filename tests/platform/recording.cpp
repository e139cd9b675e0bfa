/*
 * Plays one looped period on the simulated card, records as many frames, and reads them back as
 * scaled samples, DFT bins or means. Time moves only through Advance, and ProcessMessages then
 * delivers the notifications. As the record spans exactly one period, a tone on a bin stays in it
 * whatever the phase of the loop.
 */
#include "recording.h"

#include <cmath>
#include <cstring>

long double Recording::Channel(std::size_t frame, int ch) const {
  return samples[2 * frame + ch] / 32768.0L;
}

std::complex<long double> Recording::Bin(int ch, std::size_t k) const {
  std::complex<long double> sum = 0;
  // Reducing k x n modulo the period keeps the angle within one turn, so large products cost no
  // precision.
  for (std::size_t n = 0; n < kPeriod; ++n)
    sum += Channel(n, ch) * std::polar(1.0L, -2 * kPi * ((k * n) % kPeriod) / kPeriod);
  return sum;
}

long double Recording::Mean(int ch) const {
  long double sum = 0;
  for (std::size_t n = 0; n < kPeriod; ++n) sum += Channel(n, ch);
  return sum / kPeriod;
}

Recording PlayAndRecord(sim::SimCard& card, long double amplitude, std::size_t bin) {
  Recorder window;
  const WAVEFORMATEX f = Format();
  HWAVEOUT out = 0;
  HWAVEIN in = 0;
  EXPECT_EQ(waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  Buffer period(kPeriod * 4, WHDR_BEGINLOOP | WHDR_ENDLOOP, 0xFFFFFFFF);
  auto* samples = reinterpret_cast<std::int16_t*>(period.data.data());
  for (std::size_t n = 0; n < kPeriod; ++n) {
    const long double x = amplitude * std::sin(2 * kPi * ((bin * n) % kPeriod) / kPeriod);
    samples[2 * n] = samples[2 * n + 1] = static_cast<std::int16_t>(std::llrint(x * 32767));
  }
  Buffer record(kPeriod * 4);
  waveOutPrepareHeader(out, &period.header, sizeof(WAVEHDR));
  waveOutWrite(out, &period.header, sizeof(WAVEHDR));
  waveInPrepareHeader(in, &record.header, sizeof(WAVEHDR));
  waveInAddBuffer(in, &record.header, sizeof(WAVEHDR));
  card.Advance(1000);
  waveInStart(in);
  card.Advance(kPeriod);
  ProcessMessages();
  EXPECT_EQ(window.Count(MM_WIM_DATA), 1u);
  // Both devices are reset first, because a header still queued cannot be unprepared, and the
  // looped one would never finish by itself.
  waveOutReset(out);
  waveInReset(in);
  waveOutUnprepareHeader(out, &period.header, sizeof(WAVEHDR));
  waveInUnprepareHeader(in, &record.header, sizeof(WAVEHDR));
  waveOutClose(out);
  waveInClose(in);
  ProcessMessages();
  Recording r;
  r.samples.resize(kPeriod * 2);
  std::memcpy(r.samples.data(), record.data.data(), kPeriod * 4);
  return r;
}
