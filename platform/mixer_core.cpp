// The mixer calls of mmsystem.h on top of the drivers' MixerDevice: handles, object arguments,
// record checks, line and control records, value layouts and change notifications. A driver
// only describes its topology and keeps its values; everything the calls promise lives here.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accounting.h"
#include "platform/driver.h"
#include "platform/faults.h"
#include "platform/handles.h"
#include "platform/mmsystem.h"
#include "platform/registry.h"

namespace {

using platform::Driver;
using platform::MixerControlInfo;
using platform::MixerDestinationInfo;
using platform::MixerDevice;
using platform::MixerLineInfo;

using platform::kFirstHandle;
// The top four bits of a flags word say what kind of thing the object argument is; the remaining
// bits carry the query. Resolve masks for itself, so it can be given flags with query bits still
// set.
constexpr DWORD kObjectTypeMask = 0xF0000000;
constexpr DWORD kQueryMask = 0x0000000F;
constexpr DWORD kCallbackTypeMask = 0x00070000;

// One entry per open handle: a device opened twice has two entries, each with its own window. The
// driver, device and local index are fixed at open, so using the handle later needs no index
// lookup. Neither pointer is owned.
struct OpenMixer {
  HMIXER handle;
  MixerDevice* device;
  Driver* driver;
  unsigned local;
  HWND window;  // 0: no notifications
};

class Core;

// One per mixer device with an open handle; posts a change to every window that has it open.
class ChangeListener : public platform::MixerListener {
 public:
  ChangeListener(Core& core, MixerDevice* device) : core_(core), device_(device) {}
  void ControlChanged(DWORD controlId) override;

 private:
  Core& core_;
  MixerDevice* device_;
};

// One lock guards both open and listeners. A device has a listener exactly while at least one
// entry of open names it, and mixerOpen and mixerClose change the two under a single hold of the
// lock to keep that true. The mutex is not recursive, so FindHandle and Targets must not be called
// with it held.
class Core {
 public:
  std::mutex lock;
  std::vector<OpenMixer> open;
  std::map<MixerDevice*, std::unique_ptr<ChangeListener>> listeners;

  // Hands out a copy, because once the lock is released another open or close may move or erase
  // the vector's elements. When nothing matches, out is left as it was.
  bool FindHandle(HMIXER handle, OpenMixer& out) {
    std::lock_guard<std::mutex> guard(lock);
    for (const OpenMixer& m : open)
      if (m.handle == handle) {
        out = m;
        return true;
      }
    return false;
  }

  // Targets of a change notification, copied so that posting happens outside the lock.
  std::vector<std::pair<HWND, HMIXER>> Targets(MixerDevice* device) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::pair<HWND, HMIXER>> targets;
    // Entries opened without a window are passed over. A window that opened the device twice is
    // listed twice, once with each handle.
    for (const OpenMixer& m : open)
      if (m.device == device && m.window != 0) targets.emplace_back(m.window, m.handle);
    return targets;
  }
};

Core& TheCore() {
  static Core* core = new Core;  // outlives static objects that may still close a mixer
  return *core;
}

// Targets takes the core lock, so a driver call that may report a change must be made without
// holding that lock, or this would deadlock.
void ChangeListener::ControlChanged(DWORD controlId) {
  for (const auto& [window, handle] : core_.Targets(device_))
    PostMessage(window, MM_MIXM_CONTROL_CHANGE, handle, static_cast<LPARAM>(controlId));
}

// The mixer a device-index, handle or wave-device argument names.
struct Target {
  Driver* driver = nullptr;
  unsigned local = 0;
  MixerDevice* device = nullptr;
};

// The range check has to come before the cast: with a 64-bit UINT_PTR, 0x100000000 would narrow to
// 0 and pass for an index. An index that resolves but whose driver returns no device gives
// MMSYSERR_NODRIVER, not a bad id.
MMRESULT ByIndex(UINT_PTR index, Target& t) {
  if (index > 0xFFFFFFFFu || !platform::ResolveMixer(static_cast<UINT>(index), t.driver, t.local))
    return MMSYSERR_BADDEVICEID;
  t.device = t.driver->Mixer(t.local);
  return t.device ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

// Goes from a wave device to the mixer its driver pairs with it. An unknown wave index is
// MMSYSERR_BADDEVICEID, while a known wave device without a mixer, shown by a negative number from
// the driver, is MMSYSERR_NODRIVER. The target is filled in only after both checks.
MMRESULT ByWave(UINT_PTR index, bool input, Target& t) {
  Driver* driver = nullptr;
  unsigned local = 0;
  bool found = index <= 0xFFFFFFFFu &&
               (input ? platform::ResolveWaveIn(static_cast<UINT>(index), driver, local)
                      : platform::ResolveWaveOut(static_cast<UINT>(index), driver, local));
  if (!found) return MMSYSERR_BADDEVICEID;
  int mixer = input ? driver->MixerOfWaveIn(local) : driver->MixerOfWaveOut(local);
  if (mixer < 0) return MMSYSERR_NODRIVER;
  t.driver = driver;
  t.local = static_cast<unsigned>(mixer);
  t.device = driver->Mixer(t.local);
  return t.device ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

// An argument without a type flag is a handle when it is one, else an index.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags, Target& t) {
  OpenMixer m{};
  switch (flags & kObjectTypeMask) {
    case MIXER_OBJECTF_MIXER:
      if (TheCore().FindHandle(object, m)) break;
      // A value at or above kFirstHandle that is not open is reported as a bad handle, so a handle
      // that has been closed is not taken for a device index. This relies on real indexes staying
      // below kFirstHandle.
      return object >= kFirstHandle ? MMSYSERR_INVALHANDLE : ByIndex(object, t);
    case MIXER_OBJECTF_HMIXER:
      if (TheCore().FindHandle(object, m)) break;
      return MMSYSERR_INVALHANDLE;
    case MIXER_OBJECTF_WAVEOUT: return ByWave(object, false, t);
    case MIXER_OBJECTF_WAVEIN: return ByWave(object, true, t);
    default: return MMSYSERR_INVALFLAG;
  }
  // Reached only by the two cases that found an open handle; the index and wave cases have filled
  // the target themselves and returned.
  t.driver = m.driver;
  t.local = m.local;
  t.device = m.device;
  return MMSYSERR_NOERROR;
}

// Clears the whole array first and copies at most N - 1 bytes, so the result always ends in a zero
// and no old bytes stay behind it. With N = 16, a name of 20 bytes keeps its first 15.
template <std::size_t N>
void CopyName(char (&dest)[N], const std::string& name) {
  std::memset(dest, 0, N);
  std::memcpy(dest, name.data(), std::min(name.size(), N - 1));
}

// Where a line sits in the topology; source is -1 for a destination.
struct LineRef {
  // Points into the device's topology and owns nothing, so it is good only while that storage
  // stays in place.
  const MixerLineInfo* line = nullptr;
  DWORD destination = 0;
  int source = -1;
};

// Each destination is checked before its own sources, and the first match wins. A source also
// reports the index of the destination it feeds, so the second source of the first destination
// gives destination 0, source 1.
bool FindLine(const std::vector<MixerDestinationInfo>& topo, DWORD lineId, LineRef& ref) {
  for (DWORD d = 0; d < topo.size(); ++d) {
    if (topo[d].id == lineId) {
      ref = {&topo[d], d, -1};
      return true;
    }
    for (std::size_t s = 0; s < topo[d].sources.size(); ++s)
      if (topo[d].sources[s].id == lineId) {
        ref = {&topo[d].sources[s], d, static_cast<int>(s)};
        return true;
      }
  }
  return false;
}

bool FindControl(const std::vector<MixerDestinationInfo>& topo, DWORD controlId,
                 const MixerControlInfo*& control, const MixerLineInfo*& owner) {
  // Takes the base line type, so the same search serves destinations and sources. The owner is
  // returned along with the control because the channel count belongs to the line, not to the
  // control.
  auto search = [&](const MixerLineInfo& line) {
    for (const MixerControlInfo& c : line.controls)
      if (c.id == controlId) {
        control = &c;
        owner = &line;
        return true;
      }
    return false;
  };
  for (const MixerDestinationInfo& d : topo) {
    if (search(d)) return true;
    for (const MixerLineInfo& s : d.sources)
      if (search(s)) return true;
  }
  return false;
}

// dst is the destination the line belongs to, or the line itself when it is one. cbStruct is not
// written here: the caller's value has already been checked by mixerGetLineInfoA.
void FillLine(MIXERLINEA& out, const LineRef& ref, const MixerDestinationInfo& dst,
              const std::string& deviceName) {
  const MixerLineInfo& l = *ref.line;
  bool source = ref.source >= 0;
  out.dwDestination = ref.destination;
  out.dwSource = source ? static_cast<DWORD>(ref.source) : 0;
  out.dwLineID = l.id;
  out.fdwLine = l.lineFlags | (source ? MIXERLINE_LINEF_SOURCE : 0);
  out.dwUser = 0;
  out.dwComponentType = l.componentType;
  out.cChannels = l.channels;
  // Only a destination has connections, one for each source that feeds it; a source reports 0.
  out.cConnections = source ? 0 : static_cast<DWORD>(dst.sources.size());
  out.cControls = static_cast<DWORD>(l.controls.size());
  CopyName(out.szShortName, l.shortName);
  CopyName(out.szName, l.name);
  out.Target.dwType = l.targetType;
  out.Target.dwDeviceID = 0;
  out.Target.wMid = 0;
  out.Target.wPid = 0;
  out.Target.vDriverVersion = 0;
  CopyName(out.Target.szPname,
           l.targetType == MIXERLINE_TARGETTYPE_UNDEFINED ? std::string() : deviceName);
}

// Clears the record before filling it, so the caller gets zeros in the fields and union parts not
// set below, whatever its buffer held.
void FillControl(MIXERCONTROLA& out, const MixerControlInfo& c) {
  std::memset(&out, 0, sizeof out);
  out.cbStruct = sizeof(MIXERCONTROLA);
  out.dwControlID = c.id;
  out.dwControlType = c.type;
  out.fdwControl = c.flags;
  out.cMultipleItems = (c.flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? c.items : 0;
  CopyName(out.szShortName, c.shortName);
  CopyName(out.szName, c.name);
  // Bounds is a union, so writing the signed pair also sets the unsigned view of the same bits,
  // which callers read for unsigned controls.
  out.Bounds.s1.lMinimum = c.minimum;
  out.Bounds.s1.lMaximum = c.maximum;
  out.Metrics.cSteps = c.steps;
}

// A uniform control has one value for the whole line, so on a stereo line it counts 1 channel
// where any other control counts 2.
DWORD ChannelsOf(const MixerControlInfo& c, const MixerLineInfo& owner) {
  return (c.flags & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : owner.channels;
}

// Returns 1, not 0, for a control without multiple items, so that channels times items is the
// number of values. The records shown to callers use 0 in that case, so the two must not be mixed
// up.
DWORD ItemsOf(const MixerControlInfo& c) {
  return (c.flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? c.items : 1;
}

// The units field of a control type.
bool IsBoolean(DWORD type) { return (type & 0x000F0000) == 0x00010000; }
// For example, a type of 0x50030001 masks to 0x00030000 and is unsigned, and 0x20010002 masks to
// 0x00010000 and is boolean.
bool IsUnsigned(DWORD type) { return (type & 0x000F0000) == 0x00030000; }

// A details record resolved to its control, with the layout the caller asked for.
struct DetailsRef {
  Target target;
  // Points into the topology of target.device and is set only once FindControl has succeeded.
  const MixerControlInfo* control = nullptr;
  DWORD channels = 0;  // the control's own channel count
  DWORD items = 0;
};

// Shared by the get and set calls, which pass the size of one element as elementSize. The record's
// own size is checked before any other field is read, and an unknown control is reported before a
// wrong layout.
MMRESULT ResolveDetails(HMIXEROBJ object, const MIXERCONTROLDETAILS* d, DWORD flags,
                        DWORD elementSize, DetailsRef& ref) {
  if (d == nullptr || d->cbStruct != sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  MMRESULT r = Resolve(object, flags, ref.target);
  if (r != MMSYSERR_NOERROR) return r;
  const MixerLineInfo* owner = nullptr;
  if (!FindControl(ref.target.device->Topology(), d->dwControlID, ref.control, owner))
    return MIXERR_INVALCONTROL;
  ref.channels = ChannelsOf(*ref.control, *owner);
  ref.items = ItemsOf(*ref.control);
  // On a stereo line, a control with 3 items needs cMultipleItems 3 and takes cChannels 1 or 2,
  // that is 3 or 6 elements in paDetails. A plain control there needs cMultipleItems 0 and has 1
  // or 2 elements. The buffer's real length cannot be checked, so providing that room is up to the
  // caller.
  DWORD wantItems = (ref.control->flags & MIXERCONTROL_CONTROLF_MULTIPLE) ? ref.items : 0;
  // cChannels 1 addresses every channel alike.
  if (d->cbDetails != elementSize || d->paDetails == nullptr || d->cMultipleItems != wantItems ||
      (d->cChannels != 1 && d->cChannels != ref.channels))
    return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT mixerGetNumDevs() {
  // This call returns a count and has no way to give an error code, so a fault shows up as no
  // mixers at all.
  if (platform::faults::Check("mixerGetNumDevs") != MMSYSERR_NOERROR) return 0;
  UINT count = 0;
  for (Driver* d : platform::Drivers()) count += d->MixerCount();
  return count;
}

MMRESULT mixerGetDevCapsA(UINT_PTR mixerId, MIXERCAPSA* caps, UINT capsSize) {
  if (MMRESULT f = platform::faults::Check("mixerGetDevCapsA")) return f;
  if (caps == nullptr || capsSize != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  Target t;
  // Asking with MIXER_OBJECTF_MIXER lets the id be either a device index or an open handle.
  if (MMRESULT r = Resolve(mixerId, MIXER_OBJECTF_MIXER, t)) return r;
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = 1;
  caps->wPid = static_cast<WORD>(t.local + 1);
  caps->vDriverVersion = 0x0100;
  CopyName(caps->szPname, t.device->Name());
  caps->cDestinations = static_cast<DWORD>(t.device->Topology().size());
  caps->fdwSupport = t.device->AnswersAtOnce() ? MIXERCAPS_SUPPORTF_ATONCE : 0;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(HMIXER* handle, UINT mixerId, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (MMRESULT f = platform::faults::Check("mixerOpen")) return f;
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  DWORD callbackType = flags & kCallbackTypeMask;
  // Only a window or no callback is accepted. The check after it refuses bits outside the object
  // type and callback fields, so a misplaced query flag fails instead of being ignored.
  if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  if (flags & ~(kObjectTypeMask | kCallbackTypeMask)) return MMSYSERR_INVALFLAG;
  Target t;
  if (MMRESULT r = Resolve(mixerId, flags & kObjectTypeMask, t)) return r;
  Core& core = TheCore();
  bool first = false;
  ChangeListener* listener = nullptr;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    HMIXER h = platform::NewHandle();
    core.open.push_back({h, t.device, t.driver, t.local,
                         callbackType == CALLBACK_WINDOW ? static_cast<HWND>(callback) : 0});
    // Indexing the map makes an empty slot for a device that has no listener yet, which marks this
    // open as the first. Later opens of the same device find the slot filled and share its
    // listener.
    auto& slot = core.listeners[t.device];
    if (!slot) {
      slot = std::make_unique<ChangeListener>(core, t.device);
      first = true;
    }
    listener = slot.get();
    *handle = h;
  }
  ++platform::Accounts().openMixers;
  // Done after the lock is released, so a driver that reports a change from inside SetListener can
  // still get through Targets.
  if (first) t.device->SetListener(listener);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle) {
  if (MMRESULT f = platform::faults::Check("mixerClose")) return f;
  Core& core = TheCore();
  MixerDevice* last = nullptr;
  // Holds the listener taken out of the map until the function returns. Erasing it under the lock
  // would destroy it while the driver still had a pointer to it.
  std::unique_ptr<ChangeListener> dropped;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    auto it = std::find_if(core.open.begin(), core.open.end(),
                           [&](const OpenMixer& m) { return m.handle == handle; });
    if (it == core.open.end()) return MMSYSERR_INVALHANDLE;
    MixerDevice* device = it->device;
    core.open.erase(it);
    // Looked up after the erase, so the handle being closed does not count as a user of its own
    // device.
    bool used = std::any_of(core.open.begin(), core.open.end(),
                            [&](const OpenMixer& m) { return m.device == device; });
    if (!used) {
      last = device;
      dropped = std::move(core.listeners[device]);
      core.listeners.erase(device);
    }
  }
  --platform::Accounts().openMixers;
  // The driver stops reporting before its listener goes.
  if (last) last->SetListener(nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
  if (MMRESULT f = platform::faults::Check("mixerGetID")) return f;
  if (mixerId == nullptr) return MMSYSERR_INVALPARAM;
  Target t;
  if (MMRESULT r = Resolve(object, flags, t)) return r;
  *mixerId = platform::GlobalMixerIndex(t.driver, t.local);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, MIXERLINEA* line, DWORD flags) {
  if (MMRESULT f = platform::faults::Check("mixerGetLineInfoA")) return f;
  if (line == nullptr || line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  Target t;
  if (MMRESULT r = Resolve(object, flags & kObjectTypeMask, t)) return r;
  const auto& topo = t.device->Topology();
  LineRef ref;
  switch (flags & ~kObjectTypeMask) {
    case MIXER_GETLINEINFOF_DESTINATION:
      if (line->dwDestination >= topo.size()) return MIXERR_INVALLINE;
      ref = {&topo[line->dwDestination], line->dwDestination, -1};
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      // The destination index is tested first because the second test uses it to reach the list of
      // sources.
      if (line->dwDestination >= topo.size() ||
          line->dwSource >= topo[line->dwDestination].sources.size())
        return MIXERR_INVALLINE;
      ref = {&topo[line->dwDestination].sources[line->dwSource], line->dwDestination,
             static_cast<int>(line->dwSource)};
      break;
    case MIXER_GETLINEINFOF_LINEID:
      if (!FindLine(topo, line->dwLineID, ref)) return MIXERR_INVALLINE;
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE: {
      auto it = std::find_if(topo.begin(), topo.end(), [&](const MixerDestinationInfo& d) {
        return d.componentType == line->dwComponentType;
      });
      if (it == topo.end()) return MIXERR_INVALLINE;
      // The position in the topology is the destination index, so the third destination gives 2.
      ref = {&*it, static_cast<DWORD>(it - topo.begin()), -1};
      break;
    }
    default: return MMSYSERR_INVALFLAG;
  }
  // ref holds its own copies of the indexes, so overwriting the caller's record here cannot
  // disturb the lookup that was made from it.
  FillLine(*line, ref, topo[ref.destination], t.device->Name());
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, MIXERLINECONTROLSA* controls, DWORD flags) {
  if (MMRESULT f = platform::faults::Check("mixerGetLineControlsA")) return f;
  if (controls == nullptr || controls->cbStruct != sizeof(MIXERLINECONTROLSA) ||
      controls->cbmxctrl != sizeof(MIXERCONTROLA) || controls->pamxctrl == nullptr)
    return MMSYSERR_INVALPARAM;
  Target t;
  if (MMRESULT r = Resolve(object, flags & kObjectTypeMask, t)) return r;
  const auto& topo = t.device->Topology();
  LineRef ref;
  switch (flags & ~kObjectTypeMask) {
    case MIXER_GETLINECONTROLSF_ALL: {
      if (!FindLine(topo, controls->dwLineID, ref)) return MIXERR_INVALLINE;
      const auto& list = ref.line->controls;
      // The count must match exactly, because the loop below writes that many records to the
      // caller's array. Callers get it from cControls of mixerGetLineInfoA. A line without
      // controls fails here too, since 0 is refused.
      if (controls->cControls == 0 || controls->cControls != list.size())
        return MMSYSERR_INVALPARAM;
      for (std::size_t i = 0; i < list.size(); ++i) FillControl(controls->pamxctrl[i], list[i]);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const MixerControlInfo* c = nullptr;
      const MixerLineInfo* owner = nullptr;
      if (!FindControl(topo, controls->dwControlID, c, owner)) return MIXERR_INVALCONTROL;
      // Here the control id alone drives the search, so dwLineID is an output: it tells the caller
      // which line the control sits on.
      controls->dwLineID = owner->id;
      FillControl(controls->pamxctrl[0], *c);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      if (!FindLine(topo, controls->dwLineID, ref)) return MIXERR_INVALLINE;
      // If the line has several controls of this type, the first in the driver's order is
      // returned. Other lines are not searched.
      for (const MixerControlInfo& c : ref.line->controls)
        if (c.type == controls->dwControlType) {
          FillControl(controls->pamxctrl[0], c);
          return MMSYSERR_NOERROR;
        }
      return MIXERR_INVALCONTROL;
    }
    default: return MMSYSERR_INVALFLAG;
  }
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (MMRESULT f = platform::faults::Check("mixerGetControlDetailsA")) return f;
  DWORD query = flags & ~kObjectTypeMask;
  if (query != MIXER_GETCONTROLDETAILSF_VALUE && query != MIXER_GETCONTROLDETAILSF_LISTTEXT)
    return MMSYSERR_INVALFLAG;
  bool list = query == MIXER_GETCONTROLDETAILSF_LISTTEXT;
  DetailsRef ref;
  // Every value travels as one DWORD whatever the control's type, so the unsigned record's size
  // serves booleans as well.
  DWORD size = list ? sizeof(MIXERCONTROLDETAILS_LISTTEXTA) : sizeof(MIXERCONTROLDETAILS_UNSIGNED);
  if (MMRESULT r = ResolveDetails(object, details, flags & kObjectTypeMask, size, ref)) return r;
  if (list) {
    if (!(ref.control->flags & MIXERCONTROL_CONTROLF_MULTIPLE)) return MMSYSERR_INVALPARAM;
    std::vector<platform::MixerListItem> items;
    if (MMRESULT r = ref.target.device->ListText(ref.control->id, items)) return r;
    auto* out = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(details->paDetails);
    for (DWORD c = 0; c < details->cChannels; ++c)
      for (DWORD i = 0; i < ref.items; ++i) {
        // Records go channel by channel: with 3 items, item 2 of channel 1 is element 5. The
        // driver gives one list of texts, which is repeated for each channel.
        MIXERCONTROLDETAILS_LISTTEXTA& e = out[c * ref.items + i];
        std::memset(&e, 0, sizeof e);
        // If the driver names fewer items than the control has, the remaining records stay zeroed.
        if (i < items.size()) {
          e.dwParam1 = items[i].param1;
          e.dwParam2 = items[i].param2;
          CopyName(e.szName, items[i].name);
        }
      }
    return MMSYSERR_NOERROR;
  }
  std::vector<DWORD> values;
  if (MMRESULT r = ref.target.device->GetValue(ref.control->id, values)) return r;
  // Brings the driver's answer to the full channels times items, padding with zeros, so the copy
  // below does not read past a short vector.
  values.resize(static_cast<std::size_t>(ref.channels) * ref.items, 0);
  // With cChannels 1 the first channel stands for all.
  std::memcpy(details->paDetails, values.data(),
              static_cast<std::size_t>(details->cChannels) * ref.items * sizeof(DWORD));
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (MMRESULT f = platform::faults::Check("mixerSetControlDetails")) return f;
  if ((flags & ~kObjectTypeMask) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  DetailsRef ref;
  if (MMRESULT r = ResolveDetails(object, details, flags & kObjectTypeMask,
                                  sizeof(MIXERCONTROLDETAILS_UNSIGNED), ref))
    return r;
  const MixerControlInfo& c = *ref.control;
  const auto* in = static_cast<const DWORD*>(details->paDetails);
  // All values are built and checked before the driver is called, so one value out of range
  // refuses the whole request and changes nothing.
  std::vector<DWORD> values(static_cast<std::size_t>(ref.channels) * ref.items);
  for (DWORD ch = 0; ch < ref.channels; ++ch)
    for (DWORD i = 0; i < ref.items; ++i) {
      // With cChannels 1 every channel reads the first row: a single 100 for a stereo control
      // becomes 100, 100. Booleans are then reduced to 0 or 1, so a 5 reaches the driver as 1.
      DWORD v = in[(details->cChannels == 1 ? 0 : ch) * ref.items + i];
      if (IsBoolean(c.type))
        v = v != 0;
      else if (IsUnsigned(c.type) &&
               (v < static_cast<DWORD>(c.minimum) || v > static_cast<DWORD>(c.maximum)))
        return MIXERR_INVALVALUE;
      values[ch * ref.items + i] = v;
    }
  return ref.target.device->SetValue(c.id, values);
}

namespace platform {

// An empty result may mean that the object did not resolve, that it has no such control, or that
// the control's note is empty.
std::string MixerControlNote(HMIXEROBJ object, DWORD flags, DWORD controlId) {
  Target t;
  if (Resolve(object, flags, t) != MMSYSERR_NOERROR) return "";
  const MixerControlInfo* control = nullptr;
  const MixerLineInfo* owner = nullptr;
  if (!FindControl(t.device->Topology(), controlId, control, owner)) return "";
  return control->note;
}

namespace {

// The device of a control that the object's mixer has.
MMRESULT ResolveControl(HMIXEROBJ object, DWORD flags, DWORD controlId, Target& t) {
  // Checks the id against the topology first, so the raw calls hand the driver only control ids
  // that it listed itself.
  if (MMRESULT r = Resolve(object, flags, t)) return r;
  const MixerControlInfo* control = nullptr;
  const MixerLineInfo* owner = nullptr;
  return FindControl(t.device->Topology(), controlId, control, owner) ? MMSYSERR_NOERROR
                                                                      : MIXERR_INVALCONTROL;
}

}  // namespace

MMRESULT MixerGetRaw(HMIXEROBJ object, DWORD flags, DWORD controlId, std::vector<LONG>& raw) {
  Target t;
  if (MMRESULT r = ResolveControl(object, flags, controlId, t)) return r;
  return t.device->GetRaw(controlId, raw);
}

MMRESULT MixerSetRaw(HMIXEROBJ object, DWORD flags, DWORD controlId, const std::vector<LONG>& raw) {
  // Asks under the name of the ordinary set call, so a fault arranged for that call stops raw
  // writes as well.
  if (MMRESULT f = platform::faults::Check("mixerSetControlDetails")) return f;
  Target t;
  if (MMRESULT r = ResolveControl(object, flags, controlId, t)) return r;
  return t.device->SetRaw(controlId, raw);
}

}  // namespace platform
