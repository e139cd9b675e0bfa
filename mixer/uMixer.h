// TMixer: binds the sound card's mixer to one wave device. It takes over the destination of the
// wanted kind (recording for the input, speakers for the output): its mute, volume and source
// selector are held, every source is muted and held, and one source is selected as the signal
// path, whose volume the chains then set in attenuation steps. Everything taken is given back
// (the values it had when taken) at the next binding or at destruction.
//
// Binding and taking over are two steps: through a sound server the mixer is the desktop's own
// volume, so a front end binds at start (sources, report) and takes the controls over only for
// the length of a run (TakeOver). Until a first TakeOver(false) the mixer takes them as it binds.
// While not taken over, SetSource and SetVolume only record what the run will set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mixer/uMixerControls.h"

struct TSourceLine {
  std::string Name;
  std::int32_t VolumeCtrl = -1;
  std::vector<double> Volumes;
  std::vector<bool> VolumesSet;  // which channels a SetVolume has chosen
  std::int32_t MuteCtrl = -1;
  std::uint32_t SelectorItem = 0xFFFFFFFF;
  bool DefaultKind = false;  // a line of the kind the destination takes by default
};

class TMixer : public TMixerControls {
 public:
  TMixer(QObject* Owner, TLogEvent OnLog);
  ~TMixer() override;

  void Init() override;
  bool SetWaveIn(std::int32_t WaveInID);
  bool SetWaveOut(std::int32_t WaveOutID);
  bool SetDevice(std::uint32_t DeviceID, std::uint32_t DstType);
  void SetSource(std::int32_t Index);
  // False (after its line) when the volume did not take the value.
  bool SetVolume(std::int32_t Channel, double Value);
  double GetVolume(std::int32_t Channel);
  std::int32_t GetSourceCount() const;
  void GetSourceName(std::int32_t Index, std::string& Name) const;
  std::int32_t GetChannelCount() const;
  bool CheckSourceIndex() const;
  bool CheckChannelIndex(std::int32_t Channel) const;
  // The volume that SetVolume moves is one value for all channels (an ALSA "joined" volume, or a
  // Mono element feeding both channels of the wave): every channel runs at the lowest volume any
  // channel asked for.
  bool VolumeJoined() const;
  // The name of the control that SetVolume moves, "" when there is none.
  std::string VolumeName() const;
  // True: take every control over now (and at every later binding), setting what SetSource and
  // SetVolume recorded; false: give every one back, staying bound. False when a control could
  // not be taken (logged); a mixer whose device has gone is bound again first.
  bool TakeOver(bool On);
  bool TakenOver() const { return FTaken; }

  MIXERCAPSA FCaps{};
  MIXERLINEA FLine{};
  MIXERLINECONTROLSA FLineControls{};
  std::vector<MIXERCONTROLA> FLineCtrls;
  std::vector<TSourceLine> FSources;
  std::int32_t FSelectorCtrl = -1;
  std::int32_t FMasterVolumeCtrl = -1;
  std::vector<double> FMasterVolumes;
  std::int32_t FSourceIndex = -1;

 private:
  bool FTakeOver = true;  // controls are to be held while bound
  bool FTaken = false;    // they are held now
  std::uint32_t FDstType = 0;
  std::int32_t FMuteCtrl = -1;
  bool FDefaultSource = false;          // the source is the binding's choice, not the user's
  std::vector<std::string> FCtrlTexts;  // ControlToText of each added control, by index
  // Takes over the controls that binding added; T is SetDevice's text.
  bool Take(const std::string& T);
  // Take's steps, in its order; each returns false after logging its line.
  // SwitchChosenSource leaves FSourceIndex -1 when no source could be switched on.
  bool RefreshAll(const std::string& T);           // silent for a device that has gone
  bool TakeDestinationHeld(const std::string& T);  // its mute, master volume and selector
  bool MuteSources(const std::string& T);
  void SwitchChosenSource();
  bool WriteSourceVolumes(const std::string& T);
  // Logs that control Index did not take its value; false.
  bool SetFailed(const std::string& T, std::int32_t Index);
  bool TakeControl(const std::string& T, std::int32_t Index);
  // Binds again to the same device when its driver reports it gone.
  bool Rebind();
  std::int32_t Add(const MIXERCONTROLA& Control, std::int32_t Channels);
  // The steps of SetDevice; each returns false after logging its line (T + the step's text),
  // or silently when AddControl has logged it.
  bool TakeDestination(const std::string& T, std::uint32_t& Found, std::uint32_t DstType);
  bool TakeDestinationControls(const std::string& T,
                               std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List);
  bool TakeSources(const std::string& T, std::uint32_t DstType,
                   const std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List);
  // The parts of those steps, one control each; TakeMute sets Index as soon as it is added.
  bool TakeMute(const std::string& T, const MIXERCONTROLA& c, std::uint32_t Value,
                std::int32_t& Index);
  bool TakeMasterVolume(const std::string& T, const MIXERCONTROLA& c, std::int32_t Channels);
  bool TakeSelector(const std::string& T, const MIXERCONTROLA& c, std::int32_t Channels,
                    std::vector<MIXERCONTROLDETAILS_LISTTEXTA>& List);
  // The mute and volume of source line Source, read from FLine.
  bool TakeSourceControls(const std::string& T, std::uint32_t Source);
  // Reads every control of FLine into FLineCtrls.
  bool ReadLineControls();
  // SetSource from the probe of the new source on; throws where the selector cannot take it.
  bool SwitchSource(const std::string& T, std::int32_t Index);
  // Says how the driver maps the volume onto the device, and that a joined one moves together.
  void LogVolumeScale(const std::string& T, const MIXERCONTROLA& Control);
  bool IsJoined(std::int32_t Ctrl) const;
  // Channels of volume a control serves on FLine: a one-value control serves both of a stereo
  // wave's channels even on a line that has one.
  std::size_t VolumeChannels(std::int32_t Ctrl) const;
  // Writes channel Channel's wanted volume; a joined control gets the lowest wanted one.
  bool WriteVolume(std::int32_t Ctrl, std::vector<double>& Volumes, std::int32_t Channel,
                   double Value);
};
