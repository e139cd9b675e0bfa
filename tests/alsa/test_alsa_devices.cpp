// What users' ALSA configurations make of the device lists and the input: no configuration at
// all, a default device that speaks only S32_LE (no plug layer in the configuration), or only
// one other sample format (which the input records natively when it is wider), a silent
// default source (the monitor of an idle sink), a mono source doubled to stereo, and a default
// device that takes non-interleaved access only.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_fallback.h"
#include "event_loop.h"
#include "fakes.h"
#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "platform/drivers/alsa/alsa_util.h"
#include "platform/registry.h"
#include "server_setup.h"
#include "sound_server.h"
#include "tests/support/pcm_format.h"

namespace {

using namespace alsatest;

class AlsaConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override { REQUIRE_SOUND_SERVER(); }
  void TearDown() override {
    in_.reset();
    out_.reset();
    setup_.Restore();
  }

  // ALSA reads `text` as its whole configuration, or as the end of the user's configuration
  // (the server's, which its stock configuration takes in last) when `afterStock`.
  void UseConfig(const std::string& text, bool afterStock) {
    if (afterStock)
      setup_.AppendAlsaConfig(text);
    else
      setup_.UseOnlyAlsaConfig(text);
  }

  void Install(bool withSimulator) { setup_.InstallAlsa(withSimulator); }

  TLogEvent Sink() {
    return [this](const std::string& Text, bool IsInfo) {
      lines_.push_back((IsInfo ? "  " : "! ") + Text);
    };
  }
  bool Has(const std::string& prefix) const {
    for (const std::string& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  std::string Lines() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

  // Measures on the default devices until `line` shows, for a bounded time.
  bool MeasureUntil(const std::string& line, bool play) {
    bool outOk = false, inOk = false;
    out_ = std::make_unique<TSignalOut>(nullptr, outOk, Sink());
    in_ = std::make_unique<TSignalIn>(nullptr, inOk, Sink());
    // As a run starts: the mixers taken over.
    if (!outOk || !inOk || !out_->TakeOver(true) || !in_->TakeOver(true)) return false;
    if (out_->GetSampleRate() > in_->GetSampleRate()) out_->SetSampleRate(in_->GetSampleRate());
    if (in_->GetSampleRate() > out_->GetSampleRate()) in_->SetSampleRate(out_->GetSampleRate());
    // The channels differ by a step on a stereo way round, as they do across a component.
    if (play && !out_->SetAttenuationStep(1, 1)) return false;
    if (play) out_->MultiSin(9, 1, 1024);
    in_->BlockSize = static_cast<std::int32_t>(out_->GetPeriodLength());
    in_->StartMeasurement();
    const bool said = PumpUntil([&] { return Has(line); }, kPatienceSeconds);
    in_->Stop();
    out_->Stop();
    return said;
  }

  std::unique_ptr<TSignalOut> out_;
  std::unique_ptr<TSignalIn> in_;
  std::vector<std::string> lines_;
  ServerSetup setup_;
};

TEST_F(AlsaConfig, WithoutAnyConfigurationEveryDeviceIsSkippedWithAlsasReason) {
  UseConfig("", false);
  auto driver = platform::MakeAlsaDriver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->WaveInCount(), 0u);
  EXPECT_EQ(driver->WaveOutCount(), 0u);
  const std::vector<platform::SkippedDevice> skipped = driver->Skipped();
  bool input = false, output = false;
  for (const platform::SkippedDevice& s : skipped) {
    EXPECT_FALSE(s.reason.empty()) << s.kind << " " << s.name;
    if (s.kind != "mixer") {
      EXPECT_NE(s.reason.find("open: "), std::string::npos) << s.name << ": " << s.reason;
    }
    input |= s.kind == "input" && s.name == "default";
    output |= s.kind == "output" && s.name == "default";
  }
  EXPECT_TRUE(input && output);
}

TEST_F(AlsaConfig, TheSimulatedCardThatNobodyChoseIsSaidInRedWithEveryReason) {
  UseConfig("", false);
  Install(true);
  bool ok = false;
  in_ = std::make_unique<TSignalIn>(nullptr, ok, Sink());
  ASSERT_TRUE(ok) << Lines();
  EXPECT_TRUE(
      Has("! No real sound card could be opened for input: measuring on the simulated "
          "sound card."))
      << Lines();
  EXPECT_TRUE(Has("!   input default: open: ")) << Lines();
  out_ = std::make_unique<TSignalOut>(nullptr, ok, Sink());
  EXPECT_TRUE(Has("! No real sound card could be opened for output")) << Lines();
  EXPECT_TRUE(Has("!   output default: open: ")) << Lines();
}

TEST_F(AlsaConfig, ADefaultDeviceOfS32OnlyOpensThroughThePlugLayerAndSaysSo) {
  if (ServerPlugin() != "pipewire")
    GTEST_SKIP() << "only PipeWire's plugin can restrict a device to one format";
  UseConfig(
      "pcm.varnel_s32 { type pipewire format \"S32_LE\" }\n"
      "pcm.!default { type copy slave.pcm \"varnel_s32\" }\n",
      true);
  auto driver = platform::MakeAlsaDriver();
  ASSERT_GE(driver->WaveInCount(), 1u);
  ASSERT_GE(driver->WaveOutCount(), 1u);
  WAVEINCAPSA caps{};
  ASSERT_EQ(driver->WaveInCaps(0, caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Default (plug from S32_LE)");
  EXPECT_NE(caps.dwFormats & WAVE_FORMAT_4S16, 0u);
  for (const platform::SkippedDevice& s : driver->Skipped())
    EXPECT_NE(s.name, "default") << s.kind << ": " << s.reason;
}

// A default device restricted to one sample format: the input records it natively where it is
// wider than 16 bits (S24_LE widened to 32 bits by the plug layer), and 16 bits otherwise.
struct NativeFormat {
  const char* name;
  const char* alsa;
  DWORD wide;
  const char* bits;
};

void PrintTo(const NativeFormat& c, std::ostream* os) { *os << c.name; }

class AlsaNativeFormat : public AlsaConfig, public ::testing::WithParamInterface<NativeFormat> {};

TEST_P(AlsaNativeFormat, TheInputRecordsTheDevicesOwnFormatWhenItIsWider) {
  const NativeFormat& c = GetParam();
  if (ServerPlugin() != "pipewire")
    GTEST_SKIP() << "only PipeWire's plugin can restrict a device to one format";
  UseConfig(std::string("pcm.varnel_one { type pipewire format \"") + c.alsa +
                "\" }\n"
                "pcm.!default { type copy slave.pcm \"varnel_one\" }\n",
            true);
  Install(false);
  WAVEINCAPSA caps{};
  ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.dwWideFormats, c.wide) << caps.szPname;
  const std::string start =
      std::string("  WaveIn: Start: Channels=2, Sampling=48000, Bits=") + c.bits + ".";
  EXPECT_TRUE(MeasureUntil(start, true)) << Lines();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AlsaNativeFormat,
    ::testing::Values(NativeFormat{"Float", "FLOAT_LE", WAVE_WIDE_FLOAT32, "32 float"},
                      NativeFormat{"S32", "S32_LE", WAVE_WIDE_PCM32, "32"},
                      NativeFormat{"S24In32", "S24_LE", WAVE_WIDE_PCM32, "32"},
                      NativeFormat{"S24Packed", "S24_3LE", WAVE_WIDE_PCM24, "24"},
                      NativeFormat{"S16FallsBackTo16Bits", "S16_LE", 0, "16"}),
    [](const auto& Info) { return std::string(Info.param.name); });

TEST_F(AlsaConfig, ASilentDefaultSourceIsSaidOnceInRedWithTheHint) {
  ResetLevels();
  Install(false);
  // Both channels are silent, and both are named, in one line.
  const std::string line = "! No signal on input channels 0 (left) and 1 (right): ";
  ASSERT_TRUE(MeasureUntil(line, false)) << Lines();
  int said = 0;
  for (const std::string& l : lines_)
    said += l.find("No signal on input channel") != std::string::npos;
  EXPECT_EQ(said, 1) << Lines();
  EXPECT_TRUE(Has(line + input::kInputHint));
}

// The server's default source made mono (as a mono line-in or a headset is): the server doubles
// it to the two channels the program records.
TEST_F(AlsaConfig, AMonoSourceDoubledToStereoIsSaidInRedWithTheHint) {
  ResetLevels();
  const std::string module =
      setup_.Load("module-remap-source source_name=varnel_mono master=" + DefaultSource() +
                  " channels=1 channel_map=mono");
  ASSERT_FALSE(module.empty()) << "no mono source";
  setup_.SetDefaultSource("varnel_mono");
  Install(false);
  EXPECT_TRUE(MeasureUntil("! Input channels 0 and 1 are identical to the last bit", true))
      << Lines();
}

// A default device that takes non-interleaved access only: the tests' own PCM plugin (FLOAT_LE,
// two channels, 44100 or 48000 Hz), whose capture is a quadrature pair of this amplitude and
// cycle and whose playback keeps what it is given, interleaved, in a file.
constexpr double kPlanarAmplitude = 0.5;
constexpr unsigned kPlanarCycle = 48;
constexpr const char* kPlanarName = "Default (plug from planar)";

class AlsaPlanar : public AlsaConfig {
 protected:
  void SetUp() override {
    AlsaConfig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    played_ = std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/played.raw";
    std::remove(played_.c_str());
    UseConfig(std::string("pcm_type.varnel_planar { lib \"") + VARNEL_PLANAR_PCM +
                  "\" }\n"
                  "pcm.!default { type varnel_planar file \"" +
                  played_ + "\" }\n",
              true);
  }

  // The played frames, interleaved.
  std::vector<float> Played() const {
    std::ifstream in(played_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  std::string played_;
};

TEST_F(AlsaPlanar, ADeviceRefusingInterleavedAccessIsListedThroughThePlugLayerAndSaysSo) {
  // ALSA itself refuses the device interleaved access: the fixture is what it claims to be.
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  ASSERT_GE(snd_pcm_hw_params_any(pcm, hw), 0);
  EXPECT_LT(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
  EXPECT_EQ(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_NONINTERLEAVED), 0);
  snd_pcm_close(pcm);

  auto driver = platform::MakeAlsaDriver();
  for (const platform::SkippedDevice& s : driver->Skipped())
    EXPECT_NE(s.name, "default") << s.kind << ": " << s.reason;
  ASSERT_GE(driver->WaveInCount(), 1u);
  ASSERT_GE(driver->WaveOutCount(), 1u);
  WAVEINCAPSA in{};
  WAVEOUTCAPSA out{};
  ASSERT_EQ(driver->WaveInCaps(0, in), MMSYSERR_NOERROR);
  ASSERT_EQ(driver->WaveOutCaps(0, out), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, kPlanarName);
  EXPECT_STREQ(out.szPname, kPlanarName);
  EXPECT_NE(in.dwFormats & WAVE_FORMAT_4S16, 0u);
  EXPECT_NE(out.dwFormats & WAVE_FORMAT_4S16, 0u);
  EXPECT_EQ(in.wChannels, 2);
  // Its floats are its own: the plug layer only reorders them.
  EXPECT_EQ(in.dwWideFormats, WAVE_WIDE_FLOAT32);

  // Asked for no conversion at all, the device itself refuses, in ALSA's words.
  WAVEFORMATEX floats = testsupport::PcmFormat(48000, 32, 2);
  floats.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  RecordingSink sink(2);
  std::unique_ptr<platform::WaveStream> stream;
  EXPECT_EQ(driver->OpenWaveIn(0, floats, WAVE_FORMAT_DIRECT, sink, stream), WAVERR_BADFORMAT);
  EXPECT_EQ(platform::alsa::LastError(), "set_access: Invalid argument");
  EXPECT_EQ(driver->OpenWaveIn(0, floats, 0, sink, stream), MMSYSERR_NOERROR)
      << platform::alsa::LastError();
}

TEST_F(AlsaPlanar, ACaptureThroughThePlugLayerDeliversTheDevicesSignal) {
  auto driver = platform::MakeAlsaDriver();
  ASSERT_GE(driver->WaveInCount(), 1u);
  RecordingSink sink(2);
  std::unique_ptr<platform::WaveStream> stream;
  ASSERT_EQ(driver->OpenWaveIn(0, testsupport::PcmFormat(48000, 16, 2), 0, sink, stream),
            MMSYSERR_NOERROR)
      << platform::alsa::LastError();
  ASSERT_EQ(stream->Start(), MMSYSERR_NOERROR);
  ASSERT_TRUE(sink.WaitFrames(9600, Seconds(kPatienceSeconds)));
  stream.reset();
  const std::vector<std::int16_t> s = sink.Samples();
  // Every frame carries the pair's amplitude with left and right in their places, and the phase
  // moves on by one step of the cycle from frame to frame; an overrun on a busy machine loses
  // frames and restarts the device's cycle.
  const double full = kPlanarAmplitude * 32768, step = 2 * M_PI / kPlanarCycle;
  std::size_t jumps = 0;
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    const double left = s[2 * i], right = s[2 * i + 1];
    ASSERT_NEAR(std::hypot(left, right), full, 3) << "frame " << i;
    if (i == 0) continue;
    const double turned = std::atan2(left, right) - std::atan2(s[2 * i - 2], s[2 * i - 1]);
    jumps += std::fabs(std::remainder(turned - step, 2 * M_PI)) > 1e-3;
  }
  EXPECT_LE(jumps, sink.LostFrames());
}

TEST_F(AlsaPlanar, APlaybackThroughThePlugLayerReachesTheDeviceUnchanged) {
  auto driver = platform::MakeAlsaDriver();
  ASSERT_GE(driver->WaveOutCount(), 1u);
  const std::vector<std::int16_t> period = MultiSine(480, 2);
  LoopSource source(period, 2);
  std::unique_ptr<platform::WaveStream> stream;
  ASSERT_EQ(driver->OpenWaveOut(0, testsupport::PcmFormat(48000, 16, 2), 0, source, stream),
            MMSYSERR_NOERROR)
      << platform::alsa::LastError();
  ASSERT_EQ(stream->Start(), MMSYSERR_NOERROR);
  // Past the driver's buffer, which fills before the device takes anything.
  ASSERT_TRUE(source.WaitRendered(24000, Seconds(kPatienceSeconds)));
  stream.reset();
  const std::vector<float> played = Played();
  ASSERT_GE(played.size(), 2 * 4800u);
  for (std::size_t i = 0; i < played.size(); ++i)
    ASSERT_NEAR(played[i] * 32768.0, period[i % period.size()], 0.01) << "sample " << i;
}

TEST_F(AlsaPlanar, TheInputRecordsTheDevicesFloatsThroughThePlugLayerAndSaysSo) {
  Install(false);
  ASSERT_TRUE(MeasureUntil("  WaveIn: Start: Channels=2, Sampling=48000, Bits=32 float.", true))
      << Lines();
  EXPECT_TRUE(Has(std::string("  WaveIn: \"") + kPlanarName + "\": Set format: ")) << Lines();
  EXPECT_TRUE(Has(std::string("  WaveOut: \"") + kPlanarName + "\": Set format: ")) << Lines();
}

}  // namespace
