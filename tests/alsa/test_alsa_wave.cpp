// Wave devices of the ALSA driver on the private sound server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fakes.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "sound_server.h"
#include "tests/support/pcm_format.h"

namespace {

using namespace alsatest;

constexpr DWORD kRate = 48000;  // the null sink's own rate: nothing is resampled on the way

WAVEFORMATEX Format(DWORD rate, WORD bits, WORD channels) {
  return testsupport::PcmFormat(rate, bits, channels);
}

class AlsaWave : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    driver_ = platform::MakeAlsaDriver();
    ASSERT_NE(driver_, nullptr) << "the server is up, but ALSA lists no device";
  }
  std::unique_ptr<platform::Driver> driver_;
};

TEST_F(AlsaWave, TheServerIsTheFirstDeviceBothWaysAndEveryListedDeviceOpens) {
  ASSERT_GE(driver_->WaveInCount(), 1u);
  ASSERT_GE(driver_->WaveOutCount(), 1u);
  WAVEINCAPSA in{};
  WAVEOUTCAPSA out{};
  ASSERT_EQ(driver_->WaveInCaps(0, in), MMSYSERR_NOERROR);
  ASSERT_EQ(driver_->WaveOutCaps(0, out), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, "Default (sound server)");
  EXPECT_STREQ(out.szPname, "Default (sound server)");
  EXPECT_EQ(driver_->WaveInCaps(driver_->WaveInCount(), in), MMSYSERR_BADDEVICEID);

  RecordingSink sink(2);
  LoopSource source(MultiSine(480, 2), 2);
  for (unsigned i = 0; i < driver_->WaveInCount(); ++i) {
    ASSERT_EQ(driver_->WaveInCaps(i, in), MMSYSERR_NOERROR);
    EXPECT_LT(std::strlen(in.szPname), 32u);
    std::unique_ptr<platform::WaveStream> stream;
    EXPECT_EQ(driver_->OpenWaveIn(i, Format(44100, 16, 2), 0, sink, stream), MMSYSERR_NOERROR)
        << in.szPname;
  }
  for (unsigned i = 0; i < driver_->WaveOutCount(); ++i) {
    ASSERT_EQ(driver_->WaveOutCaps(i, out), MMSYSERR_NOERROR);
    EXPECT_LT(std::strlen(out.szPname), 32u);
    std::unique_ptr<platform::WaveStream> stream;
    EXPECT_EQ(driver_->OpenWaveOut(i, Format(44100, 16, 2), 0, source, stream), MMSYSERR_NOERROR)
        << out.szPname;
  }
}

TEST_F(AlsaWave, TheServerOffersEveryStandardFormat) {
  WAVEINCAPSA in{};
  WAVEOUTCAPSA out{};
  ASSERT_EQ(driver_->WaveInCaps(0, in), MMSYSERR_NOERROR);
  ASSERT_EQ(driver_->WaveOutCaps(0, out), MMSYSERR_NOERROR);
  EXPECT_EQ(in.dwFormats, 0xFFFu);
  EXPECT_EQ(out.dwFormats, 0xFFFu);
  EXPECT_EQ(in.wChannels, 2);
  EXPECT_EQ(out.wChannels, 2);
  EXPECT_EQ(out.dwSupport & WAVECAPS_SYNC, 0u);
  // The server mixes in floats and its plugin hands them over as they are.
  EXPECT_EQ(in.dwWideFormats, WAVE_WIDE_FLOAT32 | WAVE_WIDE_PCM32 | WAVE_WIDE_PCM24);
}

// What the format negotiation of the wave devices asks for: 48000, then doublings, with and
// without WAVE_FORMAT_DIRECT. The server takes every rate up to its limit natively.
TEST_F(AlsaWave, OpensTakeTheRatesTheServerHasAndRefuseTheOthers) {
  struct Case {
    DWORD rate;
    WORD bits, channels;
    DWORD flags;
    MMRESULT expected;
  } cases[] = {
      {11025, 8, 1, 0, MMSYSERR_NOERROR},
      {44100, 16, 2, 0, MMSYSERR_NOERROR},
      {48000, 16, 2, 0, MMSYSERR_NOERROR},
      {48000, 16, 2, WAVE_FORMAT_DIRECT, MMSYSERR_NOERROR},
      {96000, 16, 2, WAVE_FORMAT_DIRECT, MMSYSERR_NOERROR},
      {192000, 16, 2, WAVE_FORMAT_DIRECT, MMSYSERR_NOERROR},
      {768000, 16, 2, 0, WAVERR_BADFORMAT},  // beyond the server's limit
      {768000, 16, 2, WAVE_FORMAT_DIRECT, WAVERR_BADFORMAT},
      {48000, 24, 2, 0, MMSYSERR_NOERROR},
      {48000, 32, 2, 0, MMSYSERR_NOERROR},
      {48000, 12, 2, 0, WAVERR_BADFORMAT},  // not a format of ours
      {48000, 16, 0, 0, WAVERR_BADFORMAT},
  };
  RecordingSink sink(2);
  LoopSource source(MultiSine(480, 2), 2);
  for (const Case& c : cases) {
    const WAVEFORMATEX f = Format(c.rate, c.bits, c.channels);
    std::unique_ptr<platform::WaveStream> in, out;
    EXPECT_EQ(driver_->OpenWaveIn(0, f, c.flags, sink, in), c.expected) << c.rate << " in";
    EXPECT_EQ(driver_->OpenWaveOut(0, f, c.flags, source, out), c.expected) << c.rate << " out";
    EXPECT_EQ(in != nullptr, c.expected == MMSYSERR_NOERROR);
  }
}

// The lag that best aligns the recording with the looped period, from one period of it.
std::size_t BestLag(const std::vector<std::int16_t>& rec, std::size_t from,
                    const std::vector<std::int16_t>& ref, std::size_t period) {
  std::size_t best = 0;
  double bestDot = -1e300;
  for (std::size_t lag = 0; lag < period; ++lag) {
    double dot = 0;
    for (std::size_t i = 0; i < period; ++i)
      dot += double(rec[(from + i) * 2]) * ref[((lag + i) % period) * 2];
    if (dot > bestDot) bestDot = dot, best = lag;
  }
  return best;
}

double Correlation(const std::vector<std::int16_t>& rec, std::size_t from, std::size_t frames,
                   const std::vector<std::int16_t>& ref, std::size_t period, std::size_t lag,
                   unsigned channel) {
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = rec[(from + i) * 2 + channel];
    const double y = ref[((lag + i) % period) * 2 + channel];
    sxy += x * y, sxx += x * x, syy += y * y;
  }
  return sxy / std::sqrt(sxx * syy);
}

// Plays a multi-sine into the null sink and records its monitor for a few seconds of real time.
TEST_F(AlsaWave, APlayedMultiSineComesBackSampleForSampleThroughTheMonitor) {
  constexpr std::size_t kPeriod = 4800;
  const std::vector<std::int16_t> ref = MultiSine(kPeriod, 2);
  RecordingSink sink(2);
  LoopSource source(ref, 2);
  std::unique_ptr<platform::WaveStream> in, out;
  ASSERT_EQ(driver_->OpenWaveIn(0, Format(kRate, 16, 2), 0, sink, in), MMSYSERR_NOERROR);
  ASSERT_EQ(driver_->OpenWaveOut(0, Format(kRate, 16, 2), 0, source, out), MMSYSERR_NOERROR);
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
  ASSERT_EQ(out->Start(), MMSYSERR_NOERROR);
  // Up to two seconds pass before an idle null sink delivers its first block.
  const std::size_t wanted = 4 * kRate;
  ASSERT_TRUE(sink.WaitFrames(wanted, Seconds(kPatienceSeconds))) << "recorded " << sink.Frames();
  EXPECT_EQ(in->Stop(), MMSYSERR_NOERROR);
  EXPECT_EQ(out->Stop(), MMSYSERR_NOERROR);
  const double elapsed = Seconds(Clock::now() - started).count();

  const std::vector<std::int16_t> rec = sink.Samples();
  std::size_t onset = 0;
  while (onset < rec.size() / 2 && std::abs(rec[onset * 2]) < 1000) ++onset;
  const std::size_t from = onset + kRate / 5;  // past the edge where playback began
  ASSERT_LT(from + 2 * kRate, rec.size() / 2) << "the signal arrived too late: " << onset;
  const std::size_t frames = rec.size() / 2 - from;
  const std::size_t lag = BestLag(rec, from, ref, kPeriod);
  EXPECT_GT(Correlation(rec, from, frames, ref, kPeriod, lag, 0), 0.999);
  EXPECT_GT(Correlation(rec, from, frames, ref, kPeriod, lag, 1), 0.999);

  // Frames delivered keep pace with real time; nothing was lost, nothing doubled.
  EXPECT_EQ(sink.LostFrames(), 0u);
  const double span = sink.Span();
  EXPECT_NEAR(double(sink.Frames()), span * kRate, 0.02 * span * kRate + kRate / 10.0);
  // The output renders at the same pace, ahead of what came back by no more than the latency of
  // the way round.
  const double ahead = double(source.Rendered()) - double(sink.Frames());
  EXPECT_GE(ahead, 0);
  EXPECT_LT(ahead, kRate / 2.0);
  // Beyond real time only by the driver's buffer (200 ms), which a server may take in at once
  // (PipeWire does, PulseAudio paces it).
  const double bufferFrames = 0.2 * kRate;
  EXPECT_LT(double(source.Rendered()), elapsed * kRate + bufferFrames);
}

TEST_F(AlsaWave, StopEndsTheStreamWithItsWorkerAndItStartsAgain) {
  RecordingSink sink(2);
  std::unique_ptr<platform::WaveStream> in;
  ASSERT_EQ(driver_->OpenWaveIn(0, Format(kRate, 16, 2), 0, sink, in), MMSYSERR_NOERROR);
  ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
  ASSERT_TRUE(sink.WaitFrames(kRate / 10, Seconds(kPatienceSeconds)));
  EXPECT_EQ(in->Stop(), MMSYSERR_NOERROR);
  const std::size_t stopped = sink.Frames();
  EXPECT_EQ(in->Stop(), MMSYSERR_NOERROR);  // a second stop changes nothing
  EXPECT_EQ(sink.Frames(), stopped);
  // A worker that Stop had to leave behind would keep the device, and the start would fail.
  ASSERT_EQ(in->Start(), MMSYSERR_NOERROR);
  EXPECT_TRUE(sink.WaitFrames(stopped + kRate / 10, Seconds(kPatienceSeconds)));
  in.reset();  // destroys a running stream
}

}  // namespace
