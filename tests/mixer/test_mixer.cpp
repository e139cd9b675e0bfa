// TMixer bound to the simulated card: device setup, sources, volumes and restoration.
#include <cmath>
#include <functional>
#include <limits>

#include "mixer/uMixer.h"
#include "mixer_fixture.h"

namespace {

// Each test binds one or two TMixer objects to the simulated card through SetWaveIn or SetWaveOut,
// then compares three views of the outcome: the mixer's own fields, the control values on the card
// and the log. Changes by another program are followed by ProcessMessages, because the reaction to
// them runs from queued notifications.
class TMixerTest : public MixerTest {
 protected:
  std::unique_ptr<TMixer> Make() { return std::make_unique<TMixer>(nullptr, sink); }
  DWORD SpkVolume(const std::string& source) {
    return Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, source, MIXERCONTROL_CONTROLTYPE_VOLUME);
  }
};

TEST_F(TMixerTest, TheInputTakesTheRecordingDestinationAndSelectsLineIn) {
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  EXPECT_EQ(m->FSourceIndex, 0);
  EXPECT_EQ(m->GetSourceCount(), 3);
  std::string name;
  m->GetSourceName(2, name);
  EXPECT_EQ(name, "Aux");
  // The selector has one element per source, so {1, 0, 0} means that source 0, Line, is chosen and
  // the other two are off.
  EXPECT_EQ(sim->Value(Selector()), (std::vector<DWORD>{1, 0, 0}));
  EXPECT_TRUE(sim->InputWired());
  EXPECT_EQ(log,
            (std::vector<std::string>{"I MixerIn: Set device 0 \"Simulated sound card\"...",
                                      "I MixerIn: Set source 0 \"Line\".",
                                      "I MixerIn: Set device 0 \"Simulated sound card\": Done."}));
  log.clear();
  // Asking again for the device and destination already bound succeeds without a new binding
  // sequence in the log.
  EXPECT_TRUE(m->SetDevice(0, MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
  EXPECT_TRUE(log.empty());
}

TEST_F(TMixerTest, AMixerWhoseOtherHoldersAnswerAtOnceIsProbedWithoutWaiting) {
  auto m = Make();
  const double before = card->Seconds();  // simulated time, which Sleep moves
  ASSERT_TRUE(m->SetWaveIn(0));
  EXPECT_TRUE(m->FAnswersAtOnce);
  // Exact equality is intended: in stepped time a single Sleep during the probe would move the
  // clock.
  EXPECT_EQ(card->Seconds(), before);
  m->Init();
  // Init drops what was learned about the other holders, so the flag does not outlive the binding.
  EXPECT_FALSE(m->FAnswersAtOnce);
}

TEST_F(TMixerTest, TheInputWithoutARecordingDestinationFails) {
  sim::SimMixerOptions o;
  o.recording = false;
  Use(o);
  auto m = Make();
  EXPECT_FALSE(m->SetWaveIn(0));
  EXPECT_EQ(log.back(),
            "E MixerIn: Set device 0 \"Simulated sound card\": Required destination not found.");
}

// Binding the output touches several controls: the master goes to 65535 on both channels, the
// chosen Wave source is unmuted and Line, which is not chosen, is muted.
TEST_F(TMixerTest, TheOutputHoldsTheMasterAtFullAndUnmutesWave) {
  auto m = Make();
  ASSERT_TRUE(m->SetWaveOut(0));
  EXPECT_EQ(m->FSourceIndex, 0);
  EXPECT_EQ(sim->Value(SpkVolume("")), (std::vector<DWORD>{65535, 65535}));
  EXPECT_EQ(
      sim->Value(Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Wave", MIXERCONTROL_CONTROLTYPE_MUTE)),
      (std::vector<DWORD>{0}));
  EXPECT_EQ(
      sim->Value(Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Line", MIXERCONTROL_CONTROLTYPE_MUTE)),
      (std::vector<DWORD>{1}));
  // The probe leaves the selected source's volume at its second pattern.
  EXPECT_EQ(sim->Value(SpkVolume("Wave")), (std::vector<DWORD>{65535, 0}));
  // The card's element for channel 0 reads 65535 here, yet GetVolume gives 0.0: it answers from
  // the level the mixer object keeps, not from the card.
  EXPECT_DOUBLE_EQ(m->GetVolume(0), 0.0);
}

TEST_F(TMixerTest, SourceMutesAreTakenAndHeldAgainstAnotherProgram) {
  // Start from a card where every mute is off and the master is muted, so each value that the
  // binding holds is one it wrote.
  const DWORD master = Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "", MIXERCONTROL_CONTROLTYPE_MUTE);
  const DWORD wave =
      Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Wave", MIXERCONTROL_CONTROLTYPE_MUTE);
  const DWORD line =
      Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Line", MIXERCONTROL_CONTROLTYPE_MUTE);
  sim->ChangeByOtherProgram(master, {1});
  sim->ChangeByOtherProgram(wave, {1});
  sim->ChangeByOtherProgram(line, {0});
  ProcessMessages();
  auto m = Make();
  ASSERT_TRUE(m->SetWaveOut(0));
  EXPECT_EQ(sim->Value(master), (std::vector<DWORD>{0}));
  EXPECT_EQ(sim->Value(wave), (std::vector<DWORD>{0})) << "the selected source sounds";
  EXPECT_EQ(sim->Value(line), (std::vector<DWORD>{1})) << "every other source is muted";
  // The other program unmutes Line. The mute comes back when the change notification is handled,
  // so the check has to follow ProcessMessages.
  sim->ChangeByOtherProgram(line, {0});
  ProcessMessages();
  EXPECT_EQ(sim->Value(line), (std::vector<DWORD>{1})) << "and held so";
}

TEST_F(TMixerTest, SwitchingTheOutputSourceMutesTheOldOneAndSoundsTheNew) {
  const DWORD wave =
      Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Wave", MIXERCONTROL_CONTROLTYPE_MUTE);
  const DWORD line =
      Id(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Line", MIXERCONTROL_CONTROLTYPE_MUTE);
  auto m = Make();
  ASSERT_TRUE(m->SetWaveOut(0));
  // Shows that Wave was sounding before the switch, so the 1 read later comes from SetSource.
  ASSERT_EQ(sim->Value(wave), (std::vector<DWORD>{0}));
  m->SetSource(1);
  ProcessMessages();
  EXPECT_EQ(m->FSourceIndex, 1);
  EXPECT_EQ(sim->Value(wave), (std::vector<DWORD>{1})) << "the old source is muted";
  EXPECT_EQ(sim->Value(line), (std::vector<DWORD>{0}));
  // Switching back checks the opposite direction: the mutes swap again, and neither source keeps a
  // state from its earlier turn.
  m->SetSource(0);
  ProcessMessages();
  EXPECT_EQ(sim->Value(wave), (std::vector<DWORD>{0}));
  EXPECT_EQ(sim->Value(line), (std::vector<DWORD>{1}));
}

// Once released, a control belongs to the other program: the change to {123, 456} is neither
// written back on notification nor replaced by the saved value when Init restores the rest.
TEST_F(TMixerTest, AControlLeftAfterItWasHeldKeepsWhatAnotherProgramSetsLater) {
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  m->SetSource(2);  // Line's volume is given back
  const DWORD line = RecVolume("Line");
  sim->ChangeByOtherProgram(line, {123, 456});
  ProcessMessages();
  m->Init();
  ProcessMessages();
  EXPECT_EQ(sim->Value(line), (std::vector<DWORD>{123, 456}));
}

// A level is the clamped value times 65535, rounded to the nearest step: 0.5 gives 32767.5 and so
// 32768, and 0.125 gives 8191.875 and so 8192. Values outside 0 to 1 go to the nearer end, and NaN
// counts as 0.
TEST_F(TMixerTest, SetVolumeClampsRoundsAndRemembers) {
  struct Case {
    double value;
    DWORD level;
    double kept;
    const char* text;
  } cases[] = {{0.5, 32768, 0.5, "0.5"},
               {1.5, 65535, 1, "1"},
               {-0.2, 0, 0, "0"},
               {std::numeric_limits<double>::quiet_NaN(), 0, 0, "0"},
               {0.125, 8192, 0.125, "0.125"}};
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  DWORD id = RecVolume("Line");
  for (const Case& c : cases) {
    m->SetVolume(0, c.value);
    EXPECT_EQ(sim->Value(id)[0], c.level) << c.text;
    // The clamped request is kept as given. Reading the level back would give 32768 / 65535, about
    // 0.500008, and fail the comparison with 0.5.
    EXPECT_DOUBLE_EQ(m->GetVolume(0), c.kept);
    EXPECT_EQ(log.back(),
              std::string("I MixerIn: Set volume: Channel: 0,  Value: ") + c.text + ".");
  }
  // Channel 1 was never set, so the writes to channel 0 must not have leaked into its kept level.
  EXPECT_DOUBLE_EQ(m->GetVolume(1), 0.0);
  // Line has channels 0 and 1, so index 2 is the first one past the end. It is reported in the log
  // and not thrown to the caller.
  m->SetVolume(2, 0.5);
  EXPECT_EQ(log.back(),
            "E MixerIn: Set volume: Channel: 2,  Value: 0.5: Volume control not found.");
}

// With no Wave source the binding still succeeds, source index -1 stands for none, and the volume
// calls act on the master. That control was set to full by the binding, hence the 1.0 before any
// SetVolume.
TEST_F(TMixerTest, WithoutAWaveSourceTheMasterVolumeIsUsed) {
  sim::SimMixerOptions o;
  o.waveSource = false;
  Use(o);
  auto m = Make();
  ASSERT_TRUE(m->SetWaveOut(0));
  EXPECT_EQ(m->FSourceIndex, -1);
  EXPECT_EQ(m->GetChannelCount(), 2);
  EXPECT_DOUBLE_EQ(m->GetVolume(1), 1.0);
  m->SetVolume(1, 0.25);
  // 0.25 * 65535 is 16383.75, rounded to 16384. Channel 0 keeps its 65535, so a write to one
  // channel preserves the other.
  EXPECT_EQ(sim->Value(SpkVolume("")), (std::vector<DWORD>{65535, 16384}));
  EXPECT_DOUBLE_EQ(m->GetVolume(1), 0.25);
  // A negative channel takes a different path from one that is too high: it ends in the exception
  // message, and still nothing escapes to the caller.
  m->SetVolume(-1, 0.5);
  EXPECT_EQ(log.back(), "E MixerOut: Set volume: Channel: -1,  Value: 0.5: Exception.");
}

// A source that has no volume control can still be bound and selected. It offers zero channels, so
// both volume calls log an error, and GetVolume falls back to 0.0.
TEST_F(TMixerTest, ASelectedSourceWithoutVolumeReachesNoChannel) {
  sim::SimMixerOptions o;
  o.sourceWithoutVolume = 0;
  Use(o);
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  EXPECT_EQ(m->FSourceIndex, 0);
  EXPECT_EQ(m->GetChannelCount(), 0);
  m->SetVolume(0, 0.5);
  EXPECT_EQ(log.back(),
            "E MixerIn: Set volume: Channel: 0,  Value: 0.5: Volume control not found.");
  EXPECT_DOUBLE_EQ(m->GetVolume(0), 0.0);
  EXPECT_EQ(log.back(), "E MixerIn: GetVolume: Volume control not found.");
}

TEST_F(TMixerTest, SetSourceChecksItsIndex) {
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  log.clear();
  // Source 0 is already selected, so the call returns without a log line.
  m->SetSource(0);
  EXPECT_TRUE(log.empty());
  // The valid indices are 0 to 2. Both calls are refused with an error that names the index, and
  // the later switch to 2 still works.
  m->SetSource(3);
  m->SetSource(-2);
  EXPECT_EQ(log,
            (std::vector<std::string>{"E MixerIn: Set source 3: Source index is out of range.",
                                      "E MixerIn: Set source -2: Source index is out of range."}));
  m->SetSource(2);
  EXPECT_EQ(m->FSourceIndex, 2);
  EXPECT_EQ(sim->Value(Selector()), (std::vector<DWORD>{0, 0, 1}));
  // Aux is now selected in place of Line, and the input counts as wired with Line but not with
  // Aux.
  EXPECT_FALSE(sim->InputWired());
  EXPECT_EQ(log.back(), "I MixerIn: Set source 2 \"Aux\".");
}

TEST_F(TMixerTest, SetSourceToALineTheSelectorDoesNotListFailsAfterTakingTheIndex) {
  sim::SimMixerOptions o;
  o.selectorOmits = 1;
  Use(o);
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  // Taken after binding but before the switch, this holds the value that Mic's volume must return
  // to.
  const auto bound = sim->Values();
  m->SetSource(1);
  // The index is stored before the selector is written and is not rolled back on failure, so
  // FSourceIndex alone does not prove that the card switched.
  EXPECT_EQ(m->FSourceIndex, 1);
  EXPECT_EQ(log.back(), "E MixerIn: Set source 1 \"Mic\": Exeption.");
  // The failed switch probed Mic's volume but never held it; Init still puts it back.
  EXPECT_NE(sim->Value(RecVolume("Mic")), bound.at(RecVolume("Mic")));
  m->Init();
  ProcessMessages();
  EXPECT_EQ(sim->Value(RecVolume("Mic")), bound.at(RecVolume("Mic")));
}

TEST_F(TMixerTest, TheDefaultInputSkipsALineWhoseVolumeAnotherProgramHolds) {
  // The hold must be in place before SetWaveIn, because the default source is picked during
  // binding. Line fails its probe and the choice falls on Aux, index 2.
  sim->HoldByOtherProgram(RecVolume("Line"));
  auto m = Make();
  ASSERT_TRUE(m->SetWaveIn(0));
  EXPECT_EQ(m->FSourceIndex, 2);
  EXPECT_EQ(sim->Value(Selector()), (std::vector<DWORD>{0, 0, 1}));
  EXPECT_TRUE(Logged("I MixerIn: Set source 2 \"Aux\"."));
}

// Binds an output and an input mixer to the same card at once and checks that their volumes act on
// separate paths and channels.
TEST_F(TMixerTest, AnAttenuationStepChangesTheCardsPathGains) {
  auto out = Make();
  auto in = Make();
  ASSERT_TRUE(out->SetWaveOut(0));
  ASSERT_TRUE(in->SetWaveIn(0));
  out->SetVolume(0, 1);
  out->SetVolume(1, 1);
  in->SetVolume(0, 1);
  in->SetVolume(1, 1);
  EXPECT_NEAR(static_cast<double>(sim->OutputGain(0)), 1.0, 1e-12);
  EXPECT_NEAR(static_cast<double>(sim->InputGain(1)), 1.0, 1e-12);
  out->SetVolume(1, 0.25);
  in->SetVolume(0, 0.5);
  // The gain follows the stored step, not the requested value: 16384 / 65535 is about 0.250004,
  // which the 1e-12 tolerance tells apart from 0.25. The master stays at full and so does not
  // lower it.
  EXPECT_NEAR(static_cast<double>(sim->OutputGain(1)), 16384.0 / 65535, 1e-12);
  EXPECT_NEAR(static_cast<double>(sim->InputGain(0)), 32768.0 / 65535, 1e-12);
  EXPECT_NEAR(static_cast<double>(sim->InputGain(1)), 1.0, 1e-12);
}

// Runs each list of steps twice on one object, ending the first binding with Init and the second
// with destruction. Both must bring back the snapshot of all control values taken before the
// binding.
TEST_F(TMixerTest, EveryControlGetsItsValueBackAtInitAndDestruction) {
  using Steps = std::function<void(TMixer&)>;
  struct Case {
    const char* name;
    bool input;
    Steps steps;
  } cases[] = {
      {"input", true, [](TMixer&) {}},
      {"output", false, [](TMixer&) {}},
      {"input switched", true,
       [](TMixer& m) {
         // Visits all three sources and changes volumes on the way, so values have to be restored
         // for sources that are no longer selected.
         m.SetSource(2);
         m.SetVolume(0, 0.25);
         m.SetSource(1);
         m.SetSource(0);
         m.SetVolume(1, 0.5);
       }},
      {"output levels", false,
       [](TMixer& m) {
         m.SetVolume(0, 0.5);
         m.SetVolume(1, 0.125);
         m.SetSource(1);
       }},
  };
  for (const Case& c : cases) {
    const auto before = sim->Values();
    auto m = Make();
    // Captures m by reference, so the same lambda serves the first binding and the one after Init.
    auto bind = [&] { return c.input ? m->SetWaveIn(0) : m->SetWaveOut(0); };
    ASSERT_TRUE(bind()) << c.name;
    c.steps(*m);
    ProcessMessages();
    // Without a visible change here, the equality after Init would hold even if nothing were
    // restored.
    EXPECT_NE(sim->Values(), before) << c.name;
    m->Init();
    ProcessMessages();
    EXPECT_EQ(sim->Values(), before) << c.name;
    ASSERT_TRUE(bind()) << c.name;
    c.steps(*m);
    // Destroys the mixer while it is still bound, so the destructor has to do the restoring that
    // Init did above.
    m.reset();
    ProcessMessages();
    EXPECT_EQ(sim->Values(), before) << c.name;
  }
}

}  // namespace
