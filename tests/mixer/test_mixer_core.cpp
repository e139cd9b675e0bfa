// The mixer calls over the simulated card's mixer: object arguments, record checks, value
// layouts and change notifications.
#include <vector>

#include "mixer_fixture.h"
#include "platform/accounting.h"
#include "platform/msgwindow.h"

namespace {

// Counts the change notifications it receives.
class Recorder : public MessageWindow {
 public:
  // Each pair is wParam, the handle under which the receiving window opened the mixer, then
  // lParam, the ID of the changed control.
  std::vector<std::pair<WPARAM, LPARAM>> changes;

 protected:
  void WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == MM_MIXM_CONTROL_CHANGE) changes.emplace_back(wParam, lParam);
  }
};

// The record borrows data, which must outlive each call made with it and hold channels values,
// times items when items is not 0. cbDetails is the size of one value, not of the whole buffer.
MIXERCONTROLDETAILS Details(DWORD id, DWORD channels, DWORD items, void* data) {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = id;
  d.cChannels = channels;
  d.cMultipleItems = items;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = data;
  return d;
}

using MixerCoreTest = MixerTest;

TEST_F(MixerCoreTest, MixerIdsComeFromWaveDevicesIndexesAndHandles) {
  // 99 is no mixer's ID here, so finding 0 afterwards proves that the call wrote the result.
  UINT id = 99;
  EXPECT_EQ(mixerGetID(0, &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(mixerGetID(0, &id, MIXER_OBJECTF_WAVEOUT), MMSYSERR_NOERROR);
  // The simulated card is the one device, so index 1 is the first that is out of range.
  EXPECT_EQ(mixerGetID(1, &id, MIXER_OBJECTF_WAVEOUT), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(mixerGetID(1, &id, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
  HMIXER h = 0;
  ASSERT_EQ(mixerOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::Accounts().openMixers, 1);
  id = 99;
  EXPECT_EQ(mixerGetID(h, &id, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::Accounts().openMixers, 0);
  // Closing ends the handle's life, so a second close is refused and the open count stays at 0.
  EXPECT_EQ(mixerClose(h), MMSYSERR_INVALHANDLE);
  // With this same flag index 1 gave MMSYSERR_BADDEVICEID; a stale handle gives
  // MMSYSERR_INVALHANDLE instead.
  EXPECT_EQ(mixerGetID(h, &id, MIXER_OBJECTF_MIXER), MMSYSERR_INVALHANDLE);
}

TEST_F(MixerCoreTest, BadRecordsLinesAndControlsGetTheirResultCodes) {
  MIXERCAPSA caps{};
  // A size one byte short is refused outright, not answered with a truncated record.
  EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
  MIXERLINEA line{};
  line.cbStruct = sizeof line - 4;
  EXPECT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_INVALPARAM);
  line.cbStruct = sizeof line;
  // The destinations are 0 and 1, so 2 is the first invalid one.
  line.dwDestination = 2;
  EXPECT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_DESTINATION), MIXERR_INVALLINE);
  line.dwDestination = 1;
  // The recording destination has sources 0 to 2 (Line, Mic, Aux), so 3 is just past the end.
  line.dwSource = 3;
  EXPECT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_SOURCE), MIXERR_INVALLINE);
  line.dwSource = 2;
  ASSERT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_STREQ(line.szName, "Aux");
  // A fresh record is used so that dwSource can become 2 only through the lookup by line ID.
  MIXERLINEA byId{};
  byId.cbStruct = sizeof byId;
  byId.dwLineID = line.dwLineID;
  ASSERT_EQ(mixerGetLineInfoA(0, &byId, MIXER_GETLINEINFOF_LINEID), MMSYSERR_NOERROR);
  EXPECT_EQ(byId.dwSource, 2u);

  MIXERCONTROLA control{};
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line.dwLineID;
  // The Aux recording line has a volume but no mute, so a valid line still yields no control of
  // this type.
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof control;
  lc.pamxctrl = &control;
  EXPECT_EQ(mixerGetLineControlsA(0, &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE), MIXERR_INVALCONTROL);
  // dwControlID shares its storage with dwControlType, so this overwrites the mute type set above.
  lc.dwControlID = 999;
  EXPECT_EQ(mixerGetLineControlsA(0, &lc, MIXER_GETLINECONTROLSF_ONEBYID), MIXERR_INVALCONTROL);

  DWORD values[2] = {};
  MIXERCONTROLDETAILS d = Details(999, 2, 0, values);
  EXPECT_EQ(mixerGetControlDetailsA(0, &d, 0), MIXERR_INVALCONTROL);
  // Three channels are more than this stereo control has; values holds two, so the count must be
  // refused before anything is copied.
  d = Details(RecVolume("Aux"), 3, 0, values);
  EXPECT_EQ(mixerGetControlDetailsA(0, &d, 0), MMSYSERR_INVALPARAM);
  d.cChannels = 2;
  d.cbStruct = 20;
  EXPECT_EQ(mixerSetControlDetails(0, &d, 0), MMSYSERR_INVALPARAM);
  // The size is made right again so that the next call can fail on the value alone.
  d.cbStruct = sizeof d;
  // Volumes end at 65535, so 70000 is out of range although the second channel's 0 is valid.
  values[0] = 70000;
  EXPECT_EQ(mixerSetControlDetails(0, &d, 0), MIXERR_INVALVALUE);
}

TEST_F(MixerCoreTest, OneChannelAddressesEveryChannelOfANonUniformControl) {
  DWORD id = RecVolume("Mic");
  DWORD one = 1234;
  MIXERCONTROLDETAILS d = Details(id, 1, 0, &one);
  ASSERT_EQ(mixerSetControlDetails(0, &d, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(sim->Value(id), (std::vector<DWORD>{1234, 1234}));
  // Unequal channels show which one a one-channel read returns: the first, 5, and not a mean or
  // the maximum.
  sim->ChangeByOtherProgram(id, {5, 6});
  DWORD read = 0;
  d.paDetails = &read;
  ASSERT_EQ(mixerGetControlDetailsA(0, &d, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(read, 5u);
}

TEST_F(MixerCoreTest, EveryChangeIsPostedOnceToEveryWindowThatHasTheMixerOpen) {
  Recorder a, b, quiet;
  HMIXER ha = 0, hb = 0, hq = 0;
  ASSERT_EQ(mixerOpen(&ha, 0, a.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerOpen(&hb, 0, b.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // A window handle is passed here too, but CALLBACK_NULL means it must get no messages.
  ASSERT_EQ(mixerOpen(&hq, 0, quiet.Handle(), 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  DWORD id = RecVolume("Line");
  DWORD values[2] = {100, 200};
  MIXERCONTROLDETAILS d = Details(id, 2, 0, values);
  // The change is made through ha, yet b must hear of it as well, and a is not left out for having
  // caused it.
  ASSERT_EQ(mixerSetControlDetails(ha, &d, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(a.changes.empty()) << "posted, not sent from inside the call";
  ASSERT_EQ(mixerSetControlDetails(ha, &d, 0), MMSYSERR_NOERROR);  // no change: no message
  sim->ChangeByOtherProgram(id, {1, 2});
  ProcessMessages();
  using Changes = std::vector<std::pair<WPARAM, LPARAM>>;
  // Two entries stand for the first set and the other program's change; a message for the repeated
  // set would make three. Each window sees its own handle, not the one used for the change.
  EXPECT_EQ(a.changes, (Changes{{ha, id}, {ha, id}}));
  EXPECT_EQ(b.changes, (Changes{{hb, id}, {hb, id}}));
  EXPECT_TRUE(quiet.changes.empty());
  for (HMIXER h : {ha, hb, hq}) EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
}

TEST_F(MixerCoreTest, AnInjectedFaultFailsTheNamedCallOnly) {
  // Without a count the fault hits the next call of that name and is then used up, so the second
  // query succeeds.
  platform::faults::Fail("mixerGetDevCapsA", MMSYSERR_NODRIVER);
  MIXERCAPSA caps{};
  EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NODRIVER);
  EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Simulated sound card");
  EXPECT_EQ(caps.cDestinations, 2u);
}

}  // namespace
