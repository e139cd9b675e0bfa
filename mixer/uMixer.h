// TMixer: binds the sound card's mixer to one wave device. It takes over the destination of the
// wanted kind (recording for the input, speakers for the output): its mute, volume and source
// selector are held, every source is muted and held, and one source is selected as the signal
// path, whose volume the chains then set in attenuation steps. Everything taken is given back
// (the values it had when added) at the next binding or at destruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mixer/uMixerControls.h"

struct TSourceLine {
  std::string Name;
  std::int32_t VolumeCtrl = -1;
  std::vector<double> Volumes;
  std::int32_t MuteCtrl = -1;
  std::uint32_t SelectorItem = 0xFFFFFFFF;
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
