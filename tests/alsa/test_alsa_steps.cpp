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

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "event_loop.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "run_display.h"
#include "server_setup.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

// Gain of each channel's step k against its step 0, as the calibration measured it.
using Steps = std::vector<std::vector<long double>>;

class SoftVolumeSteps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ResetLevels();
    setup_.RecordThroughTwoRemaps("varnel_hot");
  }
  void TearDown() override {
    instrument_.reset();
    setup_.Restore();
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
    setup_.AppendAlsaConfig("pcm.varnel_server { type " + ServerPlugin() +
                            " }\n"
                            "pcm.varnel_s16 { type plug slave { pcm \"varnel_server\" "
                            "format S16_LE } }\n"
                            "pcm.!default { type asym playback.pcm \"varnel_server\" "
                            "capture.pcm \"varnel_s16\" }\n");
  }

  // A whole calibration (offset, amplitude, the short's check and step) on a fresh driver;
  // true with the steps when it completed.
  bool Calibrate(Steps& steps) {
    instrument_.reset();
    setup_.ResetDrivers();
    display_.Clear();
    setup_.InstallAlsa();
    instrument_ = std::make_unique<TInstrument>(
        nullptr, display_, display_.Log(),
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
          return display_.SaidStart("Calibration done.") ||
                 display_.SaidStart("Calibration failed") ||
                 display_.SaidStart("Calibration aborted.") ||
                 display_.SaidStart("The terminals do not look shorted");
        },
        120);
    if (!ended || !display_.SaidStart("Calibration done.")) return false;
    const TCalibrIn* table = instrument_->SignalIn()->CalibrIn();
    steps.assign(2, {});
    for (int c = 0; c < 2; ++c) {
      const std::vector<TCalibrStep>& s = table->FChannels[static_cast<std::size_t>(c)].Steps;
      for (const TCalibrStep& k : s)
        steps[static_cast<std::size_t>(c)].push_back(k.Gain / s[0].Gain);
    }
    return true;
  }

  RunDisplay display_;
  std::unique_ptr<TInstrument> instrument_;
  ServerSetup setup_;
};

TEST_F(SoftVolumeSteps, EachStepRecordedAtSixteenBitsReadsAsTheFloatsShowIt) {
  MakeLoopHot();
  Steps truth, measured;
  ASSERT_TRUE(Calibrate(truth)) << "in floats:\n" << display_.Lines();
  const std::string floats = display_.Lines();
  RecordSixteenBits();
  ASSERT_TRUE(Calibrate(measured)) << "at 16 bits:\n" << display_.Lines();
  // The run at 16 bits really was one: the input was too hot, and the table has its steps.
  EXPECT_TRUE(display_.SaidStart("Saturation.")) << display_.Lines();
  ASSERT_EQ(measured.size(), truth.size());
  for (std::size_t c = 0; c < truth.size(); ++c) {
    ASSERT_EQ(measured[c].size(), truth[c].size()) << floats << display_.Lines();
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
  setup_.Load("module-null-sink sink_name=varnel_late");
  setup_.Load("module-loopback source=varnel_rec sink=varnel_late latency_msec=300 channels=2");
  setup_.SetDefaultSource("varnel_late.monitor");
  Steps steps;
  Calibrate(steps);
  EXPECT_TRUE(display_.SaidStart("Checking the short...")) << "the amplitude run passed\n"
                                                           << display_.Lines();
  EXPECT_FALSE(display_.SaidStart("Calibration failed")) << display_.Lines();
}

}  // namespace
