/*
 * Probes, holds, defends and gives back the controls of one open mixer. AddControl builds an entry
 * from the control's present value, CaptureControl probes it through IsCaptured and then holds it,
 * and SetValue changes the wanted value in Current. A change notice arrives through WindowProc and
 * OnChange, which compares the device with Current and writes Current back. LeaveControl, LeaveAll
 * and Init return controls to Saved, with the journal covering the time in between. The calls
 * share FHandle and FResult, and FResult holds only the latest outcome.
 */
#include "mixer/uMixerControls.h"

#include <cstring>
#include <exception>

#include "platform/mixer_journal.h"
#include "platform/registry.h"

namespace {

constexpr std::size_t kElement = sizeof(MIXERCONTROLDETAILS_UNSIGNED);

// Writes one 32-bit element; an element outside the buffer throws std::out_of_range.
void PutElement(TCtrlDataArray& Buffer, std::size_t Element, std::uint32_t Value) {
  std::size_t at = Element * kElement;
  // Checking the element's last byte covers the whole copy: element 1 starts at byte 4 and needs
  // byte 7, so an 8-byte buffer passes and a 4-byte one throws before anything is written.
  Buffer.at(at + kElement - 1);
  std::memcpy(&Buffer[at], &Value, kElement);
}

}  // namespace

TMixerControls::TMixerControls(QObject* Owner, TLogEvent OnLog)
    : TMMWinControl(Owner, std::move(OnLog)) {
  FCtrls.clear();
  FHandle = 0;
  FActive = false;
  TMixerControls::Init();
}

// The derived part is already destroyed here, so only this class's Init can run; it restores the
// controls while the handle is still open.
TMixerControls::~TMixerControls() { TMixerControls::Init(); }

// One Details serves all the buffers of an entry, so paDetails is set again for each call.
bool TMixerControls::Read(TCtrlEntry& Entry, TCtrlDataArray& Buffer) {
  Entry.Details.paDetails = Buffer.data();
  FResult = mixerGetControlDetailsA(FHandle, &Entry.Details, MIXER_GETCONTROLDETAILSF_VALUE);
  return FResult == MMSYSERR_NOERROR;
}

bool TMixerControls::Write(TCtrlEntry& Entry, TCtrlDataArray& Buffer) {
  Entry.Details.paDetails = Buffer.data();
  FResult = mixerSetControlDetails(FHandle, &Entry.Details, MIXER_SETCONTROLDETAILSF_VALUE);
  return FResult == MMSYSERR_NOERROR;
}

bool TMixerControls::ReadSaved(TCtrlEntry& Entry) {
  if (!Read(Entry, Entry.Saved)) return false;
  // Failing to get the raw value is not an error: the empty SavedRaw makes WriteSaved fall back to
  // Saved, and FResult keeps the success of the read above.
  if (platform::MixerGetRaw(FHandle, MIXER_OBJECTF_HMIXER, Entry.Details.dwControlID,
                            Entry.SavedRaw) != MMSYSERR_NOERROR)
    Entry.SavedRaw.clear();
  return true;
}

bool TMixerControls::WriteSaved(TCtrlEntry& Entry) {
  if (Entry.SavedRaw.empty()) return Write(Entry, Entry.Saved);
  FResult = platform::MixerSetRaw(FHandle, MIXER_OBJECTF_HMIXER, Entry.Details.dwControlID,
                                  Entry.SavedRaw);
  return FResult == MMSYSERR_NOERROR;
}

std::int32_t TMixerControls::AddControl(const MIXERCONTROLA& Control, std::int32_t Channels) {
  try {
    FCtrls.emplace_back();
    TCtrlEntry& e = FCtrls.back();
    std::int32_t index = static_cast<std::int32_t>(FCtrls.size()) - 1;
    std::memset(&e.Details, 0, sizeof e.Details);
    e.Captured = false;
    e.ControlType = Control.dwControlType;
    // A uniform control has one value for all channels, so it gets a single channel whatever the
    // line has.
    e.Channels = (Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : Channels;
    if (Control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) {
      e.Details.cMultipleItems = Control.cMultipleItems;
      e.Items = static_cast<std::int32_t>(Control.cMultipleItems);
    } else {
      e.Details.cMultipleItems = 0;
      e.Items = 1;
    }
    e.Details.cbStruct = sizeof(MIXERCONTROLDETAILS);
    e.Details.cbDetails = kElement;
    e.Details.dwControlID = Control.dwControlID;
    e.Details.cChannels = static_cast<DWORD>(e.Channels);
    e.Name.assign(Control.szName, strnlen(Control.szName, sizeof Control.szName));
    if (e.Channels < 0 || e.Items < 0) throw std::length_error("negative buffer size");
    // One element per item per channel: 2 channels with 3 items take 2 * 3 * 4 = 24 bytes.
    std::size_t size = static_cast<std::size_t>(e.Channels) * e.Items * kElement;
    for (TCtrlDataArray* b : {&e.Saved, &e.Current, &e.Query, &e.Check[0], &e.Check[1]})
      b->assign(size, 0);
    // The two probe patterns must differ, and what is not set here stays 0. A mute is tried at 0
    // and 1, a volume at 0 and 65535 on its first channel, a selector at its first and second
    // element. A selector with a single element throws at the second pattern, and AddControl
    // returns -1.
    switch (e.ControlType) {
      case MIXERCONTROL_CONTROLTYPE_MUTE: PutElement(e.Check[1], 0, 1); break;
      case MIXERCONTROL_CONTROLTYPE_VOLUME: PutElement(e.Check[1], 0, 65535); break;
      case MIXERCONTROL_CONTROLTYPE_MUX:
      case MIXERCONTROL_CONTROLTYPE_MIXER:
        PutElement(e.Check[0], 0, 1);
        PutElement(e.Check[1], 1, 1);
        break;
      default: break;
    }
    if (!ReadSaved(e)) {
      LogError("AddControl: Get Saved Details: " + GetErrorText() +
               ", Control info: " + ControlToText(Control));
      return -1;
    }
    // Capturing without a SetValue thus holds the control at the value it already had.
    e.Current = e.Saved;
    return index;
  } catch (...) {
    LogError("AddControl: Exception.");
    return -1;
  }
}

bool TMixerControls::IsCaptured(std::int32_t Index) {
  try {
    if (!CheckControlIndex(Index, "IsCaptured")) return false;
    TCtrlEntry& e = FCtrls.at(Index);
    if (e.Captured) return true;
    // The patterns are about to overwrite the device, so its value is kept in Current for
    // CaptureControl to write back: a volume of 40000 goes to 0, then 65535, then 40000 again.
    if (!Read(e, e.Current)) {
      LogError("IsCaptured: Get Current Details: " + GetErrorText());
      return false;
    }
    // The probe writes test patterns: from here on a crash must not lose the original value.
    Journal(e);
    // One pattern is not enough, since it may equal the value another program defends: a mute held
    // at 0 accepts pattern 0 and shows its holder only at pattern 1.
    for (int n = 0; n < 2; ++n) {
      // The entry may not survive the message pump (Init from a handler), so look it up again.
      TCtrlEntry& probed = FCtrls.at(Index);
      // Marked before the write, so that LeaveAll restores the control even if the probe stops
      // halfway.
      probed.Probed = true;
      if (!Write(probed, probed.Check[n])) {
        LogError("IsCaptured: Set Check Details " + std::to_string(n) + ": " + GetErrorText());
        return false;
      }
      if (!FAnswersAtOnce) Sleep(10);
      // Change notices handled here do not undo the pattern, because OnChange skips entries that
      // are not Captured.
      ProcessMessages();
      TCtrlEntry& again = FCtrls.at(Index);
      if (!Read(again, again.Query)) {
        LogError("IsCaptured: Get Query Details: " + GetErrorText());
        return false;
      }
      if (again.Query != again.Check[n]) return true;
    }
    return false;
  } catch (...) {
    LogError("IsCaptured: Exception.");
    return false;
  }
}

bool TMixerControls::CaptureControl(std::int32_t Index) {
  try {
    if (!CheckControlIndex(Index, "CaptureControl")) return false;
    if (FCtrls.at(Index).Captured) return true;
    if (IsCaptured(Index)) {
      LogError("CaptureControl: Captured by another process.");
      return false;
    }
    TCtrlEntry& e = FCtrls.at(Index);
    // Set before the write, so that a control whose write fails is still given back by LeaveAll.
    e.Captured = true;
    e.Probed = false;  // held now: leaving it restores Saved, and after that it is free again
    if (!Write(e, e.Current)) {
      LogError("CaptureControl: Set Current Details: " + GetErrorText());
      return false;
    }
    return true;
  } catch (...) {
    LogError("CaptureControl: Exception.");
    return false;
  }
}

bool TMixerControls::LeaveControl(std::int32_t Index) {
  try {
    if (!CheckControlIndex(Index, "LeaveControl")) return false;
    TCtrlEntry& e = FCtrls.at(Index);
    if (!e.Captured) return true;
    // Cleared before the restore; otherwise OnChange would see Saved differ from Current and write
    // Current back.
    e.Captured = false;
    if (!WriteSaved(e)) {
      LogError("LeaveControl: Set Saved Details: " + GetErrorText());
      return false;
    }
    // Reached only after a successful restore, so a failed one keeps its journal record.
    Unjournal(e);
    return true;
  } catch (...) {
    LogError("LeaveControl: Exception.");
    return false;
  }
}

bool TMixerControls::SetValue(std::int32_t Index, std::int32_t Channel, std::int32_t Item,
                              const std::uint32_t& Value) {
  try {
    if (!CheckControlIndex(Index, "SetValue")) return false;
    TCtrlEntry& e = FCtrls.at(Index);
    if (Channel < 0 || Channel >= e.Channels) {
      LogError("SetValue: Channel index is out of range.");
      return false;
    }
    if (Item < 0 || Item >= e.Items) {
      LogError("SetValue: Item index is out of range.");
      return false;
    }
    // A MUX selects exactly one item; a MIXER keeps the others.
    if (e.ControlType == MIXERCONTROL_CONTROLTYPE_MUX)
      std::fill(e.Current.begin(), e.Current.end(), 0);
    // Elements lie channel by channel: with 3 items, channel 1, item 2 is element 1 * 3 + 2 = 5.
    // The whole buffer is then written, so the other channels keep their values from Current.
    PutElement(e.Current, static_cast<std::size_t>(Channel) * e.Items + Item, Value);
    if (!Write(e, e.Current)) {
      LogError("SetValue: Set Current Details: " + GetErrorText());
      return false;
    }
    // The callback also runs for the program's own changes, not only for defended ones.
    if (FOnControlChange) FOnControlChange(this);
    return true;
  } catch (...) {
    LogError("SetValue: Exception.");
    return false;
  }
}

bool TMixerControls::CheckControlIndex(std::int32_t Index, const std::string& Name) {
  if (Index >= 0 && static_cast<std::size_t>(Index) < FCtrls.size()) return true;
  LogError(Name + ": Control index " + std::to_string(Index) + " is out of range.");
  return false;
}

// Describes the latest FResult, so it has to be called before another mixer call replaces it.
std::string TMixerControls::GetErrorText() const {
  switch (FResult) {
    case MMSYSERR_NOERROR: return "";
    case MMSYSERR_BADDEVICEID: return "MMSYSERR_BADDEVICEID";
    case MMSYSERR_INVALHANDLE: return "MMSYSERR_INVALHANDLE";
    case MMSYSERR_NODRIVER: return "MMSYSERR_NODRIVER";
    case MMSYSERR_INVALFLAG: return "MMSYSERR_INVALFLAG";
    case MMSYSERR_INVALPARAM: return "MMSYSERR_INVALPARAM";
    case MIXERR_INVALLINE: return "MIXERR_INVALLINE";
    case MIXERR_INVALCONTROL: return "MIXERR_INVALCONTROL";
    case MIXERR_INVALVALUE: return "MIXERR_INVALVALUE";
    default: return "Unknown mixer error";
  }
}

void TMixerControls::Journal(TCtrlEntry& Entry) {
  if (Entry.Journaled) return;
  Entry.Journaled = true;
  // The raw value where it is known, so that a start after a crash puts back exactly that.
  const bool raw = Entry.SavedRaw.size() * kElement == Entry.Saved.size();
  std::vector<DWORD> Original(Entry.Saved.size() / kElement);
  if (raw)
    for (std::size_t i = 0; i < Original.size(); ++i)
      Original[i] = static_cast<DWORD>(Entry.SavedRaw[i]);
  else if (!Original.empty())
    std::memcpy(Original.data(), Entry.Saved.data(), Original.size() * kElement);
  // A failed record is only logged, and the probe goes on.
  if (!platform::journal::Take(static_cast<UINT>(FDeviceID), Entry.Details.dwControlID,
                               Entry.Details.cChannels, Entry.Details.cMultipleItems, Original,
                               Entry.Name, raw))
    LogError("Mixer journal: can not record " + Entry.Name +
             "; after a crash it would stay as the program set it.");
}

void TMixerControls::Unjournal(TCtrlEntry& Entry) {
  if (!Entry.Journaled) return;
  Entry.Journaled = false;
  platform::journal::Give(static_cast<UINT>(FDeviceID), Entry.Details.dwControlID);
}

void TMixerControls::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MM_MIXM_CONTROL_CHANGE) OnChange(wParam, lParam);
}

void TMixerControls::OnChange(WPARAM wParam, LPARAM lParam) {
  try {
    // Notices from another mixer handle are ignored, as control IDs are matched only within this
    // one.
    if (wParam != FHandle) return;
    for (TCtrlEntry& e : FCtrls) {
      if (!e.Captured || e.Details.dwControlID != static_cast<DWORD>(lParam)) continue;
      if (!Read(e, e.Query)) {
        LogError("OnChange: Get Query Details: " + GetErrorText());
        return;
      }
      // The program's own writes can raise notices too; stopping when the values agree keeps a
      // write from triggering another without end.
      if (e.Query == e.Current) return;
      if (!Write(e, e.Current)) {
        LogError("OnChange: Set Current Details: " + GetErrorText());
        return;
      }
      if (FOnControlChange) FOnControlChange(this);
      // Leaving at once matters after the callback, which may have changed FCtrls and so
      // invalidated the loop.
      return;
    }
  } catch (...) {
    LogError("OnChange: Exception.");
  }
}

bool TMixerControls::LeaveAll() {
  bool all = true;
  // Goes from the last added control to the first, and continues past a failure so that one stuck
  // control does not keep the rest from being restored.
  for (std::int32_t i = static_cast<std::int32_t>(FCtrls.size()) - 1; i >= 0; --i) {
    TCtrlEntry& e = FCtrls[static_cast<std::size_t>(i)];
    // LeaveControl does nothing for an entry that is not Captured, hence the flag is raised first.
    if (e.Probed) e.Captured = true;  // a probed control is put back too
    e.Probed = false;
    if (!LeaveControl(i)) all = false;
  }
  return all;
}

bool TMixerControls::Refresh(std::int32_t Index) {
  if (!CheckControlIndex(Index, "Refresh")) return false;
  TCtrlEntry& e = FCtrls.at(Index);
  // The device now shows the program's value or a test pattern; reading it into Saved would lose
  // the original.
  if (e.Captured || e.Probed) return true;
  if (!ReadSaved(e)) return false;
  e.Current = e.Saved;
  return true;
}

void TMixerControls::Init() {
  // Must come first: restoring needs the open handle and the entries, and removing journal records
  // needs FDeviceID, which is reset last.
  LeaveAll();
  FCtrls.clear();
  FAnswersAtOnce = false;
  if (FActive) {
    FResult = mixerClose(FHandle);
    // FActive stays true when closing fails, so the next Init tries again.
    if (FResult == MMSYSERR_NOERROR)
      FActive = false;
    else
      LogError("Init: Can not Close: " + GetErrorText() + ".");
  }
  FDeviceID = -1;
}
