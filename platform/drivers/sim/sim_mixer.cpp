/*
 * Turns a set of options into mixer lines and controls, keeps the controls' values, and converts
 * those values into the card's path gains. A change passes through Store and, if it altered
 * anything, through Report, which recomputes the gains before it tells the listener. The mutex is
 * not recursive, so it must be released before ApplyGains runs, whose helpers lock it again for
 * each value they read. Configure replaces lines, values, holds and write counts together.
 */
#include "platform/drivers/sim/sim_mixer.h"

#include <algorithm>
#include <cmath>

#include "platform/drivers/sim/sim.h"
#include "platform/registry.h"
#include "platform/volume_scale.h"

namespace sim {

namespace {

using platform::MixerControlInfo;
using platform::MixerDestinationInfo;
using platform::MixerLineInfo;

constexpr DWORD kFull = 65535;

struct SourceSpec {
  const char* name;
  DWORD type;
  DWORD volume[2];
  DWORD mute;  // for the speakers' sources
};

// Starting values differ per channel and per line, so that a restoration test sees every slip.
const SourceSpec kSpeakerSources[] = {
    {"Wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, {40000, 41000}, 0},
    {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE, {30000, 30500}, 1},
};
const SourceSpec kRecordingSources[] = {
    {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE, {36000, 37000}, 0},
    {"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, {20000, 21000}, 0},
    {"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, {25000, 26000}, 0},
    {"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, {10000, 11000}, 0},
};

// Builds lines and controls with IDs in creation order.
class Builder {
 public:
  explicit Builder(const SimMixerOptions& o) : o_(o) {}

  // Starts each line with two channels and no controls. A mono line must get its channel count
  // changed before Volume runs, because Volume chooses the number of values from it.
  MixerLineInfo Line(DWORD id, const char* name, DWORD type, DWORD target) {
    MixerLineInfo l;
    l.id = id;
    l.componentType = type;
    l.channels = 2;
    l.targetType = target;
    l.shortName = name;
    l.name = name;
    return l;
  }

  // IDs start at 1, which leaves 0 free as ControlId's answer for "none". The start value is kept
  // apart in `values` under the same ID, since the line describes the control only.
  DWORD Add(MixerLineInfo& line, DWORD type, DWORD flags, const std::string& name,
            std::vector<DWORD> value, DWORD items = 0) {
    MixerControlInfo c;
    c.id = ++nextId_;
    c.type = type;
    c.flags = flags;
    c.items = items;
    // Fifteen characters at most: "Recording Source" has 16 and becomes "Recording Sourc", while
    // "Recording Mixer" just fits.
    c.shortName = name.substr(0, 15);
    c.name = name;
    c.minimum = 0;
    c.maximum = type == MIXERCONTROL_CONTROLTYPE_VOLUME ? static_cast<LONG>(kFull) : 1;
    c.steps = type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 65536 : 0;
    line.controls.push_back(c);
    values[c.id] = std::move(value);
    return c.id;
  }

  // With one value the first channel's number wins: {40000, 41000} becomes {40000}.
  void Volume(MixerLineInfo& line, const DWORD (&v)[2]) {
    if (o_.uniformVolumes || line.channels == 1)
      Add(line, MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLF_UNIFORM, "Volume", {v[0]});
    else
      Add(line, MIXERCONTROL_CONTROLTYPE_VOLUME, 0, "Volume", {v[0], v[1]});
  }
  void Mute(MixerLineInfo& line, DWORD v) {
    Add(line, MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLF_UNIFORM, "Mute", {v});
  }

  std::map<DWORD, std::vector<DWORD>> values;
  std::map<DWORD, std::vector<platform::MixerListItem>> lists;

 private:
  // A reference, so the options must outlive the builder.
  const SimMixerOptions& o_;
  DWORD nextId_ = 0;
};

// The order of the Add calls fixes the control IDs. By default the speakers get 1 and 2, "Wave" 3
// and 4, "Line" 5 and 6, the recording sources 7 to 9 and the selector 10; leaving out "Wave"
// moves all later IDs down by two.
std::vector<MixerDestinationInfo> BuildTopology(const SimMixerOptions& o, Builder& b) {
  std::vector<MixerDestinationInfo> topo;
  MixerDestinationInfo spk;
  static_cast<MixerLineInfo&>(spk) = b.Line(
      0xFFFF0000, "Speakers", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_TARGETTYPE_WAVEOUT);
  b.Volume(spk, {49152, 45000});
  b.Mute(spk, 0);
  for (const SourceSpec& s : kSpeakerSources) {
    if (!o.waveSource && s.type == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) continue;
    // The high word is the source's index, the low word the destination's. Using the present size
    // keeps the indices dense: without "Wave", "Line" gets index 0.
    MixerLineInfo line =
        b.Line(static_cast<DWORD>(spk.sources.size()) << 16, s.name, s.type,
               s.type == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT ? MIXERLINE_TARGETTYPE_WAVEOUT
                                                             : MIXERLINE_TARGETTYPE_UNDEFINED);
    if (o.monoSources) line.channels = 1;
    b.Volume(line, s.volume);
    b.Mute(line, s.mute);
    // The push copies the line, so its controls must be added before it.
    spk.sources.push_back(line);
  }
  topo.push_back(spk);
  if (!o.recording) return topo;

  MixerDestinationInfo rec;
  static_cast<MixerLineInfo&>(rec) = b.Line(
      0xFFFF0001, "Recording", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_TARGETTYPE_WAVEIN);
  int count = o.fourthSource ? 4 : 3;
  for (int i = 0; i < count; ++i) {
    const SourceSpec& s = kRecordingSources[i];
    // The low word 1 marks the second destination; "Mic" at index 1 gets 0x00010001.
    MixerLineInfo line =
        b.Line((static_cast<DWORD>(i) << 16) | 1, s.name, s.type, MIXERLINE_TARGETTYPE_UNDEFINED);
    if (o.monoSources) line.channels = 1;
    // The default of -1 matches no index, so every source then gets a volume.
    if (i != o.sourceWithoutVolume) b.Volume(line, s.volume);
    // The note belongs to the volume just added. Without that volume the control list is empty and
    // back() would be invalid, hence the repeated condition.
    if (i != o.sourceWithoutVolume && o.dbRecording)
      line.controls.back().note = platform::ScaleText(platform::VolumeScale::Db);
    rec.sources.push_back(line);
  }
  // The selector comes after the sources because its items carry their line IDs.
  if (o.selectorType != 0) {
    std::vector<platform::MixerListItem> list;
    for (int i = 0; i < count; ++i)
      if (i != o.selectorOmits) list.push_back({rec.sources[i].id, 0, rec.sources[i].name});
    std::vector<DWORD> value(list.size(), 0);
    // Matches by line ID because an omitted source shifts the positions: with index 0 omitted and
    // 1 selected, the list is "Mic", "Aux" and the value {1, 0}. If the selected source is itself
    // omitted, all items stay 0 and nothing is selected.
    for (std::size_t k = 0; k < list.size(); ++k)
      if (list[k].param1 == rec.sources[std::max(o.recordingSelected, 0)].id) value[k] = 1;
    const char* name =
        o.selectorType == MIXERCONTROL_CONTROLTYPE_MUX ? "Recording Source" : "Recording Mixer";
    DWORD id =
        b.Add(rec, o.selectorType, MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE,
              name, value, static_cast<DWORD>(list.size()));
    b.lists[id] = list;
  }
  topo.push_back(rec);
  return topo;
}

}  // namespace

// Configure already sends gains to the card, so a card passed here must be able to take them
// during construction. With a null card the gains are only kept in the mixer.
SimMixer::SimMixer(SimCard* card, std::string name, const SimMixerOptions& options)
    : card_(card), name_(std::move(name)) {
  Configure(options);
}

// The new topology is built before the lock is taken, then swapped in with its values in one step.
// The listener stays registered and is not told.
void SimMixer::Configure(const SimMixerOptions& options) {
  Builder b(options);
  auto topology = BuildTopology(options, b);
  {
    std::lock_guard<std::mutex> guard(lock_);
    topology_ = std::move(topology);
    controls_.clear();
    held_.clear();
    writes_.clear();
    // Looking up a control without a list creates an empty one, which is what ListText then
    // returns for volumes and mutes.
    for (auto& [id, value] : b.values) controls_[id] = {id, value.size(), value, b.lists[id]};
    dbRecording_ = options.dbRecording;
  }
  ApplyGains();
}

namespace {
// Hundredths of a dB for a raw step: 0 gives -4650, 31 gives 0.
long HdaCentiDb(long raw) { return -4650 + 150 * raw; }
}  // namespace

// In dB mode the level is first rounded to a raw step, so nearby levels can give the same gain.
// Raw 27 is -600, thus 10^(-0.3), about 0.501. Raw 0 counts as silence, not as -46.5 dB.
long double SimMixer::RecordingGain(DWORD level) const {
  if (!dbRecording_) return static_cast<long double>(level) / kFull;
  const long raw = platform::DbLevelToRaw(level, 0, 31, HdaCentiDb);
  return raw == 0 ? 0 : std::pow(10.0L, HdaCentiDb(raw) / 2000.0L);
}

// The caller must hold the lock, also while it uses the pointer, since Configure clears the map.
SimMixer::Control* SimMixer::Find(DWORD controlId) {
  auto it = controls_.find(controlId);
  return it == controls_.end() ? nullptr : &it->second;
}

const SimMixer::Control* SimMixer::Find(DWORD controlId) const {
  auto it = controls_.find(controlId);
  return it == controls_.end() ? nullptr : &it->second;
}

MMRESULT SimMixer::GetValue(DWORD controlId, std::vector<DWORD>& values) {
  std::lock_guard<std::mutex> guard(lock_);
  const Control* c = Find(controlId);
  if (!c) return MIXERR_INVALCONTROL;
  values = c->value;
  return MMSYSERR_NOERROR;
}

// Returns false for an unknown control, a wrong number of values or an equal value, so callers
// report real changes only.
bool SimMixer::Store(DWORD controlId, const std::vector<DWORD>& values) {
  std::lock_guard<std::mutex> guard(lock_);
  Control* c = Find(controlId);
  if (!c || values.size() != c->count || c->value == values) return false;
  c->value = values;
  return true;
}

// A held control takes the new value and then gets the held one back, each step reported if it
// changes something. Held at {5, 5}, a write of {1, 2} gives two reports; a write of {5, 5} gives
// none but is still counted.
MMRESULT SimMixer::SetValue(DWORD controlId, const std::vector<DWORD>& values) {
  std::vector<DWORD> heldAt;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Control* c = Find(controlId);
    if (!c) return MIXERR_INVALCONTROL;
    if (values.size() != c->count) return MMSYSERR_INVALPARAM;
    ++writes_[controlId];
    auto h = held_.find(controlId);
    // Copied out because Store takes the lock itself.
    if (h != held_.end()) heldAt = h->second;
  }
  if (Store(controlId, values)) Report(controlId);
  // The other holder answers at once, so a read right after the write sees its value.
  if (!heldAt.empty() && Store(controlId, heldAt)) Report(controlId);
  return MMSYSERR_NOERROR;
}

MMRESULT SimMixer::ListText(DWORD controlId, std::vector<platform::MixerListItem>& items) {
  std::lock_guard<std::mutex> guard(lock_);
  const Control* c = Find(controlId);
  if (!c) return MIXERR_INVALCONTROL;
  items = c->list;
  return MMSYSERR_NOERROR;
}

void SimMixer::SetListener(platform::MixerListener* listener) {
  std::lock_guard<std::mutex> guard(lock_);
  listener_ = listener;
}

// Gains come first, so the listener finds the card already updated. The call is made outside the
// lock, so the listener can read the mixer from within it.
void SimMixer::Report(DWORD controlId) {
  ApplyGains();
  platform::MixerListener* listener = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    listener = listener_;
  }
  if (listener) listener->ControlChanged(controlId);
}

// Returns the first match. A missing source ends the search at once with 0.
DWORD SimMixer::ControlId(DWORD dstType, const std::string& source, DWORD controlType) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const MixerDestinationInfo& d : topology_) {
    if (d.componentType != dstType) continue;
    const MixerLineInfo* line = &d;
    if (!source.empty()) {
      auto it = std::find_if(d.sources.begin(), d.sources.end(),
                             [&](const MixerLineInfo& s) { return s.name == source; });
      if (it == d.sources.end()) return 0;
      line = &*it;
    }
    for (const MixerControlInfo& c : line->controls)
      if (c.type == controlType) return c.id;
  }
  return 0;
}

// An unknown ID, 0 included, gives an empty vector; Volume and Muted rely on this to detect a
// missing control.
std::vector<DWORD> SimMixer::Value(DWORD controlId) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Control* c = Find(controlId);
  return c ? c->value : std::vector<DWORD>();
}

std::map<DWORD, std::vector<DWORD>> SimMixer::Values() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::map<DWORD, std::vector<DWORD>> all;
  for (const auto& [id, c] : controls_) all[id] = c.value;
  return all;
}

unsigned SimMixer::Writes(DWORD controlId) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = writes_.find(controlId);
  return it == writes_.end() ? 0 : it->second;
}

// Holding again takes the value of that moment as the new one to restore.
void SimMixer::HoldByOtherProgram(DWORD controlId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (const Control* c = Find(controlId)) held_[controlId] = c->value;
}

void SimMixer::ReleaseByOtherProgram(DWORD controlId) {
  std::lock_guard<std::mutex> guard(lock_);
  held_.erase(controlId);
}

// Leaves the write count and any hold alone: a held control keeps this new value until the next
// SetValue, which restores the one held before.
void SimMixer::ChangeByOtherProgram(DWORD controlId, const std::vector<DWORD>& values) {
  if (Store(controlId, values)) Report(controlId);
}

long double SimMixer::Volume(DWORD dst, const std::string& src, int channel) const {
  const std::vector<DWORD> v = Value(ControlId(dst, src, MIXERCONTROL_CONTROLTYPE_VOLUME));
  if (v.empty()) return 1;
  // A one-value volume serves both channels, as channel 1 is clamped to index 0.
  return static_cast<long double>(v[std::min<std::size_t>(channel, v.size() - 1)]) / kFull;
}

bool SimMixer::Muted(DWORD dst, const std::string& src) const {
  const std::vector<DWORD> v = Value(ControlId(dst, src, MIXERCONTROL_CONTROLTYPE_MUTE));
  return !v.empty() && v[0] != 0;
}

void SimMixer::ApplyOutputGains() {
  const DWORD spk = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  // Each source of the speakers has a mute, so its ID shows whether "Wave" exists.
  const bool wave = ControlId(spk, "Wave", MIXERCONTROL_CONTROLTYPE_MUTE) != 0;
  const bool silent = Muted(spk, "") || (wave && Muted(spk, "Wave"));
  for (int ch = 0; ch < 2; ++ch)
    out_[ch] = silent ? 0 : Volume(spk, "", ch) * (wave ? Volume(spk, "Wave", ch) : 1);
}

// Without a selector every source counts; with one, an unlisted source never does. A MUX stops at
// its first selected source, even if several items are set.
void SimMixer::SelectedSources(const platform::MixerDestinationInfo& d,
                               std::vector<std::string>& selected) const {
  const platform::MixerControlInfo* selector = nullptr;
  for (const auto& c : d.controls)
    if (c.type == MIXERCONTROL_CONTROLTYPE_MUX || c.type == MIXERCONTROL_CONTROLTYPE_MIXER)
      selector = &c;
  const Control* sc = selector ? Find(selector->id) : nullptr;
  for (const MixerLineInfo& s : d.sources) {
    bool on = sc == nullptr;
    for (std::size_t k = 0; sc && k < sc->list.size(); ++k)
      on = on || (sc->list[k].param1 == s.id && sc->value[k] != 0);
    if (on) selected.push_back(s.name);
    if (on && sc && selector->type == MIXERCONTROL_CONTROLTYPE_MUX) break;
  }
}

bool SimMixer::SelectedRecordingSources(std::vector<std::string>& selected) const {
  bool hasRecording = false;
  std::lock_guard<std::mutex> guard(lock_);
  for (const MixerDestinationInfo& d : topology_) {
    if (d.componentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) continue;
    hasRecording = true;
    SelectedSources(d, selected);
  }
  return hasRecording;
}

// Call without the lock. By default only "Mic" is selected, so the input gains are 20000/65535 and
// 21000/65535 and the input is not wired.
void SimMixer::ApplyGains() {
  ApplyOutputGains();
  // The recording sources that the selector selects; all of them without a selector.
  std::vector<std::string> selected;
  const bool hasRecording = SelectedRecordingSources(selected);
  wired_ = !hasRecording || std::find(selected.begin(), selected.end(), "Line") != selected.end();
  auto recording = [&](const std::string& src, int ch) -> long double {
    std::vector<DWORD> v =
        Value(ControlId(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, src, MIXERCONTROL_CONTROLTYPE_VOLUME));
    return v.empty() ? 1 : RecordingGain(v[std::min<std::size_t>(ch, v.size() - 1)]);
  };
  for (int ch = 0; ch < 2; ++ch) {
    // Without a recording destination the input passes at full gain; otherwise the sum starts at 0
    // and stays there if nothing is selected.
    in_[ch] = hasRecording ? 0 : 1;
    for (const std::string& s : selected) in_[ch] += recording(s, ch);
  }
  if (card_) {
    for (int ch = 0; ch < 2; ++ch) {
      card_->SetOutputPathGain(ch, out_[ch]);
      card_->SetInputPathGain(ch, in_[ch]);
    }
    card_->SetInputSourceWired(wired_);
  }
}

// The mixer keeps a plain pointer, so the card must outlive it.
std::unique_ptr<SimMixer> MakeSimMixer(SimCard& card) {
  return std::make_unique<SimMixer>(&card, card.GetConfig().name);
}

// The first match in driver order; the cast skips other drivers' mixers. The driver keeps
// ownership.
SimMixer* Mixer() {
  for (platform::Driver* d : platform::Drivers())
    for (unsigned i = 0; i < d->MixerCount(); ++i)
      if (auto* m = dynamic_cast<SimMixer*>(d->Mixer(i))) return m;
  return nullptr;
}

}  // namespace sim
