// Free-running time: play a looped period and record it back through the fixture, the way the
// device classes do, with no call that moves time.
#include <cmath>
#include <complex>
#include <cstring>

#include "platform/accounting.h"
#include "support.h"

namespace {

// The tone runs a whole number of cycles per period, 43 in 2048 frames, so any 2048 consecutive
// recorded frames hold whole cycles. The bin then takes in the full tone with no leakage, and its
// magnitude doesn't depend on where the recording began.
constexpr std::size_t kPeriod = 2048;
constexpr std::size_t kBin = 43;
constexpr std::size_t kBuffers = 4;
constexpr long double kPi = 3.141592653589793238462643383279502884L;

TEST(EndToEnd, ALoopedPeriodComesBackThroughTheFixtureInFreeRunningTime) {
  sim::Config config = QuietConfig();
  config.clock = sim::ClockMode::FreeRunning;
  config.zx = "short";
  sim::SimCard& card = UseQuietCard(config);
  Recorder window;
  const WAVEFORMATEX f = Format();
  HWAVEOUT out;
  HWAVEIN in;
  ASSERT_EQ(waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);

  std::vector<Buffer> play;
  // Both blocks hold the same period, so the joins between them and at the loop point are
  // seamless. A frame is 4 bytes, two channels of 16 bits.
  play.emplace_back(kPeriod * 4, WHDR_BEGINLOOP, 0xFFFFFFFF);
  play.emplace_back(kPeriod * 4, WHDR_ENDLOOP, 0xFFFFFFFF);
  for (Buffer& b : play) {
    auto* s = reinterpret_cast<std::int16_t*>(b.data.data());
    for (std::size_t n = 0; n < kPeriod; ++n)
      s[2 * n] = s[2 * n + 1] = static_cast<std::int16_t>(
          std::llrint(0.8L * 32767 * std::sin(2 * kPi * kBin * n / kPeriod)));
    waveOutPrepareHeader(out, &b.header, sizeof(WAVEHDR));
    waveOutWrite(out, &b.header, sizeof(WAVEHDR));
  }
  std::vector<Buffer> ring;
  for (std::size_t i = 0; i < kBuffers; ++i) ring.emplace_back(kPeriod * 4);
  for (Buffer& b : ring) {
    waveInPrepareHeader(in, &b.header, sizeof(WAVEHDR));
    waveInAddBuffer(in, &b.header, sizeof(WAVEHDR));
  }
  // The counter is a running total over earlier tests too, so only its growth from here on counts.
  const auto recordedBefore = platform::Accounts().framesRecorded.load();
  waveInStart(in);

  // Requeue every filled buffer, as a capture ring does, until a dozen have come back.
  std::size_t handled = 0;
  // The round limit turns a recording that stalls into a failed assertion instead of a hang. The
  // index carries over between rounds, so each returned header is requeued once.
  for (int round = 0; round < 1000 && handled < 12; ++round) {
    ProcessMessages();
    const auto data = window.Headers(MM_WIM_DATA);
    for (; handled < data.size() && handled < 12; ++handled)
      waveInAddBuffer(in, data[handled], sizeof(WAVEHDR));
  }
  ASSERT_EQ(handled, 12u);
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  waveInGetPosition(in, &t, sizeof t);
  EXPECT_EQ(t.u.sample, platform::Accounts().framesRecorded - recordedBefore);  // nothing lost

  const WAVEHDR* last = window.Headers(MM_WIM_DATA)[11];
  const auto* s = reinterpret_cast<const std::int16_t*>(last->lpData);
  std::complex<long double> left = 0, right = 0;
  for (std::size_t n = 0; n < kPeriod; ++n) {
    const auto w = std::polar(1.0L, -2 * kPi * kBin * n / kPeriod);
    left += s[2 * n] / 32768.0L * w;
    right += s[2 * n + 1] / 32768.0L * w;
  }
  // A short Zx: both inputs see R / (R + Rout/2) of the drive.
  const long double expected = 0.8L * 32767 / 32768 * 10 / 10.5L;
  // A sine of amplitude A over whole cycles sums to A * kPeriod / 2 in its bin, hence the factor 2
  // / kPeriod.
  EXPECT_NEAR(2 * std::abs(left) / kPeriod, expected, 1e-4L);
  EXPECT_NEAR(std::abs(right / left), 1.0L, 1e-6L);
  EXPECT_GT(card.Seconds(), 0.4);

  // The resets hand back the queued capture buffers and end the loop. Unpreparing or closing
  // before that would fail with the buffers still in use.
  waveInReset(in);
  waveOutReset(out);
  ProcessMessages();
  for (Buffer& b : ring) waveInUnprepareHeader(in, &b.header, sizeof(WAVEHDR));
  for (Buffer& b : play) waveOutUnprepareHeader(out, &b.header, sizeof(WAVEHDR));
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

}  // namespace
