// The driver's pure pieces: names and level mapping.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/drivers/alsa/alsa_mixer.h"
#include "platform/drivers/alsa/alsa_util.h"

namespace {

using namespace platform::alsa;

TEST(AlsaNames, Utf8NamesBecomeLatin1WithUnmappableCharactersAsQuestionMarks) {
  struct Case {
    const char* utf8;
    const char* latin1;
  } cases[] = {
      {"HDA Intel PCH", "HDA Intel PCH"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xFC\xDF"
       "e"},  // u-umlaut, sharp s
      {"\xC2\xB5"
       "Audio",
       "\xB5"
       "Audio"},                        // micro sign
      {"Euro \xE2\x82\xAC", "Euro ?"},  // beyond Latin-1
      {"Emoji \xF0\x9F\x8E\xB5!", "Emoji ?!"},
      {"Cut \xC3", "Cut ?"},  // truncated sequence
      {"Bad \x80 byte", "Bad ? byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
}

TEST(AlsaNames, NamesAreCutToTheRecordFieldAndLoseTrailingBlanks) {
  EXPECT_EQ(FitName(std::string(40, 'x'), 32), std::string(31, 'x'));
  EXPECT_EQ(FitName("Card: ", 32), "Card:");
  EXPECT_EQ(FitName(std::string(30, 'a') + " b", 32), std::string(30, 'a'));
}

TEST(AlsaLevels, LevelsMapLinearlyOntoTheElementRangeAndBack) {
  struct Case {
    long min, max;
    DWORD level;
    long raw;
  } cases[] = {
      {0, 65536, 0, 0},   {0, 65536, 65535, 65536}, {0, 65536, 32768, 32769}, {0, 31, 32768, 16},
      {0, 31, 65535, 31}, {-10, 10, 32768, 0},      {5, 5, 40000, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelToRaw(c.level, c.min, c.max), c.raw) << c.min << ".." << c.max;
  }
  // With at least as many steps as levels, every level comes back unchanged.
  for (DWORD level : {0u, 1u, 2u, 12345u, 32767u, 32768u, 65534u, 65535u})
    EXPECT_EQ(RawToLevel(LevelToRaw(level, 0, 65536), 0, 65536), level);
  EXPECT_EQ(RawToLevel(31, 0, 31), 65535u);
  EXPECT_EQ(RawToLevel(-3, 0, 31), 0u);
}

// The level is the fraction of full amplitude: on a server's cubic scale half of it is the cube
// root of a half of the range, and in dB it is -6.02 dB.
TEST(AlsaLevels, LevelsMapOntoTheServersCubicCurveAndOntoDecibelsAndBack) {
  struct Case {
    DWORD level;
    long cubicRaw;  // on 0..65536
    long centiDb;
  } cases[] = {
      {65535, 65536, 0},
      {32768, 52016, -602},
      {16384, 41285, -1204},
      {8192, 32768, -1806},
      {6554, 30420, -2000},  // -20 dB
      {0, 0, SND_CTL_TLV_DB_GAIN_MUTE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelToCubicRaw(c.level, 0, 65536), c.cubicRaw) << c.level;
    EXPECT_EQ(LevelToCentiDb(c.level), c.centiDb) << c.level;
    // Back within one level (the raw and dB grids are coarser than the levels near 0).
    EXPECT_NEAR(double(CubicRawToLevel(c.cubicRaw, 0, 65536)), double(c.level), 1.0) << c.level;
    EXPECT_NEAR(double(CentiDbToLevel(c.centiDb)), double(c.level), c.level / 800.0 + 0.5)
        << c.level;
  }
  // An element's own range: a cubic volume of 0..100 at half amplitude is raw 79.
  EXPECT_EQ(LevelToCubicRaw(32768, 0, 100), 79);
  EXPECT_EQ(CentiDbToLevel(+300), 65535u);  // gains above 0 dB are full level
}

TEST(AlsaMixerNames, ElementNamesGiveTheLineTypes) {
  struct Case {
    const char* name;
    bool capture;
    DWORD type;
  } cases[] = {
      {"PCM", false, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
      {"Line", false, MIXERLINE_COMPONENTTYPE_SRC_LINE},
      {"CD", false, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
      {"Mic", false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
      {"Front Mic", true, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
      {"Aux", true, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
      {"Beep", false, MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
      {"PC Speaker", false, MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
      {"IEC958", true, MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
      {"Stereo Mix", true, MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
      // Elements that drive outputs are no sources of the speakers destination.
      {"Headphone", false, 0},
      {"Speaker", false, 0},
      {"Front", false, 0},
      {"Line Out", false, 0},
      {"Mic Boost", false, 0},
      {"Something", false, 0},
      {"Something", true, MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceTypeOf(c.name, c.capture), c.type) << c.name;
}

}  // namespace

// A server that was only slow must not cost the next calls their answers: once the call given up
// on returns, the next call is waited for again.
TEST(AlsaBounded, ASlowCallSilencesTheNextOnesOnlyUntilItReturns) {
  SetGiveUpSilence(std::chrono::hours(1));
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  auto slow = [&] {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return release; });
  };
  EXPECT_FALSE(Bounded(slow, 1));
  EXPECT_FALSE(Bounded(slow, 60'000)) << "not waited for while the slow call is out";
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  changed.notify_all();
  bool answered = false;
  // A call that takes a moment, so that one not waited for is given up before it is done; the
  // next is made only once the last has returned.
  int returned = 0;
  auto moment = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> hold(lock);
    ++returned;
    changed.notify_all();
  };
  for (int i = 0; i < 120 && !answered; ++i) {
    answered = Bounded(moment, 1000);
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return returned == i + 1; });
  }
  SetGiveUpSilence(std::chrono::seconds(3));
  EXPECT_TRUE(answered);
}
