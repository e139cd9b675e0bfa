// A stream that stops for good (the sound server went away) on either wave device: the device
// says so in one line with the driver's words, stops as a close does, tells whoever runs it, and
// gives every buffer and handle back.
#include <memory>

#include "input/uWaveIn.h"
#include "output/uWaveOut.h"
#include "tests/input/wave_test_support.h"

namespace {

using wavetest::Held;
using wavetest::WaveFixture;

// Breaks the stream of a running wave device on the simulated card and checks how TWaveIn and
// TWaveOut each end the run. SetUp starts one of them according to the parameter, Fail arms the
// fault for that direction, and it shows once the card's time advances and Pump delivers the
// notifications. Both error codes in the table lead to these same words, since the log line quotes
// the driver's text.
constexpr const char* kWords = "the simulated card's stream has stopped (injected fault)";

struct StreamFault {
  const char* name;
  bool input;
  MMRESULT code;
};

void PrintTo(const StreamFault& f, std::ostream* os) { *os << f.name; }

std::string Name(const ::testing::TestParamInfo<StreamFault>& info) { return info.param.name; }

class WaveStreamFault : public WaveFixture, public ::testing::WithParamInterface<StreamFault> {
 protected:
  // The handlers are set before the start, because Pump already delivers the open notification.
  // Exactly one of `in` and `out` exists afterwards, which Active and the restart below rely on.
  void SetUp() override {
    WaveFixture::SetUp();
    bool success = false;
    if (GetParam().input) {
      in = std::make_unique<TWaveIn>(nullptr, success, Sink());
      in->FOnData = [](TDataMatrix&) { return 0; };
      in->FOnStop = [this](void*) { ++stops; };
      in->FOnFault = [this](void*) { ++faults; };
      in->Open();
    } else {
      out = std::make_unique<TWaveOut>(nullptr, success, Sink());
      out->FOnStop = [this](void*) { ++stops; };
      out->FOnFault = [this](void*) { ++faults; };
      out->MultiSin(9, 1, 1024);
    }
    Pump();
  }
  // The device is destroyed first, while the counters its handlers write to still exist; only then
  // does the base clear the injected faults.
  void TearDown() override {
    in.reset();
    out.reset();
    WaveFixture::TearDown();
  }
  bool Active() const { return in ? in->FActive : out->FActive; }
  std::string Prefix() const { return GetParam().input ? "WaveIn: " : "WaveOut: "; }
  void Fail() {
    platform::faults::Fail(GetParam().input ? "waveInStream" : "waveOutStream", GetParam().code);
  }

  std::unique_ptr<TWaveIn> in;
  std::unique_ptr<TWaveOut> out;
  int stops = 0, faults = 0;
};

// The fault and the stop are each reported once, although time and messages go on after the
// failure.
TEST_P(WaveStreamFault, IsSaidInTheDriversWordsAndTheDeviceStopsAndGivesEverythingBack) {
  card->Advance(8192);
  Pump();
  ASSERT_TRUE(Active());
  Fail();
  card->Advance(1024);
  Pump();
  card->Advance(8192);  // a dead stream moves nothing more
  Pump();
  EXPECT_TRUE(Logged(Prefix() + "Device error: " + kWords, false));
  EXPECT_EQ(faults, 1);
  EXPECT_TRUE(Logged(Prefix() + "Stop.", true));
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(Active());
  EXPECT_EQ(Holding(), Held{});
}

TEST_P(WaveStreamFault, LeavesTheDeviceFreeForTheNextRun) {
  Fail();
  card->Advance(1024);
  Pump();
  ASSERT_FALSE(Active());
  // The fault would otherwise hit the new run as well. The fault count staying at 1 then shows
  // that the second run is free of it.
  platform::faults::Clear();
  if (in)
    in->Open();
  else
    out->MultiSin(9, 1, 1024);
  Pump();
  card->Advance(8192);
  Pump();
  EXPECT_TRUE(Active());
  EXPECT_EQ(faults, 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, WaveStreamFault,
                         ::testing::Values(StreamFault{"Input", true, MMSYSERR_NODRIVER},
                                           StreamFault{"Output", false, MMSYSERR_ERROR}),
                         Name);

}  // namespace
