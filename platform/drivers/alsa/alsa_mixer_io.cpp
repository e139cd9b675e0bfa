// The calls on an ALSA mixer device, each bounded in time, and the thread that reports the
// changes of its elements.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/drivers/alsa/alsa_mixer_device.h"
#include "platform/drivers/alsa/alsa_util.h"

namespace platform::alsa {
namespace {

// The element's gain at a raw value, in hundredths of a dB, as its dB table says.
CentiDbOf GainOf(const Binding& b) {
  // The lambda refers to the binding, so it must not outlive it; ToRaw and ToLevel use it only
  // within one expression. A raw value ALSA cannot translate counts as muted.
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

// The inverse of ToRaw. It must pick the same scale, or a level would read back as a different
// one.
DWORD ToLevel(const Binding& b, long raw) {
  if (b.scale == VolumeScale::Cubic) return CubicRawToLevel(raw, b.min, b.max);
  if (b.scale == VolumeScale::Linear) return RawToLevel(raw, b.min, b.max);
  return DbRawToLevel(raw, b.min, GainOf(b));
}

}  // namespace

// Runs `body` on a copy of `out` held in a shared Result, so a call that returns after the time
// limit writes into memory that still exists. On a timeout `out` is left as it was. The body also
// uses the mixer itself, which is why a hung mixer must never be destroyed.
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
        // The error text is picked up on the thread that ran the call and set again below on the
        // caller's thread.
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
  // Answer needs something it can write to; the copy serves as that and is dropped afterwards,
  // leaving the caller's values untouched.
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

// Call with lock_ held: ALSA runs OnElement from inside this call, and that changes bindings_ and
// changed_. Once the mixer is gone it stays gone, and ALSA is not asked again.
bool AlsaMixer::HandleEvents() {
  if (gone_) return false;
  if (snd_mixer_handle_events(mixer_) >= 0) return true;
  gone_ = true;
  return false;
}

int AlsaMixer::OnElement(snd_mixer_elem_t* elem, unsigned int mask) {
  auto* self = static_cast<AlsaMixer*>(snd_mixer_elem_get_callback_private(elem));
  // Removal must be tested first and by equality: its mask has all bits set, so the value test
  // below would match it too and read an element that is going away. The bindings stay in place
  // with a null element, which keeps the other IDs valid.
  if (mask == SND_CTL_EVENT_MASK_REMOVE) {
    for (std::size_t i : self->byElement_[elem]) self->bindings_[i].elem = nullptr;
    return 0;
  }
  if (mask & SND_CTL_EVENT_MASK_VALUE) self->Collect(elem);
  return 0;
}

// ID 3 is bindings_[2]; 0 and anything past the end give nullptr. The pointer stays good after
// Build, since no binding is added later.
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
      // If a written level 30000 became raw 14, it reads back as 30000 as long as the raw value is
      // 14. Any other raw value means the element was moved, and the level is computed from it.
      values[i] =
          i < b.rawWritten.size() && b.rawWritten[i] == raw ? b.written[i] : ToLevel(b, raw);
    }
  } else if (b.kind == Kind::Mute) {
    int on = 1;
    // The first channel speaks for the whole element, because the mute is one uniform control and
    // WriteMute sets all channels alike.
    const snd_mixer_selem_channel_id_t ch = ChannelsOf(e, b.capture).front();
    const int err = b.capture ? snd_mixer_selem_get_capture_switch(e, ch, &on)
                              : snd_mixer_selem_get_playback_switch(e, ch, &on);
    if (err < 0) return FromAlsa(err, "get switch");
    // ALSA's switch is on when sound passes, the mute is 1 when it does not.
    values.assign(1, on ? 0 : 1);
  } else {
    unsigned item = 0;
    if (int err = snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_MONO, &item); err < 0)
      return FromAlsa(err, "get enum");
    // One flag per item: item 2 of 4 reads as 0, 0, 1, 0. An item number beyond the list leaves
    // all flags at 0.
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
  // All levels are checked before the first is written, so a bad one for the second channel does
  // not leave the first already moved.
  for (DWORD v : values)
    if (v > 65535) return MIXERR_INVALVALUE;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const long raw = ToRaw(b, values[i]);
    int err;
    // A single value belongs to a mono or joined volume and goes to all channels at once.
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
  // The raw values are read back rather than taken from the loop above, since the element may
  // settle on another value than the one requested, and Read compares with what the element
  // reports.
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
  // The first nonzero flag wins: 0, 1, 1 selects item 1.
  unsigned item = 0;
  while (item < b.items && values[item] == 0) ++item;
  if (item == b.items) return MIXERR_INVALVALUE;  // a MUX always selects one line
  if (int err = snd_mixer_selem_set_enum_item(b.elem, SND_MIXER_SCHN_MONO, item); err < 0)
    return FromAlsa(err, "set enum");
  // Channel 0 was set above and decides the result. The others follow as far as the element has
  // them; the first refusal ends the loop and is no error.
  for (int c = 1; c <= SND_MIXER_SCHN_LAST; ++c)
    if (snd_mixer_selem_set_enum_item(b.elem, static_cast<snd_mixer_selem_channel_id_t>(c), item) <
        0)
      break;
  return MMSYSERR_NOERROR;
}

// Compares each control of the element with its last seen value and queues those that differ.
// Updating `known` here is what makes a change count once: when the event for our own write
// arrives later, the value is no longer new. A control that cannot be read is passed over.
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

// The queue is emptied under lock_, which is released before listenerLock_ is taken, so the two
// are never held together and the ALSA handle is not locked while the listener runs. Swapping also
// ensures that two threads reporting at once do not deliver the same entry twice.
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
    // HandleEvents may just have removed the element; Read checks for that itself.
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
    // Pending events come first, so that changes made elsewhere are recorded before ours is
    // written on top.
    if (!HandleEvents()) return MMSYSERR_NODRIVER;
    r = Write(*b, values);
    // Runs even when the write failed, since some channels may have been set before the error.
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
    // Mutes and selectors have no raw scale, so their ordinary values are returned; only a volume
    // gives the element's own numbers.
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
        // Out-of-range raw values are pulled to the nearest end, unlike the levels in WriteVolume,
        // which are refused: with a range of 0..31, 40 is written as 31.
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

// The first listener starts the watching thread, a replacement keeps it, and nullptr ends it. The
// destructor relies on the last case to stop the thread before the ALSA handle is closed.
void AlsaMixer::SetListener(MixerListener* listener) {
  {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = listener;  // a report under way finishes before this returns
  }
  if (listener && !poller_.joinable() && !hung_) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the wake-up descriptor no thread starts; the listener then hears only of changes
    // found during calls on the mixer.
    if (wake_ < 0) return;
    stopPoll_ = false;
    poller_ = std::thread(&AlsaMixer::Poll, this);
  } else if (!listener && poller_.joinable()) {
    // The flag is set before the wake-up is written, so the thread finds it set when poll returns.
    stopPoll_ = true;
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
    if (hung_) {
      poller_.detach();  // it may wait for the lock of the call that hangs; the mixer stays
      return;
    }
    // The thread has to end before the descriptor is closed, as it may still be polling it.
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
      // The descriptors are fetched anew each round. Slot 0 is kept for wake_, so ALSA's own begin
      // at index 1 both here and when their events are translated below.
      const int n = snd_mixer_poll_descriptors_count(mixer_);
      fds.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, pollfd{});
      if (n > 0) snd_mixer_poll_descriptors(mixer_, fds.data() + 1, static_cast<unsigned>(n));
    }
    fds[0] = pollfd{wake_, POLLIN, 0};
    // The timeout only bounds how long a missed wake-up could go unnoticed.
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    // Checked again after the wait, so a stop request ends the thread without another turn at
    // lock_, which a hanging call might hold.
    if (stopPoll_) break;
    {
      std::lock_guard<std::mutex> guard(lock_);
      unsigned short revents = 0;
      // ALSA translates the results itself, because what poll reports on its descriptors need not
      // be the mixer's own event flags.
      snd_mixer_poll_descriptors_revents(mixer_, fds.data() + 1,
                                         static_cast<unsigned>(fds.size() - 1), &revents);
      // Setting gone_ makes HandleEvents return false at once, which ends the loop on the next
      // line.
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) gone_ = true;
      if (!HandleEvents()) break;  // nothing more will come from a connection that failed
    }
    // Outside the block above on purpose: Report takes lock_ itself, and the mutex is not
    // recursive.
    Report();
  }
}

}  // namespace platform::alsa
