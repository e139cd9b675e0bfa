// The wave output device on the simulated card in stepped time: device scan and format
// negotiation, the two looped buffers of one period, stopping, the synthesis wrappers, and
// every failure, with the platform's accounting at each point.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "tests/output/waveout_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/plain_cards.h"

namespace {

using wavetest::Held;
using wavetest::Text;
using wavetest::WaveOutTest;

// The quotes belong to the text, because the log puts the device name in quotes.
const std::string kDevice = "\"Simulated sound card\"";
const DWORD kWindow = CALLBACK_WINDOW;

// --- creation and format negotiation ---------------------------------------------------------

struct Negotiation {
  // Input side of a row: the sampling rates the simulated card accepts.
  std::vector<DWORD> rates;
  // Whether the card takes an open with WAVE_FORMAT_DIRECT, and what its sync setting is.
  bool direct, sync;
  // Outcome side of a row: the rate and the open flags the object must hold once it is
  // constructed.
  DWORD rate;
  DWORD flags;
};

// The test names are built from this text, so two rows must not print alike: GoogleTest refuses
// duplicate names within a suite.
void PrintTo(const Negotiation& n, std::ostream* os) {
  *os << "rates";
  for (DWORD r : n.rates) *os << ' ' << r;
  *os << (n.direct ? " direct" : " not direct") << (n.sync ? " sync" : " not sync");
}

class WaveOutNegotiation : public WaveOutTest, public ::testing::WithParamInterface<Negotiation> {};

// Negotiation runs entirely in the constructor, so nothing is pumped here, and whatever it opened
// for a test must be closed again by the time Create returns.
TEST_P(WaveOutNegotiation, EndsAtTheRateAndFlagsOfTheOutcomeTable) {
  const Negotiation& n = GetParam();
  sim::Config config = SteppedConfig();
  config.rates = n.rates;
  config.acceptDirect = n.direct;
  config.sync = n.sync;
  UseCard(config);
  Create();
  EXPECT_TRUE(success);
  EXPECT_EQ(out->FDeviceID, 0);
  EXPECT_EQ(out->GetSampleRate(), n.rate);
  EXPECT_EQ(out->FOpenFlags, n.flags);
  // The whole log is compared, so a rate that was tried and refused on the way must not leave a
  // line of its own.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"WaveOut: Creating ...",
                                               "WaveOut: " + kDevice +
                                                   ": Set format: Channels=2, Sampling=" +
                                                   std::to_string(n.rate) + ", Bits=16."}));
  EXPECT_TRUE(lines.back().second);
  EXPECT_EQ(Holding(), Held{});
}

const DWORD kSync = WAVE_ALLOWSYNC;
const DWORD kDirect = WAVE_FORMAT_DIRECT;

// The outcome is not simply the highest rate accepted: a card that stops at 96000 ends there,
// while one that also takes 192000 ends at 48000. The direct flag is missing from the 44100 rows
// although that card accepts it.
INSTANTIATE_TEST_SUITE_P(
    Table, WaveOutNegotiation,
    ::testing::Values(Negotiation{{22050, 44100}, true, false, 44100, kWindow},
                      Negotiation{{22050, 44100}, true, true, 44100, kWindow | kSync},
                      Negotiation{{44100, 48000}, true, true, 48000, kWindow | kSync | kDirect},
                      Negotiation{{44100, 48000}, false, true, 48000, kWindow | kSync},
                      Negotiation{{44100, 48000, 96000}, true, false, 96000, kWindow | kDirect},
                      Negotiation{
                          {44100, 48000, 96000, 192000}, true, false, 48000, kWindow | kDirect},
                      Negotiation{{44100, 48000, 96000, 192000}, false, false, 48000, kWindow}),
    testsupport::PrintedName());

TEST_F(WaveOutTest, MaskGiving22050KeepsIt) {
  sim::Config config = SteppedConfig();
  // The 44100 Hz bits of the standard format mask start at 0x100, so this card advertises nothing
  // at that rate.
  config.outFormats = 0xFF;
  UseCard(config);
  Create();
  EXPECT_TRUE(success);
  EXPECT_EQ(out->GetSampleRate(), 22050u);
  // Looks at what the device was last asked for as well, so that the getter and the real open
  // cannot drift apart.
  EXPECT_EQ(card->LastWaveOutOpen().format.nSamplesPerSec, 22050u);
}

TEST_F(WaveOutTest, NoDeviceAtAllIsReportedAndOpenDoesNothing) {
  sim::Config config = SteppedConfig();
  config.devices = false;
  UseCard(config);
  Create();
  EXPECT_FALSE(success);
  EXPECT_EQ(out->FDeviceID, -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"WaveOut: Creating ...", "WaveOut: Devices not found."}));
  EXPECT_FALSE(lines.back().second);
  // With FDeviceID at -1 this must neither open nor allocate anything.
  out->Open();
  Pump();
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveOutTest, FormatRefusedAtTheFirstTestIsReported) {
  sim::Config config = SteppedConfig();
  // The card could play 48000, but the search begins at 44100 and a refusal there ends it, so
  // creation fails without trying another rate.
  config.rates = {48000};
  UseCard(config);
  Create();
  EXPECT_FALSE(success);
  EXPECT_TRUE(
      Logged("WaveOut: " + kDevice + ": Invalid wave format: Channels=2, Sampling=44100, Bits=16.",
             false));
}

TEST_F(WaveOutTest, TestOpenWhoseCloseNeverComesGivesUp) {
  const wavetest::ShortWait<TWaveOut> Wait;
  // Has to be set before Create, because the test open happens inside the constructor.
  sim::NeverSendClose(false, true);
  Create();
  EXPECT_FALSE(success);
  EXPECT_TRUE(Logged("WaveOut: Test open: no close notification.", false));
  // Only the notification was lost. The device itself did close, so giving up leaves nothing held.
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveOutTest, SampleRateIsStoredWithoutATestAndARefusedOneShowsAtOpen) {
  Create();
  // 96000 is beyond what this card opens, yet the setter takes it without complaint; the error
  // appears only when MultiSin opens the device.
  out->SetSampleRate(96000);
  EXPECT_EQ(out->GetSampleRate(), 96000u);
  out->MultiSin(9, 1, 1024);
  // Checked before Pump: the refusal comes back from the open call itself, not through a message.
  EXPECT_TRUE(Logged("WaveOut: Open: " + Text(WAVERR_BADFORMAT), false));
  Pump();
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(Holding(), Held{});
}

// --- playback --------------------------------------------------------------------------------

TEST_F(WaveOutTest, MultiSinPlaysTwoLoopedBuffersOfOnePeriod) {
  Use44100();
  Playing();
  EXPECT_TRUE(out->FActive);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(Logged("WaveOut: Start: Channels=2, Sampling=44100, Bits=16.", true));
  EXPECT_EQ(out->FBlockSize, 2048u);
  EXPECT_EQ(out->FQueued, 2);
  ASSERT_EQ(out->FHeaders.size(), 2u);
  // Both buffers must hold the same bytes, the period rotated by one frame so that it ends on
  // period frame 0.
  const std::vector<unsigned char> expected = PeriodBytes(SampleToSmallInt);
  for (int h = 0; h < 2; ++h) {
    const WAVEHDR& hdr = out->FHeaders[h];
    // 2048 frames x 2 channels x 2 bytes = 8192.
    EXPECT_EQ(hdr.dwBufferLength, 8192u);
    EXPECT_EQ(hdr.dwLoops, 0xFFFFFFFFu);
    // The loop begins at the first header and ends at the second, so the driver repeats the two as
    // one unit. With both flags on one header the other would stay outside the loop.
    EXPECT_EQ(hdr.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP),
              h == 0 ? WHDR_BEGINLOOP : WHDR_ENDLOOP);
    EXPECT_EQ(Bytes(hdr), expected);
  }
  // The last frame is period frame 0, exactly 0.
  EXPECT_EQ(out->FHeaders[0].lpData[8188], 0);
  // Two allocations, two prepared headers and one open output.
  EXPECT_EQ(Holding(), (Held{2, 2, 0, 1}));
  // The driver repeats the pair by itself.
  card->Advance(10 * 2048);
  // The advance is longer than the 4096 frames of the pair, so headers played just once would be
  // back by now and FQueued below 2.
  Pump();
  EXPECT_EQ(out->FQueued, 2);
}

TEST_F(WaveOutTest, EightBitFormatPlaysThroughSampleToByte) {
  Use44100(0x2);  // 11025 Hz, 8-bit stereo
  Playing();
  ASSERT_EQ(out->GetBitsPerSample(), 8u);
  const WAVEHDR& hdr = out->FHeaders[0];
  // 2048 frames x 2 channels x 1 byte = 4096.
  EXPECT_EQ(hdr.dwBufferLength, 4096u);
  EXPECT_EQ(Bytes(hdr), PeriodBytes(SampleToByte));
  // Byte 4094 is the left sample of frame 2047, the last one. 8-bit PCM is unsigned with silence
  // at 128, which a signed char would read as -128, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(hdr.lpData[4094]), 128);  // 0.0
}

TEST_F(WaveOutTest, TrapeziumPlaysItsPeriod) {
  Use44100();
  Create();
  out->Trapezium(0.0001L, 0.001L);
  Pump();
  EXPECT_TRUE(out->FActive);
  // At 44100 Hz the arguments come to 4.41 and 44.1 frames; 96 is 2 x (4 + 44), each rounded to
  // whole frames.
  EXPECT_EQ(out->FBlockSize, 96u);
  EXPECT_EQ(Bytes(out->FHeaders[1]), PeriodBytes(SampleToSmallInt));
}

TEST_F(WaveOutTest, PlayLoopsAnyPeriodOnEveryChannelAndRefusesAnEmptyOne) {
  Use44100();
  Create();
  // An empty period is refused with a line before any open, and the object stays usable: the next
  // Play succeeds.
  out->Play({});
  Pump();
  EXPECT_FALSE(out->FActive);
  EXPECT_TRUE(Logged("WaveOut: Play: the period is empty or too long.", false));
  TDataVector period(5000);
  // The 0.4 amplitude keeps every sample inside 16 bits; a sample of +1.0 would make the copy to
  // the buffers fail.
  for (std::size_t n = 0; n < period.size(); ++n) period[n] = 0.4L * std::sin(0.01L * n);
  out->Play(period);
  Pump();
  EXPECT_TRUE(out->FActive);
  EXPECT_EQ(out->FBlockSize, 5000u);
  ASSERT_EQ(out->FData.size(), 2u);
  // The one vector passed in is repeated for the second channel.
  EXPECT_EQ(out->FData[1], period);
  EXPECT_EQ(Bytes(out->FHeaders[0]), PeriodBytes(SampleToSmallInt));
  // While it plays, another period is ignored like any synthesis.
  out->Play(TDataVector(100, 0.1L));
  // Still 5000 and not 100, so the running playback keeps the block size its buffers were made
  // for.
  EXPECT_EQ(out->FBlockSize, 5000u);
}

TEST_F(WaveOutTest, CloseStopsOnceEveryHeaderIsBackAndReleasesEverything) {
  Playing();
  out->Close();
  // Close only begins the stop. The headers come back as messages, so unpreparing, freeing and
  // closing wait for the Pump below.
  EXPECT_TRUE(out->FPlayback.Stopping());
  Pump();
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(out->FQueued, 0);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Texts().back(), "WaveOut: Stop.");
  EXPECT_TRUE(lines.back().second);
  EXPECT_EQ(Holding(), Held{});
  // A new period plays once the previous playback has closed.
  out->Trapezium(0.0001L, 0.001L);
  Pump();
  EXPECT_TRUE(out->FActive);
}

TEST_F(WaveOutTest, TwoClosesInARowStillCompleteTheStop) {
  Playing();
  out->Close();
  // The second call arrives while the stop is under way and must neither cancel it nor make it
  // report twice.
  out->Close();
  Pump();
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Count("WaveOut: Stop."), 1);
  EXPECT_EQ(Holding(), Held{});
}

TEST_F(WaveOutTest, CloseBetweenOpenAndItsNotificationDoesNothing) {
  Create();
  out->MultiSin(9, 1, 1024);
  // No Pump has run since the open, so the object is not active yet. The call is dropped rather
  // than remembered, and playback starts as if it had not been made.
  out->Close();
  EXPECT_FALSE(out->FPlayback.Stopping());
  Pump();
  EXPECT_TRUE(out->FActive);
  EXPECT_EQ(out->FQueued, 2);
}

TEST_F(WaveOutTest, AnotherDeviceChosenWhilePlayingIsIgnoredUntilTheDeviceHasClosed) {
  testsupport::UsePlainCards();
  base = wavetest::Now();
  Playing();
  ASSERT_TRUE(out->FActive);
  // Ignored without an error: the device that is playing stays selected.
  out->SetDevice(1);
  EXPECT_EQ(out->FDeviceID, 0);
  out->Close();
  Pump();
  // Must hold before the next call, since SetDevice on an active object would be ignored again.
  ASSERT_FALSE(out->FActive);
  // Choosing a device negotiates its format anew, as the logged line shows, and leaves nothing
  // open afterwards.
  out->SetDevice(1);
  EXPECT_EQ(out->FDeviceID, 1);
  EXPECT_TRUE(
      Logged("WaveOut: \"Second card\": Set format: Channels=2, Sampling=48000, Bits=16.", true));
  EXPECT_EQ(Holding(), Held{});
}

using EarlyChange = wavetest::EarlyChange<TWaveOut>;

class WaveOutEarlyChange : public WaveOutTest, public ::testing::WithParamInterface<EarlyChange> {};

TEST_P(WaveOutEarlyChange, IsRefusedWithALineAndPlaybackStartsAsOpened) {
  Create();
  out->MultiSin(9, 1, 1024);
  // Runs after the open and before its notification, the gap in which the device is open while
  // FActive is still false.
  GetParam().change(*out);
  EXPECT_TRUE(Logged("WaveOut: " + GetParam().line, false));
  Pump();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(out->FActive);
  EXPECT_EQ(out->FQueued, 2);
  EXPECT_EQ(out->GetSampleRate(), 48000u);
  // 2 channels x 2 bytes make 4 bytes a frame. Had the change been let through, the buffers could
  // disagree with the format the device was opened in.
  EXPECT_EQ(out->FHeaders[0].dwBufferLength, 4u * out->FBlockSize);
  EXPECT_TRUE(Logged("WaveOut: Start: Channels=2, Sampling=48000, Bits=16.", true));
  out->Close();
  Pump();
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(Holding(), Held{});
}

// The output searches the format again for the device it has, so asking for it is enough.
INSTANTIATE_TEST_SUITE_P(Table, WaveOutEarlyChange,
                         ::testing::ValuesIn(wavetest::EarlyChanges<TWaveOut>(0)),
                         wavetest::CaseName());

TEST_F(WaveOutTest, SynthesisWhilePlayingIsIgnoredSilently) {
  Playing();
  // A copy, because a synthesis that did run would overwrite FData in place.
  const TDataMatrix before = out->FData;
  const auto logged = lines.size();
  out->MultiSin(3, 1, 512);
  out->Trapezium(0.0001L, 0.001L);
  // On an idle object these arguments log an exception line. Silence here shows that the check for
  // playing comes before the synthesis.
  out->MultiSin(-1, 1, 1024);
  EXPECT_EQ(out->FBlockSize, 2048u);
  EXPECT_EQ(out->FData, before);
  EXPECT_EQ(lines.size(), logged);
  EXPECT_EQ(Holding(), (Held{2, 2, 0, 1}));
}

TEST_F(WaveOutTest, DestructionStopsAndReleasesEverything) {
  Playing();
  // No Close and no Pump come first, so the destructor has to start the stop and wait for its
  // messages itself.
  out.reset();
  // FOnStop still fires during destruction, so whatever the handler captures must outlive the
  // object.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Holding(), Held{});
}

// One failing call. multiSin picks the method, and the arguments of the other method are left at
// 0.
struct Synthesis {
  bool multiSin;
  std::int32_t lastTone;
  std::uint32_t periodBase;
  long double ramp;
  std::string line;
};

void PrintTo(const Synthesis& s, std::ostream* os) {
  // Signs spelt out: the test name keeps letters and digits only.
  if (s.multiSin)
    *os << "MultiSin last tone " << (s.lastTone < 0 ? "minus " : "") << std::abs(s.lastTone)
        << " base " << s.periodBase;
  else
    *os << "Trapezium ramp " << (s.ramp < 0 ? "minus " : "")
        << static_cast<double>(std::abs(s.ramp));
}

class WaveOutSynthesisFailure : public WaveOutTest,
                                public ::testing::WithParamInterface<Synthesis> {};

TEST_P(WaveOutSynthesisFailure, LogsItsExceptionLineAndDoesNotOpen) {
  const Synthesis& s = GetParam();
  Create();
  if (s.multiSin)
    out->MultiSin(s.lastTone, 1, s.periodBase);
  else
    out->Trapezium(s.ramp, 0.001L);
  Pump();
  // The exception line must be the last one: an open attempted after the failed synthesis could
  // add its own.
  EXPECT_EQ(Texts().back(), s.line);
  EXPECT_FALSE(lines.back().second);
  EXPECT_FALSE(out->FActive);
  EXPECT_EQ(Holding(), Held{});
}

// The texts are compared exactly, including the full stop that ends the Trapezium line and is
// absent from the MultiSin one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WaveOutSynthesisFailure,
    ::testing::Values(Synthesis{true, -1, 1024, 0, "WaveOut: Exception in MultiSin"},
                      Synthesis{true, 9, 1, 0, "WaveOut: Exception in MultiSin"},
                      Synthesis{false, 0, 0, -0.0001L, "WaveOut: Exception in Trapezium."}),
    testsupport::PrintedName());

}  // namespace
