// Every failure of the wave output device, provoked by fault injection on the simulated card:
// the line it logs, the state that survives, what is still held, and how it ends.
#include "tests/output/waveout_fixture.h"
#include "tests/support/case_name.h"

namespace {

using wavetest::Held;
using wavetest::Text;
using wavetest::WaveOutTest;

struct Failure {
  const char* call;
  unsigned nth;
  std::string line;  // after "WaveOut: "; a call's error text follows a line ending in ": "
  std::int32_t queued;
  Held held;
  bool stopping = false;  // Close failures only: the stop stays under way
};

std::string Expected(const Failure& f) {
  const std::string& l = f.line;
  const bool withText = l.size() >= 2 && l.compare(l.size() - 2, 2, ": ") == 0;
  return "WaveOut: " + l + (withText ? Text(MMSYSERR_NOMEM) : "");
}

void PrintTo(const Failure& f, std::ostream* os) { *os << f.call << " call " << f.nth; }

std::string Name(const ::testing::TestParamInfo<Failure>& info) {
  return std::string(info.param.call) + "_" + std::to_string(info.param.nth);
}

// --- at the open notification ----------------------------------------------------------------

class WaveOutStartFailure : public WaveOutTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WaveOutStartFailure, EndsTheStartLeavingTheDeviceOpenAndInactive) {
  const Failure& f = GetParam();
  Create();
  platform::faults::Fail(f.call, MMSYSERR_NOMEM, f.nth);
  Playing();
  EXPECT_TRUE(Logged(Expected(f), false)) << Expected(f);
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(out->FQueued, f.queued);
  EXPECT_EQ(Holding(), f.held);
  // Close counts the written headers back but, the object not being active, neither frees the
  // buffers nor closes the device.
  out->Close();
  Pump();
  EXPECT_EQ(out->FQueued, 0);
  EXPECT_FALSE(out->FPlayback.Stopping());
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(Holding().openOut, f.held.openOut);
  EXPECT_EQ(Holding().allocations, f.held.allocations);
  // The destructor gives back what is left.
  out.reset();
  EXPECT_EQ(Holding(), Held{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveOutStartFailure,
    ::testing::Values(Failure{"waveOutOpen", 1, "Open: ", 0, Held{}},
                      Failure{"GlobalAlloc", 1, "Can not allocate buffer #0.", 0, {0, 0, 0, 1}},
                      Failure{"GlobalAlloc", 2, "Can not allocate buffer #1.", 0, {1, 0, 0, 1}},
                      Failure{"waveOutPrepareHeader", 1, "Prepare header #0: ", 0, {2, 0, 0, 1}},
                      Failure{"waveOutPrepareHeader", 2, "Prepare header #1: ", 1, {2, 1, 0, 1}},
                      Failure{"waveOutWrite", 1, "Write header #0: ", 0, {2, 1, 0, 1}},
                      Failure{"waveOutWrite", 2, "Write header #1: ", 1, {2, 2, 0, 1}}),
    Name);

struct CopyFailure {
  TDataMatrix data;
  std::uint32_t blockSize;
  std::string line;
};

void PrintTo(const CopyFailure& c, std::ostream* os) {
  *os << c.data.size() << " channels block " << c.blockSize;
}

class WaveOutCopyFailure : public WaveOutTest, public ::testing::WithParamInterface<CopyFailure> {};

TEST_P(WaveOutCopyFailure, IsReportedWithCountAndIndex) {
  Create();
  out->FData = GetParam().data;
  out->FBlockSize = GetParam().blockSize;
  out->Open();
  Pump();
  EXPECT_TRUE(Logged(GetParam().line, false)) << GetParam().line;
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(out->FQueued, 0);
  EXPECT_EQ(Holding(), (Held{2, 0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveOutCopyFailure,
    ::testing::Values(
        // +1.0 does not fit 16 bits; it is period frame 0, the buffer's second frame here.
        CopyFailure{{{1.0L, 0.0L}, {1.0L, 0.0L}},
                    2,
                    "WaveOut: Error of copy data to header: Count=2, Index=0"},
        // no period synthesised
        CopyFailure{{}, 1024, "WaveOut: Error of copy data to header: Count=1024, Index=0"},
        // the second channel is missing
        CopyFailure{
            {{0.0L, 0.1L, 0.2L}}, 3, "WaveOut: Error of copy data to header: Count=3, Index=1"}),
    testsupport::PrintedName());

// --- in Close --------------------------------------------------------------------------------

class WaveOutCloseFailure : public WaveOutTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WaveOutCloseFailure, LeavesTheDeviceOpenAndActiveAndTheDestructorFinishesTheJob) {
  const Failure& f = GetParam();
  Playing();
  platform::faults::Fail(f.call, MMSYSERR_NOMEM, f.nth);
  out->Close();
  Pump();
  EXPECT_TRUE(Logged(Expected(f), false)) << Expected(f);
  EXPECT_TRUE(out->FActive);
  EXPECT_EQ(out->FPlayback.Stopping(), f.stopping);
  EXPECT_EQ(out->FQueued, f.queued);
  EXPECT_EQ(Holding(), f.held);
  EXPECT_EQ(stops, 0);
  // With the fault gone the destructor's own close completes (a stop still pending resets the
  // device again).
  platform::faults::Clear();
  out.reset();
  EXPECT_FALSE(Logged("WaveOut: Destroy: device not closed.", false));
  EXPECT_TRUE(Logged("WaveOut: Stop.", true));
  EXPECT_EQ(Holding(), Held{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveOutCloseFailure,
    ::testing::Values(
        Failure{"waveOutReset", 1, "Close: Reset: ", 2, {2, 2, 0, 1}, true},
        Failure{"waveOutUnprepareHeader", 1, "Unprepare header #0: ", 0, {2, 2, 0, 1}},
        Failure{"waveOutUnprepareHeader", 2, "Unprepare header #1: ", 0, {1, 1, 0, 1}},
        Failure{"GlobalFree", 2, "Can not free handle #1.", 0, {1, 0, 0, 1}},
        Failure{"waveOutClose", 1, "Close: ", 0, {0, 0, 0, 1}}),
    Name);

TEST_F(WaveOutTest, DestructorGivesUpOnAResetThatNeverReturnsTheHeaders) {
  const wavetest::ShortWait<TWaveOut> Wait;
  Playing();
  platform::faults::Fail("waveOutReset", MMSYSERR_NOMEM, 1, 0);
  out->Close();
  out.reset();
  EXPECT_TRUE(Logged("WaveOut: Destroy: device not closed.", false));
  // The headers are still queued at the device, which may play from them, and a device holding
  // headers cannot close: all of it is left alone rather than freed under the driver.
  EXPECT_EQ(Holding(), (Held{2, 2, 0, 1}));
}

TEST_F(WaveOutTest, DestructorAfterAFailedSecondPhaseNeitherHangsNorFreesPreparedBuffers) {
  Playing();
  platform::faults::Fail("waveOutUnprepareHeader", MMSYSERR_NOMEM, 1, 0);
  out->Close();
  Pump();
  ASSERT_TRUE(out->FActive);
  out.reset();
  EXPECT_TRUE(Logged("WaveOut: Destroy: device not closed.", false));
  EXPECT_EQ(Holding(), (Held{2, 2, 0, 0}));
}

TEST_F(WaveOutTest, DestructorGivesUpOnACloseThatIsNeverReported) {
  const wavetest::ShortWait<TWaveOut> Wait;
  Playing();
  sim::NeverSendClose(false, true);
  out->Close();
  Pump();
  EXPECT_TRUE(out->FActive);
  EXPECT_EQ(Holding(), Held{});  // the device itself did close
  out.reset();
  EXPECT_TRUE(Logged("WaveOut: Destroy: device not closed.", false));
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(Holding(), Held{});
}

}  // namespace
