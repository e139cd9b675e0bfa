/*
 * Transitions of the wave devices' states that take more than a single assignment. Lifecycle and
 * Playback write through references into the device's own active flag and queued count, so those
 * fields must outlive them.
 */
#include "devices/wave_state.h"

namespace wavestate {

void Lifecycle::Closed() {
  phase_ = Phase::Closed;
  active_ = false;
}

bool Lifecycle::DeviceOpen() const {
  return phase_ == Phase::Opening || phase_ == Phase::Open || phase_ == Phase::Closing;
}

void Capture::Restart(bool afterReset) {
  if (pending_ == Pending::Stop) return;
  pending_ = Pending::Restart;
  afterReset_ = afterReset;
}

void Capture::Stop() { pending_ = Pending::Stop; }

Capture::Pending Capture::Finish() {
  const Pending done = pending_;
  pending_ = Pending::None;
  return done;
}

void Capture::Reset() {
  pending_ = Pending::None;
  afterReset_ = false;
}

bool Playback::Stop() {
  if (queued_ == 0) return false;
  stopping_ = true;
  return true;
}

Playback::Returned Playback::HeaderReturned() {
  if (!stopping_) return Returned::Replay;
  // With two headers queued, the first return leaves 1 and gives Counted, the second gives Last.
  if (--queued_ != 0) return Returned::Counted;
  stopping_ = false;
  return Returned::Last;
}

}  // namespace wavestate
