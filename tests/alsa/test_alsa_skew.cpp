// A card whose right capture channel lags the left one by two samples, through the sound server:
// ALSA's LADSPA plugin runs the LADSPA SDK's delay line on the right channel alone of the
// capture device in front of the server, so the delay is exact to the sample. The check of the
// short must take the skew for what it is, say so, and let the calibration go on; the short's
// step then corrects it, and a known loop reads as the resistance it implies at every tone.
//
// The loop: two remapped sources in floats over the recorded source, the first giving the
// right channel a known gain (1 while calibrating: the terminals read as shorted; then 0.5), the
// second the input volume that the program's attenuation steps set.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <sys/stat.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "event_loop.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "platform/registry.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

constexpr long double kR = 10;
constexpr char kPlugins[] = "/usr/lib/ladspa";

class Display : public IRunDisplay {
 public:
  std::vector<std::string> messages;
  std::vector<double> re, im;
  void AddMessage(const std::string& Text, bool IsInfo) override {
    messages.push_back((IsInfo ? "  " : "! ") + Text);
  }
  void ShowRunning(bool) override {}
  void ShowRunMode(int) override {}
  void SetBottomAxis(bool, const std::string&) override {}
  void ClearSeries(int Series) override {
    if (Series == 1) re.clear();
    if (Series == 2) im.clear();
  }
  void AddPoint(int Series, double, double Y) override {
    if (Series == 1) re.push_back(Y);
    if (Series == 2) im.push_back(Y);
  }
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string&) override {}
};

class SkewedCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    struct stat info {};
    const std::string delay = std::string(kPlugins) + "/delay.so";
    if (stat(delay.c_str(), &info) != 0) {
      if (ServersRequired())
        FAIL() << delay << " is missing (scripts/setup.sh installs ladspa-sdk)";
      GTEST_SKIP() << delay << " is missing (scripts/setup.sh installs ladspa-sdk)";
    }
    ResetLevels();
    const std::string source = Shell("pactl get-default-source");
    master_ = source.substr(0, source.find_first_of("\r\n"));
    modules_.push_back(Load("module-remap-source master=" + master_ +
                            " source_name=varnel_gain channels=2 format=float32le"));
    modules_.push_back(
        Load("module-remap-source master=varnel_gain source_name=varnel_rec channels=2 "
             "format=float32le"));
    Shell("pactl set-default-source varnel_rec");
    std::ifstream in(RcFile());
    savedRc_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    DelayRightChannel();
    std::vector<std::unique_ptr<platform::Driver>> drivers;
    drivers.push_back(platform::MakeAlsaDriver());
    platform::SetDrivers(std::move(drivers));
    installed_ = true;
  }
  void TearDown() override {
    instrument_.reset();
    if (installed_) platform::ResetDrivers();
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

  // The default capture device: the server's, with the delay line on channel 1 and a gain of 1
  // on channel 0 (a channel that no plugin names would read silence). The line truncates its
  // delay to whole samples, so 2.5 samples' worth gives exactly 2; fully wet. The plugins want
  // floats, one buffer a channel: a plug layer on either side converts.
  void DelayRightChannel() {
    const std::string plugin = ServerMode() == "pipewire-alsa" ? "pipewire" : "pulse";
    std::ofstream(RcFile()) << savedRc_ << "pcm.varnel_server { type " << plugin
                            << " }\n"
                               "pcm.varnel_skew { type ladspa slave.pcm \"plug:varnel_server\" "
                               "path \""
                            << kPlugins
                            << "\" capture_plugins [ { label amp_mono policy none input { "
                               "bindings.0 \"Input\" controls [ 1 ] } output { bindings.0 "
                               "\"Output\" } } { label delay_5s policy none input { bindings.1 "
                               "\"Input\" controls [ "
                            << 2.5 / 48000
                            << " 1 ] } output { bindings.1 \"Output\" } } ] }\n"
                               "pcm.varnel_plug { type plug slave.pcm \"varnel_skew\" }\n"
                               "pcm.!default { type asym playback.pcm \"varnel_server\" "
                               "capture.pcm \"varnel_plug\" }\n";
    snd_config_update_free_global();
  }

  // The right channel's gain in the loop, in the server's cubic units.
  static void RightGain(long double g) {
    const long right = std::lround(65536 * std::cbrt(static_cast<double>(g)));
    Shell("pactl set-source-volume varnel_gain 65536 " + std::to_string(right));
  }
  static long double RightGainMade(long double g) {
    const long double right = std::lround(65536 * std::cbrt(static_cast<double>(g)));
    return std::pow(right / 65536, 3);
  }

  bool Said(const std::string& text) const {
    for (const std::string& m : display_.messages)
      if (m.compare(2, std::string::npos, text) == 0) return true;
    return false;
  }
  bool SaidStart(const std::string& start) const {
    for (const std::string& m : display_.messages)
      if (m.compare(2, start.size(), start) == 0) return true;
    return false;
  }
  std::string Lines() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    for (const std::string& m : display_.messages) all += m + "\n";
    return all;
  }

  Display display_;
  std::vector<std::string> lines_;
  std::unique_ptr<TInstrument> instrument_;
  std::vector<std::string> modules_;
  std::string master_;
  std::string savedRc_;
  bool installed_ = false;
};

TEST_F(SkewedCapture, TheShortCheckSaysTheSkewAndTheCalibrationCorrectsIt) {
  RightGain(1);
  TLogEvent log = [this](const std::string& Text, bool IsInfo) {
    lines_.push_back((IsInfo ? "  " : "! ") + Text);
  };
  instrument_ = std::make_unique<TInstrument>(
      nullptr, display_, log,
      TInstrumentControls{[] { return false; }, [] { return kR; }, {}, {}, {}});
  ASSERT_TRUE(instrument_->CreateChains()) << Lines();
  instrument_->Run().RunModeClick(0);
  instrument_->Run().StartClick();
  const bool ended = PumpUntil(
      [this] {
        return Said("Calibration done.") || SaidStart("Calibration failed") ||
               Said("Calibration aborted.") || SaidStart("The terminals do not look shorted");
      },
      120);
  ASSERT_TRUE(ended) << Lines();
  EXPECT_TRUE(
      Said("Channel R lags channel L by 41.7 \xB5s (2.0 samples); the calibration "
           "corrects it."))
      << Lines();
  ASSERT_TRUE(Said("Calibration done.")) << Lines();

  // The loop now halves the right channel: R (A - B) / B = R (1/g - 1), a plain resistance.
  const long double g = RightGainMade(0.5L);
  RightGain(0.5L);
  const double expected = static_cast<double>(kR * (1 / g - 1));
  int windows = 0;
  std::vector<double> re, im;
  instrument_->SetOnWindowClosed([&](int Blocks) {
    if (Blocks > 1 && ++windows == 2) re = display_.re, im = display_.im;
  });
  instrument_->Run().RunModeClick(1);
  instrument_->Run().StartClick();
  const bool measured = PumpUntil([&] { return !re.empty(); }, 40);
  instrument_->Run().StartClick();  // stop
  ASSERT_TRUE(measured) << Lines();
  ASSERT_EQ(re.size(), im.size());
  ASSERT_GE(re.size(), 8u);
  for (std::size_t i = 0; i < re.size(); ++i) {
    EXPECT_NEAR(re[i], expected, 1e-3 * expected) << "tone " << i;
    EXPECT_NEAR(im[i], 0, 1e-3 * expected) << "tone " << i;
  }
}

}  // namespace
