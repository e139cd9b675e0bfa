// Every failure of the wave input device, provoked by fault injection on the simulated card:
// the line it logs, the state that survives, what is still held, and that a later close (or the
// destructor) gives everything back.
#include "tests/input/wavein_fixture.h"

namespace {

using wavetest::Held;
using wavetest::Text;
using wavetest::WaveInTest;

struct Failure {
  const char* call;
  unsigned nth;
  std::string line;  // after "WaveIn: "; a call's error text follows a line ending in ": "
  bool active;       // afterwards
  std::int32_t queued;
  Held held;
  bool stopPending = false;  // Close failures only: the stop stays pending, nothing more comes
};

std::string Expected(const Failure& f) {
  const std::string& l = f.line;
  const bool withText = l.size() >= 2 && l.compare(l.size() - 2, 2, ": ") == 0;
  return "WaveIn: " + l + (withText ? Text(MMSYSERR_NOMEM) : "");
}

void PrintTo(const Failure& f, std::ostream* os) { *os << f.call << " call " << f.nth; }

std::string Name(const ::testing::TestParamInfo<Failure>& info) {
  return std::string(info.param.call) + "_" + std::to_string(info.param.nth);
}

// --- at the open notification ----------------------------------------------------------------

class WaveInOpenFailure : public WaveInTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WaveInOpenFailure, LogsItsLineLeavesWhatTheTableSaysAndCloseReleasesAll) {
  const Failure& f = GetParam();
  Create();
  platform::faults::Fail(f.call, MMSYSERR_NOMEM, f.nth);
  Capturing();
  EXPECT_TRUE(Logged(Expected(f), false)) << Expected(f);
  EXPECT_EQ(in->FActive, f.active);
  EXPECT_EQ(in->FQueued, f.queued);
  EXPECT_EQ(Holding(), f.held);
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(Logged("WaveIn: Start: Channels=2, Sampling=48000, Bits=16.", true));
  in->Close();
  Pump();
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(Holding(), Held{});
  const bool opened = f.line != "Open: ";
  EXPECT_EQ(stops, opened ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveInOpenFailure,
    ::testing::Values(
        Failure{"waveInOpen", 1, "Open: ", false, 0, Held{0, 0, 0, 0}},
        // open without buffers
        Failure{"GlobalAlloc", 1, "Can not allocate false buffer.", true, 0, Held{0, 0, 1, 0}},
        Failure{"GlobalAlloc", 3, "Can not allocate buffer #1.", true, 0, Held{2, 0, 1, 0}},
        Failure{"waveInPrepareHeader", 1, "Prepare false header: ", true, 0, Held{50, 0, 1, 0}},
        Failure{"waveInPrepareHeader", 4, "Prepare header #2: ", true, 0, Held{50, 3, 1, 0}},
        // closed again at once
        Failure{"waveInAddBuffer", 1, "Add false buffer: ", false, 0, Held{}},
        Failure{"waveInAddBuffer", 3, "Add buffer #1: ", false, 0, Held{}},
        Failure{"waveInStart", 1, "Start: ", false, 0, Held{}}),
    Name);

// --- at a restart ----------------------------------------------------------------------------

class WaveInRestartFailure : public WaveInTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WaveInRestartFailure, KeepsTheDeviceOpenWithoutRetryingUntilClosed) {
  const Failure& f = GetParam();
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  ASSERT_EQ(blocks, 1);
  platform::faults::Fail(f.call, MMSYSERR_NOMEM, f.nth);
  in->Invalidate(nullptr);
  Pump();
  EXPECT_TRUE(Logged(Expected(f), false)) << Expected(f);
  EXPECT_TRUE(in->FActive);
  EXPECT_FALSE(in->FCapture.Restarting());
  EXPECT_EQ(in->FQueued, f.queued);
  EXPECT_EQ(Holding(), f.held);
  card->Advance(10 * FirstBlock());
  Pump();
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(restarts, 1);
  in->Close();
  Pump();
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Holding(), Held{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveInRestartFailure,
    ::testing::Values(Failure{"waveInAddBuffer", 1, "Add false buffer: ", true, 0, {50, 50, 1, 0}},
                      // the false buffer stays queued, uncounted
                      Failure{"waveInAddBuffer", 2, "Add buffer #0: ", true, 0, {50, 50, 1, 0}},
                      Failure{"waveInAddBuffer", 4, "Add buffer #2: ", true, 2, {50, 50, 1, 0}},
                      Failure{"waveInStart", 1, "Start: ", true, 49, {50, 50, 1, 0}}),
    Name);

// --- in Close --------------------------------------------------------------------------------

class WaveInCloseFailure : public WaveInTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WaveInCloseFailure, LeavesTheDeviceOpenAndTheDestructorFinishesTheJob) {
  const Failure& f = GetParam();
  Capturing();
  platform::faults::Fail(f.call, MMSYSERR_NOMEM, f.nth);
  in->Close();
  Pump();
  EXPECT_TRUE(Logged(Expected(f), false)) << Expected(f);
  EXPECT_TRUE(in->FActive);
  EXPECT_EQ(in->FQueued, f.queued);
  EXPECT_EQ(Holding(), f.held);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(Logged("WaveIn: Stop.", true));
  // With the fault gone the destructor's own close completes; a stop left pending by a failed
  // reset is waited for in vain, given up, and everything is released all the same.
  platform::faults::Clear();
  const wavetest::ShortWait<TWaveIn> Wait(f.stopPending);
  in.reset();
  EXPECT_EQ(Logged("WaveIn: Destroy: device not closed.", false), f.stopPending);
  EXPECT_EQ(Logged("WaveIn: Stop.", true), !f.stopPending);
  EXPECT_EQ(Holding(), Held{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveInCloseFailure,
    ::testing::Values(
        Failure{"waveInReset", 1, "Close: Reset: ", true, 49, {50, 50, 1, 0}, true},
        Failure{"waveInUnprepareHeader", 1, "Unprepare header #0: ", true, 0, {50, 50, 1, 0}},
        Failure{"GlobalFree", 1, "Can not free handle #0.", true, 0, {50, 49, 1, 0}},
        Failure{"waveInUnprepareHeader", 50, "Unprepare false header: ", true, 0, {1, 1, 1, 0}},
        Failure{"GlobalFree", 50, "Can not free false handle.", true, 0, {1, 0, 1, 0}},
        Failure{"waveInClose", 1, "Close: ", true, 0, {0, 0, 1, 0}}),
    Name);

TEST_F(WaveInTest, ResetFailureInCloseKeepsTheStopPending) {
  const wavetest::ShortWait<TWaveIn> Wait;
  Capturing();
  platform::faults::Fail("waveInReset", MMSYSERR_NOMEM);
  in->Close();
  EXPECT_TRUE(in->FCapture.Stopping());
  in.reset();  // waits for the pending stop in vain
}

TEST_F(WaveInTest, DestructorThatCannotCloseNeitherHangsNorFreesBuffersStillPrepared) {
  Capturing();
  platform::faults::Fail("waveInUnprepareHeader", MMSYSERR_NOMEM, 1, 0);
  in->Close();
  Pump();
  in.reset();
  EXPECT_TRUE(Logged("WaveIn: Destroy: device not closed.", false));
  // The device is closed; the buffers it may still know of are left alone.
  EXPECT_EQ(Holding(), (Held{50, 50, 0, 0}));
}

TEST_F(WaveInTest, DestroyedWhileAResetFailsForEverLeavesTheDeviceEveryBufferItStillFills) {
  const wavetest::ShortWait<TWaveIn> Wait;
  Capturing();
  const HWAVEIN device = in->FHandle;
  const std::size_t first = FirstBlock();
  platform::faults::Fail("waveInReset", MMSYSERR_NOMEM, 1, 0);
  in.reset();
  EXPECT_TRUE(Logged("WaveIn: Destroy: device not closed.", false));
  // The device still holds the false buffer and the ring, and fills them as time goes on.
  card->Advance(first + 10 * 1024);
  Pump();
  EXPECT_EQ(Holding(), (Held{50, 50, 1, 0}));
  platform::faults::Clear();
  waveInReset(device);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, DestructorGivesUpOnACloseThatIsNeverReported) {
  const wavetest::ShortWait<TWaveIn> Wait;
  Capturing();
  sim::NeverSendClose(true, false);
  in->Close();
  Pump();
  EXPECT_TRUE(in->FActive);
  EXPECT_EQ(Holding(), Held{});  // the device itself did close
  in.reset();
  EXPECT_TRUE(Logged("WaveIn: Destroy: device not closed.", false));
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveInTest, CloseReportsStopOnce) {
  Capturing();
  in->Close();
  Pump();
  EXPECT_EQ(Texts().back(), "WaveIn: Stop.");
  EXPECT_TRUE(Logged("WaveIn: Stop.", true));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Holding(), Held{});
}

}  // namespace
