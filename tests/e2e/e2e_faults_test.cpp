// The whole program when things go wrong mid-run: a stream that stops for good on either device,
// and the termination signals, each ending in order with every mixer control given back.
#include <signal.h>

#include "platform/faults.h"
#include "tests/e2e/e2e_support.h"

namespace {

// Brings the program to a running measurement without a calibration, then breaks it from outside
// with an injected stream fault or a raised signal. Most tests enter through Measuring, wait on
// the log or device state, and compare the mixer with the values Start noted before the window
// existed. The signal tests call CatchSignals before raise, as the default action would end the
// test process. The last test builds the window by hand, because it needs start-up still pending.
class ProgramFault : public Program {
 protected:
  void Measuring() {
    Start();
    W->Run().RunModeClick(1);
    Measure(1);
    ASSERT_EQ(W->btnStart->text(), "Stop");
  }
};

// The stream is the key given to the fault injector, while the device is the prefix of the
// expected log line, so "waveInStream" goes with "WaveIn: Device error: ...".
struct StreamCase {
  const char* name;
  const char* stream;
  const char* device;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ProgramStreamFault : public ProgramFault, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ProgramStreamFault, IsSaidInRedAndTheRunStopsWithStartAvailable) {
  Measuring();
  platform::faults::Fail(GetParam().stream, MMSYSERR_NODRIVER);
  // A fault on one device must bring both to rest, so the wait covers input and output whichever
  // stream failed. RunUntil also gives up when simulated time stands still.
  ASSERT_TRUE(RunUntil(
      [this] {
        return W->Run().StartAction() == TStartAction::StartMeasurement &&
               !W->SignalIn()->WaveIn()->FActive && !W->SignalOut()->WaveOut()->FActive;
      },
      10))
      << Dump();
  EXPECT_TRUE(Logged(std::string(GetParam().device) +
                     ": Device error: the simulated card's stream has stopped (injected fault)"))
      << Dump();
  EXPECT_TRUE(Logged("Stop measurement."));
  EXPECT_EQ(W->btnStart->text(), "Start");
  EXPECT_NE(W->shLED->Brush(), QColor(Qt::red));
  // The fault is lifted before the click, so the restart is judged without it.
  platform::faults::Clear();
  ClickStart();  // the next run starts as usual
  W->SetResultText("");
  EXPECT_TRUE(RunUntil([this] { return !W->lblZ->text().isEmpty(); }, 10)) << Dump();
}

INSTANTIATE_TEST_SUITE_P(Streams, ProgramStreamFault,
                         ::testing::Values(StreamCase{"Input", "waveInStream", "WaveIn"},
                                           StreamCase{"Output", "waveOutStream", "WaveOut"}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                           return std::string(i.param.name);
                         });

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProgramSignal : public ProgramFault, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ProgramSignal, DuringAMeasurementShutsDownAndGivesTheMixerBack) {
  Measuring();
  // Without a mixer changed by the run, the comparison after the shutdown would prove nothing.
  ASSERT_NE(sim::Mixer()->Values(), MixerBefore);
  W->CatchSignals();
  raise(GetParam().signal);
  ASSERT_TRUE(RunUntil([this] { return Logged("- Destruction is done. -"); }, 10)) << Dump();
  EXPECT_TRUE(Logged("Signal " + std::to_string(GetParam().signal) + ": closing."));
  // The chains are gone but the window remains, which is why its log can still be read.
  EXPECT_EQ(W->SignalIn(), nullptr);
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(ProgramFault, ASignalDuringTheShutdownOfACloseWaitsForIt) {
  Measuring();
  W->CatchSignals();
  // The signal is due before the close: the shutdown's first message pump delivers it.
  raise(SIGTERM);
  EXPECT_FALSE(W->close());
  ASSERT_TRUE(RunUntil([this] { return Logged("Signal 15: closing."); }, 1)) << Dump();
  // A count of one shows that the signal did not begin a second shutdown.
  EXPECT_EQ(CountLogged("- Destruction is done. -"), 1) << Dump();
  EXPECT_TRUE(LoggedInOrder({"WaveIn destroyed.", "MixerIn destroyed.", "CalibrIn destroyed.",
                             "WaveOut destroyed.", "MixerOut destroyed."}))
      << Dump();
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
}

TEST_F(ProgramFault, ASignalBeforeStartUpHasRunEndsWithoutTouchingTheDevices) {
  sim::UseSimulatorOnly(Shorted());
  W = std::make_unique<TfmLCR>(Files);
  W->CatchSignals();
  raise(SIGTERM);
  ASSERT_TRUE(RunUntil([this] { return Logged("Signal 15: closing."); }, 1)) << Dump();
  // One more pass gives a start-up still pending the chance to run before the checks.
  QApplication::processEvents();
  EXPECT_FALSE(W->DelayTimer->isActive());
  EXPECT_EQ(W->SignalOut(), nullptr);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
}

}  // namespace
