// The simulated card's mixer: a topology like a real card's, whose volumes and mutes drive the
// card's path gains, plus the hooks a test needs (other topologies, a control held or changed by
// "another program", every value for before/after comparisons).
//
// Default topology (line IDs and control IDs are stable for a given SimMixerOptions):
//   destination "Speakers" (DST_SPEAKERS, 2 ch): Volume, Mute
//     source "Wave" (SRC_WAVEOUT, 2 ch): Volume, Mute   -- the output path of the fixture
//     source "Line" (SRC_LINE, 2 ch): Volume, Mute
//   destination "Recording" (DST_WAVEIN, 2 ch): a MUX selector over the sources below
//     sources "Line" (SRC_LINE, fixture wired), "Mic" (SRC_MICROPHONE), "Aux" (SRC_AUXILIARY),
//     each with a 2-channel Volume
// Mutes and selectors are UNIFORM; selectors are MULTIPLE with one item per listed source.
//
// Gains: output channel c = speakers volume[c] x wave volume[c] (full scale 65535), 0 when either
// mute is on; input channel c = the selected recording source's volume[c] (1 for a source without
// volume, sum of the selected ones' for a MIXER-type selector); the fixture is wired to the input
// when the "Line" recording source is selected (always, without a selector).
//
// Test use:
//   sim::SimMixer* mixer = sim::Mixer();     // the simulated card's mixer, or nullptr
//   sim::SimMixerOptions o; o.recording = false; mixer->Configure(o);   // nothing open
//   DWORD id = mixer->ControlId(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Line",
//                               MIXERCONTROL_CONTROLTYPE_VOLUME);
//   mixer->HoldByOtherProgram(id);            // every write is set back at once
//   mixer->ChangeByOtherProgram(id, {1, 2});  // one change, reported like any other
//   auto before = mixer->Values();            // every control's value
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/driver.h"

namespace sim {

class SimCard;

struct SimMixerOptions {
  bool recording = true;                              // the "Recording" destination exists
  bool waveSource = true;                             // the speakers have the "Wave" source
  DWORD selectorType = MIXERCONTROL_CONTROLTYPE_MUX;  // MUX, MIXER, or 0 for no selector
  int selectorOmits = -1;        // recording source index the selector does not list
  bool fourthSource = false;     // a fourth recording source "CD" (SRC_COMPACTDISC)
  int sourceWithoutVolume = -1;  // recording source index that has no volume control
  bool uniformVolumes = false;   // every volume is UNIFORM (one value for both channels)
  // Every source line is a one-channel line with a one-value volume (ALSA's Mono elements, such
  // as a mono input feeding both capture channels); its value drives both channels.
  bool monoSources = false;
  // The recording sources' volumes are card elements with a dB table: raw 0..31 in steps of
  // 1.5 dB up to 0 dB (as HDA codecs have them); a level sets the nearest step in dB.
  bool dbRecording = false;
  int recordingSelected = 1;  // recording source index selected at start ("Mic")
};

class SimMixer : public platform::MixerDevice {
 public:
  SimMixer(SimCard* card, std::string name, const SimMixerOptions& options = SimMixerOptions());

  std::string Name() override { return name_; }
  const std::vector<platform::MixerDestinationInfo>& Topology() override { return topology_; }
  MMRESULT GetValue(DWORD controlId, std::vector<DWORD>& values) override;
  MMRESULT SetValue(DWORD controlId, const std::vector<DWORD>& values) override;
  MMRESULT ListText(DWORD controlId, std::vector<platform::MixerListItem>& items) override;
  void SetListener(platform::MixerListener* listener) override;
  // The other holder of a control writes its value back inside SetValue.
  bool AnswersAtOnce() const override { return true; }

  // Rebuilds topology and values from the options. Nothing may have the mixer open.
  void Configure(const SimMixerOptions& options);
  // The ID of a control by destination type, source name ("" for the destination itself) and
  // control type; 0 when there is none.
  DWORD ControlId(DWORD dstType, const std::string& source, DWORD controlType) const;
  std::vector<DWORD> Value(DWORD controlId) const;
  std::map<DWORD, std::vector<DWORD>> Values() const;
  // Writes through the mixer calls, per control (set back ones included).
  unsigned Writes(DWORD controlId) const;

  // Another program holds the control at its present value: it sets every write back at once.
  void HoldByOtherProgram(DWORD controlId);
  void ReleaseByOtherProgram(DWORD controlId);
  // Another program sets a value once (reported like every change).
  void ChangeByOtherProgram(DWORD controlId, const std::vector<DWORD>& values);

  // The gains last applied to the card (also without a card).
  long double OutputGain(int channel) const { return out_[channel]; }
  long double InputGain(int channel) const { return in_[channel]; }
  bool InputWired() const { return wired_; }

 private:
  struct Control {
    DWORD id;
    std::size_t count;  // channels x items
    std::vector<DWORD> value;
    std::vector<platform::MixerListItem> list;
  };
  Control* Find(DWORD controlId);
  const Control* Find(DWORD controlId) const;
  // The gain a recording volume's level sets.
  long double RecordingGain(DWORD level) const;
  // Sets a value; true when it changed.
  bool Store(DWORD controlId, const std::vector<DWORD>& values);
  void Report(DWORD controlId);
  // The card's path gains from the controls' values, after every change.
  void ApplyGains();
  void ApplyOutputGains();
  // False when there is no recording destination.
  bool SelectedRecordingSources(std::vector<std::string>& selected) const;
  void SelectedSources(const platform::MixerDestinationInfo& d,
                       std::vector<std::string>& selected) const;            // under the lock
  long double Volume(DWORD dst, const std::string& src, int channel) const;  // 1 without one
  bool Muted(DWORD dst, const std::string& src) const;

  SimCard* card_;
  std::string name_;
  std::vector<platform::MixerDestinationInfo> topology_;
  std::map<DWORD, Control> controls_;
  std::map<DWORD, std::vector<DWORD>> held_;  // by another program, at this value
  std::map<DWORD, unsigned> writes_;
  mutable std::mutex lock_;
  platform::MixerListener* listener_ = nullptr;
  long double out_[2] = {1, 1};
  long double in_[2] = {1, 1};
  bool wired_ = true;
  bool dbRecording_ = false;
};

// The mixer for a simulated card (the sim driver's hook).
std::unique_ptr<SimMixer> MakeSimMixer(SimCard& card);

// The simulated card's mixer in the current driver list, or nullptr.
SimMixer* Mixer();

}  // namespace sim
