// The wave devices' states on their own: each case is a sequence of events and what the state
// says afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "devices/wave_state.h"

namespace {

using wavestate::Capture;
using wavestate::Lifecycle;
using wavestate::Playback;

// --- the life of a device --------------------------------------------------------------------

enum class LifeEvent { TestOpened, TestClosed, Opened, OpenNotified, Started, CloseAsked, Closed };

// The events to replay and the state expected after the last of them. There is no column for
// Testing, since the test derives it from the phase.
struct LifeCase {
  const char* name;
  std::vector<LifeEvent> events;
  Lifecycle::Phase phase;
  bool active, deviceOpen, awaitingOpen, closePending;
};

// Shows the case by its name in GoogleTest's output instead of as raw bytes.
void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class LifecycleCase : public ::testing::TestWithParam<LifeCase> {};

TEST_P(LifecycleCase, EndsInThePhaseItsEventsLeadTo) {
  // The flag belongs to the caller and Lifecycle changes it through a reference, so it has to be
  // declared first and outlive the object. The check on active below reads this variable, not a
  // copy inside Lifecycle.
  bool active = false;
  Lifecycle life(active);
  for (LifeEvent e : GetParam().events) {
    switch (e) {
      case LifeEvent::TestOpened: life.TestOpened(); break;
      case LifeEvent::TestClosed: life.TestClosed(); break;
      case LifeEvent::Opened: life.Opened(); break;
      case LifeEvent::OpenNotified: life.OpenNotified(); break;
      case LifeEvent::Started: life.Started(); break;
      case LifeEvent::CloseAsked: life.CloseAsked(); break;
      case LifeEvent::Closed: life.Closed(); break;
    }
  }
  const LifeCase& c = GetParam();
  EXPECT_EQ(life.phase(), c.phase);
  EXPECT_EQ(active, c.active) << "the device's own FActive";
  EXPECT_EQ(life.Testing(), c.phase == Lifecycle::Phase::Testing);
  EXPECT_EQ(life.DeviceOpen(), c.deviceOpen);
  EXPECT_EQ(life.AwaitingOpen(), c.awaitingOpen);
  EXPECT_EQ(life.ClosePending(), c.closePending);
}

using L = LifeEvent;
using P = Lifecycle::Phase;

// The device counts as open from Opened until Closed; a test opening does not count. AwaitingOpen
// holds just between Opened and OpenNotified. FActive is set by Started, not by the notification,
// and stays set while a close is pending, until Closed clears it. Opened may also follow
// TestOpened directly, without a TestClosed between them.
INSTANTIATE_TEST_SUITE_P(
    Table, LifecycleCase,
    ::testing::Values(
        LifeCase{"Fresh", {}, P::Closed, false, false, false, false},
        LifeCase{"TestOpen", {L::TestOpened}, P::Testing, false, false, false, false},
        LifeCase{"TestOver", {L::TestOpened, L::TestClosed}, P::Closed, false, false, false, false},
        LifeCase{"OpenNotYetNotified", {L::Opened}, P::Opening, false, true, true, false},
        LifeCase{"OpenForUseEndsATest",
                 {L::TestOpened, L::Opened},
                 P::Opening,
                 false,
                 true,
                 true,
                 false},
        LifeCase{"NotifiedButNotStarted",
                 {L::Opened, L::OpenNotified},
                 P::Open,
                 false,
                 true,
                 false,
                 false},
        LifeCase{
            "InUse", {L::Opened, L::OpenNotified, L::Started}, P::Open, true, true, false, false},
        LifeCase{"CloseDue",
                 {L::Opened, L::OpenNotified, L::Started, L::CloseAsked},
                 P::Closing,
                 true,
                 true,
                 false,
                 true},
        LifeCase{"ClosedAgain",
                 {L::Opened, L::OpenNotified, L::Started, L::CloseAsked, L::Closed},
                 P::Closed,
                 false,
                 false,
                 false,
                 false}),
    [](const ::testing::TestParamInfo<LifeCase>& i) { return std::string(i.param.name); });

// --- what a capture waits for ----------------------------------------------------------------

enum class CaptureEvent { RestartAfterOverrun, RestartAfterReset, Stop, Finish, Reset };

// The requests made to a capture and what is left pending. afterReset has a column of its own
// because it does not follow from pending: a stop can replace a restart that came after a reset.
struct CaptureCase {
  const char* name;
  std::vector<CaptureEvent> events;
  Capture::Pending pending;  // what Finish gives afterwards
  bool afterReset;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureStateCase : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureStateCase, WaitsForWhatItsEventsAskedFor) {
  Capture capture;
  for (CaptureEvent e : GetParam().events) {
    switch (e) {
      // The argument says whether the restart follows a reset; AfterReset gives it back later.
      case CaptureEvent::RestartAfterOverrun: capture.Restart(false); break;
      case CaptureEvent::RestartAfterReset: capture.Restart(true); break;
      case CaptureEvent::Stop: capture.Stop(); break;
      case CaptureEvent::Finish: capture.Finish(); break;
      case CaptureEvent::Reset: capture.Reset(); break;
    }
  }
  const CaptureCase& c = GetParam();
  // The queries have to come before Finish, which returns the pending action and clears it in the
  // same call.
  EXPECT_EQ(capture.Restarting(), c.pending == Capture::Pending::Restart);
  EXPECT_EQ(capture.Stopping(), c.pending == Capture::Pending::Stop);
  EXPECT_EQ(capture.Waiting(), c.pending != Capture::Pending::None);
  EXPECT_EQ(capture.AfterReset(), c.afterReset);
  EXPECT_EQ(capture.Finish(), c.pending);
  EXPECT_FALSE(capture.Waiting()) << "finishing clears what was pending";
}

using C = CaptureEvent;
using W = Capture::Pending;

// A stop outranks a restart in either order: it replaces one that is pending, and a later restart
// does not replace it. In the first of these cases AfterReset still remembers the reset. Reset
// clears both, the pending action and that memory.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureStateCase,
    ::testing::Values(
        CaptureCase{"Nothing", {}, W::None, false},
        CaptureCase{"RestartAfterAnOverrun", {C::RestartAfterOverrun}, W::Restart, false},
        CaptureCase{"RestartAfterAReset", {C::RestartAfterReset}, W::Restart, true},
        CaptureCase{"Stop", {C::Stop}, W::Stop, false},
        CaptureCase{"AStopWinsOverARestart", {C::RestartAfterReset, C::Stop}, W::Stop, true},
        CaptureCase{"ARestartNeverUndoesAStop", {C::Stop, C::RestartAfterOverrun}, W::Stop, false},
        CaptureCase{
            "FinishedRestartWaitsNoMore", {C::RestartAfterOverrun, C::Finish}, W::None, false},
        CaptureCase{"AFreshOpenForgetsTheReset", {C::RestartAfterReset, C::Reset}, W::None, false}),
    [](const ::testing::TestParamInfo<CaptureCase>& i) { return std::string(i.param.name); });

// --- the headers of a playback ---------------------------------------------------------------

// One step and what it must give: for Stop whether a reset is due, for a returned header what
// becomes of it.
struct PlaybackStep {
  // Selects the call to make, and with it which of the two fields below is compared. Written and
  // Started use neither.
  enum Kind { Written, Stop, Returned, Started } kind;
  bool reset = false;
  Playback::Returned returned = Playback::Returned::Replay;
};

// The steps are checked one by one as they run; queued and stopping are compared once, after the
// last step.
struct PlaybackCase {
  const char* name;
  std::vector<PlaybackStep> steps;
  std::int32_t queued;
  bool stopping;
};

void PrintTo(const PlaybackCase& c, std::ostream* os) { *os << c.name; }

class PlaybackStateCase : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(PlaybackStateCase, CountsItsHeadersAndStopsOnTheLastOneBack) {
  // As with FActive above, the count lives outside the object and is changed through a reference,
  // so the test can look at the device's own number.
  std::int32_t queued = 0;
  Playback playback(queued);
  int n = 0;
  for (const PlaybackStep& s : GetParam().steps) {
    // The same checks serve all steps, so a failure needs the step's number, counted from 1, to
    // show where in the sequence it happened.
    SCOPED_TRACE("step " + std::to_string(++n));
    switch (s.kind) {
      case PlaybackStep::Written: playback.Written(); break;
      // True means that headers are still with the device and a reset is needed to get them back.
      case PlaybackStep::Stop: EXPECT_EQ(playback.Stop(), s.reset); break;
      case PlaybackStep::Returned: EXPECT_EQ(playback.HeaderReturned(), s.returned); break;
      case PlaybackStep::Started: playback.Started(); break;
    }
  }
  EXPECT_EQ(queued, GetParam().queued) << "the device's own FQueued";
  EXPECT_EQ(playback.Stopping(), GetParam().stopping);
}

using R = Playback::Returned;
// The default reset and returned values are left in place, as the test does not look at them for
// this kind.
const PlaybackStep kWritten{PlaybackStep::Written};
const PlaybackStep kStarted{PlaybackStep::Started};
PlaybackStep StopGives(bool reset) { return {PlaybackStep::Stop, reset}; }
// The false only fills the reset field, which comes before returned and is not compared for a
// returned header.
PlaybackStep BackGives(R returned) { return {PlaybackStep::Returned, false, returned}; }

// While playing, a returned header is replayed and stays in the count, so two written remain 2.
// After a stop each return lowers it: from 2 the first gives Counted, the second Last, which
// leaves 0 and ends the stopping state. With nothing queued a stop is over at once. A second stop
// asks for a reset again without touching the count, and Started cancels the stop, so the next
// header back is replayed.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackStateCase,
    ::testing::Values(
        PlaybackCase{
            "PlayingReplaysEveryHeader", {kWritten, kWritten, BackGives(R::Replay)}, 2, false},
        PlaybackCase{"AStopWithNothingQueuedNeedsNoReset", {StopGives(false)}, 0, false},
        PlaybackCase{
            "AStopCountsTheHeadersDown",
            {kWritten, kWritten, StopGives(true), BackGives(R::Counted), BackGives(R::Last)},
            0,
            false},
        PlaybackCase{"ASecondStopResetsAgain",
                     {kWritten, kWritten, StopGives(true), StopGives(true)},
                     2,
                     true},
        PlaybackCase{"AStartClearsAStop",
                     {kWritten, StopGives(true), kStarted, BackGives(R::Replay)},
                     1,
                     false}),
    [](const ::testing::TestParamInfo<PlaybackCase>& i) { return std::string(i.param.name); });

}  // namespace
