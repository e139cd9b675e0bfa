// The output chain: creation and destruction lines, attenuation steps read back from the mixer,
// refused steps, and the period length of the test signals.
#include <cmath>
#include <functional>
#include <string>

#include "tests/chains/chains_fixture.h"

namespace chaintest {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  // A string shorter than the prefix gives false and does not throw: compare clamps the length to
  // what the string holds, and position 0 is valid even in an empty one.
  return s.compare(0, prefix.size(), prefix) == 0;
}

struct CreationCase {
  // Also used as the suffix of the test name, so GoogleTest needs it unique and free of spaces and
  // punctuation.
  const char* name;
  bool devices;
  const char* fault;  // a mixer call that fails, or null
  // The expected outcome. The two differ when the wave device opens but the mixer cannot be bound:
  // creation fails, yet Mixer() still returns an object.
  bool success, mixer;
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class SignalOutCreation : public ChainTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(SignalOutCreation, LogsTheDeviceAndMixerLinesBetweenItsOwnAndDestroysInOrder) {
  const CreationCase& c = GetParam();
  sim::Config config = Config(sim::ClockMode::Stepped);
  config.devices = c.devices;
  UseCard(config);
  // Set before MakeOut, because the call that has to fail is made while the chain is being
  // created.
  if (c.fault != nullptr) platform::faults::Fail(c.fault, MMSYSERR_NODRIVER);
  // Counted before the chain exists, so that the comparison after its destruction shows a handle
  // left open on a failed creation as well as on a good one.
  const long handles = platform::Accounts().OpenHandles();
  MakeOut(true);
  EXPECT_EQ(outSuccess, c.success);
  EXPECT_EQ(out->Mixer() != nullptr, c.mixer);

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().first, "WaveOut: Creating ...");
  const int mixerLine = Find("MixerOut: Creating ...");
  const int doneLine = Find("SignalOut: Created.");
  EXPECT_EQ(mixerLine >= 0, c.mixer);
  EXPECT_EQ(doneLine >= 0, c.success);
  // Without a mixer line the whole log has to come from the wave device, as in NoDevices, where
  // mixerLine is negative and the loop runs to the end.
  const int waveEnd = mixerLine >= 0 ? mixerLine : static_cast<int>(lines.size());
  for (int i = 0; i < waveEnd; ++i) EXPECT_TRUE(StartsWith(lines[i].first, "WaveOut: ")) << i;
  if (c.mixer) {
    const int mixerEnd = doneLine >= 0 ? doneLine : static_cast<int>(lines.size());
    EXPECT_LT(mixerLine + 1, mixerEnd) << "the mixer logs its binding";
    for (int i = mixerLine + 1; i < mixerEnd; ++i)
      EXPECT_TRUE(StartsWith(lines[i].first, "MixerOut: ")) << lines[i].first;
  }
  if (c.success) {
    EXPECT_EQ(doneLine, static_cast<int>(lines.size()) - 1);
  }

  // Drops the creation lines, so that what follows holds only what destruction logs.
  lines.clear();
  out.reset();
  std::vector<std::pair<std::string, bool>> own;
  // The prefixes end in a colon and a space, so "WaveOut destroyed." passes this filter while the
  // devices' ordinary progress lines are dropped.
  for (const auto& l : lines)
    if (!StartsWith(l.first, "WaveOut: ") && !StartsWith(l.first, "MixerOut: ")) own.push_back(l);
  // One list serves all the cases, so a chain whose creation failed must log the same two lines in
  // the same order.
  const std::vector<std::pair<std::string, bool>> expected = {{"WaveOut destroyed.", true},
                                                              {"MixerOut destroyed.", true}};
  EXPECT_EQ(own, expected);
  EXPECT_EQ(platform::Accounts().OpenHandles(), handles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalOutCreation,
    ::testing::Values(CreationCase{"Usable", true, nullptr, true, true},
                      CreationCase{"NoDevices", false, nullptr, false, false},
                      CreationCase{"MixerIdRefused", true, "mixerGetID", false, true},
                      CreationCase{"MixerOpenRefused", true, "mixerOpen", false, true}),
    [](const ::testing::TestParamInfo<CreationCase>& i) { return std::string(i.param.name); });

TEST_F(ChainTest, OutputAttenuationStepReadsBackTheStepThatWasSet) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeOut();
  ASSERT_TRUE(outSuccess);
  ASSERT_EQ(out->GetChannelCount(), 2);
  // Includes both ends of the accepted range, 0 and 30.
  for (int k : {0, 1, 2, 5, 7, 16, 30}) {
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(std::to_string(k) + " on channel " + std::to_string(ch));
      EXPECT_TRUE(out->SetAttenuationStep(ch, k));
      EXPECT_EQ(out->GetAttenuationStep(ch), k);
      // The card's level is a 16-bit volume; small steps are seen at their size.
      if (k <= 7) {
        // Step 7 is a gain of 0.0078, well above the tolerance of 0.0001. At step 16 the gain is
        // about 0.000015, and the check would pass even for silence.
        EXPECT_NEAR(mixer->OutputGain(ch), std::ldexp(1.0L, -k), 1e-4L);
      }
    }
  }
}

// A volume that another part of the program set, read back as a step.
struct VolumeStep {
  const char* name;
  double volume;
  int step;
};

void PrintTo(const VolumeStep& c, std::ostream* os) {
  *os << c.name << " {volume " << c.volume << ", step " << c.step << "}";
}

class OutputStepOfAVolume : public ChainTest, public ::testing::WithParamInterface<VolumeStep> {};

TEST_P(OutputStepOfAVolume, IsTheBinaryLogarithmOfItsInverseRoundedToTheNearestStep) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeOut();
  ASSERT_TRUE(outSuccess);
  // Goes to the mixer directly, past SetAttenuationStep, so the step has to be worked out from the
  // volume.
  out->Mixer()->SetVolume(0, GetParam().volume);
  EXPECT_EQ(out->GetAttenuationStep(0), GetParam().step);
}

// The rounding is done on the logarithm, not on the volume: 0.36 gives 1.47 and so step 1,
// although 0.36 lies nearer to 0.25 than to 0.5. Likewise 0.3 gives 1.74, step 2, and 0.7 gives
// 0.51, step 1.
INSTANTIATE_TEST_SUITE_P(Table, OutputStepOfAVolume,
                         ::testing::Values(VolumeStep{"Full", 1.0, 0},
                                           VolumeStep{"Quarter", 0.25, 2},
                                           VolumeStep{"PointThreeRoundsUp", 0.3, 2},
                                           VolumeStep{"PointSevenRoundsUp", 0.7, 1},
                                           VolumeStep{"PointThreeSixRoundsDown", 0.36, 1}),
                         [](const ::testing::TestParamInfo<VolumeStep>& i) {
                           return std::string(i.param.name);
                         });

// SetDevice binds the mixer again to the device the chain now uses, whether or not it changed,
// and passes the binding's result on: a binding that fails shows.
TEST_F(ChainTest, OutputSetDeviceBindsTheMixerToTheDeviceInUse) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeOut();
  ASSERT_TRUE(outSuccess);
  EXPECT_TRUE(out->SetDevice(0));
  // Set only now, so that creation and the first SetDevice bind normally and the next binding is
  // the one that fails.
  platform::faults::Fail("mixerGetID", MMSYSERR_NODRIVER);
  EXPECT_FALSE(out->SetDevice(3)) << "no such device: the chain keeps device 0";
  // The 0 in the text shows that the binding was tried with the device kept, not with the 3 asked
  // for.
  EXPECT_TRUE(Logged("MixerOut: SetWaveOut 0: GetMixID: MMSYSERR_NODRIVER", false));
  EXPECT_EQ(out->GetDevice(), 0);
}

TEST_F(ChainTest, OutputAttenuationStepIs255WhereTheMixerReportsNoVolume) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeOut();
  ASSERT_TRUE(outSuccess);
  // 255 lies outside the settable steps 0 to 30, so it cannot be mistaken for one. This must be
  // read before any step is set.
  EXPECT_EQ(out->GetAttenuationStep(0), 255) << "a source volume never set";
  EXPECT_EQ(out->GetAttenuationStep(5), 255) << "no volume control for the channel";
}

TEST_F(ChainTest, OutputStepBeyondThirtyOrNegativeIsRefusedAndLeavesTheMixerAlone) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeOut();
  // Different steps on the two channels, so that a refusal that disturbed or mixed up the channels
  // would show in the read-back below.
  ASSERT_TRUE(out->SetAttenuationStep(0, 2) && out->SetAttenuationStep(1, 3));
  const auto values = mixer->Values();
  for (int k : {31, 32, 64, -1, 1000}) {
    for (int ch = 0; ch < 2; ++ch) {
      const std::string text = "Output attenuation step " + std::to_string(k) + " of channel " +
                               std::to_string(ch) + " is out of range (0 to 30).";
      SCOPED_TRACE(text);
      // Cleared for each attempt, so that the count of one below means the refusal and nothing
      // else.
      lines.clear();
      EXPECT_FALSE(out->SetAttenuationStep(ch, k));
      EXPECT_TRUE(Logged(text, false));
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_EQ(out->GetAttenuationStep(ch), 2 + ch);
    }
  }
  EXPECT_EQ(mixer->Values(), values);
}

TEST_F(ChainTest, PeriodLengthFollowsTheLastSynthesis) {
  const struct {
    const char* name;
    std::function<void(TSignalOut&)> synthesise;
    std::uint32_t frames;
  } cases[] = {
      {"none", [](TSignalOut&) {}, 1024},
      {"multi-sine", [](TSignalOut& o) { o.MultiSin(9, 1, 1024); }, 2048},
      {"trapezoid", [](TSignalOut& o) { o.Trapezium(0.0001L, 0.001L); }, 96},
  };
  UseCard(Config(sim::ClockMode::Stepped));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroys the previous chain before the next is made, so that no case inherits the period of
    // the one before it.
    out.reset();
    MakeOut();
    out->SetSampleRate(44100);
    ASSERT_EQ(out->GetSampleRate(), 44100u);
    c.synthesise(*out);
    EXPECT_EQ(out->GetPeriodLength(), c.frames);
    out->Stop();
    Pump();
  }
}

TEST_F(ChainTest, BoundChainsLeaveTheMixerToTheUserUntilARunTakesItOverAndGiveBackWhatTheUserHad) {
  UseCard(Config(sim::ClockMode::Stepped));
  const DWORD master =
      mixer->ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "", MIXERCONTROL_CONTROLTYPE_VOLUME);
  const DWORD mute =
      mixer->ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "", MIXERCONTROL_CONTROLTYPE_MUTE);
  const DWORD wave = mixer->ControlId(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Wave",
                                      MIXERCONTROL_CONTROLTYPE_VOLUME);
  mixer->ChangeByOtherProgram(master, {24248, 24248});
  mixer->ChangeByOtherProgram(mute, {1});
  const auto before = mixer->Values();
  MakeOut(true);
  MakeIn(true);
  ASSERT_TRUE(inSuccess && outSuccess);
  // Choices made between runs are recorded, not written.
  in->SetSource(0);
  ASSERT_TRUE(in->SetAttenuationStep(0, 2));
  ASSERT_TRUE(out->SetAttenuationStep(1, 1));
  Pump();
  EXPECT_EQ(mixer->Values(), before);

  // The user changes the volume between runs: it is theirs, and it is what goes back.
  mixer->ChangeByOtherProgram(master, {30000, 30000});
  Pump();
  EXPECT_EQ(mixer->Value(master), (std::vector<DWORD>{30000, 30000}));
  // Taken after the user's change, so it holds 30000 where the first snapshot holds 24248.
  // Comparing with it at the end tells a restore of the values at takeover from a restore of those
  // at creation.
  const auto users = mixer->Values();

  ASSERT_TRUE(out->TakeOver(true));
  ASSERT_TRUE(in->TakeOver(true));
  EXPECT_EQ(mixer->Value(mute), std::vector<DWORD>{0});
  EXPECT_EQ(mixer->Value(master), (std::vector<DWORD>{65535, 65535}));
  // Step 1, recorded earlier for channel 1, is written only now: half of 65535 is 32767.5, rounded
  // to 32768.
  EXPECT_EQ(mixer->Value(wave).at(1), 32768u);
  // The input's recorded step 2 likewise takes effect here, as a gain of one quarter.
  EXPECT_NEAR(mixer->InputGain(0), 0.25L, 1e-4L);
  EXPECT_TRUE(mixer->InputWired());
  // Held during the run: another program's change is undone.
  mixer->ChangeByOtherProgram(master, {100, 100});
  Pump();
  EXPECT_EQ(mixer->Value(master), (std::vector<DWORD>{65535, 65535}));

  EXPECT_TRUE(in->TakeOver(false));
  EXPECT_TRUE(out->TakeOver(false));
  EXPECT_EQ(mixer->Values(), users);
  // The same change that was undone during the run must now stay, which shows that the chains no
  // longer hold the mixer.
  mixer->ChangeByOtherProgram(master, {100, 100});
  Pump();
  EXPECT_EQ(mixer->Value(master), (std::vector<DWORD>{100, 100}));
}

}  // namespace
}  // namespace chaintest
