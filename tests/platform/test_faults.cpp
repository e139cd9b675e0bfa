/*
 * Makes chosen wave and memory calls fail on demand, and checks that each failure shows in the
 * call's result and that normal service resumes afterwards. A table drives most of the wave calls
 * through one parameterised test, which opens a bench, arms the fault and makes the call twice.
 * Other tests cover lasting faults, missing devices and the return of handles, headers and memory.
 * The last group feeds text settings to the card's configuration and checks what is accepted or
 * refused. Faults, accounts and the current card are shared between tests, so tests install a
 * fresh card, compare counters with a baseline and clear faults that would outlast them.
 */
#include <functional>

#include "platform/accounting.h"
#include "platform/faults.h"
#include "support.h"

namespace {

// Open devices and a spare prepared header for each, for calls that need them.
struct Bench {
  // Without opening, both handles stay 0 and no header is prepared, which leaves the device free
  // for cases that open it themselves.
  explicit Bench(bool open) {
    if (!open) return;
    const WAVEFORMATEX f = Format();
    waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW);
    waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW);
    waveInPrepareHeader(in, &inBuffer.header, sizeof(WAVEHDR));
    waveOutPrepareHeader(out, &outBuffer.header, sizeof(WAVEHDR));
  }
  // Faults are cleared first so that none can hit the teardown. Reset must come before unprepare,
  // and unprepare before close, as a queued buffer blocks both. Results are ignored because a case
  // may already have unprepared the header or closed the handle. The window outlives all of this,
  // since members are destroyed after this body.
  ~Bench() {
    platform::faults::Clear();
    waveInReset(in);
    waveOutReset(out);
    waveInUnprepareHeader(in, &inBuffer.header, sizeof(WAVEHDR));
    waveOutUnprepareHeader(out, &outBuffer.header, sizeof(WAVEHDR));
    waveInClose(in);
    waveOutClose(out);
    ProcessMessages();
  }
  Recorder window;
  HWAVEIN in = 0;
  HWAVEOUT out = 0;
  // The bench leaves the spare unprepared, so the prepare cases have a header on which their
  // second call can succeed.
  Buffer inBuffer{256}, outBuffer{256}, spare{256};
};

// One row of the fault table. The call must be the name of the function that make invokes, and the
// code must be an error, since success is what the second call is expected to return. make runs
// twice on the same bench, so it has to work again after a failed attempt.
struct FaultCase {
  const char* call;
  MMRESULT code;
  std::function<MMRESULT(Bench&)> make;
  bool open = true;  // the bench opens both devices first
};

// The codes differ between rows, so an injection that returned one fixed error would not pass.
// Each name may appear only once, because it also becomes the test's name.
const FaultCase kCases[] = {
    {"waveInOpen", MMSYSERR_ALLOCATED,
     [](Bench& b) {
       // The handle is read only after a successful open. Closing it here matters for the second
       // call, which does open the device and would otherwise leave it open.
       HWAVEIN h;
       const WAVEFORMATEX f = Format();
       const MMRESULT r = waveInOpen(&h, 0, &f, b.window.Handle(), 0, CALLBACK_WINDOW);
       if (r == MMSYSERR_NOERROR) waveInClose(h);
       return r;
     },
     false},
    {"waveOutOpen", MMSYSERR_NODRIVER,
     [](Bench& b) {
       // As with the input, only the second call gets a real handle to give back.
       HWAVEOUT h;
       const WAVEFORMATEX f = Format();
       const MMRESULT r = waveOutOpen(&h, 0, &f, b.window.Handle(), 0, CALLBACK_WINDOW);
       if (r == MMSYSERR_NOERROR) waveOutClose(h);
       return r;
     },
     false},
    {"waveInGetDevCapsA", MMSYSERR_BADDEVICEID,
     [](Bench&) {
       WAVEINCAPSA c;
       return waveInGetDevCapsA(0, &c, sizeof c);
     }},
    {"waveOutGetDevCapsA", MMSYSERR_NOTENABLED,
     [](Bench&) {
       WAVEOUTCAPSA c;
       return waveOutGetDevCapsA(0, &c, sizeof c);
     }},
    {"waveInPrepareHeader", MMSYSERR_NOMEM,
     [](Bench& b) { return waveInPrepareHeader(b.in, &b.spare.header, sizeof(WAVEHDR)); }},
    {"waveOutPrepareHeader", MMSYSERR_NOMEM,
     [](Bench& b) { return waveOutPrepareHeader(b.out, &b.spare.header, sizeof(WAVEHDR)); }},
    {"waveInUnprepareHeader", MMSYSERR_ERROR,
     [](Bench& b) { return waveInUnprepareHeader(b.in, &b.inBuffer.header, sizeof(WAVEHDR)); }},
    {"waveOutUnprepareHeader", MMSYSERR_ERROR,
     [](Bench& b) { return waveOutUnprepareHeader(b.out, &b.outBuffer.header, sizeof(WAVEHDR)); }},
    {"waveInAddBuffer", MMSYSERR_INVALHANDLE,
     [](Bench& b) { return waveInAddBuffer(b.in, &b.inBuffer.header, sizeof(WAVEHDR)); }},
    {"waveOutWrite", MMSYSERR_INVALHANDLE,
     [](Bench& b) { return waveOutWrite(b.out, &b.outBuffer.header, sizeof(WAVEHDR)); }},
    {"waveInStart", MMSYSERR_ERROR, [](Bench& b) { return waveInStart(b.in); }},
    {"waveInStop", MMSYSERR_ERROR, [](Bench& b) { return waveInStop(b.in); }},
    {"waveInReset", MMSYSERR_NOTSUPPORTED, [](Bench& b) { return waveInReset(b.in); }},
    {"waveOutReset", MMSYSERR_NOTSUPPORTED, [](Bench& b) { return waveOutReset(b.out); }},
    {"waveInGetPosition", MMSYSERR_ERROR,
     [](Bench& b) {
       MMTIME t{};
       return waveInGetPosition(b.in, &t, sizeof t);
     }},
    {"waveInClose", WAVERR_STILLPLAYING, [](Bench& b) { return waveInClose(b.in); }},
    {"waveOutClose", MMSYSERR_HANDLEBUSY, [](Bench& b) { return waveOutClose(b.out); }},
    {"waveOutGetErrorTextA", MMSYSERR_INVALPARAM,
     [](Bench&) {
       char t[16];
       return waveOutGetErrorTextA(0, t, sizeof t);
     }},
};

// The test framework finds this by argument type and prints the call's name in failures instead of
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.call; }

class Injection : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Runs before the test body, so the bench opens its devices on this fresh card.
  void SetUp() override { UseQuietCard(); }
};

TEST_P(Injection, MakesItsCallFailOnceWithItsCode) {
  const FaultCase& c = GetParam();
  Bench bench(c.open);
  // The fault is armed after the bench is built. Armed earlier, a fault on waveInPrepareHeader,
  // for instance, would be used up by the constructor and the case would see success.
  platform::faults::Fail(c.call, c.code);
  EXPECT_EQ(c.make(bench), c.code);
  // A fault armed without a count hits one call. Success here also shows that the failed attempt
  // changed nothing: a header that failed to unprepare is still prepared, and a device that failed
  // to close is still open.
  EXPECT_EQ(c.make(bench), MMSYSERR_NOERROR);
}

// Names each test after its call, which works because the names are unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Calls, Injection, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.call); });

TEST(Faults, AFaultFromTheNthCallOnHitsEveryLaterCall) {
  UseQuietCard();
  // The fault starts at the third call and the final 0 sets no end to it, so calls one and two
  // report 1 device and calls three and four report none. This function returns a count, so its
  // failure shows as 0 and not as the error code.
  platform::faults::Fail("waveInGetNumDevs", MMSYSERR_ERROR, 3, 0);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  platform::faults::Clear();
  EXPECT_EQ(waveInGetNumDevs(), 1u);
}

TEST(Faults, MemoryFaultsFailAllocationAndFree) {
  UseQuietCard();
  // Blocks from earlier tests may still be counted, so the checks below are relative to this
  // figure.
  const long live = platform::Accounts().allocations;
  platform::faults::Fail("GlobalAlloc", MMSYSERR_NOMEM);
  EXPECT_EQ(GlobalAlloc(0x2030, 100), nullptr);
  HGLOBAL block = GlobalAlloc(0x2030, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(platform::Accounts().allocations, live + 1);
  platform::faults::Fail("GlobalFree", MMSYSERR_ERROR);
  // GlobalFree returns the handle on failure and null on success. After the failed call the block
  // is still allocated and counted, so the next call can free it.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(platform::Accounts().allocations, live + 1);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(platform::Accounts().allocations, live);
  // A pointer that did not come from GlobalAlloc is refused and handed back, like any other failed
  // free.
  int notOurs = 0;
  EXPECT_EQ(GlobalFree(&notOurs), &notOurs);
}

TEST(Faults, ADeviceThatNeverReportsItsClose) {
  UseQuietCard();
  // The close still returns success; what goes missing is the MM_WOM_CLOSE message. Code that
  // waits for that message must be able to give up.
  sim::NeverSendClose(false, true);
  Recorder window;
  HWAVEOUT h;
  const WAVEFORMATEX f = Format();
  ASSERT_EQ(waveOutOpen(&h, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  ProcessMessages();
  EXPECT_EQ(window.Count(MM_WOM_OPEN), 1u);
  EXPECT_EQ(window.Count(MM_WOM_CLOSE), 0u);
  platform::faults::Clear();
}

TEST(Faults, NoDevicesAtAll) {
  sim::Config config = QuietConfig();
  // Both counts drop to 0, and even device 0 becomes a bad device ID for the calls that name it.
  config.devices = false;
  UseQuietCard(config);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  WAVEINCAPSA caps;
  EXPECT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  HWAVEIN h;
  const WAVEFORMATEX f = Format();
  EXPECT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST(Faults, TheCapabilityMaskIsWhatTheTestSays) {
  sim::Config config = QuietConfig();
  config.inFormats = 0x0F;
  config.sync = true;
  UseQuietCard(config);
  WAVEINCAPSA in;
  WAVEOUTCAPSA out;
  ASSERT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(in.dwFormats, 0x0Fu);
  EXPECT_TRUE(out.dwSupport & WAVECAPS_SYNC);
}

TEST(Accounting, EverythingIsGivenBackAfterACleanClose) {
  UseQuietCard();
  // The baselines are taken before anything is opened, and the inner scope ends the window's life
  // before they are compared.
  const long allocations = platform::Accounts().allocations;
  const long prepared = platform::Accounts().preparedHeaders;
  const long handles = platform::Accounts().OpenHandles();
  {
    Recorder window;
    const WAVEFORMATEX f = Format();
    HWAVEIN in;
    HWAVEOUT out;
    ASSERT_EQ(waveInOpen(&in, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutOpen(&out, 0, &f, window.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_EQ(platform::Accounts().OpenHandles(), handles + 2);
    WAVEHDR hi{}, ho{};
    hi.lpData = static_cast<char*>(GlobalAlloc(0x2030, 4096));
    ho.lpData = static_cast<char*>(GlobalAlloc(0x2030, 4096));
    // The headers need both a data pointer and a length before they are prepared.
    hi.dwBufferLength = ho.dwBufferLength = 4096;
    waveInPrepareHeader(in, &hi, sizeof hi);
    waveOutPrepareHeader(out, &ho, sizeof ho);
    EXPECT_EQ(platform::Accounts().preparedHeaders, prepared + 2);
    waveInAddBuffer(in, &hi, sizeof hi);
    waveOutWrite(out, &ho, sizeof ho);
    waveInStart(in);
    sim::Card()->Advance(300);
    // Order matters from here: reset releases the queued headers, processing delivers their
    // messages while the window exists, and unpreparing comes before the memory behind the headers
    // is freed.
    waveInReset(in);
    waveOutReset(out);
    ProcessMessages();
    waveInUnprepareHeader(in, &hi, sizeof hi);
    waveOutUnprepareHeader(out, &ho, sizeof ho);
    EXPECT_EQ(GlobalFree(hi.lpData), nullptr);
    EXPECT_EQ(GlobalFree(ho.lpData), nullptr);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(platform::Accounts().allocations, allocations);
  EXPECT_EQ(platform::Accounts().preparedHeaders, prepared);
  EXPECT_EQ(platform::Accounts().OpenHandles(), handles);
}

TEST(Config, TheSettingsSectionConfiguresTheCard) {
  sim::Config config;
  std::string error;
  // Covers one value of each form: a part, a decimal, a clock name, a list with a space after its
  // comma, a hexadecimal mask, a switch and a plain integer.
  EXPECT_TRUE(sim::ConfigFromMap({{"Zx", "2.2mH"},
                                  {"R", "22.5"},
                                  {"Clock", "Stepped"},
                                  {"Rates", "44100, 48000"},
                                  {"OutFormats", "0x3FF"},
                                  {"SwapInputs", "1"},
                                  {"Bits", "24"}},
                                 config, &error))
      << error;
  EXPECT_EQ(config.zx, "2.2mH");
  EXPECT_EQ(config.r, 22.5L);
  EXPECT_EQ(config.clock, sim::ClockMode::Stepped);
  EXPECT_EQ(config.rates, (std::vector<DWORD>{44100, 48000}));
  EXPECT_EQ(config.outFormats, 0x3FFu);
  EXPECT_TRUE(config.swapInputs);
  EXPECT_EQ(config.bits, 24);
  // One bad value and one unknown key together. The call fails, the earlier Zx stays in place, and
  // the message names the unknown key, so reading doesn't stop silently at the first problem.
  EXPECT_FALSE(sim::ConfigFromMap({{"Zx", "2.2 apples"}, {"Colour", "red"}}, config, &error));
  EXPECT_EQ(config.zx, "2.2mH");
  EXPECT_NE(error.find("Colour"), std::string::npos);
}

}  // namespace

namespace {

// A key with a value that must be refused. Name serves only as the test's name and in failure
// output.
struct TRefusedKey {
  const char* Name;
  const char* Key;
  const char* Value;
};

void PrintTo(const TRefusedKey& C, std::ostream* Os) { *Os << C.Name; }

class RefusedKey : public ::testing::TestWithParam<TRefusedKey> {};

// The message is compared in full, so R set to 0 must give "Bad value for R: 0" and a line break.
// The four fields compared afterwards must keep their defaults.
TEST_P(RefusedKey, IsABadValueAndLeavesTheCardAsItWas) {
  const TRefusedKey& C = GetParam();
  const sim::Config Before;
  sim::Config config = Before;
  std::string error;
  EXPECT_FALSE(sim::ConfigFromMap({{C.Key, C.Value}}, config, &error));
  EXPECT_EQ(error, std::string("Bad value for ") + C.Key + ": " + C.Value + "\n");
  EXPECT_EQ(config.r, Before.r);
  EXPECT_EQ(config.seed, Before.seed);
  EXPECT_EQ(config.inFormats, Before.inFormats);
  EXPECT_EQ(config.bits, Before.bits);
}

// Several values sit just past a limit or would pass if cut short: 4294967296 is one more than 32
// bits hold, and 0x100000FFF truncated to 32 bits would look like a valid 0xFFF.
INSTANTIATE_TEST_SUITE_P(
    Config, RefusedKey,
    ::testing::Values(
        TRefusedKey{"ZeroR", "R", "0"}, TRefusedKey{"NegativeR", "R", "-10"},
        TRefusedKey{"TinyR", "R", "1e-12"}, TRefusedKey{"HugeR", "R", "1e99"},
        TRefusedKey{"InfiniteR", "R", "inf"}, TRefusedKey{"SeedAbove32Bits", "Seed", "4294967296"},
        TRefusedKey{"SeedFarAbove", "Seed", "99999999999999999999999"},
        TRefusedKey{"FormatsAbove32Bits", "InFormats", "0x100000FFF"},
        TRefusedKey{"NegativeRout", "Rout", "-1"}, TRefusedKey{"NegativeNoise", "Noise", "-1"},
        TRefusedKey{"ADeadConverter", "GainL", "0"}, TRefusedKey{"NegativeGain", "GainR", "-0.5"},
        TRefusedKey{"AnOffsetBeyondFullScale", "OffsetL", "2"},
        TRefusedKey{"NegativeBandEdge", "BandEdge", "-1"},
        TRefusedKey{"ABandEdgeAboveHalfTheRate", "BandEdge", "0.7"},
        TRefusedKey{"AStepDelayOfMinutes", "StepDelay", "600000"},
        TRefusedKey{"AResolutionOfNoFormat", "Bits", "20"},
        TRefusedKey{"EightBitsIsNoResolutionOfTheConverter", "Bits", "8"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The accepting side of the refused values above: R from 0.001 to 1e7, and a seed of 4294967295,
// the largest 32-bit value. Comparing with long double literals also requires R to be parsed at
// that precision.
TEST(Config, TakesTheLimitsOfRAndSeed) {
  sim::Config config;
  std::string error;
  EXPECT_TRUE(sim::ConfigFromMap({{"R", "0.001"}, {"Seed", "4294967295"}}, config, &error))
      << error;
  EXPECT_EQ(config.r, 0.001L);
  EXPECT_EQ(config.seed, 4294967295u);
  EXPECT_TRUE(sim::ConfigFromMap({{"R", "1e7"}}, config, &error)) << error;
  EXPECT_EQ(config.r, 1e7L);
}

}  // namespace
