// The wave input device on the simulated card in stepped time: device scan and format
// negotiation, the capture ring, level events, stop, overrun and restart, and every failure.
#include <memory>

#include "input/uWaveIn.h"
#include "tests/input/wavein_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/plain_cards.h"

namespace {

using wavetest::Held;
using wavetest::Text;
using wavetest::WaveInTest;

// Drives TWaveIn on the simulated card, where time moves only when a test calls Advance and
// notifications arrive only when messages are processed. Most tests create the device, let
// Capturing open it and deliver the open notification, then advance by exact frame counts and
// compare blocks, counters, log lines and the resources still held. With the default card and
// block size the ring has 49 buffers of 1024 frames behind a false buffer of 4900, so the first
// block needs 5924 frames. The later sections build on these figures for stops, overruns and
// restarts.
const std::string kDevice = "\"Simulated sound card\"";

// --- creation and format negotiation ---------------------------------------------------------

struct Negotiation {
  std::vector<DWORD> rates;
  // Whether the card accepts an open with WAVE_FORMAT_DIRECT.
  bool direct;
  DWORD rate;
  DWORD flags;
};

void PrintTo(const Negotiation& n, std::ostream* os) {
  *os << "rates";
  for (DWORD r : n.rates) *os << ' ' << r;
  *os << (n.direct ? " direct" : " not direct");
}

class WaveInNegotiation : public WaveInTest, public ::testing::WithParamInterface<Negotiation> {};

// Creation alone settles the rate and flags, with test opens that must all be closed again:
// nothing is held at the end, and the outcome appears in the log as one line.
TEST_P(WaveInNegotiation, EndsAtTheRateAndFlagsOfTheOutcomeTable) {
  sim::Config config = SteppedConfig();
  config.rates = GetParam().rates;
  config.acceptDirect = GetParam().direct;
  UseCard(config);
  Create();
  EXPECT_TRUE(success);
  EXPECT_EQ(in->FDeviceID, 0);
  EXPECT_EQ(in->GetSampleRate(), GetParam().rate);
  EXPECT_EQ(in->FOpenFlags, GetParam().flags);
  const std::string format =
      "Channels=2, Sampling=" + std::to_string(GetParam().rate) + ", Bits=16";
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"WaveIn: Creating ...",
                                      "WaveIn: " + kDevice + ": Set format: " + format + "."}));
  EXPECT_TRUE(Logged("WaveIn: " + kDevice + ": Set format: " + format + ".", true));
  EXPECT_EQ(Holding(), Held{});
}

const DWORD kWindow = CALLBACK_WINDOW;
// Expected where the final format was opened with WAVE_FORMAT_DIRECT; kWindow stands for an open
// without it.
const DWORD kDirect = CALLBACK_WINDOW | WAVE_FORMAT_DIRECT;

// The result is not simply the highest rate on offer: a card that goes up to 96000 ends there,
// while one that also offers 192000 ends at 48000. Refusing direct access changes the flags and,
// for that last card, leaves the rate alone.
INSTANTIATE_TEST_SUITE_P(
    Table, WaveInNegotiation,
    ::testing::Values(Negotiation{{22050, 44100}, true, 44100, kWindow},
                      Negotiation{{44100, 48000}, true, 48000, kDirect},
                      Negotiation{{44100, 48000}, false, 48000, kWindow},
                      Negotiation{{44100, 48000, 96000}, true, 96000, kDirect},
                      Negotiation{{44100, 48000, 96000, 192000}, true, 48000, kDirect},
                      Negotiation{{44100, 48000, 96000, 192000}, false, 48000, kWindow}),
    testsupport::PrintedName());

TEST_F(WaveInTest, MaskGiving22050KeepsItWithoutTryingHigherRates) {
  sim::Config config = SteppedConfig();
  config.inFormats = 0xFF;
  UseCard(config);
  Create();
  EXPECT_TRUE(success);
  EXPECT_EQ(in->GetSampleRate(), 22050u);
  EXPECT_EQ(in->FOpenFlags, kWindow);
  // The last open the card saw was also at 22050, so no higher rate was tried after it.
  EXPECT_EQ(card->LastWaveInOpen().format.nSamplesPerSec, 22050u);
}

TEST_F(WaveInTest, NoDeviceAtAllIsReportedAndOpenDoesNothing) {
  sim::Config config = SteppedConfig();
  config.devices = false;
  UseCard(config);
  Create();
  EXPECT_FALSE(success);
  EXPECT_EQ(in->FDeviceID, -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"WaveIn: Creating ...", "WaveIn: Devices not found."}));
  EXPECT_TRUE(Logged("WaveIn: Devices not found.", false));
  // Both calls must return without effect when there is no device; the accounting shows that
  // nothing was opened or allocated.
  in->Open();
  in->SetSampleRate(44100);
  Pump();
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveInTest, DeviceWhoseCapabilityQueryFailsIsNotUsed) {
  platform::faults::Fail("waveInGetDevCapsA", MMSYSERR_NODRIVER);
  Create();
  EXPECT_FALSE(success);
  EXPECT_TRUE(Logged("WaveIn: Devices not found.", false));
}

// The card offers 48000 only, and the line names 44100, the rate tested first. A refusal there
// ends the negotiation without success, yet the device number stays 0 and not -1, so it can be
// told from a missing device.
TEST_F(WaveInTest, FormatRefusedAtTheFirstTestKeepsTheDeviceSelected) {
  sim::Config config = SteppedConfig();
  config.rates = {48000};
  UseCard(config);
  Create();
  EXPECT_FALSE(success);
  EXPECT_EQ(in->FDeviceID, 0);
  EXPECT_TRUE(Logged(
      "WaveIn: " + kDevice + ": Invalid wave format: Channels=2, Sampling=44100, Bits=16.", false));
}

// The short limit has to be in place before Create, since the wait for the close notification
// happens during construction. After giving up, the test open counts as a refused format, the
// testing state ends, and the handle is not left open.
TEST_F(WaveInTest, TestOpenWhoseCloseNeverComesGivesUpAndClosesTheDevice) {
  const wavetest::ShortWait<TWaveIn> Wait;
  sim::NeverSendClose(true, false);
  Create();
  EXPECT_FALSE(success);
  EXPECT_FALSE(in->FLife.Testing());
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "WaveIn: Creating ...", "WaveIn: Test open: no close notification.",
                         "WaveIn: " + kDevice +
                             ": Invalid wave format: Channels=2, Sampling=44100, Bits=16."}));
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveInTest, NotificationsOfAnAbandonedTestOpenAreDropped) {
  const wavetest::ShortWait<TWaveIn> Wait;
  sim::NeverSendClose(true, false);
  Create();
  // The device remembers the handle it stopped waiting for, so that a late message can be
  // recognised by it.
  ASSERT_NE(in->FAbandonedHandle, 0u);
  int stopped = 0;
  in->FOnStop = [&](void*) { ++stopped; };
  const auto before = Texts();
  PostMessage(in->Handle(), MM_WIM_CLOSE, in->FAbandonedHandle, 0);  // it comes after all
  Pump();
  // Were the late message taken for the close of a real run, it would log a stop and call FOnStop.
  EXPECT_EQ(Texts(), before);
  EXPECT_EQ(stopped, 0);
  EXPECT_FALSE(in->FActive);
}

TEST_F(WaveInTest, AnotherDeviceChosenWhileCapturingIsIgnoredUntilTheDeviceHasClosed) {
  testsupport::UsePlainCards();
  // The card was exchanged after SetUp took its baseline, so the baseline is taken again.
  base = wavetest::Now();
  Capturing();
  ASSERT_TRUE(in->FActive);
  // Ignored because the open handle and its buffers belong to device 0. The same call succeeds
  // below once the close notification has been delivered.
  in->SetDevice(1);
  EXPECT_EQ(in->FDeviceID, 0);
  in->Close();
  Pump();
  ASSERT_FALSE(in->FActive);
  in->SetDevice(1);
  EXPECT_EQ(in->FDeviceID, 1);
  EXPECT_TRUE(
      Logged("WaveIn: \"Second card\": Set format: Channels=2, Sampling=48000, Bits=16.", true));
  EXPECT_EQ(Holding(), Held{});
}

using EarlyChange = wavetest::EarlyChange<TWaveIn>;

class WaveInEarlyChange : public WaveInTest, public ::testing::WithParamInterface<EarlyChange> {};

// No Pump runs between Open and the change, so the device is in the gap between the open call and
// its notification. The refusal must leave device and rate as opened: the start line still says
// 48000.
TEST_P(WaveInEarlyChange, IsRefusedWithALineAndTheCaptureStartsAsOpened) {
  testsupport::UsePlainCards();
  base = wavetest::Now();
  Create();
  in->FOnStart = [this](void*) { ++starts; };
  in->FOnData = [](TDataMatrix&) { return 0; };
  in->Open();
  GetParam().change(*in);
  EXPECT_TRUE(Logged("WaveIn: " + GetParam().line, false));
  Pump();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(in->FActive);
  EXPECT_EQ(in->FDeviceID, 0);
  EXPECT_EQ(in->GetSampleRate(), 48000u);
  EXPECT_TRUE(Logged("WaveIn: Start: Channels=2, Sampling=48000, Bits=16.", true));
  in->Close();
  Pump();
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(Holding(), Held{});
}

// On two plain cards, so that the device asked for is another one.
INSTANTIATE_TEST_SUITE_P(Table, WaveInEarlyChange,
                         ::testing::ValuesIn(wavetest::EarlyChanges<TWaveIn>(1)),
                         wavetest::CaseName());

// The rate is taken over only after a test open succeeds. A refused 96000 leaves 48000 in force,
// while 44100 is accepted without touching channels or bits.
TEST_F(WaveInTest, SampleRateRefusedByTheTestOpenIsNotTaken) {
  Create();
  in->SetSampleRate(96000);
  EXPECT_EQ(in->GetSampleRate(), 48000u);
  in->SetSampleRate(44100);
  EXPECT_EQ(in->GetSampleRate(), 44100u);
  EXPECT_EQ(in->GetChannels(), 2u);
  EXPECT_EQ(in->GetBitsPerSample(), 16u);
}

// --- the capture ring ------------------------------------------------------------------------

struct Ring {
  DWORD rate;
  std::uint32_t block;
  // The length of the false buffer in frames. In these rows it is a tenth of a second plus 100
  // frames: 4800 + 100 at 48000, 4410 + 100 at 44100.
  std::int32_t falseLength;
  std::uint32_t buffers;
  // A negative margin held in an unsigned counter: 4294967107 is -189 modulo 2^32, and 4294967122
  // is -174. Adding the queued frames wraps it back to a small positive number.
  std::uint32_t startFrames;   // FQueuedFrames before anything is queued
  // The starting value plus the false buffer plus the ring, for example -189 + 4900 + 49 * 1024 =
  // 54887.
  std::uint32_t queuedFrames;  // once everything is queued
};

void PrintTo(const Ring& r, std::ostream* os) { *os << "rate " << r.rate << " block " << r.block; }

class WaveInRing : public WaveInTest, public ::testing::WithParamInterface<Ring> {};

TEST_P(WaveInRing, OpenQueuesAFalseBufferAndTheRing) {
  const Ring& r = GetParam();
  Create();
  // The rate is set before the open because the length of the false buffer and the number of
  // buffers follow from it.
  in->SetSampleRate(r.rate);
  ASSERT_EQ(in->GetSampleRate(), r.rate);
  Capturing(r.block);
  EXPECT_TRUE(in->FActive);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(in->FFalseLength, r.falseLength);
  EXPECT_EQ(in->FBufferCount, r.buffers);
  EXPECT_EQ(in->FHeaders.size(), r.buffers);
  EXPECT_EQ(in->FQueued, static_cast<std::int32_t>(r.buffers));
  EXPECT_EQ(in->StartOfQueuedFrames(), r.startFrames);
  EXPECT_EQ(in->FQueuedFrames, r.queuedFrames);
  // One frame takes 4 bytes, two channels of 16 bits each.
  EXPECT_EQ(in->FFalseHeader.dwBufferLength, 4u * r.falseLength);
  EXPECT_EQ(in->FHeaders[0].dwBufferLength, 4u * r.block);
  EXPECT_EQ(in->FData.size(), 2u);
  EXPECT_EQ(in->FData[1].size(), r.block);
  // The false buffer has an allocation and a prepared header of its own, but FQueued does not
  // count it.
  const long n = static_cast<long>(r.buffers) + 1;
  EXPECT_EQ(Holding(), (Held{n, n, 1, 0}));
  EXPECT_TRUE(
      Logged("WaveIn: Start: Channels=2, Sampling=" + std::to_string(r.rate) + ", Bits=16.", true));
}

INSTANTIATE_TEST_SUITE_P(Figures, WaveInRing,
                         ::testing::Values(Ring{48000, 1024, 4900, 49, 4294967107u, 54887u},
                                           Ring{44100, 17640, 4510, 4, 4294967122u, 74896u},
                                           Ring{44100, 4410, 4510, 12, 4294967122u, 57256u}),
                         testsupport::PrintedName());

TEST_F(WaveInTest, QueuedFramesStartFromTheNegativeSafetyMargin) {
  // With the false buffer refused nothing is ever added: the counter shows its starting value.
  Create();
  platform::faults::Fail("waveInAddBuffer", MMSYSERR_NOMEM);
  Capturing();
  EXPECT_EQ(in->FQueuedFrames, 4294967107u);
}

TEST_F(WaveInTest, FalseBufferIsThrownAwayAndTheFirstBlockFollowsIt) {
  Capturing();
  // Exactly fills the false buffer. Its return changes neither count: FQueued covers the ring
  // alone, and FQueuedFrames grows only when something is queued.
  card->Advance(in->FFalseLength);
  Pump();
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(in->FQueued, 49);
  EXPECT_EQ(in->FQueuedFrames, 54887u);
  // One frame short of a full buffer, so nothing may arrive yet; the single frame after it
  // completes the block.
  card->Advance(in->FBlockSize - 1);
  Pump();
  EXPECT_EQ(blocks, 0);
  card->Advance(1);
  Pump();
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(in->FQueued, 49);  // queued again
  EXPECT_EQ(in->FQueuedFrames, 54887u + 1024u);
}

// Without a false buffer the queued frames drop by 4900 to 49987, and there is one allocation and
// one prepared header less.
TEST_F(WaveInTest, ASettledCardGetsNoFalseBufferAndTheFirstBlockIsItsFirstFrames) {
  sim::Config config = SteppedConfig();
  config.settled = true;
  UseCard(config);
  Capturing();
  EXPECT_EQ(in->FFalseLength, 0);
  EXPECT_EQ(in->FQueued, 49);
  EXPECT_EQ(in->FQueuedFrames, 54887u - 4900u);
  EXPECT_EQ(Holding(), (Held{49, 49, 1, 0}));
  card->Advance(in->FBlockSize);
  Pump();
  EXPECT_EQ(blocks, 1);
  in->Close();
  Pump();
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(Holding(), (Held{0, 0, 0, 0}));
}

// Different offsets on the two channels reveal a swap, and checking the first and last sample of
// the block reveals a wrong length or stride. The fixture switches noise off, so an error of one
// 16-bit step is enough tolerance.
TEST_F(WaveInTest, BlocksCarryTheConvertedSamplesOfEachChannel) {
  sim::Config config = SteppedConfig();
  config.inputOffset[0] = 0.5L;
  config.inputOffset[1] = -0.25L;
  UseCard(config);
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  ASSERT_EQ(blocks, 1);
  ASSERT_EQ(lastBlock.size(), 2u);
  // The card quantises to 16 bits; the device converts back with 1/32767.5.
  EXPECT_NEAR(lastBlock[0][0], 0.5L, 1 / 32767.5L);
  EXPECT_NEAR(lastBlock[0][1023], 0.5L, 1 / 32767.5L);
  EXPECT_NEAR(lastBlock[1][0], -0.25L, 1 / 32767.5L);
}

// --- level events ----------------------------------------------------------------------------

struct Levels {
  // Peak magnitudes. The test negates the first one, so a limit that ignored the sign of the
  // sample would fail.
  long double peak0, peak1;
  std::vector<int> saturated, low;  // channels whose events are called
};

void PrintTo(const Levels& l, std::ostream* os) {
  *os << "peaks " << static_cast<double>(l.peak0) << " and " << static_cast<double>(l.peak1);
}

class WaveInLevels : public WaveInTest, public ::testing::WithParamInterface<Levels> {};

// The limits themselves are still accepted: 0.99 does not saturate but 0.9901 does, and 0.45 is
// not low but 0.4499 is. TestLevels returns false here because both handlers return 0.
TEST_P(WaveInLevels, EventsFireOnlyStrictlyBeyondTheLimits) {
  Create();
  std::vector<int> saturated, low;
  in->FOnSaturation = [&](int c) {
    saturated.push_back(c);
    return 0;
  };
  in->FOnLowSignal = [&](int c) {
    low.push_back(c);
    return 0;
  };
  // The samples are put in place directly, without opening the device, so that exact limit values
  // are not rounded by the card's quantisation.
  in->FData = {TDataVector{0.1L, -GetParam().peak0, 0.2L}, TDataVector{GetParam().peak1, 0.0L}};
  EXPECT_FALSE(in->TestLevels());
  EXPECT_EQ(saturated, GetParam().saturated);
  EXPECT_EQ(low, GetParam().low);
}

INSTANTIATE_TEST_SUITE_P(Limits, WaveInLevels,
                         ::testing::Values(Levels{0.99L, 0.45L, {}, {}},
                                           Levels{0.9901L, 0.45L, {0}, {}},
                                           Levels{0.99L, 0.4499L, {}, {1}},
                                           Levels{0.4L, 1.0L, {1}, {0}}),
                         testsupport::PrintedName());

struct Drop {
  int saturationResult;  // of channel 0, which saturates
  int lowResult;         // of channel 1, which is low
  bool dropped;
};

void PrintTo(const Drop& d, std::ostream* os) {
  *os << "saturation " << d.saturationResult << " low " << d.lowResult;
}

class WaveInDrop : public WaveInTest, public ::testing::WithParamInterface<Drop> {};

// Both events are called even if the first already asks for the drop, so a short-circuit between
// them would lose the low-signal event. A dropped block's buffer still goes back to the device,
// which keeps 49 queued and brings two more calls with the next block.
TEST_P(WaveInDrop, BlockIsDroppedWhenAnyEventCalledReturnedNonZeroAndCaptureGoesOn) {
  sim::Config config = SteppedConfig();
  config.inputOffset[0] = 0.995L;  // saturated
  config.inputOffset[1] = 0.1L;    // low
  UseCard(config);
  std::vector<int> called;
  Create();
  in->FOnSaturation = [&](int c) {
    called.push_back(c);
    return GetParam().saturationResult;
  };
  in->FOnLowSignal = [&](int c) {
    // The offset of 10 keeps the two kinds apart in one list: 0 is saturation on channel 0, and 11
    // is a low signal on channel 1.
    called.push_back(10 + c);
    return GetParam().lowResult;
  };
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  EXPECT_EQ(called, (std::vector<int>{0, 11}));
  EXPECT_EQ(blocks, GetParam().dropped ? 0 : 1);
  EXPECT_TRUE(in->FActive);
  EXPECT_EQ(in->FQueued, 49);
  card->Advance(in->FBlockSize);
  Pump();
  EXPECT_EQ(called.size(), 4u);
  EXPECT_EQ(in->FQueued, 49);
}

INSTANTIATE_TEST_SUITE_P(Results, WaveInDrop,
                         ::testing::Values(Drop{0, 0, false}, Drop{1, 0, true}, Drop{0, 1, true},
                                           Drop{2, 3, true}),
                         testsupport::PrintedName());

// --- stopping --------------------------------------------------------------------------------

TEST_F(WaveInTest, NonZeroHandlerResultClosesOnceEveryQueuedBufferIsBack) {
  Capturing();
  dataResult = 1;
  card->Advance(FirstBlock());
  Pump();
  EXPECT_EQ(blocks, 1);
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(in->FQueued, 0);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Count("WaveIn: Stop."), 1);
  EXPECT_TRUE(Logged("WaveIn: Stop.", true));
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveInTest, CloseWhileStoppingAndCloseWhenClosedDoNothing) {
  Capturing();
  in->Close();
  // Close only begins the stop. Until the notifications are processed the device is still
  // stopping, and this is where the second call falls.
  EXPECT_TRUE(in->FCapture.Stopping());
  platform::faults::Fail("waveInReset", MMSYSERR_ERROR);  // a second reset would show
  in->Close();
  EXPECT_TRUE(in->FCapture.Stopping());
  EXPECT_EQ(Count("WaveIn: Close: Reset: " + Text(MMSYSERR_ERROR)), 0);
  platform::faults::Clear();
  Pump();
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Holding(), Held{});
  // On a closed device the call must leave no trace, neither a log line nor another stop event.
  const auto before = lines.size();
  in->Close();
  Pump();
  EXPECT_EQ(lines.size(), before);
  EXPECT_EQ(stops, 1);
}

TEST_F(WaveInTest, BlockSizeCannotChangeWhileOpen) {
  Capturing(1024);
  // Ignored while open, because the headers and FData are already sized for 1024 frames.
  in->SetBlockSize(512);
  EXPECT_EQ(in->FBlockSize, 1024);
  in->Close();
  Pump();
  in->SetBlockSize(512);
  EXPECT_EQ(in->FBlockSize, 512);
}

TEST_F(WaveInTest, UnassignedDataHandlerClosesTheDevice) {
  Capturing();
  // A missing handler acts like a stop request: the next block closes the device in the ordinary
  // way.
  in->FOnData = nullptr;
  card->Advance(FirstBlock());
  Pump();
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveInTest, DestructionStopsAndReleasesEverything) {
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  // No Pump follows, so the stop event and the release must both happen inside the destructor,
  // which completes the close itself.
  in.reset();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveInTest, DestructionBeforeTheOpenNotificationClosesTheDevice) {
  Create();
  in->Open();
  // Only the handle exists at this point; buffers are allocated when the open notification is
  // handled. The destructor must therefore cope with an open device that has no ring yet.
  EXPECT_EQ(Holding(), (Held{0, 0, 1, 0}));
  in.reset();
  Pump();
  EXPECT_EQ(Holding(), Held{});
}

// --- overrun and restart ---------------------------------------------------------------------

TEST_F(WaveInTest, OverrunRestartsBehindAFreshFalseBuffer) {
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  ASSERT_EQ(blocks, 1);
  // The consumer falls behind: the device fills everything queued and loses frames.
  const std::uint32_t queued = in->FQueuedFrames;  // 55911
  // The device has now reached frame 65924, beyond the 55911 in the counter, and this difference
  // is what reveals the overrun.
  card->Advance(60000);
  Pump();
  // Only the block taken before the position check reaches the handler; the 48 others, filled
  // around the gap, come back unprocessed.
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(in->FCapture.Restarting());
  EXPECT_EQ(in->FQueued, 49);
  // No reset: the device position goes on, and the counter starts again from it, the frames
  // lost in the gap left behind.
  const std::uint32_t position = FirstBlock() + 60000;
  EXPECT_GT(position, queued);
  // The counter becomes 65924 - 189 + 4900 + 50176 = 120811. Starting from 0 here would leave it
  // behind the running position and cause a further restart at once.
  EXPECT_EQ(in->FQueuedFrames, position + in->StartOfQueuedFrames() + 4900u + 49u * 1024u);
  // The restart begins with a false buffer, so again 5924 frames pass before a block arrives, and
  // the data around the gap never reaches the handler.
  card->Advance(FirstBlock() - 1);
  Pump();
  EXPECT_EQ(blocks, 2);
  card->Advance(1);
  Pump();
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(Holding(), (Held{50, 50, 1, 0}));
}

TEST_F(WaveInTest, FourOverrunsInARowRestartOnceEachAndTheCaptureThenKeepsPace) {
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  for (int stall = 1; stall <= 4; ++stall) {
    card->Advance(64000);  // each stall loses about 9000 frames
    Pump();
    EXPECT_EQ(restarts, stall);
    // Brings the restarted capture through its false buffer to one good block, so that every stall
    // begins from a running ring.
    card->Advance(FirstBlock());
    Pump();
  }
  const int before = blocks;
  // Normal pace, one block each time. If the lost frames stayed in the comparison, the position
  // would remain ahead of the counter and these blocks would trigger restarts.
  for (int i = 0; i < 100; ++i) {
    card->Advance(1024);
    Pump();
  }
  EXPECT_EQ(restarts, 4) << "lost frames must not count against the next blocks";
  EXPECT_EQ(blocks, before + 100);
  EXPECT_EQ(in->FQueued, 49);
}

TEST_F(WaveInTest, InvalidateRestartsBehindAFreshFalseBuffer) {
  Capturing();
  card->Advance(FirstBlock() + 3 * 1024);
  Pump();
  ASSERT_EQ(blocks, 4);
  in->Invalidate(nullptr);
  // The restart event comes from within Invalidate itself, before the returned buffers are
  // processed; the ring is queued again during the Pump that follows.
  EXPECT_EQ(restarts, 1);
  Pump();
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(in->FQueued, 49);
  // After the reset the position counts from 0 again, and so does the counter.
  EXPECT_EQ(in->FQueuedFrames, 54887u);
  card->Advance(FirstBlock() - 1);
  Pump();
  EXPECT_EQ(blocks, 4);
  card->Advance(1);
  Pump();
  EXPECT_EQ(blocks, 5);
}

TEST_F(WaveInTest, LevelEventThatInvalidatesRestartsTheCaptureInsteadOfStalling) {
  // The window's level handlers change a mixer volume, whose change callback invalidates the
  // capture from inside the data notification.
  sim::Config config = SteppedConfig();
  config.inputOffset[0] = 0.995L;  // saturated
  UseCard(config);
  Create();
  int saturations = 0;
  in->FOnSaturation = [&](int) {
    ++saturations;
    // The call resets the device while its own data notification is still being handled. The
    // buffer in hand must be counted as returned too, otherwise the restart would wait for it for
    // ever.
    in->Invalidate(nullptr);
    return 1;
  };
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  EXPECT_EQ(saturations, 1);
  // The handler's result of 1 drops the block as usual, and the restart goes ahead regardless.
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(in->FCapture.Restarting());
  EXPECT_EQ(in->FQueued, 49);
  card->Advance(FirstBlock());
  Pump();
  // A second saturation shows that blocks flow again after the restart.
  EXPECT_EQ(saturations, 2);
}

// Two requests meet in one handler call, and the stop wins: the buffers that come back lead to a
// close and not to a new queue, with one stop event.
TEST_F(WaveInTest, HandlerThatInvalidatesAndAsksToStopGetsItsStop) {
  Capturing();
  in->FOnData = [this](TDataMatrix&) {
    ++blocks;
    in->Invalidate(nullptr);
    return 1;
  };
  card->Advance(FirstBlock());
  Pump();
  EXPECT_EQ(blocks, 1);
  EXPECT_FALSE(in->FActive);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Count("WaveIn: Stop."), 1);
  EXPECT_EQ(Holding(), Held{});
}

// The reset sets the device position back to 0, so the counter has to start again with it. With
// the old, larger value the stall of 60000 frames could pass unnoticed.
TEST_F(WaveInTest, OverrunAfterInvalidateIsStillDetected) {
  Capturing();
  card->Advance(FirstBlock());
  Pump();
  in->Invalidate(nullptr);
  Pump();
  card->Advance(FirstBlock());
  Pump();
  ASSERT_EQ(blocks, 2);
  card->Advance(60000);
  Pump();
  EXPECT_EQ(blocks, 3);
  // One restart comes from Invalidate, the other from the overrun.
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(in->FQueued, 49);
}

TEST_F(WaveInTest, InvalidateWithNothingQueuedDoesNothing) {
  Create();
  in->Invalidate(nullptr);
  EXPECT_FALSE(in->FCapture.Restarting());
  // The two lines are those of creation and format, so the call has logged nothing.
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(WaveInTest, FailedResetInInvalidateLetsTheCaptureGoOn) {
  Capturing();
  platform::faults::Fail("waveInReset", MMSYSERR_NOTSUPPORTED);
  in->Invalidate(nullptr);
  EXPECT_TRUE(Logged("WaveIn: Invalidate: Reset: " + Text(MMSYSERR_NOTSUPPORTED), false));
  // The restarting state has to be withdrawn when the reset fails: no buffers come back early, and
  // blocks arriving later would otherwise be treated as leftovers of a restart.
  EXPECT_FALSE(in->FCapture.Restarting());
  EXPECT_EQ(restarts, 0);
  // The first false buffer is still in the queue, so the usual 5924 frames bring the first block
  // as if nothing had been asked.
  card->Advance(FirstBlock());
  Pump();
  EXPECT_EQ(blocks, 1);
}

}  // namespace
