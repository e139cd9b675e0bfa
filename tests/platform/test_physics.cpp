// The fixture and converters, seen through the wave calls: play one looped period, record the
// same number of frames, and look at the recorded bin of the test tone.
#include <cmath>
#include <complex>
#include <cstring>

#include "engine/circuit.h"
#include "support.h"
#include "tests/support/case_name.h"

namespace {

using Complex = std::complex<long double>;

constexpr std::size_t kPeriod = 16384;
constexpr std::size_t kBin = 341;  // 999 Hz at 48000 Hz
constexpr long double kPi = 3.141592653589793238462643383279502884L;

struct Recording {
  std::vector<std::int16_t> samples;  // interleaved L, R
  long double Channel(std::size_t frame, int ch) const {
    return samples[2 * frame + ch] / 32768.0L;
  }
  Complex Bin(int ch, std::size_t k) const {
    Complex sum = 0;
    for (std::size_t n = 0; n < kPeriod; ++n)
      sum += Channel(n, ch) * std::polar(1.0L, -2 * kPi * k * n / kPeriod);
    return sum;
  }
  long double Mean(int ch) const {
    long double sum = 0;
    for (std::size_t n = 0; n < kPeriod; ++n) sum += Channel(n, ch);
    return sum / kPeriod;
  }
};

// Plays `amplitude` x sin at kBin on both outputs, in a loop, and records one period.
Recording PlayAndRecord(sim::SimCard& card, long double amplitude) {
  Recorder window;
  const WAVEFORMATEX f = Format();
  HWAVEOUT out = 0;
  HWAVEIN in = 0;
  EXPECT_EQ(waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  Buffer period(kPeriod * 4, WHDR_BEGINLOOP | WHDR_ENDLOOP, 0xFFFFFFFF);
  auto* samples = reinterpret_cast<std::int16_t*>(period.data.data());
  for (std::size_t n = 0; n < kPeriod; ++n) {
    const long double x = amplitude * std::sin(2 * kPi * kBin * n / kPeriod);
    samples[2 * n] = samples[2 * n + 1] = static_cast<std::int16_t>(std::llrint(x * 32767));
  }
  Buffer record(kPeriod * 4);
  waveOutPrepareHeader(out, &period.header, sizeof(WAVEHDR));
  waveOutWrite(out, &period.header, sizeof(WAVEHDR));
  waveInPrepareHeader(in, &record.header, sizeof(WAVEHDR));
  waveInAddBuffer(in, &record.header, sizeof(WAVEHDR));
  card.Advance(1000);  // recording starts at an arbitrary phase of the loop
  waveInStart(in);
  card.Advance(kPeriod);
  ProcessMessages();
  EXPECT_EQ(window.Count(MM_WIM_DATA), 1u);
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

struct DividerCase {
  const char* zx;
};

void PrintTo(const DividerCase& c, std::ostream* os) { *os << c.zx; }

class Divider : public ::testing::TestWithParam<DividerCase> {};

TEST_P(Divider, RecordedRatioOfTheInputsIsRoverRplusZx) {
  sim::Config config = QuietConfig();
  config.zx = GetParam().zx;
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0.9L);
  const long double f = kBin * 48000.0L / kPeriod;
  const Complex zx = circuit::Impedance(*circuit::Parse(GetParam().zx), f);
  const Complex expected = config.r / (config.r + zx);
  const Complex ratio = rec.Bin(1, kBin) / rec.Bin(0, kBin);
  EXPECT_LT(std::abs(ratio - expected), 1e-6L) << ratio << " vs " << expected;
}

INSTANTIATE_TEST_SUITE_P(Parts, Divider,
                         ::testing::Values(DividerCase{"2.2mH"}, DividerCase{"10uF"},
                                           DividerCase{"10R"}, DividerCase{"1mH+0.5R"}),
                         testsupport::PrintedName());

TEST(Converters, GainMismatchAndOffsetsAppearAsConfigured) {
  sim::Config config = QuietConfig();
  config.zx = "short";  // both inputs see the same voltage
  config.inputGain[1] = 0.9L;
  config.inputOffset[0] = 0.01L;
  config.inputOffset[1] = -0.02L;
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0.5L);
  EXPECT_NEAR(std::abs(rec.Bin(1, kBin) / rec.Bin(0, kBin)), 0.9L, 1e-5L);
  EXPECT_NEAR(rec.Mean(0), 0.01L, 1e-4L);
  EXPECT_NEAR(rec.Mean(1), -0.02L, 1e-4L);
}

TEST(Converters, InputsClipAtFullScale) {
  sim::Config config = QuietConfig();
  config.zx = "open";  // no load: the top sees the full drive
  sim::SimCard& card = UseQuietCard(config);
  card.SetInputPathGain(0, 2);
  const Recording rec = PlayAndRecord(card, 0.9L);
  std::int16_t lo = 0, hi = 0;
  std::size_t atLimit = 0;
  for (std::size_t n = 0; n < kPeriod; ++n) {
    const std::int16_t s = rec.samples[2 * n];
    lo = std::min(lo, s);
    hi = std::max(hi, s);
    atLimit += s == 32767 || s == -32768;
  }
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32768);
  EXPECT_GT(atLimit, kPeriod / 4);
  EXPECT_EQ(rec.samples[1], 0);  // open Zx: nothing reaches R
}

TEST(Converters, AnUnwiredSourceCarriesOnlyNoise) {
  sim::Config config = QuietConfig();
  config.noise = 1e-3L;
  sim::SimCard& card = UseQuietCard(config);
  card.SetInputSourceWired(false);
  const Recording rec = PlayAndRecord(card, 0.9L);
  long double power = 0;
  for (std::size_t n = 0; n < kPeriod; ++n) power += rec.Channel(n, 0) * rec.Channel(n, 0);
  EXPECT_NEAR(std::sqrt(power / kPeriod), 1e-3L, 1e-4L);
  EXPECT_LT(std::abs(rec.Bin(0, kBin)) / kPeriod, 1e-4L);  // no trace of the tone
}

}  // namespace
