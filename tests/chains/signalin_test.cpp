// The input chain: creation and destruction lines, attenuation steps on the simulated mixer,
// refused steps, and the restart of a running capture after every mixer write.
#include <cmath>
#include <functional>
#include <string>

#include "tests/chains/chains_fixture.h"

namespace chaintest {
namespace {

// compare limits its count to the length of s, so a string shorter than the prefix is merely
// unequal.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// One way creation can go. The three flags are separate because a failed creation may still leave
// a mixer object behind.
struct CreationCase {
  const char* name;
  std::function<void(sim::Config&)> configure;
  std::function<void()> before;  // after the card exists
  bool success, mixer, calibrIn;
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class SignalInCreation : public ChainTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(SignalInCreation, LogsTheDeviceAndMixerLinesBetweenItsOwnAndDestroysInOrder) {
  const CreationCase& c = GetParam();
  sim::Config config = Config(sim::ClockMode::Stepped);
  if (c.configure) c.configure(config);
  UseCard(config);
  if (c.before) c.before();
  // Taken before the chain exists, so that the check at the end shows whether the chain gave back
  // every handle it opened.
  const long handles = platform::Accounts().OpenHandles();
  // The mixer is not taken over here, so the log holds only what creation itself writes.
  MakeIn(true);
  EXPECT_EQ(inSuccess, c.success);
  EXPECT_EQ(in->Mixer() != nullptr, c.mixer);
  EXPECT_EQ(in->CalibrIn() != nullptr, c.calibrIn);

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().first, "WaveIn: Creating ...");
  const int mixerLine = Find("MixerIn: Creating ...");
  const int calibrLine = Find("CalibrIn: Creating ...");
  const int doneLine = Find("SignalIn: Created.");
  EXPECT_EQ(mixerLine >= 0, c.mixer);
  EXPECT_EQ(calibrLine >= 0, c.calibrIn);
  EXPECT_EQ(doneLine >= 0, c.success);
  // The device's lines run up to the mixer's first line, or to the end of the log when creation
  // failed before a mixer was made.
  const int waveEnd = mixerLine >= 0 ? mixerLine : static_cast<int>(lines.size());
  for (int i = 0; i < waveEnd; ++i) EXPECT_TRUE(StartsWith(lines[i].first, "WaveIn: ")) << i;
  if (c.mixer) {
    // The mixer's lines end in the same way, at the correction table's line or at the end of the
    // log when the binding failed.
    const int mixerEnd = calibrLine >= 0 ? calibrLine : static_cast<int>(lines.size());
    EXPECT_LT(mixerLine + 1, mixerEnd) << "the mixer logs its binding";
    for (int i = mixerLine + 1; i < mixerEnd; ++i)
      EXPECT_TRUE(StartsWith(lines[i].first, "MixerIn: ")) << lines[i].first;
  }
  if (c.success) {
    // The correction table logs a single line, directly followed by the chain's own, which must be
    // the last.
    EXPECT_EQ(doneLine, calibrLine + 1);
    EXPECT_EQ(doneLine, static_cast<int>(lines.size()) - 1);
    EXPECT_EQ(in->BlockSize, 1024);
  }

  lines.clear();
  in.reset();
  std::vector<std::pair<std::string, bool>> own;
  // Drops what the device and the mixer log while closing. Their prefixes end in a colon and a
  // space, so "WaveIn destroyed." is kept.
  for (const auto& l : lines)
    if (!StartsWith(l.first, "WaveIn: ") && !StartsWith(l.first, "MixerIn: ")) own.push_back(l);
  // The same three lines are expected in every case, even where creation made no mixer or no
  // correction table.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"WaveIn destroyed.", true}, {"MixerIn destroyed.", true}, {"CalibrIn destroyed.", true}};
  EXPECT_EQ(own, expected);
  EXPECT_EQ(platform::Accounts().OpenHandles(), handles);
}

// Creation stops at the first part that fails. Without devices there is no mixer either; the three
// mixer failures leave a mixer object but no correction table. Only the usable card gets all parts
// and success.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignalInCreation,
    ::testing::Values(CreationCase{"Usable", nullptr, nullptr, true, true, true},
                      CreationCase{"NoDevices", [](sim::Config& c) { c.devices = false; }, nullptr,
                                   false, false, false},
                      CreationCase{"NoRecordingDestination", nullptr,
                                   [] {
                                     sim::SimMixerOptions o;
                                     o.recording = false;
                                     sim::Mixer()->Configure(o);
                                   },
                                   false, true, false},
                      CreationCase{"MixerIdRefused", nullptr,
                                   [] { platform::faults::Fail("mixerGetID", MMSYSERR_NODRIVER); },
                                   false, true, false},
                      CreationCase{"MixerOpenRefused", nullptr,
                                   [] { platform::faults::Fail("mixerOpen", MMSYSERR_ALLOCATED); },
                                   false, true, false}),
    [](const ::testing::TestParamInfo<CreationCase>& i) { return std::string(i.param.name); });

TEST_F(ChainTest, DestroyingDuringAnOffsetRunClosesTheDeviceWithoutStartingAnotherBlock) {
  UseCard(Config(sim::ClockMode::Stepped));
  const long handles = platform::Accounts().OpenHandles();
  // Allocations are compared as well as handles, because the chain is destroyed while a capture is
  // still in progress.
  const long allocations = platform::Accounts().allocations;
  MakeIn();
  RecordCalibration();
  CountStops();
  in->StartOffsetCalibration();
  Pump();
  // The false buffer and one block of 480 frames complete the first step, after which the run
  // opens the device again by itself.
  card->Advance(static_cast<std::size_t>(in->WaveIn()->FFalseLength + 480));
  Pump();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(in->WaveIn()->FActive) << "the run opened the device for its second block";

  // Any open from here on would be logged as refused.
  platform::faults::Fail("waveInOpen", MMSYSERR_ALLOCATED, 1, 0);
  // From here the log holds only the destruction, so any line that mentions an open comes from it.
  lines.clear();
  in.reset();
  for (const auto& l : lines) EXPECT_EQ(l.first.find("Open"), std::string::npos) << l.first;
  // The positions must be consecutive: device, then mixer, then correction table, with nothing
  // logged between them.
  EXPECT_EQ(Find("WaveIn destroyed."), Find("MixerIn destroyed.") - 1);
  EXPECT_EQ(Find("MixerIn destroyed."), Find("CalibrIn destroyed.") - 1);
  // Destroying the chain during a run is not reported to the owner as a stop.
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(platform::Accounts().OpenHandles(), handles);
  EXPECT_EQ(platform::Accounts().allocations, allocations);
}

// SetDevice binds the mixer again to the device the chain now uses, whether or not it changed,
// and passes the binding's result on: a binding that fails shows.
TEST_F(ChainTest, InputSetDeviceBindsTheMixerToTheDeviceInUse) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeIn();
  ASSERT_TRUE(inSuccess);
  EXPECT_TRUE(in->SetDevice(0));
  // Set only after the first SetDevice has succeeded, so that the failure can only come from the
  // binding that follows.
  platform::faults::Fail("mixerGetID", MMSYSERR_NODRIVER);
  EXPECT_FALSE(in->SetDevice(3)) << "no such device: the chain keeps device 0";
  // The false result alone could also mean that device 3 was refused. This line shows that the
  // mixer was bound again, and to device 0.
  EXPECT_TRUE(Logged("MixerIn: SetWaveIn 0: GetMixID: MMSYSERR_NODRIVER", false));
  EXPECT_EQ(in->GetDevice(), 0);
}

TEST_F(ChainTest, AttenuationStepSetsTheInputVolumeAndTheCorrectionStep) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeIn();
  ASSERT_TRUE(inSuccess);
  ASSERT_TRUE(in->SetAttenuationStep(0, 0));
  // Read after channel 0 has been set, so the exact comparison below shows that a step on channel
  // 1 leaves channel 0 untouched.
  const long double before = mixer->InputGain(0);
  EXPECT_TRUE(in->SetAttenuationStep(1, 3));
  // Step 3 halves the input three times: 2^-3 = 0.125.
  EXPECT_NEAR(mixer->InputGain(1), 0.125L, 1e-4L);
  EXPECT_EQ(in->CalibrIn()->GetStep(1), 3);
  EXPECT_EQ(in->GetAttenuationStep(1), 3);
  EXPECT_EQ(mixer->InputGain(0), before);
  EXPECT_EQ(in->GetAttenuationStep(0), 0);
}

struct RefusedStep {
  int stepCount, channel, step;
  const char* text;
};

TEST_F(ChainTest, StepOutsideTheCorrectionTableIsRefusedAndLeavesMixerAndCorrectionAlone) {
  // Valid steps run from 0 to the table's count less one. With 5 steps, 5 is the first refused;
  // with 2 steps it is 2; an empty table refuses even 0.
  const RefusedStep cases[] = {
      {5, 0, 5, "Input attenuation step 5 of channel 0 is out of range (5 steps)."},
      {5, 1, -1, "Input attenuation step -1 of channel 1 is out of range (5 steps)."},
      {5, 1, 40, "Input attenuation step 40 of channel 1 is out of range (5 steps)."},
      {2, 0, 2, "Input attenuation step 2 of channel 0 is out of range (2 steps)."},
      {0, 1, 0, "Input attenuation step 0 of channel 1 is out of range (0 steps)."},
  };
  UseCard(Config(sim::ClockMode::Stepped));
  const DWORD volume =
      mixer->ControlId(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Line", MIXERCONTROL_CONTROLTYPE_VOLUME);
  for (const RefusedStep& c : cases) {
    SCOPED_TRACE(c.text);
    // The old chain must be gone before the next is built. Assigning the new one directly would
    // construct it while the old still existed.
    in.reset();
    MakeIn();
    // Starts from a step other than 0, so that a refusal that reset the channel to 0 would be
    // noticed.
    ASSERT_TRUE(in->SetAttenuationStep(c.channel, 1));
    in->CalibrIn()->SetStepCount(c.stepCount);
    // Read after the table is resized, since the check concerns the refused call and not what
    // resizing does to the step.
    const int step = in->GetAttenuationStep(c.channel);
    // The count reveals a write even when it stores the value already there, which a comparison of
    // values alone would miss.
    const unsigned writes = mixer->Writes(volume);
    const auto values = mixer->Values();
    lines.clear();
    EXPECT_FALSE(in->SetAttenuationStep(c.channel, c.step));
    EXPECT_TRUE(Logged(c.text, false));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(in->GetAttenuationStep(c.channel), step);
    EXPECT_EQ(mixer->Writes(volume), writes);
    EXPECT_EQ(mixer->Values(), values);
  }
}

TEST_F(ChainTest, OneValueInputVolumeMovesBothChannelsAndCorrectsBothAtTheMostAttenuatedStep) {
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "one-channel source line" : "uniform volume");
    // Destroys the chain before the card it was built on is replaced for the next round.
    in.reset();
    UseCard(Config(sim::ClockMode::Stepped));
    sim::SimMixerOptions o;
    o.uniformVolumes = !mono;
    o.monoSources = mono;
    mixer->Configure(o);
    MakeIn();
    ASSERT_TRUE(inSuccess);
    ASSERT_TRUE(in->SetAttenuationStep(0, 1));
    ASSERT_TRUE(in->SetAttenuationStep(1, 3));
    // One value serves both channels, so the larger step decides: steps 1 and 3 give 2^-3 = 0.125
    // on both, and both corrections must use step 3 to match the real input level.
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_NEAR(mixer->InputGain(ch), 0.125L, 1e-4L) << ch;
      EXPECT_EQ(in->CalibrIn()->GetStep(ch), 3) << ch;
    }
    EXPECT_EQ(in->GetAttenuationStep(0), 1) << "the level control sees the step it asked for";
    EXPECT_EQ(in->GetAttenuationStep(1), 3);
    // A shared volume is a normal case, so nothing may be logged as a failure.
    for (const auto& l : lines) EXPECT_TRUE(l.second) << l.first;
  }
}

TEST_F(ChainTest, AnInputWithoutAnyVolumeControlStillStepsItsCorrection) {
  UseCard(Config(sim::ClockMode::Stepped));
  sim::SimMixerOptions o;
  o.sourceWithoutVolume = 0;  // "Line", and the recording destination has no volume of its own
  o.recordingSelected = 0;
  mixer->Configure(o);
  MakeIn();
  ASSERT_TRUE(inSuccess);
  std::vector<std::string> failures;
  // A missing control must not count as a failed write: the step succeeds and this callback stays
  // silent.
  in->FOnVolumeFailure = [&](const std::string& Control) { failures.push_back(Control); };
  EXPECT_TRUE(in->SetAttenuationStep(0, 2));
  EXPECT_EQ(in->CalibrIn()->GetStep(0), 2) << "the calibration measured every step as it is";
  EXPECT_TRUE(failures.empty());
}

TEST_F(ChainTest, VolumeWriteThatFailsMovesNoCorrectionStepAndNamesTheControl) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeIn();
  ASSERT_TRUE(inSuccess);
  ASSERT_TRUE(in->SetAttenuationStep(0, 1));
  ASSERT_TRUE(in->SetAttenuationStep(1, 1));
  std::vector<std::string> failures;
  in->FOnVolumeFailure = [&](const std::string& Control) { failures.push_back(Control); };
  // Set after both channels have reached step 1, so there is a known state that the failed write
  // must preserve.
  platform::faults::Fail("mixerSetControlDetails", MMSYSERR_ERROR, 1, 100);
  EXPECT_FALSE(in->SetAttenuationStep(1, 4));
  // The correction has to stay with the level really in force. Had it moved to step 4 while the
  // input stayed at 0.5, samples would be corrected for a gain of 0.0625.
  EXPECT_EQ(in->CalibrIn()->GetStep(1), 1);
  EXPECT_EQ(in->GetAttenuationStep(1), 1);
  EXPECT_EQ(in->CalibrIn()->GetStep(0), 1);
  EXPECT_NEAR(mixer->InputGain(1), 0.5L, 1e-4L);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("Volume"), std::string::npos) << failures[0];
}

// An action on either chain during a capture, and whether it must restart that capture.
struct RestartCase {
  const char* name;
  std::function<void(TSignalIn&, TSignalOut&)> act;
  bool restarts;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class CaptureRestart : public ChainTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(CaptureRestart, MixerWriteRestartsTheRunningCaptureBehindAFreshFalseBuffer) {
  UseCard(Config(sim::ClockMode::Stepped));
  MakeOut();
  MakeIn();
  ASSERT_TRUE(inSuccess && outSuccess);
  // The input chain learns of the output's mixer writes only through this link; the output step
  // case depends on it.
  out->SetOnMixerChange([this](void* Sender) { in->Invalidate(Sender); });
  int blocks = 0, restarts = 0;
  // The comma expression counts the block and returns 0, which keeps the measurement running.
  in->AddBlockHandler([&](TDataMatrix&) { return ++blocks, 0; });
  in->WaveIn()->FOnRestart = [&](void*) { ++restarts; };
  in->BlockSize = 1024;
  in->StartMeasurement();
  Pump();
  const std::size_t falseLength = static_cast<std::size_t>(in->WaveIn()->FFalseLength);
  // Exactly enough input for the discarded false buffer and one block, so the next block starts
  // from an empty count.
  card->Advance(falseLength + 1024);
  Pump();
  ASSERT_EQ(blocks, 1);

  GetParam().act(*in, *out);
  Pump();
  // Only whether a restart happened is checked, since one action may write to the mixer more than
  // once.
  EXPECT_EQ(restarts > 0, GetParam().restarts);
  // After a restart the false buffer is discarded again before a new block fills; without one, the
  // next block needs just its own 1024 frames.
  const std::size_t next = GetParam().restarts ? falseLength + 1024 : 1024;
  // One frame short of the block, then the last one: this fixes the length exactly. A capture that
  // had not restarted would already deliver its block within the longer distance.
  card->Advance(next - 1);
  Pump();
  EXPECT_EQ(blocks, 1) << "no block before the false buffer and one whole block";
  card->Advance(1);
  Pump();
  EXPECT_EQ(blocks, 2);
  // The handler never ends the run, so it is stopped here and the remaining messages are handled
  // before the chains go.
  in->Stop();
  Pump();
}

// Steps and a source change write to the mixer and must restart the capture, whichever chain makes
// them. A refused step writes nothing, so the capture runs on undisturbed; step 9 is refused
// because the input table has 5 steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRestart,
    ::testing::Values(
        RestartCase{"InputStep", [](TSignalIn& i, TSignalOut&) { i.SetAttenuationStep(0, 2); },
                    true},
        RestartCase{"InputSource", [](TSignalIn& i, TSignalOut&) { i.SetSource(2); }, true},
        RestartCase{"OutputStep", [](TSignalIn&, TSignalOut& o) { o.SetAttenuationStep(1, 1); },
                    true},
        RestartCase{"RefusedInputStep",
                    [](TSignalIn& i, TSignalOut&) { i.SetAttenuationStep(0, 9); }, false},
        RestartCase{"RefusedOutputStep",
                    [](TSignalIn&, TSignalOut& o) { o.SetAttenuationStep(0, 31); }, false}),
    [](const ::testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace chaintest
