/*
 * Plays and records through the waveOut and waveIn calls on a simulated sound card whose time
 * moves only when a test calls Advance, counted in frames. Finished buffers are announced by
 * posted messages, which reach the recording window when ProcessMessages runs; a test therefore
 * advances the card, processes messages and only then looks at what arrived. Header flags and
 * positions come straight from the calls and can be read before that. The last test needs neither
 * card nor window and checks the texts of the error codes.
 */
#include <cstring>

#include "platform/accounting.h"
#include "platform/errors.h"
#include "support.h"

namespace {

// Buffer takes its length in bytes while Advance and the positions count frames, so lengths are
// multiplied by this: 100 frames are 400 bytes.
constexpr DWORD kFrameBytes = 4;  // 16-bit stereo

// Each test gets a new fixture object, so the window starts with no messages. The card is
// borrowed, not owned, and its pointer is set before each test body runs.
class WaveQueue : public ::testing::Test {
 protected:
  void SetUp() override { card = &UseQuietCard(); }
  // A failed open is reported with EXPECT because ASSERT returns without a value and cannot be
  // used in a function that returns one. The test then goes on with whatever handle it got.
  HWAVEOUT OpenOut() {
    HWAVEOUT h = 0;
    const WAVEFORMATEX f = Format();
    EXPECT_EQ(waveOutOpen(&h, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    return h;
  }
  HWAVEIN OpenIn() {
    HWAVEIN h = 0;
    const WAVEFORMATEX f = Format();
    EXPECT_EQ(waveInOpen(&h, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    return h;
  }
  // Serves both directions: an output handle is passed through the same parameter, and `input`
  // must say which call it belongs to. The time is asked for in samples, and one stereo frame
  // counts as one.
  static DWORD Position(HWAVEIN h, bool input) {
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    EXPECT_EQ(input ? waveInGetPosition(h, &t, sizeof t) : waveOutGetPosition(h, &t, sizeof t),
              MMSYSERR_NOERROR);
    return t.u.sample;
  }
  // Headers stand in order of arrival, and one announced twice would be listed twice, so comparing
  // the whole list checks order and duplicates together.
  std::vector<WAVEHDR*> Done() const { return window.Headers(MM_WOM_DONE); }
  std::vector<WAVEHDR*> Data() const { return window.Headers(MM_WIM_DATA); }

  sim::SimCard* card = nullptr;
  Recorder window;
};

TEST_F(WaveQueue, OutputReturnsHeadersInOrderOneNotificationEach) {
  const HWAVEOUT h = OpenOut();
  Buffer a(100 * kFrameBytes), b(100 * kFrameBytes), c(100 * kFrameBytes);
  for (Buffer* x : {&a, &b, &c}) {
    ASSERT_EQ(waveOutPrepareHeader(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // 250 frames play all of a and b and the first 50 of c, so two headers come back and c stays
  // queued.
  card->Advance(250);
  ProcessMessages();
  ASSERT_EQ(window.received.front().message, MM_WOM_OPEN);
  EXPECT_EQ(window.received.front().wParam, h);
  EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&a.header, &b.header}));
  for (const Message& m : window.received) EXPECT_EQ(m.wParam, h);
  EXPECT_TRUE(a.header.dwFlags & WHDR_DONE);
  EXPECT_TRUE(c.header.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(Position(h, false), 250u);
  card->Advance(150);  // 50 more from c, then nothing queued: idle frames do not count
  ProcessMessages();
  EXPECT_EQ(Done().size(), 3u);
  EXPECT_EQ(Position(h, false), 300u);
  for (Buffer* x : {&a, &b, &c})
    EXPECT_EQ(waveOutUnprepareHeader(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Close succeeds only because no header is queued any more. It posts a message of its own, so
  // messages are processed once more before the last one is checked.
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  ProcessMessages();
  EXPECT_EQ(window.received.back().message, MM_WOM_CLOSE);
}

TEST_F(WaveQueue, ALoopRepeatsDwLoopsTimesBeforeItsHeadersReturn) {
  const HWAVEOUT h = OpenOut();
  // dwLoops is the total number of passes, not the number of extra ones: 3 passes of 100 + 50
  // frames end at frame 450.
  Buffer begin(100 * kFrameBytes, WHDR_BEGINLOOP, 3), end(50 * kFrameBytes, WHDR_ENDLOOP),
      after(100 * kFrameBytes);
  for (Buffer* x : {&begin, &end, &after}) {
    ASSERT_EQ(waveOutPrepareHeader(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  card->Advance(449);  // three passes of 150 frames, less one
  ProcessMessages();
  EXPECT_TRUE(Done().empty());
  card->Advance(1);
  ProcessMessages();
  // The headers of a loop return together after the last pass, not once per pass.
  EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&begin.header, &end.header}));
  card->Advance(100);
  ProcessMessages();
  EXPECT_EQ(Done().size(), 3u);
  // Repeated frames count in the position: 3 * 150 from the loop and 100 from the buffer after it
  // make 550.
  EXPECT_EQ(Position(h, false), 550u);
  waveOutClose(h);
}

TEST_F(WaveQueue, OutputResetReturnsEveryQueuedHeaderAndClearsThePosition) {
  const HWAVEOUT h = OpenOut();
  // With this loop count the 128-frame loop does not end within the test. After 1000 frames it is
  // in its eighth pass, so both headers are still queued when the reset comes.
  Buffer a(64 * kFrameBytes, WHDR_BEGINLOOP, 0xFFFFFFFF), b(64 * kFrameBytes, WHDR_ENDLOOP);
  for (Buffer* x : {&a, &b}) {
    waveOutPrepareHeader(h, &x->header, sizeof(WAVEHDR));
    waveOutWrite(h, &x->header, sizeof(WAVEHDR));
  }
  card->Advance(1000);
  EXPECT_EQ(Position(h, false), 1000u);
  // While a header is queued, neither it can be unprepared nor the device closed; the reset below
  // is what makes both possible.
  EXPECT_EQ(waveOutUnprepareHeader(h, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(Position(h, false), 0u);
  // Returned before the notifications are even handled: a handler may unprepare at once.
  EXPECT_FALSE(a.header.dwFlags & WHDR_INQUEUE);
  ProcessMessages();
  EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&a.header, &b.header}));
  for (Buffer* x : {&a, &b})
    EXPECT_EQ(waveOutUnprepareHeader(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveQueue, InputFillsBuffersInOrderAndCountsLostFramesInThePosition) {
  const HWAVEIN h = OpenIn();
  Buffer a(100 * kFrameBytes), b(100 * kFrameBytes);
  for (Buffer* x : {&a, &b}) {
    waveInPrepareHeader(h, &x->header, sizeof(WAVEHDR));
    ASSERT_EQ(waveInAddBuffer(h, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  card->Advance(500);  // not started: nothing recorded, nothing counted
  EXPECT_EQ(Position(h, true), 0u);
  // The count is shared by the whole program and may already hold frames from other tests, so only
  // its growth is compared.
  const auto recordedBefore = platform::Accounts().framesRecorded.load();
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  card->Advance(350);
  ProcessMessages();
  EXPECT_EQ(window.received.front().message, MM_WIM_OPEN);
  EXPECT_EQ(Data(), (std::vector<WAVEHDR*>{&a.header, &b.header}));
  EXPECT_EQ(a.header.dwBytesRecorded, 100 * kFrameBytes);
  EXPECT_EQ(Position(h, true), 350u);  // 150 of them lost for want of a buffer
  // Only frames stored in a buffer are counted here, 200 of the 350, whereas the position includes
  // the lost ones.
  EXPECT_EQ(platform::Accounts().framesRecorded - recordedBefore, 200u);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  ProcessMessages();
  EXPECT_EQ(window.received.back().message, MM_WIM_CLOSE);
}

TEST_F(WaveQueue, InputResetReturnsPartlyFilledAndEmptyBuffersAndClearsThePosition) {
  const HWAVEIN h = OpenIn();
  Buffer a(100 * kFrameBytes), b(100 * kFrameBytes);
  for (Buffer* x : {&a, &b}) {
    waveInPrepareHeader(h, &x->header, sizeof(WAVEHDR));
    waveInAddBuffer(h, &x->header, sizeof(WAVEHDR));
  }
  waveInStart(h);
  card->Advance(30);
  // 30 frames have gone into a and none into b. Both come back in queue order, with 120 and 0
  // bytes recorded, and the position is cleared by the call itself, before any message is
  // processed.
  EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(Position(h, true), 0u);
  ProcessMessages();
  EXPECT_EQ(Data(), (std::vector<WAVEHDR*>{&a.header, &b.header}));
  EXPECT_EQ(a.header.dwBytesRecorded, 30 * kFrameBytes);
  EXPECT_EQ(b.header.dwBytesRecorded, 0u);
  card->Advance(100);  // a reset stops recording
  EXPECT_EQ(Position(h, true), 0u);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveQueue, InputStopReturnsOnlyTheBufferBeingFilled) {
  const HWAVEIN h = OpenIn();
  Buffer a(100 * kFrameBytes), b(100 * kFrameBytes);
  for (Buffer* x : {&a, &b}) {
    waveInPrepareHeader(h, &x->header, sizeof(WAVEHDR));
    waveInAddBuffer(h, &x->header, sizeof(WAVEHDR));
  }
  waveInStart(h);
  card->Advance(40);
  // Unlike a reset, a stop keeps the position and leaves the untouched buffer b queued. The next
  // 40 frames are not recorded, so the position stays at 40.
  EXPECT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  card->Advance(40);
  ProcessMessages();
  EXPECT_EQ(Data(), std::vector<WAVEHDR*>{&a.header});
  EXPECT_EQ(Position(h, true), 40u);
  // b is still queued, so the close is refused until a reset returns it.
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  waveInReset(h);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveQueue, HeadersMustBePreparedAndNotQueuedTwice) {
  const HWAVEIN h = OpenIn();
  Buffer a(64);
  EXPECT_EQ(waveInAddBuffer(h, &a.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  waveInPrepareHeader(h, &a.header, sizeof(WAVEHDR));
  EXPECT_TRUE(a.header.dwFlags & WHDR_PREPARED);
  EXPECT_EQ(waveInAddBuffer(h, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // The second add is refused because the header is still queued from the first, though it is
  // properly prepared.
  EXPECT_EQ(waveInAddBuffer(h, &a.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // The reset releases the header at once, so it can be unprepared without processing messages
  // first.
  waveInReset(h);
  EXPECT_EQ(waveInUnprepareHeader(h, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_FALSE(a.header.dwFlags & WHDR_PREPARED);
  waveInClose(h);
  // The header is unprepared by now as well, so this result also shows that the handle is checked
  // before the header.
  EXPECT_EQ(waveInAddBuffer(h, &a.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveQueue, CallsRefuseRecordsOfAnyOtherSize) {
  const HWAVEIN in = OpenIn();
  const HWAVEOUT out = OpenOut();
  Buffer a(64);
  MMTIME t{};
  WAVEINCAPSA ic{};
  WAVEOUTCAPSA oc{};
  const UINT wrong = 32;  // the other platform's header size, not ours
  // If either size became equal, the wrong size would be a right one and the refusals below would
  // no longer be tested.
  static_assert(sizeof(WAVEHDR) != 32 && sizeof(MMTIME) != 16, "sizes must differ");
  EXPECT_EQ(waveInPrepareHeader(in, &a.header, wrong), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(out, &a.header, wrong), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInAddBuffer(in, &a.header, wrong), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutWrite(out, &a.header, wrong), MMSYSERR_INVALPARAM);
  // Sizes must match exactly: the time record is given as 4 bytes too large, the capability
  // records as 4 bytes too small.
  EXPECT_EQ(waveInGetPosition(in, &t, sizeof t + 4), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInGetDevCapsA(0, &ic, sizeof ic - 4), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutGetDevCapsA(0, &oc, sizeof oc - 4), MMSYSERR_INVALPARAM);
  waveInClose(in);
  waveOutClose(out);
}

TEST_F(WaveQueue, TheCardDescribesItselfAndRefusesRatesItCannotDo) {
  WAVEOUTCAPSA caps{};
  ASSERT_EQ(waveOutGetNumDevs(), 1u);
  ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Simulated sound card");
  EXPECT_EQ(caps.dwFormats, 0xFFFu);
  EXPECT_FALSE(caps.dwSupport & WAVECAPS_SYNC);
  HWAVEOUT h = 0;
  const WAVEFORMATEX at96 = Format(96000);
  EXPECT_EQ(waveOutOpen(&h, 0, &at96, window.Handle(), 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
  // The format is as bad as in the call before, yet the error names the device: the device number
  // is checked before the format.
  EXPECT_EQ(waveOutOpen(&h, 1, &at96, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
  // Anything the refused opens had posted would arrive here; without this call the empty list
  // would prove nothing.
  ProcessMessages();
  EXPECT_TRUE(window.received.empty());  // a refused open posts nothing
  const WAVEFORMATEX at48 = Format(48000);
  EXPECT_EQ(waveOutOpen(&h, 0, &at48, window.Handle(), 0, CALLBACK_WINDOW | WAVE_FORMAT_DIRECT),
            MMSYSERR_NOERROR);
  // The flag must reach the driver, not merely be accepted by the open call.
  EXPECT_EQ(card->LastWaveOutOpen().flags & WAVE_FORMAT_DIRECT, WAVE_FORMAT_DIRECT);
  waveOutClose(h);
}

TEST(ErrorTexts, EveryCodeHasPlainWordsTruncatedAndTerminated) {
  const MMRESULT codes[] = {
      MMSYSERR_NOERROR,      MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
      MMSYSERR_ALLOCATED,    MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,    MMSYSERR_NOMEM,
      MMSYSERR_NOTSUPPORTED, MMSYSERR_BADERRNUM,   MMSYSERR_INVALFLAG,   MMSYSERR_INVALPARAM,
      MMSYSERR_HANDLEBUSY,   WAVERR_BADFORMAT,     WAVERR_STILLPLAYING,  WAVERR_UNPREPARED,
      WAVERR_SYNC,           MIXERR_INVALLINE,     MIXERR_INVALCONTROL,  MIXERR_INVALVALUE};
  // Each code must give a text of more than 5 characters, the same from the input and the output
  // call.
  for (MMRESULT code : codes) {
    char text[128];
    ASSERT_EQ(waveInGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR) << code;
    EXPECT_GT(std::strlen(text), 5u) << code;
    char out[128];
    ASSERT_EQ(waveOutGetErrorTextA(code, out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, out);
  }
  char small[8];
  // Filled with 'x' so that the terminator can only come from the call: 8 bytes hold the first 7
  // characters and the terminating null.
  std::memset(small, 'x', sizeof small);
  waveOutGetErrorTextA(WAVERR_STILLPLAYING, small, sizeof small);
  EXPECT_EQ(std::string(small), platform::ErrorText(WAVERR_STILLPLAYING).substr(0, 7));
  // Left uninitialised, so even the call that refuses the code must write a terminated text.
  char unknown[32];
  EXPECT_EQ(waveInGetErrorTextA(4000, unknown, sizeof unknown), MMSYSERR_BADERRNUM);
  EXPECT_STREQ(unknown, "");
}

}  // namespace
