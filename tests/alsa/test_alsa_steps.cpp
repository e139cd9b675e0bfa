// The amplitude calibration's attenuation steps on a sound server whose software volume is
// followed by a requantisation to 16 bits: each step must read what the multi-sine's tones see.
//
// The loop: two remapped sources in floats over the recorded source, the first about 20 dB too
// hot on both channels alike (so the terminals read as shorted), the second the input volume
// that the program's attenuation steps set; the calibration then runs with the output
// attenuated and every input step a software volume. The true steps are the ones the same loop
// gives when it is recorded in floats, where the volume is applied without any requantisation;
// recorded at 16 bits (a plug layer that asks the server for S16_LE), each step must read within
// 0.001 % of them. A plateau of the trapezoid requantised after the volume is one value repeated,
// and its rounding error, up to half a step of the 16-bit scale, does not average out.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "event_loop.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "platform/registry.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

class Messages : public IRunDisplay {
 public:
  std::vector<std::string> lines;
  void AddMessage(const std::string& Text, bool IsInfo) override {
    lines.push_back((IsInfo ? "  " : "! ") + Text);
  }
  void ShowRunning(bool) override {}
  void ShowRunMode(int) override {}
  void SetBottomAxis(bool, const std::string&) override {}
  void ClearSeries(int) override {}
  void AddPoint(int, double, double) override {}
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string&) override {}
};

// Gain of each channel's step k against its step 0, as the calibration measured it.
using Steps = std::vector<std::vector<long double>>;

class SoftVolumeSteps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ResetLevels();
    const std::string source = Shell("pactl get-default-source");
    master_ = source.substr(0, source.find_first_of("\r\n"));
    // Each remapped source applies its volume in software; nothing between them buffers or
    // resamples.
    modules_.push_back(Load("module-remap-source master=" + master_ +
                            " source_name=varnel_hot channels=2 format=float32le"));
    modules_.push_back(
        Load("module-remap-source master=varnel_hot source_name=varnel_rec channels=2 "
             "format=float32le"));
    Shell("pactl set-default-source varnel_rec");
    std::ifstream in(RcFile());
    savedRc_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void TearDown() override {
    FreeInstrument();
    if (!savedRc_.empty()) {
      std::ofstream(RcFile()) << savedRc_;
      snd_config_update_free_global();
    }
    if (!master_.empty()) Shell("pactl set-default-source " + master_);
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
      if (!it->empty()) Shell("pactl unload-module " + *it);
  }

  static std::string RcFile() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/asoundrc";
  }
  static std::string Load(const std::string& args) {
    const std::string id = Shell("pactl load-module " + args);
    return id.substr(0, id.find_first_of("\r\n"));
  }

  // The gain about 20 dB too hot on both channels, in the server's cubic units. Not exactly
  // 20 dB: a gain of 10 against an output at 1/8 records 1.25 steps of the scale for each one
  // played, and every recorded value then lies on a coarse grid whose near ties the volume's
  // last rounding turns all one way, for any signal (the measurement's tones as well).
  void MakeLoopHot() {
    const long raw = std::lround(65536 * std::pow(10.0, 19.3 / 60.0));
    Shell("pactl set-source-volume varnel_hot " + std::to_string(raw) + " " + std::to_string(raw));
  }

  // Recording at 16 bits: the default capture device becomes a plug layer that asks the
  // server for S16_LE, so the server requantises after its volume; the plug widens the samples
  // without loss. Playback and the control device stay the server's.
  void RecordSixteenBits() {
    const std::string plugin = ServerMode() == "pipewire-alsa" ? "pipewire" : "pulse";
    std::ofstream(RcFile()) << savedRc_ << "pcm.varnel_server { type " << plugin
                            << " }\n"
                               "pcm.varnel_s16 { type plug slave { pcm \"varnel_server\" "
                               "format S16_LE } }\n"
                               "pcm.!default { type asym playback.pcm \"varnel_server\" "
                               "capture.pcm \"varnel_s16\" }\n";
    snd_config_update_free_global();
  }

  void FreeInstrument() {
    instrument_.reset();
    if (installed_) platform::ResetDrivers();
    installed_ = false;
  }

  std::string Lines() const {
    std::string all;
    for (const std::string& l : log_) all += l + "\n";
    for (const std::string& m : display_.lines) all += m + "\n";
    return all;
  }
  bool Said(const std::string& start) const {
    for (const std::string& m : display_.lines)
      if (m.compare(2, start.size(), start) == 0) return true;
    return false;
  }

  // A whole calibration (offset, amplitude, the short's check and step) on a fresh driver;
  // true with the steps when it completed.
  bool Calibrate(Steps& steps) {
    FreeInstrument();
    display_.lines.clear();
    log_.clear();
    std::vector<std::unique_ptr<platform::Driver>> drivers;
    drivers.push_back(platform::MakeAlsaDriver());
    platform::SetDrivers(std::move(drivers));
    installed_ = true;
    TLogEvent log = [this](const std::string& Text, bool IsInfo) {
      log_.push_back((IsInfo ? "  " : "! ") + Text);
    };
    instrument_ = std::make_unique<TInstrument>(
        nullptr, display_, log,
        TInstrumentControls{[] { return false; }, [] { return 10.0L; }, {}, {}, {}});
    if (!instrument_->CreateChains()) return false;
    // The loop first carries a measurement: a server that has just set up its streams may
    // pass nothing for a while, and the calibration's first block would find no signal.
    bool warm = false;
    instrument_->SetOnWindowClosed([&warm](int) { warm = true; });
    instrument_->Run().RunModeClick(1);
    instrument_->Run().StartClick();
    const bool measured = PumpUntil([&warm] { return warm; }, 40);
    instrument_->Run().StartClick();
    instrument_->SetOnWindowClosed(nullptr);
    if (!measured) return false;
    instrument_->Run().RunModeClick(0);
    instrument_->Run().StartClick();
    const bool ended = PumpUntil(
        [this] {
          return Said("Calibration done.") || Said("Calibration failed") ||
                 Said("Calibration aborted.") || Said("The terminals do not look shorted");
        },
        120);
    if (!ended || !Said("Calibration done.")) return false;
    const TCalibrIn* table = instrument_->SignalIn()->CalibrIn();
    steps.assign(2, {});
    for (int c = 0; c < 2; ++c) {
      const std::vector<TCalibrStep>& s = table->FChannels[static_cast<std::size_t>(c)].Steps;
      for (const TCalibrStep& k : s)
        steps[static_cast<std::size_t>(c)].push_back(k.Gain / s[0].Gain);
    }
    return true;
  }

  Messages display_;
  std::vector<std::string> log_;
  std::unique_ptr<TInstrument> instrument_;
  std::vector<std::string> modules_;
  std::string master_;
  std::string savedRc_;
  bool installed_ = false;
};

TEST_F(SoftVolumeSteps, EachStepRecordedAtSixteenBitsReadsAsTheFloatsShowIt) {
  MakeLoopHot();
  Steps truth, measured;
  ASSERT_TRUE(Calibrate(truth)) << "in floats:\n" << Lines();
  const std::string floats = Lines();
  RecordSixteenBits();
  ASSERT_TRUE(Calibrate(measured)) << "at 16 bits:\n" << Lines();
  // The run at 16 bits really was one: the input was too hot, and the table has its steps.
  EXPECT_TRUE(Said("Saturation.")) << Lines();
  ASSERT_EQ(measured.size(), truth.size());
  for (std::size_t c = 0; c < truth.size(); ++c) {
    ASSERT_EQ(measured[c].size(), truth[c].size()) << floats << Lines();
    ASSERT_GE(truth[c].size(), 5u) << floats;
    for (std::size_t k = 1; k < truth[c].size(); ++k)
      EXPECT_NEAR(static_cast<double>(measured[c][k] / truth[c][k] - 1), 0, 1e-5)
          << "channel " << c << ", step " << k << ": " << static_cast<double>(measured[c][k])
          << " against " << static_cast<double>(truth[c][k]);
  }
}

// A loop with a loopback module of 300 ms in its path: the output's queue still carries silence
// when the amplitude run's first block is captured, and the run waits for the trapezoid. (What
// follows it, the short's check, is not asked of this loop.)
TEST_F(SoftVolumeSteps, TheAmplitudeRunThroughALoopbackWithLatencyFindsEverySignal) {
  MakeLoopHot();
  modules_.push_back(Load("module-null-sink sink_name=varnel_late"));
  modules_.push_back(
      Load("module-loopback source=varnel_rec sink=varnel_late latency_msec=300 channels=2"));
  Shell("pactl set-default-source varnel_late.monitor");
  Steps steps;
  Calibrate(steps);
  EXPECT_TRUE(Said("Checking the short...")) << "the amplitude run passed\n" << Lines();
  EXPECT_FALSE(Said("Calibration failed")) << Lines();
}

}  // namespace
