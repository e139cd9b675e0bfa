// The ALSA mixer device of alsa_mixer.h, shared by the file that builds its topology
// (alsa_mixer.cpp) and the one that answers calls on it and watches its elements
// (alsa_mixer_io.cpp).
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/drivers/alsa/alsa_mixer.h"
#include "platform/drivers/alsa/alsa_util.h"

namespace platform::alsa {

enum class Kind { Volume, Mute, Select };

// One control of the model on one ALSA element.
struct Binding {
  DWORD id = 0;
  Kind kind = Kind::Volume;
  snd_mixer_elem_t* elem = nullptr;  // nullptr once the element is gone
  bool capture = false;
  std::vector<snd_mixer_selem_channel_id_t> channels;  // one per value element (Volume)
  long min = 0;
  long max = 0;
  VolumeScale scale = VolumeScale::Linear;
  unsigned items = 0;        // Select
  std::vector<DWORD> known;  // the value last seen (reported when it changes)
  // The levels we wrote and the raw values they became: an element with fewer steps than
  // 0..65535 reads back what we wrote until someone else moves it.
  std::vector<DWORD> written;
  std::vector<long> rawWritten;
};

// The element's value channels: one (MONO) for a mono element, else each it has (at most 8).
std::vector<snd_mixer_selem_channel_id_t> ChannelsOf(snd_mixer_elem_t* e, bool capture);

class AlsaMixer : public MixerDevice {
 public:
  AlsaMixer(snd_mixer_t* mixer, std::string name, bool server)
      : mixer_(mixer), name_(std::move(name)), server_(server) {}
  ~AlsaMixer() override {
    SetListener(nullptr);
    snd_mixer_close(mixer_);
  }

  bool Build();

  std::string Name() override { return name_; }
  const std::vector<MixerDestinationInfo>& Topology() override { return topology_; }
  MMRESULT GetValue(DWORD controlId, std::vector<DWORD>& values) override;
  MMRESULT SetValue(DWORD controlId, const std::vector<DWORD>& values) override;
  MMRESULT ListText(DWORD controlId, std::vector<MixerListItem>& items) override;
  MMRESULT GetRaw(DWORD controlId, std::vector<LONG>& raw) override;
  MMRESULT SetRaw(DWORD controlId, const std::vector<LONG>& raw) override;
  void SetListener(MixerListener* listener) override;
  bool Gone() override { return gone_ || hung_; }
  bool Hung() const { return hung_; }

 private:
  // Takes in what the server reported; a connection that has failed marks the mixer gone.
  bool HandleEvents();
  // Runs a call on a thread of its own, bounded: a call that does not return marks the mixer
  // hung, and every later one fails at once. The call owns what it writes (`out`).
  template <class T, class Body>
  MMRESULT Answer(T& out, Body body);
  MMRESULT DoGetValue(DWORD controlId, std::vector<DWORD>& values);
  MMRESULT DoSetValue(DWORD controlId, const std::vector<DWORD>& values);
  MMRESULT DoGetRaw(DWORD controlId, std::vector<LONG>& raw);
  MMRESULT DoSetRaw(DWORD controlId, const std::vector<LONG>& raw);
  static int OnElement(snd_mixer_elem_t* elem, unsigned int mask);

  MixerControlInfo AddBinding(Kind kind, snd_mixer_elem_t* e, bool capture,
                              const std::string& lineName);
  void AddLineControls(MixerLineInfo& line, snd_mixer_elem_t* e, bool capture);
  void BuildPlayback(const std::vector<snd_mixer_elem_t*>& elems);
  void BuildCapture(const std::vector<snd_mixer_elem_t*>& elems);
  void AddSelectorSources(MixerDestinationInfo& dst, snd_mixer_elem_t* selector,
                          const std::vector<snd_mixer_elem_t*>& candidates,
                          std::vector<snd_mixer_elem_t*>& used);

  Binding* Find(DWORD id);
  MMRESULT Read(Binding& b, std::vector<DWORD>& values);
  MMRESULT Write(Binding& b, const std::vector<DWORD>& values);
  MMRESULT WriteVolume(Binding& b, const std::vector<DWORD>& values);
  MMRESULT WriteMute(Binding& b, const std::vector<DWORD>& values);
  MMRESULT WriteSelect(Binding& b, const std::vector<DWORD>& values);
  void Collect(snd_mixer_elem_t* elem);  // under lock_
  void Report();                         // not under lock_
  void Poll();

  snd_mixer_t* mixer_;
  std::string name_;
  bool server_;  // the control device is a sound server's plugin
  std::vector<MixerDestinationInfo> topology_;
  std::vector<Binding> bindings_;
  std::map<snd_mixer_elem_t*, std::vector<std::size_t>> byElement_;
  std::map<DWORD, std::vector<MixerListItem>> lists_;

  std::mutex lock_;  // the ALSA handle, bindings_ and changed_
  std::vector<DWORD> changed_;

  std::mutex listenerLock_;
  MixerListener* listener_ = nullptr;
  std::thread poller_;
  int wake_ = -1;
  std::atomic<bool> stopPoll_{false};
  std::atomic<bool> gone_{false};
  std::atomic<bool> hung_{false};
};

}  // namespace platform::alsa
