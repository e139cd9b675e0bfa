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

void TMixer::Init() {
  std::memset(&FCaps, 0, sizeof FCaps);
  FSelectorCtrl = -1;
  FMasterVolumeCtrl = -1;
  FSourceIndex = -1;
  FSources.clear();
  FMasterVolumes.clear();
  TMixerControls::Init();
}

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
  if (static_cast<std::int32_t>(DeviceID) == FDeviceID) return true;
  Init();
  FDeviceID = static_cast<std::int32_t>(DeviceID);
  std::string T = "Set device " + std::to_string(DeviceID);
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
    if (!TakeDestination(T, found, DstType)) return false;
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> list;
    if (!TakeDestinationControls(T, list)) return false;
    if (!TakeSources(T, DstType, list)) return false;
    LogInfo(T + "Done.");
    return true;
  } catch (...) {
    LogError(T + "Exception.");
    return false;
  }
}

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
  const std::vector<MIXERCONTROLA> ctrls = FLineCtrls;  // the message pump may run handlers
  for (const MIXERCONTROLA& c : ctrls) {
    const DWORD type = c.dwControlType;
    bool ok = true;
    if (type == MIXERCONTROL_CONTROLTYPE_MUTE && !mute) {
      mute = true;
      std::int32_t index = -1;
      ok = TakeMute(T, c, 0, index);
    } else if (type == MIXERCONTROL_CONTROLTYPE_VOLUME && !volume) {
      volume = true;
      ok = TakeMasterVolume(T, c, channels);
    } else if ((type == MIXERCONTROL_CONTROLTYPE_MUX || type == MIXERCONTROL_CONTROLTYPE_MIXER) &&
               !selector) {
      selector = true;
      ok = TakeSelector(T, c, channels, List);
    }
    if (!ok) return false;
  }
  return true;
}

bool TMixer::TakeMute(const std::string& T, const MIXERCONTROLA& c, std::uint32_t Value,
                      std::int32_t& Index) {
  const std::string text = ControlToText(c);
  // Index may live in FSources, which a handler run by the message pump can replace.
  const std::int32_t index = Index = AddControl(c, 1);
  if (index < 0) return false;
  if (!CaptureControl(index)) return LogError(T + text + ": Can not capture control."), false;
  if (!SetValue(index, 0, 0, Value))
    return LogError(T + "Can not set value for control: " + text + "."), false;
  return true;
}

bool TMixer::TakeMasterVolume(const std::string& T, const MIXERCONTROLA& c, std::int32_t Channels) {
  const std::string text = ControlToText(c);
  FMasterVolumeCtrl = AddControl(c, Channels);
  if (FMasterVolumeCtrl < 0) return false;
  FMasterVolumes.assign(VolumeChannels(FMasterVolumeCtrl), 0.0);
  LogVolumeScale(T, c);
  if (!CaptureControl(FMasterVolumeCtrl))
    return LogError(T + text + ": Can not capture control."), false;
  if (IsJoined(FMasterVolumeCtrl)) {
    // One value for every channel: full level for all of them at once.
    if (!SetValue(FMasterVolumeCtrl, 0, 0, 65535))
      return LogError(T + "Can not set volume for channel 0 for control: " + text + "."), false;
    FMasterVolumes.assign(FMasterVolumes.size(), 1.0);
  }
  for (std::size_t j = 0; j < FMasterVolumes.size() && !IsJoined(FMasterVolumeCtrl); ++j) {
    if (!SetValue(FMasterVolumeCtrl, static_cast<std::int32_t>(j), 0, 65535))
      return LogError(T + "Can not set volume for channel " + std::to_string(j) +
                      " for control: " + text + "."),
             false;
    FMasterVolumes[j] = 1.0;
  }
  return true;
}

bool TMixer::TakeSelector(const std::string& T, const MIXERCONTROLA& c, std::int32_t Channels,
                          std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List) {
  const std::string text = ControlToText(c);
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
  FSelectorCtrl = AddControl(c, Channels);
  if (FSelectorCtrl < 0) return false;
  if (!CaptureControl(FSelectorCtrl))
    return LogError(T + text + ": Can not capture control."), false;
  return true;
}

namespace {

// The source a new binding starts on: the wave output for the speakers, line or aux for
// recording.
bool IsWantedSource(std::uint32_t DstType, DWORD SourceType) {
  if (DstType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS)
    return SourceType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  return DstType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN &&
         (SourceType == MIXERLINE_COMPONENTTYPE_SRC_LINE ||
          SourceType == MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY);
}

}  // namespace

bool TMixer::TakeSources(const std::string& T, std::uint32_t DstType,
                         const std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List) {
  const std::uint32_t count = FLine.cConnections;
  FSources.assign(count, TSourceLine{});
  for (std::uint32_t i = 0; i < count; ++i) {
    FLine.dwSource = i;
    FLine.cbStruct = sizeof(MIXERLINEA);
    FResult = mixerGetLineInfoA(static_cast<HMIXEROBJ>(static_cast<std::uint32_t>(FDeviceID)),
                                &FLine, MIXER_GETLINEINFOF_SOURCE);
    if (FResult != MMSYSERR_NOERROR) {
      LogError(T + "SrcLineInfo " + std::to_string(i) + ": " + GetErrorText());
      return false;
    }
    TSourceLine& src = FSources.at(i);
    src = TSourceLine{};
    src.Name.assign(FLine.szShortName, strnlen(FLine.szShortName, MIXER_SHORT_NAME_CHARS));
    if (FSelectorCtrl >= 0)
      for (std::size_t k = 0; k < List.size(); ++k)
        if (List[k].dwParam1 == FLine.dwLineID) {
          src.SelectorItem = static_cast<std::uint32_t>(k);
          break;
        }
    if (!TakeSourceControls(T, i)) return false;
    if (FSourceIndex == -1 && IsWantedSource(DstType, FLine.dwComponentType))
      SetSource(static_cast<std::int32_t>(i));
  }
  return true;
}

bool TMixer::TakeSourceControls(const std::string& T, std::uint32_t Source) {
  if (FLine.cControls == 0) return true;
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
      if (!TakeMute(T, c, 1, FSources.at(Source).MuteCtrl)) return false;
    } else if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && !volume) {
      volume = true;
      FSources.at(Source).VolumeCtrl = AddControl(c, static_cast<std::int32_t>(FLine.cChannels));
      if (FSources.at(Source).VolumeCtrl < 0) return false;
      FSources.at(Source).Volumes.assign(VolumeChannels(FSources.at(Source).VolumeCtrl), 0.0);
      LogVolumeScale(T, c);
    }
  }
  return true;
}

void TMixer::SetSource(std::int32_t Index) {
  if (Index == FSourceIndex) return;
  std::string T = "Set source " + std::to_string(Index);
  if (FSources.empty() || Index < 0 || static_cast<std::size_t>(Index) >= FSources.size()) {
    LogError(T + ": Source index is out of range.");
    return;
  }
  T += " " + Quoted(FSources[Index].Name);
  try {
    SwitchSource(T, Index);
  } catch (...) {
    LogError(T + ": Exeption.");
  }
}

bool TMixer::SwitchSource(const std::string& T, std::int32_t Index) {
  const std::int32_t volume = FSources.at(Index).VolumeCtrl;
  if (volume >= 0 && IsCaptured(volume)) return false;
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

bool TMixer::IsJoined(std::int32_t Ctrl) const {
  return Ctrl >= 0 && static_cast<std::size_t>(Ctrl) < FCtrls.size() &&
         FCtrls[static_cast<std::size_t>(Ctrl)].Channels == 1;
}

std::size_t TMixer::VolumeChannels(std::int32_t Ctrl) const {
  return IsJoined(Ctrl) ? std::max<std::size_t>(FLine.cChannels, 2) : FLine.cChannels;
}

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

bool TMixer::WriteVolume(std::int32_t Ctrl, std::vector<double>& Volumes, std::int32_t Channel,
                         double Value) {
  auto level = [](double v) { return static_cast<std::uint32_t>(std::nearbyint(v * 65535.0)); };
  if (!IsJoined(Ctrl)) {
    if (!SetValue(Ctrl, Channel, 0, level(Value))) return false;
    Volumes.at(static_cast<std::size_t>(Channel)) = Value;
    return true;
  }
  // One value for all channels: the channel that wants the lowest volume decides, so that no
  // channel runs hotter than its step says; each channel keeps the volume it asked for.
  std::vector<double> wanted = Volumes;
  wanted.at(static_cast<std::size_t>(Channel)) = Value;
  const double least = *std::min_element(wanted.begin(), wanted.end());
  if (!SetValue(Ctrl, 0, 0, level(least))) return false;
  Volumes = wanted;
  return true;
}

bool TMixer::SetVolume(std::int32_t Channel, double Value) {
  if (!(Value >= 0)) Value = 0;
  if (Value > 1) Value = 1;
  const std::string T =
      "Set volume: Channel: " + std::to_string(Channel) + ",  Value: " + FloatToText(Value);
  try {
    if (CheckChannelIndex(Channel)) {
      TSourceLine& src = FSources.at(FSourceIndex);
      if (WriteVolume(src.VolumeCtrl, src.Volumes, Channel, Value)) return LogInfo(T + "."), true;
      LogError(T + ": Can not set value for source channel.");
    } else if (FMasterVolumeCtrl >= 0 &&
               Channel < static_cast<std::int32_t>(FMasterVolumes.size())) {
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

bool TMixer::CheckChannelIndex(std::int32_t Channel) const {
  return CheckSourceIndex() && Channel >= 0 &&
         static_cast<std::size_t>(Channel) < FSources[FSourceIndex].Volumes.size();
}
