// TMixer on a card whose volumes are one value for both channels (ALSA's "joined" volumes, the
// simulated mixer's uniform volumes, and one-channel source lines as ALSA shows a Mono element):
// binding succeeds and both channels move together at the lowest volume any channel asked for.
#include <ostream>
#include <string>
#include <vector>

#include "mixer/uMixer.h"
#include "mixer_fixture.h"

namespace {

struct Step {
  int channel;
  double value;
};

struct JoinedCase {
  const char* name;
  bool input;
  std::vector<Step> steps;
  DWORD level;                  // the one value the control holds afterwards
  std::vector<double> volumes;  // what each channel asked for, as GetVolume returns it
  bool mono = false;            // one-channel source lines rather than uniform volumes
};

void PrintTo(const JoinedCase& c, std::ostream* os) { *os << c.name; }

class JoinedVolume : public MixerTest, public ::testing::WithParamInterface<JoinedCase> {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    sim::SimMixerOptions o;
    o.uniformVolumes = !GetParam().mono;
    o.monoSources = GetParam().mono;
    Use(o);
  }
};

TEST_P(JoinedVolume, BothChannelsRunAtTheLowestVolumeAnyChannelAskedFor) {
  const JoinedCase& c = GetParam();
  TMixer m(nullptr, sink);
  ASSERT_TRUE(c.input ? m.SetWaveIn(0) : m.SetWaveOut(0));
  EXPECT_TRUE(m.VolumeJoined());
  for (const Step& s : c.steps) m.SetVolume(s.channel, s.value);
  const DWORD id =
      c.input ? RecVolume("Line")
              : Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Wave", MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(sim->Value(id), (std::vector<DWORD>{c.level}));
  for (std::size_t ch = 0; ch < c.volumes.size(); ++ch)
    EXPECT_DOUBLE_EQ(m.GetVolume(static_cast<int>(ch)), c.volumes[ch]) << "channel " << ch;
  for (const std::string& l : log) EXPECT_NE(l.substr(0, 2), "E ") << l;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinedVolume,
    ::testing::Values(
        JoinedCase{"InputBothFull", true, {{0, 1}, {1, 1}}, 65535, {1, 1}},
        JoinedCase{"InputLeftHalved", true, {{0, 1}, {1, 1}, {0, 0.5}}, 32768, {0.5, 1}},
        JoinedCase{"InputRightDecidesWhenLower", true, {{0, 0.5}, {1, 0.25}}, 16384, {0.5, 0.25}},
        JoinedCase{"InputRaisingOneChannelKeepsTheOther",
                   true,
                   {{0, 0.25}, {1, 0.5}, {0, 1}},
                   32768,
                   {1, 0.5}},
        JoinedCase{"OutputRightHalved", false, {{0, 1}, {1, 0.5}}, 32768, {1, 0.5}},
        JoinedCase{"MonoInputLeftHalved", true, {{0, 1}, {1, 1}, {0, 0.5}}, 32768, {0.5, 1}, true},
        JoinedCase{"MonoInputRightDecidesWhenLower",
                   true,
                   {{0, 0.5}, {1, 0.25}},
                   16384,
                   {0.5, 0.25},
                   true},
        JoinedCase{"MonoOutputRightHalved", false, {{0, 1}, {1, 0.5}}, 32768, {1, 0.5}, true}),
    [](const ::testing::TestParamInfo<JoinedCase>& info) { return std::string(info.param.name); });

TEST_P(JoinedVolume, BindingHoldsTheOneMasterValueAtFullAndSaysTheVolumeIsJoined) {
  const JoinedCase& c = GetParam();
  TMixer m(nullptr, sink);
  ASSERT_TRUE(c.input ? m.SetWaveIn(0) : m.SetWaveOut(0));
  if (!c.input) {
    EXPECT_EQ(
        sim->Value(Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "", MIXERCONTROL_CONTROLTYPE_VOLUME)),
        std::vector<DWORD>(c.mono ? 2 : 1, 65535));  // a mono source keeps a stereo master
    EXPECT_DOUBLE_EQ(m.FMasterVolumes.at(1), 1.0);
  }
  int joinedLines = 0;
  for (const std::string& l : log) {
    EXPECT_NE(l.substr(0, 2), "E ") << l;
    joinedLines += l.find("is one volume for all channels") != std::string::npos;
  }
  EXPECT_GE(joinedLines, 1);
}

}  // namespace
