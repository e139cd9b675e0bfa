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

#include <sys/stat.h>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "event_loop.h"
#include "run_display.h"
#include "server_setup.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

constexpr long double kR = 10;
constexpr char kPlugins[] = "/usr/lib/ladspa";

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
    setup_.RecordThroughTwoRemaps("varnel_gain");
    DelayRightChannel();
    setup_.InstallAlsa();
  }
  void TearDown() override {
    instrument_.reset();
    setup_.Restore();
  }

  // The default capture device: the server's, with the delay line on channel 1 and a gain of 1
  // on channel 0 (a channel that no plugin names would read silence). The line truncates its
  // delay to whole samples, so 2.5 samples' worth gives exactly 2; fully wet. The plugins want
  // floats, one buffer a channel: a plug layer on either side converts.
  void DelayRightChannel() {
    std::ostringstream config;
    config << "pcm.varnel_server { type " << ServerPlugin()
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
    setup_.AppendAlsaConfig(config.str());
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

  RunDisplay display_;
  std::unique_ptr<TInstrument> instrument_;
  ServerSetup setup_;
};

TEST_F(SkewedCapture, TheShortCheckSaysTheSkewAndTheCalibrationCorrectsIt) {
  RightGain(1);
  instrument_ = std::make_unique<TInstrument>(
      nullptr, display_, display_.Log(),
      TInstrumentControls{[] { return false; }, [] { return kR; }, {}, {}, {}});
  ASSERT_TRUE(instrument_->CreateChains()) << display_.Lines();
  instrument_->Run().RunModeClick(0);
  instrument_->Run().StartClick();
  const bool ended = PumpUntil(
      [this] {
        return display_.Said("Calibration done.") || display_.SaidStart("Calibration failed") ||
               display_.Said("Calibration aborted.") ||
               display_.SaidStart("The terminals do not look shorted");
      },
      120);
  ASSERT_TRUE(ended) << display_.Lines();
  EXPECT_TRUE(
      display_.Said("Channel R lags channel L by 41.7 \xB5s (2.0 samples); the calibration "
                    "corrects it."))
      << display_.Lines();
  ASSERT_TRUE(display_.Said("Calibration done.")) << display_.Lines();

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
  ASSERT_TRUE(measured) << display_.Lines();
  ASSERT_EQ(re.size(), im.size());
  ASSERT_GE(re.size(), 8u);
  for (std::size_t i = 0; i < re.size(); ++i) {
    EXPECT_NEAR(re[i], expected, 1e-3 * expected) << "tone " << i;
    EXPECT_NEAR(im[i], 0, 1e-3 * expected) << "tone " << i;
  }
}

}  // namespace
