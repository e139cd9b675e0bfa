/*
 * Binds a Windows mixer device to one destination line, the recording input or the speakers, and
 * drives its mute, volume and selector controls and those of its source lines. SetWaveIn and
 * SetWaveOut look up the mixer id and go through SetDevice, which registers the controls of the
 * destination first and of its sources after that. While FTaken is false, a source or volume asked
 * for is only recorded; Take later writes the recorded choices to the device, and TakeOver(false)
 * ends that through LeaveAll. FLine is shared working state: the binding steps pass the current
 * line to each other in it, so their order matters.
 */
#include "mixer/uMixer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/uNumText.h"
#include "platform/registry.h"

TMixer::TMixer(QObject* Owner, TLogEvent OnLog) : TMixerControls(Owner, std::move(OnLog)) {
  TMixer::Init();
}

TMixer::~TMixer() { TMixer::Init(); }

// Returns to the unbound state, where -1 in an index field means that there is no such control or
// source. FTakeOver is not reset here: SetDevice reads it after calling Init, to decide whether
// the new binding is taken over at once.
void TMixer::Init() {
  std::memset(&FCaps, 0, sizeof FCaps);
  FSelectorCtrl = -1;
  FMasterVolumeCtrl = -1;
  FSourceIndex = -1;
  FMuteCtrl = -1;
  FDefaultSource = false;
  FSources.clear();
  FMasterVolumes.clear();
  FCtrlTexts.clear();
  TMixerControls::Init();
  FTaken = false;
}

// Registers a control and keeps FCtrlTexts parallel to FCtrls, so that an error message can name a
// control by its index: index 4 makes the text list 5 long and fills entry 4. A negative index
// means failure; no text is stored and the callers give up the binding.
std::int32_t TMixer::Add(const MIXERCONTROLA& Control, std::int32_t Channels) {
  const std::int32_t index = AddControl(Control, Channels);
  if (index >= 0) {
    FCtrlTexts.resize(static_cast<std::size_t>(index) + 1);
    FCtrlTexts[static_cast<std::size_t>(index)] = ControlToText(Control);
  }
  return index;
}

// Wave devices and mixers are numbered separately, so the wave id has to be translated by
// mixerGetID before the mixer can be opened. The destination type passed on limits the binding to
// the recording side.
bool TMixer::SetWaveIn(std::int32_t WaveInID) {
  FName = "MixerIn";
  UINT id = 0;
  FResult = mixerGetID(static_cast<std::uint32_t>(WaveInID), &id, MIXER_OBJECTF_WAVEIN);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("SetWaveIn " + std::to_string(WaveInID) + ": GetMixID: " + GetErrorText());
    return false;
  }
  return SetDevice(id, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
}

bool TMixer::SetWaveOut(std::int32_t WaveOutID) {
  FName = "MixerOut";
  UINT id = 0;
  FResult = mixerGetID(static_cast<std::uint32_t>(WaveOutID), &id, MIXER_OBJECTF_WAVEOUT);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("SetWaveOut " + std::to_string(WaveOutID) + ": GetMixID: " + GetErrorText());
    return false;
  }
  return SetDevice(id, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
}

// Reads all controls of the line now in FLine into FLineCtrls. The caller must have sized
// FLineCtrls to FLine.cControls entries before, because the call fills that many through the bare
// pointer.
bool TMixer::ReadLineControls() {
  FLineControls.cbStruct = sizeof(MIXERLINECONTROLSA);
  FLineControls.dwLineID = FLine.dwLineID;
  FLineControls.cControls = FLine.cControls;
  FLineControls.cbmxctrl = sizeof(MIXERCONTROLA);
  FLineControls.pamxctrl = FLineCtrls.data();
  FResult = mixerGetLineControlsA(FHandle, &FLineControls, MIXER_GETLINECONTROLSF_ALL);
  return FResult == MMSYSERR_NOERROR;
}

bool TMixer::SetDevice(std::uint32_t DeviceID, std::uint32_t DstType) {
  // Asking for the device already held returns before Init, so its sources, the chosen source and
  // the recorded volumes survive.
  if (static_cast<std::int32_t>(DeviceID) == FDeviceID) return true;
  Init();
  FDeviceID = static_cast<std::int32_t>(DeviceID);
  FDstType = DstType;
  std::string T = "Set device " + std::to_string(DeviceID);
  // T is captured by reference, so a message carries whatever has been appended by the time of the
  // failure: only the id if the open fails, the device name as well once the capabilities are
  // known.
  auto fail = [&](const std::string& X) {
    LogError(T + X);
    return false;
  };
  try {
    FResult = mixerOpen(&FHandle, DeviceID, Handle(), 0, CALLBACK_WINDOW);
    if (FResult != MMSYSERR_NOERROR) return fail(": Open: " + GetErrorText());
    FActive = true;
    FResult = mixerGetDevCapsA(DeviceID, &FCaps, sizeof(MIXERCAPSA));
    if (FResult != MMSYSERR_NOERROR) return fail(": Caps: " + GetErrorText());
    FAnswersAtOnce = (FCaps.fdwSupport & MIXERCAPS_SUPPORTF_ATONCE) != 0;
    T += " " + Quoted(std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN)));
    LogInfo(T + "...");
    T += ": ";
    if (FCaps.cDestinations == 0) return fail("Destinations not found.");
    std::uint32_t found = 0;
    // These three steps depend on their order. TakeDestination leaves the destination line in
    // FLine, TakeDestinationControls reads its controls and fills the selector's item list, and
    // TakeSources matches its lines against that list while it overwrites FLine.
    if (!TakeDestination(T, found, DstType)) return false;
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> list;
    if (!TakeDestinationControls(T, list)) return false;
    if (!TakeSources(T, DstType, list)) return false;
    // Up to here the binding has only read from the device. Values are written only when a
    // take-over has been asked for; otherwise TakeOver does it later.
    if (FTakeOver && !Take(T)) return false;
    LogInfo(T + "Done.");
    return true;
  } catch (...) {
    LogError(T + "Exception.");
    return false;
  }
}

// Walks the destinations until one has the wanted component type and leaves that line in FLine.
// The later steps rely on its dwDestination, channel count and connection count. A failing query
// ends the search instead of going on to the next destination.
bool TMixer::TakeDestination(const std::string& T, std::uint32_t& Found, std::uint32_t DstType) {
  std::memset(&FLine, 0, sizeof FLine);
  FLine.cbStruct = sizeof(MIXERLINEA);
  for (std::uint32_t d = 0; d < FCaps.cDestinations; ++d) {
    FLine.dwDestination = d;
    FLine.dwSource = 0;
    FResult = mixerGetLineInfoA(FHandle, &FLine, MIXER_GETLINEINFOF_DESTINATION);
    if (FResult != MMSYSERR_NOERROR) {
      LogError(T + "DstLineInfo: Destination " + std::to_string(d) + ": " + GetErrorText());
      return false;
    }
    if (FLine.dwComponentType == DstType) {
      Found = d;
      return true;
    }
  }
  LogError(T + "Required destination not found.");
  return false;
}

// Registers the first mute, the first volume and the first selector (MUX or MIXER) of the
// destination; further controls of the same kind are passed over. A line without controls is
// accepted, and the indexes then stay at -1.
bool TMixer::TakeDestinationControls(const std::string& T,
                                     std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List) {
  std::memset(&FLineControls, 0, sizeof FLineControls);
  if (FLine.cControls == 0) return true;
  FLineCtrls.assign(FLine.cControls, MIXERCONTROLA{});
  if (!ReadLineControls()) {
    LogError(T + "DstCtrlsAll: " + LineToText(FLine) + ": " + GetErrorText());
    return false;
  }
  const std::int32_t channels = static_cast<std::int32_t>(FLine.cChannels);
  bool mute = false, volume = false, selector = false;
  // The loop walks a copy, so it does not depend on FLineCtrls staying unchanged while controls
  // are registered.
  const std::vector<MIXERCONTROLA> ctrls = FLineCtrls;
  for (const MIXERCONTROLA& c : ctrls) {
    const std::string text = ControlToText(c);
    if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE && !mute) {
      mute = true;
      FMuteCtrl = Add(c, 1);
      if (FMuteCtrl < 0) return false;
    } else if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && !volume) {
      volume = true;
      FMasterVolumeCtrl = Add(c, channels);
      if (FMasterVolumeCtrl < 0) return false;
      // Has to follow Add, since VolumeChannels looks at the registered control to see whether it
      // is joined. The master starts at 1.0 and is written on every take-over, so it goes to full
      // level unless SetVolume has asked for something else.
      FMasterVolumes.assign(VolumeChannels(FMasterVolumeCtrl), 1.0);
      LogVolumeScale(T, c);
    } else if ((c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX ||
                c.dwControlType == MIXERCONTROL_CONTROLTYPE_MIXER) &&
               !selector) {
      selector = true;
      // One text entry per selector item. What matters later is dwParam1 of each entry, the id of
      // the line behind the item, by which TakeSources finds the item for a source.
      List.assign(c.cMultipleItems, MIXERCONTROLDETAILS_LISTTEXTA{});
      MIXERCONTROLDETAILS details{};
      details.cbStruct = sizeof(MIXERCONTROLDETAILS);
      details.dwControlID = c.dwControlID;
      details.cChannels = 1;
      details.cMultipleItems = c.cMultipleItems;
      details.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
      details.paDetails = List.data();
      FResult = mixerGetControlDetailsA(FHandle, &details, MIXER_GETCONTROLDETAILSF_LISTTEXT);
      if (FResult != MMSYSERR_NOERROR)
        return LogError(T + "DstCtrlDetListText: " + text + ": " + GetErrorText()), false;
      FSelectorCtrl = Add(c, channels);
      if (FSelectorCtrl < 0) return false;
    }
  }
  return true;
}

bool TMixer::TakeControl(const std::string& T, std::int32_t Index) {
  if (CaptureControl(Index)) return true;
  LogError(T + FCtrlTexts.at(static_cast<std::size_t>(Index)) + ": Can not capture control.");
  return false;
}

// Puts the recorded state on the device. FTaken goes first because SetSource and WriteVolume only
// record while it is false. All sources are muted before the chosen one is switched on, and the
// source volumes come last because SwitchSource captures the volume control. Having no source in
// the end is not a failure. On false the caller has to release what was captured so far.
bool TMixer::Take(const std::string& T) {
  FTaken = true;
  if (!RefreshAll(T)) return false;
  if (!TakeDestinationHeld(T)) return false;
  if (!MuteSources(T)) return false;
  SwitchChosenSource();
  if (!CheckSourceIndex()) return true;
  return WriteSourceVolumes(T);
}

// Runs before Take writes anything, so the values read are still the user's own. On failure
// FResult stays as the failed read left it: TakeOver tests it to tell a vanished device from other
// errors.
bool TMixer::RefreshAll(const std::string& T) {
  // What goes back when the run ends is what the user has now, not what the binding found.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(FCtrls.size()); ++i)
    if (!Refresh(i)) {
      // A device that has gone is bound again by the caller, which says so.
      if (FResult != MMSYSERR_NODRIVER && FResult != MMSYSERR_INVALHANDLE)
        LogError(T + "Can not read control: " + FCtrlTexts.at(static_cast<std::size_t>(i)) + ": " +
                 GetErrorText());
      return false;
    }
  return true;
}

bool TMixer::SetFailed(const std::string& T, std::int32_t Index) {
  LogError(T + "Can not set value for control: " + FCtrlTexts.at(Index) + ".");
  return false;
}

// Captures the destination's controls, unmutes it and writes the recorded master volumes. The
// selector is only captured here; its item is set by SwitchSource.
bool TMixer::TakeDestinationHeld(const std::string& T) {
  if (FMuteCtrl >= 0) {
    if (!TakeControl(T, FMuteCtrl)) return false;
    if (!SetValue(FMuteCtrl, 0, 0, 0)) return SetFailed(T, FMuteCtrl);
  }
  if (FMasterVolumeCtrl >= 0) {
    if (!TakeControl(T, FMasterVolumeCtrl)) return false;
    const std::vector<double> wanted = FMasterVolumes;
    // A joined control holds one value for all channels, and a single WriteVolume already works
    // that value out from all the recorded volumes, so one pass is enough.
    const std::size_t count = IsJoined(FMasterVolumeCtrl) ? 1 : wanted.size();
    for (std::size_t j = 0; j < count; ++j)
      if (!WriteVolume(FMasterVolumeCtrl, FMasterVolumes, static_cast<std::int32_t>(j), wanted[j]))
        return LogError(T + "Can not set volume for channel " + std::to_string(j) +
                        " for control: " + FCtrlTexts.at(FMasterVolumeCtrl) + "."),
               false;
  }
  return FSelectorCtrl < 0 || TakeControl(T, FSelectorCtrl);
}

bool TMixer::MuteSources(const std::string& T) {
  for (const TSourceLine& src : FSources)
    if (src.MuteCtrl >= 0) {
      if (!TakeControl(T, src.MuteCtrl)) return false;
      if (!SetValue(src.MuteCtrl, 0, 0, 1)) return SetFailed(T, src.MuteCtrl);
    }
  return true;
}

void TMixer::SwitchChosenSource() {
  // The chosen source is switched on now, then gets the volumes asked for meanwhile.
  // The binding's own choice falls through to the next line of its kind that can be taken.
  const std::int32_t chosen = FSourceIndex;
  // Without this, SetSource would return at once because the index is unchanged. It also keeps
  // SwitchSource from leaving and muting an old source that has not been switched on.
  FSourceIndex = -1;
  if (chosen >= 0) SetSource(chosen);
  // Goes on only while no source has been accepted and the choice came from the binding. With a
  // microphone at 0, a line input at 1 and an auxiliary input at 2, the binding chooses 1; if the
  // volume of 1 is already captured, SwitchSource refuses before it sets FSourceIndex, and 2 is
  // tried next. A source picked through SetSource before the take-over clears FDefaultSource and
  // is not replaced.
  for (std::size_t i = static_cast<std::size_t>(chosen) + 1;
       FDefaultSource && FSourceIndex == -1 && i < FSources.size(); ++i)
    if (FSources[i].DefaultKind) SetSource(static_cast<std::int32_t>(i));
}

// Writes only the channels that SetVolume has been asked for, so the 0.0 placeholders from the
// binding are not sent on their own account. A source without a volume control has no Volumes and
// passes straight through. FSourceIndex must be valid; Take checks it before the call.
bool TMixer::WriteSourceVolumes(const std::string& T) {
  TSourceLine& src = FSources.at(FSourceIndex);
  const std::vector<double> wanted = src.Volumes;
  for (std::size_t j = 0; j < wanted.size(); ++j)
    if (src.VolumesSet.at(j) &&
        !WriteVolume(src.VolumeCtrl, src.Volumes, static_cast<std::int32_t>(j), wanted[j]))
      return LogError(T + "Can not set volume for channel " + std::to_string(j) +
                      " for control: " + FCtrlTexts.at(src.VolumeCtrl) + "."),
             false;
  return true;
}

// Starts or ends the holding of the controls. With no device bound yet, the wish stays in
// FTakeOver and the next SetDevice carries it out. Repeating a call that is already in effect
// returns true without touching the device.
bool TMixer::TakeOver(bool On) {
  FTakeOver = On;
  if (!On) {
    if (!FTaken) return true;
    FTaken = false;
    return LeaveAll();
  }
  if (FTaken || FDeviceID < 0) return true;
  bool taken = false;
  if (!FActive || FCtrls.empty()) {
    taken = Rebind();
  } else {
    std::string T = "Set device " + std::to_string(static_cast<std::uint32_t>(FDeviceID)) + " " +
                    Quoted(std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN))) + ": ";
    try {
      taken = Take(T);
    } catch (...) {
      LogError(T + "Exception.");
    }
    // A control that no longer answers tells that the mixer's device has gone (a sound server
    // that restarted): bind anew, which takes over as it binds.
    if (!taken && (FResult == MMSYSERR_NODRIVER || FResult == MMSYSERR_INVALHANDLE)) {
      LeaveAll();
      taken = Rebind();
    }
  }
  // Nothing stays held after a take-over that failed.
  if (!taken) {
    LeaveAll();
    FTaken = false;
  }
  return taken;
}

// Binds the same device id anew and takes it over. Source, volumes and master levels are copied
// first because Init clears them, and are put back before Take writes them to the device.
bool TMixer::Rebind() {
  const std::int32_t id = FDeviceID;
  const std::int32_t source = FSourceIndex;
  const std::vector<TSourceLine> sources = FSources;
  const std::vector<double> master = FMasterVolumes;
  Init();
  LogInfo("The mixer's device has gone: binding it again.");
  // Switched off so that SetDevice only binds. Otherwise it would take over at once, with the
  // binding's default source and levels instead of the saved ones.
  FTakeOver = false;
  const bool bound = SetDevice(static_cast<std::uint32_t>(id), FDstType);
  FTakeOver = true;
  if (!bound) return false;
  // The same device again: keep the source and the levels the chains chose.
  if (sources.size() == FSources.size()) {
    // Volumes are carried over only where the source at the same position has the same name and
    // channel count, so a level cannot land on a different line.
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (sources[i].Name == FSources[i].Name &&
          sources[i].Volumes.size() == FSources[i].Volumes.size()) {
        FSources[i].Volumes = sources[i].Volumes;
        FSources[i].VolumesSet = sources[i].VolumesSet;
      }
    if (source >= 0 && static_cast<std::size_t>(source) < FSources.size()) FSourceIndex = source;
  }
  if (master.size() == FMasterVolumes.size()) FMasterVolumes = master;
  std::string T = "Set device " + std::to_string(static_cast<std::uint32_t>(FDeviceID)) + " " +
                  Quoted(std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN))) + ": ";
  return Take(T);
}

bool TMixer::TakeSources(const std::string& T, std::uint32_t DstType,
                         const std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List) {
  // Read before the loop, because each source query overwrites FLine, and cConnections then
  // belongs to the source.
  const std::uint32_t count = FLine.cConnections;
  FSources.assign(count, TSourceLine{});
  for (std::uint32_t i = 0; i < count; ++i) {
    FLine.dwSource = i;
    FLine.cbStruct = sizeof(MIXERLINEA);
    // Without an object flag the first argument may be a mixer device id, which is what is passed
    // here. The source is addressed by dwSource together with dwDestination, which still holds the
    // destination found earlier.
    FResult = mixerGetLineInfoA(static_cast<HMIXEROBJ>(static_cast<std::uint32_t>(FDeviceID)),
                                &FLine, MIXER_GETLINEINFOF_SOURCE);
    if (FResult != MMSYSERR_NOERROR) {
      LogError(T + "SrcLineInfo " + std::to_string(i) + ": " + GetErrorText());
      return false;
    }
    TSourceLine& src = FSources.at(i);
    src = TSourceLine{};
    src.Name.assign(FLine.szShortName, strnlen(FLine.szShortName, MIXER_SHORT_NAME_CHARS));
    // Finds the selector item that leads to this line by comparing line ids; SwitchSource later
    // sets the selector to this position in the list.
    if (FSelectorCtrl >= 0)
      for (std::size_t k = 0; k < List.size(); ++k)
        if (List[k].dwParam1 == FLine.dwLineID) {
          src.SelectorItem = static_cast<std::uint32_t>(k);
          break;
        }
    if (FLine.cControls != 0 && !TakeSourceControls(T, i)) return false;
    const bool wanted = (DstType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS &&
                         FLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) ||
                        (DstType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN &&
                         (FLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE ||
                          FLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY));
    // Chosen, not switched: taking over switches it on.
    FSources.at(i).DefaultKind = wanted;
    // Only the first source of the wanted kind becomes the choice; later ones keep DefaultKind as
    // candidates for SwitchChosenSource.
    if (FSourceIndex == -1 && wanted) FSourceIndex = static_cast<std::int32_t>(i);
    FDefaultSource = FSourceIndex >= 0;
  }
  return true;
}

// Registers the first mute and the first volume of the source line that FLine describes at the
// moment. The volumes start at 0.0 with VolumesSet false, meaning nobody has asked for a level
// yet.
bool TMixer::TakeSourceControls(const std::string& T, std::uint32_t Source) {
  FLineCtrls.assign(FLine.cControls, MIXERCONTROLA{});
  if (!ReadLineControls()) {
    LogError(T + "SrcCtrlsAll: " + LineToText(FLine) + ": " + GetErrorText());
    return false;
  }
  bool mute = false, volume = false;
  const std::vector<MIXERCONTROLA> ctrls = FLineCtrls;
  for (const MIXERCONTROLA& c : ctrls) {
    if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE && !mute) {
      mute = true;
      FSources.at(Source).MuteCtrl = Add(c, 1);
      if (FSources.at(Source).MuteCtrl < 0) return false;
    } else if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && !volume) {
      volume = true;
      FSources.at(Source).VolumeCtrl = Add(c, static_cast<std::int32_t>(FLine.cChannels));
      if (FSources.at(Source).VolumeCtrl < 0) return false;
      FSources.at(Source).Volumes.assign(VolumeChannels(FSources.at(Source).VolumeCtrl), 0.0);
      FSources.at(Source).VolumesSet.assign(FSources.at(Source).Volumes.size(), false);
      LogVolumeScale(T, c);
    }
  }
  return true;
}

// Chooses a source. Before the take-over the index is only recorded, and clearing FDefaultSource
// marks it as an explicit choice; afterwards the device is switched at once. Exceptions from
// SwitchSource end here as a log line.
void TMixer::SetSource(std::int32_t Index) {
  if (Index == FSourceIndex) return;
  std::string T = "Set source " + std::to_string(Index);
  if (FSources.empty() || Index < 0 || static_cast<std::size_t>(Index) >= FSources.size()) {
    LogError(T + ": Source index is out of range.");
    return;
  }
  T += " " + Quoted(FSources[Index].Name);
  if (!FTaken) {
    FSourceIndex = Index;
    FDefaultSource = false;
    LogInfo(T + ".");
    return;
  }
  try {
    SwitchSource(T, Index);
  } catch (...) {
    LogError(T + ": Exeption.");
  }
}

bool TMixer::SwitchSource(const std::string& T, std::int32_t Index) {
  const std::int32_t volume = FSources.at(Index).VolumeCtrl;
  // Tested before anything is changed, so a refusal leaves the present source selected and
  // audible.
  if (volume >= 0 && IsCaptured(volume)) return false;
  // The old source is released and muted before the new one is switched on, so the two do not
  // overlap.
  if (CheckSourceIndex()) {
    const TSourceLine old = FSources.at(FSourceIndex);
    if (old.VolumeCtrl >= 0 && !LeaveControl(old.VolumeCtrl))
      return LogError(T + ": Can not leave source Volume " + Quoted(old.Name) + "."), false;
    if (old.MuteCtrl >= 0 && !SetValue(old.MuteCtrl, 0, 0, 1))
      return LogError(T + ": Can not set source Mute " + Quoted(old.Name) + "."), false;
  }
  FSourceIndex = Index;
  const TSourceLine src = FSources.at(Index);
  if (FSelectorCtrl >= 0) {
    // An item that the selector does not list cannot be passed on.
    if (src.SelectorItem > static_cast<std::uint32_t>(INT32_MAX))
      throw std::range_error("selector item out of range");
    if (!SetValue(FSelectorCtrl, 0, static_cast<std::int32_t>(src.SelectorItem), 1))
      return LogError(T + ": Can not set lines Selector."), false;
  } else if (src.MuteCtrl >= 0 && !SetValue(src.MuteCtrl, 0, 0, 0)) {
    return LogError(T + ": Can not set line Mute."), false;
  }
  if (src.VolumeCtrl < 0 || CaptureControl(src.VolumeCtrl)) {
    LogInfo(T + ".");
    return true;
  }
  LogError(T + ": Can not capture Volume.");
  return false;
}

// Tells the log how the control just registered behaves. It reads FLine.cChannels, so it has to be
// called while FLine still describes the line that owns the control.
void TMixer::LogVolumeScale(const std::string& T, const MIXERCONTROLA& Control) {
  const std::string note =
      platform::MixerControlNote(FHandle, MIXER_OBJECTF_HMIXER, Control.dwControlID);
  const std::string name(Control.szName, strnlen(Control.szName, MIXER_LONG_NAME_CHARS));
  if (!note.empty()) LogInfo(T + Quoted(name) + " sets the level in " + note + ".");
  if ((Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 || FLine.cChannels == 1)
    LogInfo(T + Quoted(name) +
            " is one volume for all channels: the channel that needs the most attenuation "
            "sets it.");
}

// True for a registered control with a single channel value; an index of -1 or beyond the list
// gives false.
bool TMixer::IsJoined(std::int32_t Ctrl) const {
  return Ctrl >= 0 && static_cast<std::size_t>(Ctrl) < FCtrls.size() &&
         FCtrls[static_cast<std::size_t>(Ctrl)].Channels == 1;
}

// Number of volumes to keep for a control of the line in FLine. A joined control gets at least
// two, so a stereo caller can ask for each side separately: a line with 1 channel gives 2, one
// with 6 gives 6.
std::size_t TMixer::VolumeChannels(std::int32_t Ctrl) const {
  return IsJoined(Ctrl) ? std::max<std::size_t>(FLine.cChannels, 2) : FLine.cChannels;
}

// Name of the volume control in effect: that of the chosen source if it has one, else the master,
// else an empty string. VolumeJoined makes the same choice.
std::string TMixer::VolumeName() const {
  std::int32_t Ctrl = FMasterVolumeCtrl;
  if (CheckSourceIndex() && FSources[FSourceIndex].VolumeCtrl >= 0)
    Ctrl = FSources[FSourceIndex].VolumeCtrl;
  if (Ctrl < 0 || static_cast<std::size_t>(Ctrl) >= FCtrls.size()) return "";
  return FCtrls[static_cast<std::size_t>(Ctrl)].Name;
}

bool TMixer::VolumeJoined() const {
  if (CheckSourceIndex() && FSources[FSourceIndex].VolumeCtrl >= 0)
    return IsJoined(FSources[FSourceIndex].VolumeCtrl) && FSources[FSourceIndex].Volumes.size() > 1;
  return IsJoined(FMasterVolumeCtrl) && FMasterVolumes.size() > 1;
}

// Sets one channel's volume, from 0 to 1, scaled to 0..65535. The new value is stored only after
// the device has accepted it, so a failed write leaves the old one in place. A channel outside
// Volumes throws.
bool TMixer::WriteVolume(std::int32_t Ctrl, std::vector<double>& Volumes, std::int32_t Channel,
                         double Value) {
  auto level = [](double v) { return static_cast<std::uint32_t>(std::nearbyint(v * 65535.0)); };
  if (!FTaken) {  // recorded for the next take-over
    Volumes.at(static_cast<std::size_t>(Channel)) = Value;
    return true;
  }
  if (!IsJoined(Ctrl)) {
    if (!SetValue(Ctrl, Channel, 0, level(Value))) return false;
    Volumes.at(static_cast<std::size_t>(Channel)) = Value;
    return true;
  }
  // One value for all channels: the channel that wants the lowest volume decides, so that no
  // channel runs hotter than its step says; each channel keeps the volume it asked for.
  std::vector<double> wanted = Volumes;
  wanted.at(static_cast<std::size_t>(Channel)) = Value;
  // With 0.8 and 0.5 recorded, the control gets 0.5, that is 32768. Raising the second channel to
  // 0.9 makes 0.8 the least, and 52428 is written.
  const double least = *std::min_element(wanted.begin(), wanted.end());
  if (!SetValue(Ctrl, 0, 0, level(least))) return false;
  Volumes = wanted;
  return true;
}

// Sets a channel of the chosen source, or of the master when the source has no such channel.
// VolumesSet is marked even if the value was only recorded, which is how WriteSourceVolumes knows
// to write it at the take-over.
bool TMixer::SetVolume(std::int32_t Channel, double Value) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(Value >= 0)) Value = 0;
  if (Value > 1) Value = 1;
  const std::string T =
      "Set volume: Channel: " + std::to_string(Channel) + ",  Value: " + FloatToText(Value);
  try {
    if (CheckChannelIndex(Channel)) {
      TSourceLine& src = FSources.at(FSourceIndex);
      if (WriteVolume(src.VolumeCtrl, src.Volumes, Channel, Value)) {
        src.VolumesSet.at(static_cast<std::size_t>(Channel)) = true;
        return LogInfo(T + "."), true;
      }
      LogError(T + ": Can not set value for source channel.");
    } else if (FMasterVolumeCtrl >= 0 &&
               Channel < static_cast<std::int32_t>(FMasterVolumes.size())) {
      // A negative channel passes the size test above; the throw turns it into a logged failure.
      if (Channel < 0) throw std::out_of_range("negative channel");
      if (WriteVolume(FMasterVolumeCtrl, FMasterVolumes, Channel, Value))
        return LogInfo(T + "."), true;
      LogError(T + ": Can not set value for master channel.");
    } else {
      LogError(T + ": Volume control not found.");
    }
  } catch (...) {
    LogError(T + ": Exception.");
  }
  return false;
}

// Returns the volume that was asked for, not a value read from the device. On a joined control it
// can therefore be higher than the level actually set.
double TMixer::GetVolume(std::int32_t Channel) {
  if (CheckChannelIndex(Channel)) return FSources.at(FSourceIndex).Volumes.at(Channel);
  if (FMasterVolumeCtrl >= 0 && Channel < static_cast<std::int32_t>(FMasterVolumes.size()))
    return FMasterVolumes.at(static_cast<std::size_t>(Channel));
  LogError("GetVolume: Volume control not found.");
  return 0.0;
}

std::int32_t TMixer::GetSourceCount() const { return static_cast<std::int32_t>(FSources.size()); }

void TMixer::GetSourceName(std::int32_t Index, std::string& Name) const {
  Name = FSources.at(Index).Name;
}

std::int32_t TMixer::GetChannelCount() const {
  if (CheckSourceIndex()) return static_cast<std::int32_t>(FSources[FSourceIndex].Volumes.size());
  if (FMasterVolumeCtrl >= 0) return static_cast<std::int32_t>(FMasterVolumes.size());
  return 0;
}

bool TMixer::CheckSourceIndex() const {
  return FSourceIndex >= 0 && static_cast<std::size_t>(FSourceIndex) < FSources.size();
}

// False also for a source without a volume control, since its Volumes are empty; SetVolume and
// GetVolume then turn to the master.
bool TMixer::CheckChannelIndex(std::int32_t Channel) const {
  return CheckSourceIndex() && Channel >= 0 &&
         static_cast<std::size_t>(Channel) < FSources[FSourceIndex].Volumes.size();
}
