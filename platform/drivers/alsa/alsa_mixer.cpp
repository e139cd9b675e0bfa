/*
 * Opens an ALSA control device and turns its simple-mixer elements into destinations, source lines
 * and controls. OpenMixer runs OpenNow under a time limit; OpenNow prepares the ALSA handle, hands
 * it to an AlsaMixer and calls Build. Build makes the playback destination first and the capture
 * one second, then numbers the lines, reads the starting values and sets the element callbacks.
 * AddBinding is where the model and ALSA meet: it returns the control's description and stores the
 * matching Binding, which reads, writes and change reports later look up by ID or by element.
 */
#include "platform/drivers/alsa/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drivers/alsa/alsa_mixer_device.h"
#include "platform/drivers/alsa/alsa_util.h"

namespace platform::alsa {

// The result is never empty: an element that reports no channel still gets MONO, and the mute code
// in Read relies on that when it takes front().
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

namespace {

bool HasVolume(snd_mixer_elem_t* e, bool capture) {
  return capture ? snd_mixer_selem_has_capture_volume(e) : snd_mixer_selem_has_playback_volume(e);
}
bool HasSwitch(snd_mixer_elem_t* e, bool capture) {
  return capture ? snd_mixer_selem_has_capture_switch(e) : snd_mixer_selem_has_playback_switch(e);
}

std::string ElementName(snd_mixer_elem_t* e) {
  std::string name = Utf8ToLatin1(snd_mixer_selem_get_name(e));
  // Index 0 adds nothing, so elements that share a name stay apart: the second "Mic" becomes "Mic
  // 1". Name comparisons such as the one with "Master" therefore match index 0 only.
  if (unsigned index = snd_mixer_selem_get_index(e)) name += " " + std::to_string(index);
  return name;
}

bool HasDbRange(snd_mixer_elem_t* e, bool capture) {
  long low = 0, high = 0;
  const int err = capture ? snd_mixer_selem_get_capture_dB_range(e, &low, &high)
                          : snd_mixer_selem_get_playback_dB_range(e, &low, &high);
  // A range with equal ends gives no scale to place a level on, so it counts as having no dB
  // values.
  return err >= 0 && high > low;
}

// A line as it looks before its controls are known: one channel, no ID and no source flag. Callers
// add the flag, AddLineControls corrects the channels, and Build assigns the ID.
MixerLineInfo NamedLine(const std::string& name, DWORD type) {
  MixerLineInfo line;
  line.shortName = FitName(name, MIXER_SHORT_NAME_CHARS);
  line.name = FitName(name, MIXER_LONG_NAME_CHARS);
  line.componentType = type;
  line.lineFlags = MIXERLINE_LINEF_ACTIVE;
  line.channels = 1;
  return line;
}

// The capture destination's own element: "Capture"; else a lone element when no selector
// names the sources.
snd_mixer_elem_t* CaptureMaster(const std::vector<snd_mixer_elem_t*>& candidates,
                                bool hasSelector) {
  for (snd_mixer_elem_t* e : candidates)
    if (ElementName(e) == "Capture") return e;
  // With a selector present, a lone element may belong to one of the sources the selector names,
  // so it is not taken as the master.
  return !hasSelector && candidates.size() == 1 ? candidates.front() : nullptr;
}

}  // namespace

MixerControlInfo AlsaMixer::AddBinding(Kind kind, snd_mixer_elem_t* e, bool capture,
                                       const std::string& lineName) {
  Binding b;
  // IDs are the position in bindings_ plus one, which keeps 0 free as "no control" and lets Find
  // index directly. Removing or reordering bindings would make issued IDs point at other controls.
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
    // A joined volume has one value for all its channels, so a single entry is kept and the
    // control is declared uniform below.
    if (joined) b.channels.resize(1);
    if (capture)
      snd_mixer_selem_get_capture_volume_range(e, &b.min, &b.max);
    else
      snd_mixer_selem_get_playback_volume_range(e, &b.min, &b.max);
    // Real dB values win over the server's cubic curve, and linear is the last resort. ToRaw and
    // ToLevel both follow this choice, so it stays fixed for the life of the binding.
    b.scale = HasDbRange(e, capture) ? VolumeScale::Db
              : server_              ? VolumeScale::Cubic
                                     : VolumeScale::Linear;
    info.note = ScaleText(b.scale);
    info.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    info.flags = b.channels.size() == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
    info.maximum = 65535;
    // One step per raw increment, held within 1..65535: a raw range of 0..87 gives 87 steps, and
    // an empty range still gives 1.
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
  // Indexes are stored, not pointers, because bindings_ may move its contents as it grows. One
  // element can carry several bindings, such as a volume and a mute.
  byElement_[e].push_back(bindings_.size() - 1);
  return info;
}

void AlsaMixer::AddLineControls(MixerLineInfo& line, snd_mixer_elem_t* e, bool capture) {
  if (HasVolume(e, capture)) {
    line.controls.push_back(AddBinding(Kind::Volume, e, capture, line.name));
    // The line counts the element's own channels, even if its volume is joined: a joined stereo
    // element gives a two-channel line with a one-value control.
    line.channels = static_cast<DWORD>(ChannelsOf(e, capture).size());
  }
  if (HasSwitch(e, capture)) line.controls.push_back(AddBinding(Kind::Mute, e, capture, line.name));
}

void AlsaMixer::BuildPlayback(const std::vector<snd_mixer_elem_t*>& elems) {
  std::vector<snd_mixer_elem_t*> candidates;
  for (snd_mixer_elem_t* e : elems)
    if (HasVolume(e, false) || HasSwitch(e, false)) candidates.push_back(e);
  if (candidates.empty()) return;
  // The master: "Master"; else the first element that drives an output; else a lone element.
  snd_mixer_elem_t* master = nullptr;
  // The test on master keeps the first match. An element called "Master" is accepted with only a
  // switch, whereas the next choice also demands a volume.
  for (snd_mixer_elem_t* e : candidates)
    if (!master && ElementName(e) == "Master") master = e;
  for (snd_mixer_elem_t* e : candidates)
    if (!master && HasVolume(e, false) && SourceTypeOf(ElementName(e), false) == 0) master = e;
  if (!master && candidates.size() == 1) master = candidates.front();

  MixerDestinationInfo dst;
  static_cast<MixerLineInfo&>(dst) =
      NamedLine(master ? ElementName(master) : "Playback", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  dst.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
  // Stands only if the master has no volume; otherwise AddLineControls replaces it with the
  // element's channel count.
  dst.channels = 2;
  if (master) AddLineControls(dst, master, false);
  for (snd_mixer_elem_t* e : candidates) {
    const DWORD type = SourceTypeOf(ElementName(e), false);
    // The master is already the destination itself, so listing it again would give the same
    // element two sets of controls.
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
    // The zeroed buffer is offered one byte short, so the text stays terminated even when a name
    // fills it.
    char text[128] = {0};
    snd_mixer_selem_get_enum_item_name(selector, i, sizeof text - 1, text);
    const std::string name = Utf8ToLatin1(text);
    const DWORD type = SourceTypeOf(name, true);
    // An unknown name still becomes a line here, of undefined type, because the MUX needs a line
    // behind every item it can select.
    MixerLineInfo line = NamedLine(name, type ? type : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
    line.lineFlags |= MIXERLINE_LINEF_SOURCE;
    for (snd_mixer_elem_t* e : candidates)
      if (e != used.front() && ElementName(e) == name) {
        AddLineControls(line, e, true);
        used.push_back(e);
        break;
      }
    // The line ID is worked out ahead of Build and must equal what Build assigns. For the third
    // item of the second destination both give (2 << 16) | 2 = 0x00020002. This holds because the
    // line is pushed right after and the destination joins topology_ next.
    const DWORD lineId = ((destination + 1) << 16) | static_cast<DWORD>(dst.sources.size());
    items.push_back({lineId, line.componentType, FitName(name, MIXER_LONG_NAME_CHARS)});
    dst.sources.push_back(std::move(line));
  }
  dst.controls.push_back(AddBinding(Kind::Select, selector, true, dst.name));
  // The list is filed under the control's ID, which exists only once AddBinding has run.
  lists_[dst.controls.back().id] = items;
}

void AlsaMixer::BuildCapture(const std::vector<snd_mixer_elem_t*>& elems) {
  std::vector<snd_mixer_elem_t*> candidates;
  snd_mixer_elem_t* selector = nullptr;
  for (snd_mixer_elem_t* e : elems) {
    if (HasVolume(e, true) || HasSwitch(e, true)) candidates.push_back(e);
    // The first capture enumeration becomes the selector; later ones are ignored.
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

  // The master goes in front even when it is nullptr, since AddSelectorSources reads used.front().
  // A null entry equals no element and so excludes none.
  std::vector<snd_mixer_elem_t*> used{master};
  if (selector) AddSelectorSources(dst, selector, candidates, used);
  for (snd_mixer_elem_t* e : candidates) {
    // Skips the master and the elements that already gave their controls to a selector item.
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

// False means that no control came out of the elements; OpenNow then drops the device.
bool AlsaMixer::Build() {
  std::vector<snd_mixer_elem_t*> elems;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e))
    if (snd_mixer_selem_is_active(e)) elems.push_back(e);
  BuildPlayback(elems);
  BuildCapture(elems);
  for (std::size_t d = 0; d < topology_.size(); ++d) {
    // The high word is the destination's number from 1, and the low word is the source's index, or
    // 0xFFFF for the destination itself: 0x0001FFFF and 0x00010000 are the first destination and
    // its first source.
    topology_[d].id = (static_cast<DWORD>(d + 1) << 16) | 0xFFFF;
    for (std::size_t s = 0; s < topology_[d].sources.size(); ++s)
      topology_[d].sources[s].id = (static_cast<DWORD>(d + 1) << 16) | static_cast<DWORD>(s);
  }
  // Seeds the last seen values, so that the first event on an element reports only controls that
  // differ from now.
  for (Binding& b : bindings_) Read(b, b.known);
  for (const auto& entry : byElement_) {
    snd_mixer_elem_set_callback(entry.first, &AlsaMixer::OnElement);
    // ALSA keeps this raw pointer, so the mixer must stay at its address from here on.
    snd_mixer_elem_set_callback_private(entry.first, this);
  }
  return !bindings_.empty();
}

// Needs neither lock_ nor a bounded call, as lists_ is filled during Build and only read
// afterwards. A control that exists but has no list gives MMSYSERR_INVALPARAM, an unknown ID
// MIXERR_INVALCONTROL.
MMRESULT AlsaMixer::ListText(DWORD controlId, std::vector<MixerListItem>& items) {
  auto it = lists_.find(controlId);
  if (it == lists_.end()) return Find(controlId) ? MMSYSERR_INVALPARAM : MIXERR_INVALCONTROL;
  items = it->second;
  return MMSYSERR_NOERROR;
}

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
  // Each call runs only if the one before succeeded and records its own name, so after a failure
  // `step` names the call that failed: a failed load is reported as "mixer load".
  if (e >= 0) e = snd_mixer_get_hctl(mixer, ctl.c_str(), &hctl), step = "hctl";
  // Nonblocking mode lets HandleEvents return once the pending events are taken in, instead of
  // waiting for another while it holds lock_.
  if (e >= 0) e = snd_hctl_nonblock(hctl, 1), step = "nonblock";
  if (e >= 0) e = snd_mixer_selem_register(mixer, nullptr, nullptr), step = "register";
  if (e >= 0) e = snd_mixer_load(mixer), step = "load";
  if (e < 0) {
    FromAlsa(e, (std::string("mixer ") + step).c_str());
    why = LastError();
    snd_mixer_close(mixer);
    return nullptr;
  }
  // From here the device owns the handle: its destructor closes it when Build fails, so only the
  // error path above closes it by hand.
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
  // The call captures copies and a shared Open, never the caller's references, because it may
  // still be running after OpenMixer has returned.
  const bool answered = Bounded([open, ctl, name] {
    std::string reason;
    std::unique_ptr<MixerDevice> device = OpenNow(ctl, name, reason);
    std::lock_guard<std::mutex> guard(open->lock);
    if (open->abandoned) return;  // nobody waits: the device closes here
    open->device = std::move(device);
    open->why = reason;
  });
  // The lock settles a late answer. If the call finishes after the timeout but before this point,
  // the device is already in `open` and goes away with the last reference to it; if it finishes
  // later, it sees `abandoned`.
  std::lock_guard<std::mutex> guard(open->lock);
  if (!answered) {
    open->abandoned = true;
    why = kNoAnswer;
    return nullptr;
  }
  why = open->why;
  return std::move(open->device);
}

// A device of another class is never hung in this sense and gives false.
bool MixerHung(MixerDevice& device) {
  auto* alsa = dynamic_cast<AlsaMixer*>(&device);
  return alsa && alsa->Hung();
}

}  // namespace platform::alsa
