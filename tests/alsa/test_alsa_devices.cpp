// What users' ALSA configurations make of the device lists and the input: no configuration at
// all, a default device that speaks only S32_LE (no plug layer in the configuration), or only
// one other sample format (which the input records natively when it is wider), a silent
// default source (the monitor of an idle sink) and a mono source doubled to stereo.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_fallback.h"
#include "event_loop.h"
#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_driver.h"
#include "platform/registry.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

// The ALSA plugin through which this process reaches its server.
std::string ServerPlugin() { return ServerMode() == "pipewire-alsa" ? "pipewire" : "pulse"; }

class AlsaConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    const char* path = std::getenv("ALSA_CONFIG_PATH");
    savedPath_ = path ? path : "";
  }
  void TearDown() override {
    in_.reset();
    out_.reset();
    setenv("ALSA_CONFIG_PATH", savedPath_.c_str(), 1);
    if (!savedRc_.empty()) std::ofstream(RcFile()) << savedRc_;
    snd_config_update_free_global();
    if (installed_) platform::ResetDrivers();
  }

  static std::string RcFile() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/asoundrc";
  }

  // ALSA reads `text` as its whole configuration, or as the end of the user's configuration
  // (the server's, which its stock configuration takes in last) when `afterStock`.
  void UseConfig(const std::string& text, bool afterStock) {
    if (afterStock) {
      std::ifstream in(RcFile());
      savedRc_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::ofstream(RcFile()) << savedRc_ << text;
    } else {
      const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/none.conf";
      std::ofstream(file) << text;
      setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
    }
    snd_config_update_free_global();
  }

  void Install(bool withSimulator) {
    std::vector<std::unique_ptr<platform::Driver>> drivers;
    drivers.push_back(platform::MakeAlsaDriver());
    if (withSimulator) drivers.push_back(sim::MakeSimDriver(sim::DefaultConfig()));
    platform::SetDrivers(std::move(drivers));
    installed_ = true;
  }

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
    const bool said = PumpUntil([&] { return Has(line); }, 10);
    in_->Stop();
    out_->Stop();
    return said;
  }

  std::unique_ptr<TSignalOut> out_;
  std::unique_ptr<TSignalIn> in_;
  std::vector<std::string> lines_;
  std::string savedRc_, savedPath_;
  bool installed_ = false;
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
  const std::string source = Shell("pactl get-default-source");
  const std::string master = source.substr(0, source.find_first_of("\r\n"));
  const std::string module = Shell(
      "pactl load-module module-remap-source source_name=varnel_mono "
      "master=" +
      master + " channels=1 channel_map=mono");
  ASSERT_FALSE(module.empty()) << "no mono source";
  Shell("pactl set-default-source varnel_mono");
  Install(false);
  const bool said = MeasureUntil("! Input channels 0 and 1 are identical to the last bit", true);
  Shell("pactl set-default-source " + master + "; pactl unload-module " + module);
  EXPECT_TRUE(said) << Lines();
}

}  // namespace
