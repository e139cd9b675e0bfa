// The multimedia calls of the platform on the ALSA driver alone, against the sound server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "fakes.h"
#include "platform/msgwindow.h"
#include "server_setup.h"
#include "sound_server.h"
#include "tests/support/pcm_format.h"
#include "tests/support/recorder.h"

namespace {

using namespace alsatest;
using testsupport::Buffer;
using testsupport::Message;
using testsupport::Recorder;

constexpr DWORD kRate = 48000;
constexpr std::size_t kPeriod = 4800;  // the looped output period, 0.1 s
// One capture buffer spans exactly one pass of the loop: 4800 frames of 4 bytes, 19200 bytes.
constexpr std::size_t kBufferFrames = 4800;

WAVEFORMATEX Stereo(DWORD rate) { return testsupport::PcmFormat(rate, 16, 2); }

// Each test gets the levels reset before the ALSA driver is installed. When SetUp skips or fails,
// the test body does not run but TearDown still does, and Restore then finds only what was really
// changed.
class AlsaCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ResetLevels();
    ASSERT_NE(setup_.InstallAlsa(), nullptr);
  }
  void TearDown() override { setup_.Restore(); }
  ServerSetup setup_;
};

TEST_F(AlsaCalls, TheCallsListTheServerAndBindItsMixerToBothDefaultDevices) {
  ASSERT_GE(waveInGetNumDevs(), 1u);
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  WAVEINCAPSA in{};
  WAVEOUTCAPSA out{};
  ASSERT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, "Default (sound server)");
  // The twelve low bits are the standard formats at 11.025, 22.05 and 44.1 kHz, each in mono and
  // stereo with 8 and 16 bits.
  EXPECT_EQ(in.dwFormats, 0xFFFu);
  EXPECT_EQ(out.dwFormats, 0xFFFu);
  // Starts at 99 so that a call which leaves the value untouched cannot pass for mixer 0.
  UINT inMixer = 99, outMixer = 99;
  ASSERT_EQ(mixerGetID(0, &inMixer, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerGetID(0, &outMixer, MIXER_OBJECTF_WAVEOUT), MMSYSERR_NOERROR);
  EXPECT_EQ(inMixer, 0u);
  EXPECT_EQ(outMixer, 0u);
  MIXERCAPSA caps{};
  ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Default (sound server)");
  EXPECT_EQ(caps.cDestinations, 2u);
}

// The test opens of the format search: each opens, reports its open and, closed, its close.
TEST_F(AlsaCalls, TestOpensAtTheNegotiatedRatesOpenAndClose) {
  Recorder window;
  for (DWORD rate : {44100u, 48000u, 96000u, 192000u}) {
    for (DWORD flags : {0u, DWORD(WAVE_FORMAT_DIRECT)}) {
      // The wait below counts to four, so messages of the previous round must not be left in the
      // list.
      window.received.clear();
      const WAVEFORMATEX f = Stereo(rate);
      HWAVEIN in = 0;
      ASSERT_EQ(waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW | flags),
                MMSYSERR_NOERROR)
          << rate;
      HWAVEOUT out = 0;
      ASSERT_EQ(waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW | flags),
                MMSYSERR_NOERROR)
          << rate;
      EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
      EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
      ASSERT_TRUE(PumpUntil([&] { return window.received.size() == 4; }, kPatienceSeconds));
      EXPECT_EQ(window.Count(MM_WIM_OPEN), 1u);
      EXPECT_EQ(window.Count(MM_WIM_CLOSE), 1u);
      EXPECT_EQ(window.Count(MM_WOM_OPEN), 1u);
      EXPECT_EQ(window.Count(MM_WOM_CLOSE), 1u);
    }
  }
}

// Finds where in the loop the recording begins, from one period of the first channel, then
// correlates the whole recording with the loop at that lag and returns the worse channel. A frame
// lost or repeated midway shifts all that follows and lowers the result. `rec` must hold at least
// kPeriod frames and `ref` exactly one period, both interleaved stereo.
double BestCorrelation(const std::vector<std::int16_t>& rec, const std::vector<std::int16_t>& ref) {
  const std::size_t frames = rec.size() / 2;
  std::size_t bestLag = 0;
  // Below any possible sum, which for 4800 full-scale products stays within about 5.2e12 either
  // way, so lag 0 is always taken first.
  double bestDot = -1e300;
  for (std::size_t lag = 0; lag < kPeriod; ++lag) {
    double dot = 0;
    // At lag 100, recorded frame 0 meets loop frame 100 and recorded frame 4700 wraps round to
    // loop frame 0.
    for (std::size_t i = 0; i < kPeriod; ++i)
      dot += double(rec[i * 2]) * ref[((lag + i) % kPeriod) * 2];
    if (dot > bestDot) bestDot = dot, bestLag = lag;
  }
  double worst = 1;
  for (unsigned c = 0; c < 2; ++c) {
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double x = rec[i * 2 + c], y = ref[((bestLag + i) % kPeriod) * 2 + c];
      sxy += x * y, sxx += x * x, syy += y * y;
    }
    // Dividing by both energies cancels the level: a recording at half the volume scores the same
    // as one at full volume.
    worst = std::min(worst, sxy / std::sqrt(sxx * syy));
  }
  return worst;
}

// Plays a looped multi-sine and records it through the calls, buffer after buffer, re-queuing
// each as it comes back, for about three seconds of real time.
TEST_F(AlsaCalls, CaptureFillsTheQueuedBuffersInOrderWithThePlayedLoopAndCountsThePosition) {
  Recorder window;
  const WAVEFORMATEX f = Stereo(kRate);
  const std::vector<std::int16_t> ref = MultiSine(kPeriod, 2);
  Buffer loop(kPeriod * 4);
  std::memcpy(loop.data.data(), ref.data(), loop.data.size());
  // Both flags on one header make it the whole loop, and the highest count keeps it playing until
  // waveOutReset.
  loop.header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  loop.header.dwLoops = 0xFFFFFFFF;
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(out, &loop.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &loop.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);

  HWAVEIN in = 0;
  ASSERT_EQ(waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // Held by pointer so that the headers already queued keep their addresses while the vector
  // grows.
  std::vector<std::unique_ptr<Buffer>> ring;
  for (int i = 0; i < 4; ++i) {
    ring.push_back(std::make_unique<Buffer>(kBufferFrames * 4));
    ASSERT_EQ(waveInPrepareHeader(in, &ring.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &ring.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  std::vector<std::int16_t> recorded;
  std::vector<WAVEHDR*> order;
  std::vector<DWORD> bytes;  // as each buffer came back
  bool keep = true;
  // Set before waveInStart so that no filled buffer goes unseen. The samples are copied out before
  // the buffer is queued again, as recording may overwrite it from then on.
  window.onMessage = [&](const Message& m) {
    if (m.message != MM_WIM_DATA) return;
    auto* h = reinterpret_cast<WAVEHDR*>(m.lParam);
    order.push_back(h);
    bytes.push_back(h->dwBytesRecorded);
    const auto* s = reinterpret_cast<const std::int16_t*>(h->lpData);
    // Bytes to 16-bit samples over both channels: a full buffer of 19200 bytes gives 9600 samples.
    recorded.insert(recorded.end(), s, s + h->dwBytesRecorded / 2);
    if (keep) waveInAddBuffer(in, h, sizeof(WAVEHDR));
  };
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  // Up to two seconds pass before an idle null sink delivers its first block.
  std::size_t onset = 0;
  // `onset` keeps its place between calls, so each poll scans only frames not yet passed as quiet.
  // It stops at the first frame whose first channel reaches 1000 in size.
  auto signalFor = [&](std::size_t frames) {
    while (onset < recorded.size() / 2 && std::abs(recorded[onset * 2]) < 1000) ++onset;
    return onset < recorded.size() / 2 && recorded.size() / 2 >= onset + frames;
  };
  // Three seconds are 144000 frames, so at least 30 buffers have come back and the ring of four
  // has gone round more than seven times.
  ASSERT_TRUE(PumpUntil([&] { return signalFor(3 * kRate); }, kPatienceSeconds));
  MMTIME position{};
  position.wType = TIME_SAMPLES;
  ASSERT_EQ(waveInGetPosition(in, &position, sizeof position), MMSYSERR_NOERROR);
  // Buffers come back full, in the order queued, and the position counts every frame recorded
  // (nothing was lost: a buffer was always queued).
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], &ring[i % ring.size()]->header) << i;
    EXPECT_EQ(bytes[i], kBufferFrames * 4);
  }
  // The position may run ahead of the delivered buffers by what is recorded but not yet handed
  // over, which is less than the four queued buffers, 19200 frames.
  EXPECT_GE(position.u.sample, recorded.size() / 2);
  EXPECT_LT(position.u.sample, recorded.size() / 2 + ring.size() * kBufferFrames);

  // Reset hands back the queued buffers through the same handler, which must not queue them again.
  keep = false;
  const std::size_t before = order.size();
  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(PumpUntil([&] { return order.size() == before + ring.size(); }, kPatienceSeconds));
  ASSERT_EQ(waveInGetPosition(in, &position, sizeof position), MMSYSERR_NOERROR);
  EXPECT_EQ(position.u.sample, 0u);
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(MM_WOM_DONE) == 1; }, kPatienceSeconds));

  // Leaves out the first 0.2 s after the onset, and ends at the buffers counted before the reset,
  // since those the reset returned may be partly filled. At least 134400 frames remain, 28
  // periods.
  const std::vector<std::int16_t> steady(recorded.begin() + (onset + kRate / 5) * 2,
                                         recorded.begin() + before * kBufferFrames * 2);
  EXPECT_GT(BestCorrelation(steady, ref), 0.999);

  for (auto& b : ring) EXPECT_EQ(waveInUnprepareHeader(in, &b->header, sizeof(WAVEHDR)), 0u);
  EXPECT_EQ(waveOutUnprepareHeader(out, &loop.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_TRUE(
      PumpUntil([&] { return window.Count(MM_WIM_CLOSE) + window.Count(MM_WOM_CLOSE) == 2; },
                kPatienceSeconds));
}

// Follows the master volume both ways: a change made by amixer must arrive as a message and then
// in the control's value, and a change made through the mixer must show in amixer.
TEST_F(AlsaCalls, AnotherClientsChangeOfMasterReachesTheOpeningWindow) {
  Recorder window;
  HMIXER mixer = 0;
  ASSERT_EQ(mixerOpen(&mixer, 0, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwDestination = 0;
  ASSERT_EQ(mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
  EXPECT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  // Sized from the line's own count, because the query below writes that many controls into it.
  std::vector<MIXERCONTROLA> controls(line.cControls);
  MIXERLINECONTROLSA query{};
  query.cbStruct = sizeof query;
  query.dwLineID = line.dwLineID;
  query.cControls = line.cControls;
  query.cbmxctrl = sizeof(MIXERCONTROLA);
  query.pamxctrl = controls.data();
  ASSERT_EQ(mixerGetLineControlsA(mixer, &query, MIXER_GETLINECONTROLSF_ALL), MMSYSERR_NOERROR);
  // Zero stands for no volume control found, which the assertion after the loop rules out.
  DWORD volume = 0;
  for (const MIXERCONTROLA& c : controls)
    if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) volume = c.dwControlID;
  ASSERT_NE(volume, 0u);

  Shell("amixer -q -D pulse sset Master 50%");
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Received messages pile up, so the whole list is searched for one carrying both this
        // mixer's handle and the volume control's id.
        for (const Message& m : window.received)
          if (m.message == MM_MIXM_CONTROL_CHANGE && m.wParam == mixer &&
              static_cast<DWORD>(m.lParam) == volume)
            return true;
        return false;
      },
      kPatienceSeconds));
  MIXERCONTROLDETAILS_UNSIGNED values[2] = {};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = volume;
  details.cChannels = 2;
  details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
  details.paDetails = values;
  // amixer may still be between its two channels; the read takes in what has arrived.
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Read again on every poll until the second channel has arrived; the first is checked
        // after the wait. 8192 is 65536 / 8.
        mixerGetControlDetailsA(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE);
        return values[1].dwValue == 8192;
      },
      kPatienceSeconds));
  // The server's 50% is (1/2)^3 of full amplitude.
  EXPECT_EQ(values[0].dwValue, 8192u);

  values[0].dwValue = values[1].dwValue = 65535;
  ASSERT_EQ(mixerSetControlDetails(mixer, &details, MIXER_SETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  // Asks amixer, a separate client, so the check sees what the server holds and not merely what
  // this process remembers. The mixer's top value 65535 must come out as the server's full 65536.
  EXPECT_NE(Shell("amixer -D pulse sget Master").find("Playback 65536 [100%]"), std::string::npos);
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

}  // namespace
