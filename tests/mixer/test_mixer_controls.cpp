// The held control set on the simulated mixer: values, the probe, the defence of held controls.
#include <cstring>

#include "mixer/uMixerControls.h"
#include "mixer_fixture.h"

namespace {

// These tests drive TMixerControls directly, without TMixer. A test opens the device, fetches a
// control's description by id and adds it as an entry, then captures, sets or releases that entry
// by index. Results are read from the entry, from the card and from the count of owner callbacks.
class ControlsTest : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    set = std::make_unique<TMixerControls>(nullptr, sink);
    set->FName = "MixerIn";
    // Counts the calls to the owner and checks that the sender is the set itself.
    set->FOnControlChange = [this](void* sender) {
      EXPECT_EQ(sender, set.get());
      ++changes;
    };
  }
  void TearDown() override {
    // The set goes first, while the counter and the sink that its callbacks use are still alive.
    set.reset();
    MixerTest::TearDown();
  }
  // Opens device 0 with the set's window as the target of change notifications, then fills in the
  // fields that mark the set as active. Without that window, ProcessMessages would have no mixer
  // change to deliver.
  void Open() {
    ASSERT_EQ(mixerOpen(&set->FHandle, 0, set->Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    set->FActive = true;
    set->FDeviceID = 0;
  }
  // Asks for exactly one control by its id. The query addresses the mixer by device number 0, so
  // it does not depend on the handle from Open.
  static MIXERCONTROLA Control(DWORD id) {
    MIXERCONTROLA c{};
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwControlID = id;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof c;
    lc.pamxctrl = &c;
    EXPECT_EQ(mixerGetLineControlsA(0, &lc, MIXER_GETLINECONTROLSF_ONEBYID), MMSYSERR_NOERROR);
    return c;
  }
  // The entry's Current as 32-bit elements.
  std::vector<DWORD> Current(int index) {
    const TCtrlDataArray& b = set->FCtrls.at(index).Current;
    std::vector<DWORD> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), b.size());
    return v;
  }

  std::unique_ptr<TMixerControls> set;
  int changes = 0;
};

// The list starts as {1, 0, 0, 0} and item 2 is switched on. A mux allows one choice, so item 0
// goes off; a mixer selector keeps it and ends with both on.
TEST_F(ControlsTest, SetValueOnAMuxSelectsOneItemAndOnAMixerAddsOne) {
  struct Case {
    DWORD type;
    std::vector<DWORD> after;
  } cases[] = {{MIXERCONTROL_CONTROLTYPE_MUX, {0, 0, 1, 0}},
               {MIXERCONTROL_CONTROLTYPE_MIXER, {1, 0, 1, 0}}};
  for (const Case& c : cases) {
    sim::SimMixerOptions o;
    o.selectorType = c.type;
    o.fourthSource = true;
    o.recordingSelected = 0;
    Use(o);
    // Replaces the set from SetUp, so each case starts with an empty entry list against the newly
    // configured mixer.
    set = std::make_unique<TMixerControls>(nullptr, sink);
    Open();
    DWORD id = Selector(c.type);
    ASSERT_EQ(set->AddControl(Control(id), 2), 0);
    EXPECT_EQ(set->FCtrls[0].Channels, 1);
    EXPECT_EQ(set->FCtrls[0].Items, 4);
    EXPECT_TRUE(set->SetValue(0, 0, 2, 1));
    EXPECT_EQ(Current(0), c.after);
    EXPECT_EQ(sim->Value(id), c.after);
    set.reset();
  }
}

TEST_F(ControlsTest, AHeldControlChangedByAnotherProgramIsWrittenBackOnce) {
  Open();
  DWORD id = RecVolume("Line");
  std::vector<DWORD> start = sim->Value(id);
  ASSERT_EQ(set->AddControl(Control(id), 2), 0);
  ASSERT_TRUE(set->CaptureControl(0));
  // Handles the notifications left by the capture, so that the write count below starts from a
  // quiet state.
  ProcessMessages();
  unsigned writes = sim->Writes(id);
  sim->ChangeByOtherProgram(id, {1, 2});
  ProcessMessages();
  EXPECT_EQ(sim->Value(id), start);
  // Exactly one more write: the notification caused by the write-back itself must not trigger
  // another, or the two would loop.
  EXPECT_EQ(sim->Writes(id), writes + 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(ControlsTest, ANotificationOfTheValueAlreadyWantedCausesNoWrite) {
  Open();
  DWORD id = RecVolume("Line");
  ASSERT_EQ(set->AddControl(Control(id), 2), 0);
  ASSERT_TRUE(set->CaptureControl(0));
  ProcessMessages();
  ASSERT_TRUE(set->SetValue(0, 1, 0, 777));  // the mixer reports this write of ours
  // The owner is told from within SetValue, before any message is handled. The late notification
  // then finds the wanted value in place and adds neither a write nor a second call.
  EXPECT_EQ(changes, 1);
  unsigned writes = sim->Writes(id);
  ProcessMessages();
  EXPECT_EQ(sim->Writes(id), writes);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sim->Value(id)[1], 777u);
}

// Capture is not a precondition for SetValue: an entry that is not held is written to the card as
// well.
TEST_F(ControlsTest, SetValueOnAFreeControlNotifiesTheOwner) {
  Open();
  DWORD id = RecVolume("Mic");
  ASSERT_EQ(set->AddControl(Control(id), 2), 0);
  EXPECT_TRUE(set->SetValue(0, 0, 0, 4321));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sim->Value(id)[0], 4321u);
}

TEST_F(ControlsTest, TheProbeFindsAControlThatAnotherProgramHolds) {
  Open();
  DWORD id = RecVolume("Aux");
  std::vector<DWORD> start = sim->Value(id);
  sim->HoldByOtherProgram(id);
  ASSERT_EQ(set->AddControl(Control(id), 2), 0);
  // The other program undoes the probe's writes, which gives the hold away. The entry stays in the
  // list but is not marked as captured, and the card ends on its starting value.
  EXPECT_FALSE(set->CaptureControl(0));
  EXPECT_TRUE(Logged("E MixerIn: CaptureControl: Captured by another process."));
  EXPECT_FALSE(set->FCtrls[0].Captured);
  EXPECT_EQ(sim->Value(id), start);
}

TEST_F(ControlsTest, HeldAndFreeEntriesAnswerWithoutTouchingTheMixer) {
  Open();
  DWORD id = RecVolume("Line");
  ASSERT_EQ(set->AddControl(Control(id), 2), 0);
  EXPECT_TRUE(set->LeaveControl(0));
  // Zero writes also shows that AddControl by itself only reads the control.
  EXPECT_EQ(sim->Writes(id), 0u);
  ASSERT_TRUE(set->CaptureControl(0));
  unsigned writes = sim->Writes(id);
  EXPECT_TRUE(set->IsCaptured(0));
  // A second capture of a held entry answers true without probing again.
  EXPECT_TRUE(set->CaptureControl(0));
  EXPECT_EQ(sim->Writes(id), writes);
}

TEST_F(ControlsTest, AnIndexOutsideTheListIsReportedByName) {
  Open();
  ASSERT_EQ(set->AddControl(Control(RecVolume("Line")), 2), 0);
  DWORD v = 1;
  // The list has one entry, so 0 is the only valid index. Each method returns false and puts its
  // own name and the bad index in the log.
  EXPECT_FALSE(set->SetValue(-1, 0, 0, v));
  EXPECT_FALSE(set->IsCaptured(1));
  EXPECT_FALSE(set->CaptureControl(5));
  EXPECT_FALSE(set->LeaveControl(-3));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "E MixerIn: SetValue: Control index -1 is out of range.",
                     "E MixerIn: IsCaptured: Control index 1 is out of range.",
                     "E MixerIn: CaptureControl: Control index 5 is out of range.",
                     "E MixerIn: LeaveControl: Control index -3 is out of range."}));
  log.clear();
  // With a valid entry, the channel and item are checked too: a stereo volume has channels 0 and 1
  // and the single item 0.
  EXPECT_FALSE(set->SetValue(0, 2, 0, v));
  EXPECT_FALSE(set->SetValue(0, 0, 1, v));
  EXPECT_EQ(log, (std::vector<std::string>{"E MixerIn: SetValue: Channel index is out of range.",
                                           "E MixerIn: SetValue: Item index is out of range."}));
}

// A failed AddControl returns -1 but still occupies a slot. The two failures take indices 0 and 1,
// so the next success gets 2; callers must use the returned index and not count their successes.
TEST_F(ControlsTest, AFailedAddControlKeepsItsEntryAndShiftsTheNextIndex) {
  Open();
  MIXERCONTROLA single = Control(Selector());
  single.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;  // one element: no room for the pattern
  EXPECT_EQ(set->AddControl(single, 2), -1);
  EXPECT_TRUE(Logged("E MixerIn: AddControl: Exception."));
  platform::faults::Fail("mixerGetControlDetailsA", MIXERR_INVALCONTROL);
  MIXERCONTROLA volume = Control(RecVolume("Line"));
  EXPECT_EQ(set->AddControl(volume, 2), -1);
  EXPECT_TRUE(
      Logged("E MixerIn: AddControl: Get Saved Details: MIXERR_INVALCONTROL, "
             "Control info: " +
             ControlToText(volume)));
  // Succeeds with the same control, which shows that the planted failure was used up by one call.
  EXPECT_EQ(set->AddControl(volume, 2), 2);
}

TEST_F(ControlsTest, InitWithAFailingCloseKeepsTheMixerActive) {
  Open();
  DWORD id = RecVolume("Line");
  std::vector<DWORD> start = sim->Value(id);
  ASSERT_EQ(set->AddControl(Control(id), 2), 0);
  ASSERT_TRUE(set->CaptureControl(0));
  ASSERT_TRUE(set->SetValue(0, 0, 0, 9));
  // Planted after the capture and the write, so Init has a changed value to restore before it
  // meets the failing close.
  platform::faults::Fail("mixerClose", MMSYSERR_INVALHANDLE);
  set->Init();
  EXPECT_TRUE(Logged("E MixerIn: Init: Can not Close: MMSYSERR_INVALHANDLE."));
  // The mixer stays active because its handle is still open, although the entries are gone and
  // their values restored. That lets the second Init try the close again.
  EXPECT_TRUE(set->FActive);
  EXPECT_EQ(set->FDeviceID, -1);
  EXPECT_TRUE(set->FCtrls.empty());
  EXPECT_EQ(sim->Value(id), start);
  set->Init();
  EXPECT_FALSE(set->FActive);
}

// GetErrorText translates the code last stored in FResult. Zero, meaning success, gives an empty
// text, and a code without its own name, such as 7, gives the general one.
TEST_F(ControlsTest, ResultCodesAreNamed) {
  struct Case {
    MMRESULT code;
    const char* name;
  } cases[] = {{0, ""},
               {2, "MMSYSERR_BADDEVICEID"},
               {5, "MMSYSERR_INVALHANDLE"},
               {6, "MMSYSERR_NODRIVER"},
               {10, "MMSYSERR_INVALFLAG"},
               {11, "MMSYSERR_INVALPARAM"},
               {1024, "MIXERR_INVALLINE"},
               {1025, "MIXERR_INVALCONTROL"},
               {1026, "MIXERR_INVALVALUE"},
               {7, "Unknown mixer error"}};
  for (const Case& c : cases) {
    set->FResult = c.code;
    EXPECT_EQ(set->GetErrorText(), c.name);
  }
}

}  // namespace
