// The program's level control on a sound server, with the recorded input too hot by 9, 12, 15
// and 20 dB (every row saturates: the sink plays at 0.45 of full scale): it must settle in a
// bounded number of steps (each halves the amplitude, whatever curve the server's volume follows)
// and then read the impedance that the known channel ratio implies.
//
// The way round: the default sink's monitor feeds, through a loopback whose stream volume is the
// gain (above 100 %, with the left channel twice the right one), a second null sink whose
// monitor is the default source. That sink mixes in floats, so that, as on a card, the signal
// clips only where it is recorded, after the input volume. R(A - B)/B is then R(1/g - 1) with g
// the right/left gain.
//
// The mono rows make the input as many USB and onboard inputs are: one mono source feeding both
// capture channels, whose volume ALSA shows as one Mono value ("Capture channels: Mono"). A
// remap source mixes the line down to mono; the right channel's known gain of 0.5 then comes
// after the server, from an ALSA route plugin in front of the default device, so both channels
// clip together and the one volume must serve both.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "event_loop.h"
#include "input/uSignalIn.h"
#include "run_display.h"
#include "server_setup.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

constexpr long double kR = 10;

struct HotCase {
  int dB;
  int maxSteps;  // level changes allowed before the reading settles
  bool mono = false;
};

void PrintTo(const HotCase& c, std::ostream* os) {
  *os << c.dB << " dB too hot" << (c.mono ? " on a mono source" : "");
}

constexpr long double kMonoRightGain = 0.5L;

class HotInput : public ::testing::TestWithParam<HotCase> {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ResetLevels();
    const std::string master = DefaultSource();
    setup_.Load(
        "module-null-sink sink_name=varnel_line rate=48000 channels=2 format=float32le "
        "sink_properties=device.description=VarnelLine");
    loopback_ = setup_.Load("module-loopback source=" + master +
                            " sink=varnel_line "
                            "latency_msec=40 source_dont_move=true sink_dont_move=true");
    if (GetParam().mono) {
      setup_.Load(
          "module-remap-source master=varnel_line.monitor source_name=varnel_mono "
          "channels=1 channel_map=mono format=float32le");
      setup_.SetDefaultSource("varnel_mono");
      RouteRightChannel();
    } else {
      setup_.SetDefaultSource("varnel_line.monitor");
    }
    setup_.InstallAlsa();
  }
  void TearDown() override {
    instrument_.reset();
    setup_.Restore();
  }

  // The default capture device becomes a route over the server's plugin that takes the right
  // channel at kMonoRightGain; playback and the control device stay the server's.
  void RouteRightChannel() {
    std::ostringstream config;
    config << "pcm.varnel_server { type " << ServerPlugin()
           << " }\n"
              "pcm.varnel_route { type route slave.pcm { type plug slave.pcm "
              "\"varnel_server\" } "
              "slave.channels 2 ttable.0.0 1 ttable.1.1 "
           << static_cast<double>(kMonoRightGain)
           << " }\n"
              "pcm.!default { type asym playback.pcm \"varnel_server\" "
              "capture.pcm \"varnel_route\" }\n";
    setup_.AppendAlsaConfig(config.str());
  }

  // Sets the loopback's stream volume in the server's raw units (cubic in amplitude) and
  // returns the right/left amplitude ratio that it makes.
  long double SetLoopGain(int dB, bool unequal) {
    // The loopback's stream: the sink input whose owner is the loopback module.
    const std::string list = Shell("pactl list sink-inputs");
    std::string index;
    for (std::size_t at = list.find("Sink Input #"); at != std::string::npos;
         at = list.find("Sink Input #", at + 1)) {
      const std::size_t next = list.find("Sink Input #", at + 1);
      const std::string block = list.substr(at, next == std::string::npos ? next : next - at);
      if (block.find("Owner Module: " + loopback_ + "\n") != std::string::npos)
        index = block.substr(12, block.find_first_of("\r\n") - 12);
    }
    EXPECT_FALSE(index.empty()) << list;
    const long left = std::lround(65536 * std::pow(10.0, dB / 60.0));
    const long right = unequal ? std::lround(left * std::cbrt(0.5)) : left;
    Shell("pactl set-sink-input-volume " + index + " " + std::to_string(left) + " " +
          std::to_string(right));
    const long double ratio = static_cast<long double>(right) / left;
    return ratio * ratio * ratio;
  }

  RunDisplay display_;
  std::unique_ptr<TInstrument> instrument_;
  ServerSetup setup_;
  std::string loopback_;  // the loopback module's id
};

TEST_P(HotInput, SettlesInABoundedNumberOfStepsAndReadsTheKnownRatio) {
  const HotCase& c = GetParam();
  const long double loop = SetLoopGain(c.dB, !c.mono);
  const long double g = c.mono ? kMonoRightGain : loop;
  const double expected = double(kR * (1 / g - 1));
  instrument_ = std::make_unique<TInstrument>(
      nullptr, display_, display_.Log(),
      TInstrumentControls{[] { return false; }, [] { return kR; }, {}, {}, {}});
  ASSERT_TRUE(instrument_->CreateChains()) << [this] {
    std::string all;
    for (const std::string& l : display_.log) all += l + "\n";
    return all;
  }();
  int settled = 0;  // windows closed in a row without a level change
  std::size_t changesSeen = 0;
  std::vector<double> reading;
  instrument_->SetOnWindowClosed([&](int Blocks) {
    std::size_t changes = 0;
    for (const std::string& m : display_.messages)
      changes += m.find("Saturation.") != std::string::npos;
    for (const std::string& l : display_.log) changes += l.find("Set volume:") != std::string::npos;
    if (changes != changesSeen || Blocks <= 1) {
      changesSeen = changes;
      settled = 0;
      return;
    }
    if (++settled == 2) reading = display_.re;
  });
  instrument_->Run().RunModeClick(1);
  instrument_->Run().StartClick();
  const bool done = PumpUntil([&] { return !reading.empty(); }, 40);
  instrument_->Run().StartClick();  // stop
  const std::string all = display_.Lines();
  ASSERT_TRUE(done) << "no settled reading within 40 s\n" << all;
  int saturations = 0;
  for (const std::string& m : display_.messages)
    saturations += m.find("Saturation.") != std::string::npos;
  EXPECT_GE(saturations, 1) << "a row that never saturates does not test the level control\n"
                            << all;
  EXPECT_LE(saturations, c.maxSteps) << all;
  ASSERT_GE(reading.size(), 8u);
  for (double re : reading) EXPECT_NEAR(re, expected, 1e-4 * expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HotInput,
                         ::testing::Values(HotCase{9, 4}, HotCase{12, 6}, HotCase{15, 8},
                                           HotCase{20, 10}, HotCase{15, 8, true}),
                         [](const ::testing::TestParamInfo<HotCase>& info) {
                           return std::to_string(info.param.dB) + "dB" +
                                  (info.param.mono ? "OnAMonoSource" : "");
                         });

}  // namespace
