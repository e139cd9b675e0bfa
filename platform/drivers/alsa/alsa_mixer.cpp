#include "platform/drivers/alsa/alsa_mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/drivers/alsa/alsa_util.h"

namespace platform::alsa {
namespace {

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

std::vector<snd_mixer_selem_channel_id_t> ChannelsOf(snd_mixer_elem_t* e, bool capture) {
  std::vector<snd_mixer_selem_channel_id_t> channels;
  const bool mono =
      capture ? snd_mixer_selem_is_capture_mono(e) : snd_mixer_selem_is_playback_mono(e);
  if (!mono)
    for (int c = 0; c <= SND_MIXER_SCHN_LAST && channels.size() < 8; ++c) {
      const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
      if (capture ? snd_mixer_selem_has_capture_channel(e, ch)
                  : snd_mixer_selem_has_playback_channel(e, ch))
        channels.push_back(ch);
    }
  if (channels.empty()) channels.push_back(SND_MIXER_SCHN_MONO);
  return channels;
}

bool HasVolume(snd_mixer_elem_t* e, bool capture) {
  return capture ? snd_mixer_selem_has_capture_volume(e) : snd_mixer_selem_has_playback_volume(e);
}
bool HasSwitch(snd_mixer_elem_t* e, bool capture) {
  return capture ? snd_mixer_selem_has_capture_switch(e) : snd_mixer_selem_has_playback_switch(e);
}

std::string ElementName(snd_mixer_elem_t* e) {
  std::string name = Utf8ToLatin1(snd_mixer_selem_get_name(e));
  if (unsigned index = snd_mixer_selem_get_index(e)) name += " " + std::to_string(index);
  return name;
}

// The element's gain at a raw value, in hundredths of a dB, as its dB table says.
CentiDbOf GainOf(const Binding& b) {
  return [&b](long raw) {
    long db = 0;
    const int err = b.capture ? snd_mixer_selem_ask_capture_vol_dB(b.elem, raw, &db)
                              : snd_mixer_selem_ask_playback_vol_dB(b.elem, raw, &db);
    return err < 0 ? kMuteCentiDb : db;
  };
}

// A level onto the element's raw value and back, on the binding's scale.
long ToRaw(const Binding& b, DWORD level) {
  if (b.scale == VolumeScale::Cubic) return LevelToCubicRaw(level, b.min, b.max);
  if (b.scale == VolumeScale::Linear) return LevelToRaw(level, b.min, b.max);
  return DbLevelToRaw(level, b.min, b.max, GainOf(b));
}

DWORD ToLevel(const Binding& b, long raw) {
  if (b.scale == VolumeScale::Cubic) return CubicRawToLevel(raw, b.min, b.max);
  if (b.scale == VolumeScale::Linear) return RawToLevel(raw, b.min, b.max);
  return DbRawToLevel(raw, b.min, GainOf(b));
}

bool HasDbRange(snd_mixer_elem_t* e, bool capture) {
  long low = 0, high = 0;
  const int err = capture ? snd_mixer_selem_get_capture_dB_range(e, &low, &high)
                          : snd_mixer_selem_get_playback_dB_range(e, &low, &high);
  return err >= 0 && high > low;
}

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

template <class T, class Body>
MMRESULT AlsaMixer::Answer(T& out, Body body) {
  if (hung_) return MMSYSERR_NODRIVER;
  struct Result {
    MMRESULT code = MMSYSERR_NODRIVER;
    T value;
    std::string error;
  };
  auto result = std::make_shared<Result>();
  result->value = out;
  if (!Bounded([result, body] {
        result->code = body(result->value);
        result->error = LastError();
      })) {
    hung_ = true;
    SetLastError(std::string("mixer: ") + kNoAnswer);
    return MMSYSERR_NODRIVER;
  }
  out = result->value;
  SetLastError(result->error);
  return result->code;
}

MMRESULT AlsaMixer::GetValue(DWORD controlId, std::vector<DWORD>& values) {
  return Answer(values,
                [this, controlId](std::vector<DWORD>& v) { return DoGetValue(controlId, v); });
}

MMRESULT AlsaMixer::SetValue(DWORD controlId, const std::vector<DWORD>& values) {
  std::vector<DWORD> in = values;
  return Answer(in, [this, controlId](std::vector<DWORD>& v) { return DoSetValue(controlId, v); });
}

MMRESULT AlsaMixer::GetRaw(DWORD controlId, std::vector<LONG>& raw) {
  return Answer(raw, [this, controlId](std::vector<LONG>& v) { return DoGetRaw(controlId, v); });
}

MMRESULT AlsaMixer::SetRaw(DWORD controlId, const std::vector<LONG>& raw) {
  std::vector<LONG> in = raw;
  return Answer(in, [this, controlId](std::vector<LONG>& v) { return DoSetRaw(controlId, v); });
}

bool AlsaMixer::HandleEvents() {
  if (gone_) return false;
  if (snd_mixer_handle_events(mixer_) >= 0) return true;
  gone_ = true;
  return false;
}

MixerControlInfo AlsaMixer::AddBinding(Kind kind, snd_mixer_elem_t* e, bool capture,
                                       const std::string& lineName) {
  Binding b;
  b.id = static_cast<DWORD>(bindings_.size() + 1);
  b.kind = kind;
  b.elem = e;
  b.capture = capture;
  MixerControlInfo info;
  info.id = b.id;
  if (kind == Kind::Volume) {
    b.channels = ChannelsOf(e, capture);
    const bool joined = capture ? snd_mixer_selem_has_capture_volume_joined(e)
                                : snd_mixer_selem_has_playback_volume_joined(e);
    if (joined) b.channels.resize(1);
    if (capture)
      snd_mixer_selem_get_capture_volume_range(e, &b.min, &b.max);
    else
      snd_mixer_selem_get_playback_volume_range(e, &b.min, &b.max);
    b.scale = HasDbRange(e, capture) ? VolumeScale::Db
              : server_              ? VolumeScale::Cubic
                                     : VolumeScale::Linear;
    info.note = ScaleText(b.scale);
    info.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    info.flags = b.channels.size() == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
    info.maximum = 65535;
    info.steps = static_cast<DWORD>(std::min(65535L, std::max(1L, b.max - b.min)));
    info.shortName = "Volume";
  } else if (kind == Kind::Mute) {
    info.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    info.flags = MIXERCONTROL_CONTROLF_UNIFORM;
    info.maximum = 1;
    info.shortName = "Mute";
  } else {
    b.items = static_cast<unsigned>(std::max(0, snd_mixer_selem_get_enum_items(e)));
    info.type = MIXERCONTROL_CONTROLTYPE_MUX;
    info.flags = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
    info.items = b.items;
    info.maximum = static_cast<LONG>(b.items) - 1;
    info.steps = b.items;
    info.shortName = "Source";
  }
  info.name = FitName(lineName + " " + info.shortName, MIXER_LONG_NAME_CHARS);
  bindings_.push_back(std::move(b));
  byElement_[e].push_back(bindings_.size() - 1);
  return info;
}

void AlsaMixer::AddLineControls(MixerLineInfo& line, snd_mixer_elem_t* e, bool capture) {
  if (HasVolume(e, capture)) {
    line.controls.push_back(AddBinding(Kind::Volume, e, capture, line.name));
    line.channels = static_cast<DWORD>(ChannelsOf(e, capture).size());
  }
  if (HasSwitch(e, capture)) line.controls.push_back(AddBinding(Kind::Mute, e, capture, line.name));
}

MixerLineInfo NamedLine(const std::string& name, DWORD type) {
  MixerLineInfo line;
  line.shortName = FitName(name, MIXER_SHORT_NAME_CHARS);
  line.name = FitName(name, MIXER_LONG_NAME_CHARS);
  line.componentType = type;
  line.lineFlags = MIXERLINE_LINEF_ACTIVE;
  line.channels = 1;
  return line;
}

void AlsaMixer::BuildPlayback(const std::vector<snd_mixer_elem_t*>& elems) {
  std::vector<snd_mixer_elem_t*> candidates;
  for (snd_mixer_elem_t* e : elems)
    if (HasVolume(e, false) || HasSwitch(e, false)) candidates.push_back(e);
  if (candidates.empty()) return;
  // The master: "Master"; else the first element that drives an output; else a lone element.
  snd_mixer_elem_t* master = nullptr;
  for (snd_mixer_elem_t* e : candidates)
    if (!master && ElementName(e) == "Master") master = e;
  for (snd_mixer_elem_t* e : candidates)
    if (!master && HasVolume(e, false) && SourceTypeOf(ElementName(e), false) == 0) master = e;
  if (!master && candidates.size() == 1) master = candidates.front();

  MixerDestinationInfo dst;
  static_cast<MixerLineInfo&>(dst) =
      NamedLine(master ? ElementName(master) : "Playback", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  dst.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
  dst.channels = 2;
  if (master) AddLineControls(dst, master, false);
  for (snd_mixer_elem_t* e : candidates) {
    const DWORD type = SourceTypeOf(ElementName(e), false);
    if (e == master || type == 0) continue;
    MixerLineInfo line = NamedLine(ElementName(e), type);
    line.lineFlags |= MIXERLINE_LINEF_SOURCE;
    AddLineControls(line, e, false);
    dst.sources.push_back(std::move(line));
  }
  topology_.push_back(std::move(dst));
}

// The selector's items as source lines, each joined by the capture element of the same name
// other than the master (used.front()), which then joins `used`; and the selector itself as the
// destination's MUX.
void AlsaMixer::AddSelectorSources(MixerDestinationInfo& dst, snd_mixer_elem_t* selector,
                                   const std::vector<snd_mixer_elem_t*>& candidates,
                                   std::vector<snd_mixer_elem_t*>& used) {
  const DWORD destination = static_cast<DWORD>(topology_.size());
  std::vector<MixerListItem> items;
  const int count = snd_mixer_selem_get_enum_items(selector);
  for (int i = 0; i < count; ++i) {
    char text[128] = {0};
    snd_mixer_selem_get_enum_item_name(selector, i, sizeof text - 1, text);
    const std::string name = Utf8ToLatin1(text);
    const DWORD type = SourceTypeOf(name, true);
    MixerLineInfo line = NamedLine(name, type ? type : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
    line.lineFlags |= MIXERLINE_LINEF_SOURCE;
    for (snd_mixer_elem_t* e : candidates)
      if (e != used.front() && ElementName(e) == name) {
        AddLineControls(line, e, true);
        used.push_back(e);
        break;
      }
    const DWORD lineId = ((destination + 1) << 16) | static_cast<DWORD>(dst.sources.size());
    items.push_back({lineId, line.componentType, FitName(name, MIXER_LONG_NAME_CHARS)});
    dst.sources.push_back(std::move(line));
  }
  dst.controls.push_back(AddBinding(Kind::Select, selector, true, dst.name));
  lists_[dst.controls.back().id] = items;
}

// The capture destination's own element: "Capture"; else a lone element when no selector
// names the sources.
snd_mixer_elem_t* CaptureMaster(const std::vector<snd_mixer_elem_t*>& candidates,
                                bool hasSelector) {
  for (snd_mixer_elem_t* e : candidates)
    if (ElementName(e) == "Capture") return e;
  return !hasSelector && candidates.size() == 1 ? candidates.front() : nullptr;
}

void AlsaMixer::BuildCapture(const std::vector<snd_mixer_elem_t*>& elems) {
  std::vector<snd_mixer_elem_t*> candidates;
  snd_mixer_elem_t* selector = nullptr;
  for (snd_mixer_elem_t* e : elems) {
    if (HasVolume(e, true) || HasSwitch(e, true)) candidates.push_back(e);
    if (!selector && snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e))
      selector = e;
  }
  if (candidates.empty() && !selector) return;
  snd_mixer_elem_t* master = CaptureMaster(candidates, selector != nullptr);

  MixerDestinationInfo dst;
  static_cast<MixerLineInfo&>(dst) =
      NamedLine(master ? ElementName(master) : "Capture", MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  dst.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
  dst.channels = 2;
  if (master) AddLineControls(dst, master, true);

  std::vector<snd_mixer_elem_t*> used{master};
  if (selector) AddSelectorSources(dst, selector, candidates, used);
  for (snd_mixer_elem_t* e : candidates) {
    if (std::find(used.begin(), used.end(), e) != used.end()) continue;
    const DWORD type = SourceTypeOf(ElementName(e), true);
    MixerLineInfo line =
        NamedLine(ElementName(e), type ? type : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
    line.lineFlags |= MIXERLINE_LINEF_SOURCE;
    AddLineControls(line, e, true);
    dst.sources.push_back(std::move(line));
  }
  topology_.push_back(std::move(dst));
}

bool AlsaMixer::Build() {
  std::vector<snd_mixer_elem_t*> elems;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e))
    if (snd_mixer_selem_is_active(e)) elems.push_back(e);
  BuildPlayback(elems);
  BuildCapture(elems);
  for (std::size_t d = 0; d < topology_.size(); ++d) {
    topology_[d].id = (static_cast<DWORD>(d + 1) << 16) | 0xFFFF;
    for (std::size_t s = 0; s < topology_[d].sources.size(); ++s)
      topology_[d].sources[s].id = (static_cast<DWORD>(d + 1) << 16) | static_cast<DWORD>(s);
  }
  for (Binding& b : bindings_) Read(b, b.known);
  for (const auto& entry : byElement_) {
    snd_mixer_elem_set_callback(entry.first, &AlsaMixer::OnElement);
    snd_mixer_elem_set_callback_private(entry.first, this);
  }
  return !bindings_.empty();
}

int AlsaMixer::OnElement(snd_mixer_elem_t* elem, unsigned int mask) {
  auto* self = static_cast<AlsaMixer*>(snd_mixer_elem_get_callback_private(elem));
  if (mask == SND_CTL_EVENT_MASK_REMOVE) {
    for (std::size_t i : self->byElement_[elem]) self->bindings_[i].elem = nullptr;
    return 0;
  }
  if (mask & SND_CTL_EVENT_MASK_VALUE) self->Collect(elem);
  return 0;
}

Binding* AlsaMixer::Find(DWORD id) {
  if (id == 0 || id > bindings_.size()) return nullptr;
  return &bindings_[id - 1];
}

MMRESULT AlsaMixer::Read(Binding& b, std::vector<DWORD>& values) {
  if (!b.elem) return MMSYSERR_NODRIVER;
  snd_mixer_elem_t* e = b.elem;
  if (b.kind == Kind::Volume) {
    values.assign(b.channels.size(), 0);
    for (std::size_t i = 0; i < b.channels.size(); ++i) {
      long raw = 0;
      const int err = b.capture ? snd_mixer_selem_get_capture_volume(e, b.channels[i], &raw)
                                : snd_mixer_selem_get_playback_volume(e, b.channels[i], &raw);
      if (err < 0) return FromAlsa(err, "get volume");
      values[i] =
          i < b.rawWritten.size() && b.rawWritten[i] == raw ? b.written[i] : ToLevel(b, raw);
    }
  } else if (b.kind == Kind::Mute) {
    int on = 1;
    const snd_mixer_selem_channel_id_t ch = ChannelsOf(e, b.capture).front();
    const int err = b.capture ? snd_mixer_selem_get_capture_switch(e, ch, &on)
                              : snd_mixer_selem_get_playback_switch(e, ch, &on);
    if (err < 0) return FromAlsa(err, "get switch");
    values.assign(1, on ? 0 : 1);
  } else {
    unsigned item = 0;
    if (int err = snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_MONO, &item); err < 0)
      return FromAlsa(err, "get enum");
    values.assign(b.items, 0);
    if (item < b.items) values[item] = 1;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaMixer::Write(Binding& b, const std::vector<DWORD>& values) {
  if (!b.elem) return MMSYSERR_NODRIVER;
  if (b.kind == Kind::Volume) return WriteVolume(b, values);
  if (b.kind == Kind::Mute) return WriteMute(b, values);
  return WriteSelect(b, values);
}

MMRESULT AlsaMixer::WriteVolume(Binding& b, const std::vector<DWORD>& values) {
  snd_mixer_elem_t* e = b.elem;
  if (values.size() != b.channels.size()) return MMSYSERR_INVALPARAM;
  for (DWORD v : values)
    if (v > 65535) return MIXERR_INVALVALUE;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const long raw = ToRaw(b, values[i]);
    int err;
    if (values.size() == 1)
      err = b.capture ? snd_mixer_selem_set_capture_volume_all(e, raw)
                      : snd_mixer_selem_set_playback_volume_all(e, raw);
    else
      err = b.capture ? snd_mixer_selem_set_capture_volume(e, b.channels[i], raw)
                      : snd_mixer_selem_set_playback_volume(e, b.channels[i], raw);
    if (err < 0) return FromAlsa(err, "set volume");
  }
  b.written = values;
  b.rawWritten.assign(values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (b.capture)
      snd_mixer_selem_get_capture_volume(e, b.channels[i], &b.rawWritten[i]);
    else
      snd_mixer_selem_get_playback_volume(e, b.channels[i], &b.rawWritten[i]);
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaMixer::WriteMute(Binding& b, const std::vector<DWORD>& values) {
  if (values.size() != 1) return MMSYSERR_INVALPARAM;
  if (values[0] > 1) return MIXERR_INVALVALUE;
  const int on = values[0] ? 0 : 1;
  const int err = b.capture ? snd_mixer_selem_set_capture_switch_all(b.elem, on)
                            : snd_mixer_selem_set_playback_switch_all(b.elem, on);
  return err < 0 ? FromAlsa(err, "set switch") : MMSYSERR_NOERROR;
}

MMRESULT AlsaMixer::WriteSelect(Binding& b, const std::vector<DWORD>& values) {
  if (values.size() != b.items) return MMSYSERR_INVALPARAM;
  unsigned item = 0;
  while (item < b.items && values[item] == 0) ++item;
  if (item == b.items) return MIXERR_INVALVALUE;  // a MUX always selects one line
  if (int err = snd_mixer_selem_set_enum_item(b.elem, SND_MIXER_SCHN_MONO, item); err < 0)
    return FromAlsa(err, "set enum");
  for (int c = 1; c <= SND_MIXER_SCHN_LAST; ++c)
    if (snd_mixer_selem_set_enum_item(b.elem, static_cast<snd_mixer_selem_channel_id_t>(c), item) <
        0)
      break;
  return MMSYSERR_NOERROR;
}

void AlsaMixer::Collect(snd_mixer_elem_t* elem) {
  auto it = byElement_.find(elem);
  if (it == byElement_.end()) return;
  for (std::size_t i : it->second) {
    Binding& b = bindings_[i];
    std::vector<DWORD> now;
    if (Read(b, now) != MMSYSERR_NOERROR || now == b.known) continue;
    b.known = now;
    changed_.push_back(b.id);
  }
}

void AlsaMixer::Report() {
  std::vector<DWORD> ids;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ids.swap(changed_);
  }
  std::lock_guard<std::mutex> guard(listenerLock_);
  if (listener_)
    for (DWORD id : ids) listener_->ControlChanged(id);
}

MMRESULT AlsaMixer::DoGetValue(DWORD controlId, std::vector<DWORD>& values) {
  MMRESULT r;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Binding* b = Find(controlId);
    if (!b) return MIXERR_INVALCONTROL;
    if (!HandleEvents()) return MMSYSERR_NODRIVER;  // another program may have moved it
    r = Read(*b, values);
  }
  Report();
  return r;
}

MMRESULT AlsaMixer::DoSetValue(DWORD controlId, const std::vector<DWORD>& values) {
  MMRESULT r;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Binding* b = Find(controlId);
    if (!b) return MIXERR_INVALCONTROL;
    if (!HandleEvents()) return MMSYSERR_NODRIVER;
    r = Write(*b, values);
    if (b->elem) Collect(b->elem);
  }
  Report();
  return r;
}

MMRESULT AlsaMixer::DoGetRaw(DWORD controlId, std::vector<LONG>& raw) {
  std::vector<DWORD> values;
  MMRESULT r = MMSYSERR_NOERROR;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Binding* b = Find(controlId);
    if (!b) return MIXERR_INVALCONTROL;
    if (!b->elem || !HandleEvents()) return MMSYSERR_NODRIVER;
    if (b->kind != Kind::Volume) {
      r = Read(*b, values);
      raw.assign(values.begin(), values.end());
      return r;
    }
    raw.assign(b->channels.size(), 0);
    for (std::size_t i = 0; i < b->channels.size(); ++i) {
      long v = 0;
      const int err = b->capture ? snd_mixer_selem_get_capture_volume(b->elem, b->channels[i], &v)
                                 : snd_mixer_selem_get_playback_volume(b->elem, b->channels[i], &v);
      if (err < 0) return FromAlsa(err, "get volume");
      raw[i] = static_cast<LONG>(v);
    }
  }
  return r;
}

MMRESULT AlsaMixer::DoSetRaw(DWORD controlId, const std::vector<LONG>& raw) {
  MMRESULT r = MMSYSERR_NOERROR;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Binding* b = Find(controlId);
    if (!b) return MIXERR_INVALCONTROL;
    if (!b->elem || !HandleEvents()) return MMSYSERR_NODRIVER;
    if (b->kind != Kind::Volume) {
      r = Write(*b, std::vector<DWORD>(raw.begin(), raw.end()));
    } else if (raw.size() != b->channels.size()) {
      return MMSYSERR_INVALPARAM;
    } else {
      for (std::size_t i = 0; i < raw.size() && r == MMSYSERR_NOERROR; ++i) {
        const long v = std::clamp(static_cast<long>(raw[i]), b->min, b->max);
        int err;
        if (raw.size() == 1)
          err = b->capture ? snd_mixer_selem_set_capture_volume_all(b->elem, v)
                           : snd_mixer_selem_set_playback_volume_all(b->elem, v);
        else
          err = b->capture ? snd_mixer_selem_set_capture_volume(b->elem, b->channels[i], v)
                           : snd_mixer_selem_set_playback_volume(b->elem, b->channels[i], v);
        if (err < 0) r = FromAlsa(err, "set volume");
      }
      // What is there now is no level of ours: it reads as its raw value says.
      b->written.clear();
      b->rawWritten.clear();
    }
    if (b->elem) Collect(b->elem);
  }
  Report();
  return r;
}

MMRESULT AlsaMixer::ListText(DWORD controlId, std::vector<MixerListItem>& items) {
  auto it = lists_.find(controlId);
  if (it == lists_.end()) return Find(controlId) ? MMSYSERR_INVALPARAM : MIXERR_INVALCONTROL;
  items = it->second;
  return MMSYSERR_NOERROR;
}

void AlsaMixer::SetListener(MixerListener* listener) {
  {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = listener;  // a report under way finishes before this returns
  }
  if (listener && !poller_.joinable() && !hung_) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    stopPoll_ = false;
    poller_ = std::thread(&AlsaMixer::Poll, this);
  } else if (!listener && poller_.joinable()) {
    stopPoll_ = true;
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
    if (hung_) {
      poller_.detach();  // it may wait for the lock of the call that hangs; the mixer stays
      return;
    }
    poller_.join();
    close(wake_);
    wake_ = -1;
  }
}

void AlsaMixer::Poll() {
  std::vector<pollfd> fds;
  while (!stopPoll_) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      const int n = snd_mixer_poll_descriptors_count(mixer_);
      fds.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, pollfd{});
      if (n > 0) snd_mixer_poll_descriptors(mixer_, fds.data() + 1, static_cast<unsigned>(n));
    }
    fds[0] = pollfd{wake_, POLLIN, 0};
    // The timeout only bounds how long a missed wake-up could go unnoticed.
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (stopPoll_) break;
    {
      std::lock_guard<std::mutex> guard(lock_);
      unsigned short revents = 0;
      snd_mixer_poll_descriptors_revents(mixer_, fds.data() + 1,
                                         static_cast<unsigned>(fds.size() - 1), &revents);
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) gone_ = true;
      if (!HandleEvents()) break;  // nothing more will come from a connection that failed
    }
    Report();
  }
}

}  // namespace

namespace {

std::unique_ptr<MixerDevice> OpenNow(const std::string& ctl, const std::string& name,
                                     std::string& why) {
  snd_mixer_t* mixer = nullptr;
  ClearAlsaMessage();
  if (int e = snd_mixer_open(&mixer, 0); e < 0) {
    FromAlsa(e, "mixer open");
    why = LastError();
    return nullptr;
  }
  snd_hctl_t* hctl = nullptr;
  int e = snd_mixer_attach(mixer, ctl.c_str());
  const char* step = "attach";
  if (e >= 0) e = snd_mixer_get_hctl(mixer, ctl.c_str(), &hctl), step = "hctl";
  if (e >= 0) e = snd_hctl_nonblock(hctl, 1), step = "nonblock";
  if (e >= 0) e = snd_mixer_selem_register(mixer, nullptr, nullptr), step = "register";
  if (e >= 0) e = snd_mixer_load(mixer), step = "load";
  if (e < 0) {
    FromAlsa(e, (std::string("mixer ") + step).c_str());
    why = LastError();
    snd_mixer_close(mixer);
    return nullptr;
  }
  auto device = std::make_unique<AlsaMixer>(mixer, name, IsServerPlugin(CtlPluginType(ctl)));
  if (!device->Build()) {
    why = "no playback or capture element";
    return nullptr;
  }
  return device;
}

}  // namespace

std::unique_ptr<MixerDevice> OpenMixer(const std::string& ctl, const std::string& name,
                                       std::string& why) {
  struct Open {
    std::mutex lock;
    std::unique_ptr<MixerDevice> device;
    std::string why;
    bool abandoned = false;
  };
  auto open = std::make_shared<Open>();
  const bool answered = Bounded([open, ctl, name] {
    std::string reason;
    std::unique_ptr<MixerDevice> device = OpenNow(ctl, name, reason);
    std::lock_guard<std::mutex> guard(open->lock);
    if (open->abandoned) return;  // nobody waits: the device closes here
    open->device = std::move(device);
    open->why = reason;
  });
  std::lock_guard<std::mutex> guard(open->lock);
  if (!answered) {
    open->abandoned = true;
    why = kNoAnswer;
    return nullptr;
  }
  why = open->why;
  return std::move(open->device);
}

bool MixerHung(MixerDevice& device) {
  auto* alsa = dynamic_cast<AlsaMixer*>(&device);
  return alsa && alsa->Hung();
}

}  // namespace platform::alsa
