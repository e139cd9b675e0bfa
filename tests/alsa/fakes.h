// Stand-ins for the platform core on the other side of the driver: a sink that keeps what was
// recorded, a source that plays one period in a loop, a listener that keeps the changes.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "sound_server.h"

namespace alsatest {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

// Keeps the fault a stream reported.
class FaultRecord : public virtual platform::WaveEndpoint {
 public:
  void Failed(MMRESULT result, const std::string& text) override {
    std::lock_guard<std::mutex> guard(faultLock_);
    if (result_ == MMSYSERR_NOERROR) result_ = result, text_ = text;
    ++reports_;
    faultChanged_.notify_all();
  }
  // Waits (bounded) for a report; false on time-out.
  bool WaitFault(Seconds timeout) {
    std::unique_lock<std::mutex> lock(faultLock_);
    return faultChanged_.wait_for(lock, timeout, [&] { return reports_ > 0; });
  }
  std::string FaultText() const {
    std::lock_guard<std::mutex> guard(faultLock_);
    return text_;
  }

 private:
  mutable std::mutex faultLock_;
  std::condition_variable faultChanged_;
  MMRESULT result_ = MMSYSERR_NOERROR;
  std::string text_;
  int reports_ = 0;
};

// 16-bit frames, interleaved.
class RecordingSink : public platform::WaveSink, public FaultRecord {
 public:
  explicit RecordingSink(unsigned channels) : channels_(channels) {}

  void Capture(const void* frames, std::size_t count) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (frames_ == 0) first_ = Clock::now();
    last_ = Clock::now();
    const auto* s = static_cast<const std::int16_t*>(frames);
    samples_.insert(samples_.end(), s, s + count * channels_);
    frames_ += count;
    changed_.notify_all();
  }
  void Lost(std::size_t count) override {
    std::lock_guard<std::mutex> guard(lock_);
    lost_ += count;
    changed_.notify_all();
  }
  std::size_t QueuedFrames() const override { return 1u << 30; }

  // Waits (bounded) until at least `frames` frames have come; false on time-out.
  bool WaitFrames(std::size_t frames, Seconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return frames_ >= frames; });
  }
  std::size_t Frames() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  std::size_t LostFrames() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lost_;
  }
  std::vector<std::int16_t> Samples() const {
    std::lock_guard<std::mutex> guard(lock_);
    return samples_;
  }
  // Seconds from the first delivery to the last.
  double Span() const {
    std::lock_guard<std::mutex> guard(lock_);
    return Seconds(last_ - first_).count();
  }

 private:
  unsigned channels_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::int16_t> samples_;
  std::size_t frames_ = 0;
  std::size_t lost_ = 0;
  Clock::time_point first_{}, last_{};
};

class LoopSource : public platform::WaveSource, public FaultRecord {
 public:
  LoopSource(std::vector<std::int16_t> period, unsigned channels)
      : period_(std::move(period)), channels_(channels) {}

  std::size_t Render(void* frames, std::size_t count) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto* out = static_cast<std::int16_t*>(frames);
    const std::size_t length = period_.size() / channels_;
    for (std::size_t i = 0; i < count; ++i, at_ = (at_ + 1) % length)
      std::memcpy(out + i * channels_, &period_[at_ * channels_], channels_ * sizeof(std::int16_t));
    rendered_ += count;
    changed_.notify_all();
    return count;
  }
  std::size_t QueuedFrames() const override { return period_.size() / channels_; }
  std::size_t Rendered() const {
    std::lock_guard<std::mutex> guard(lock_);
    return rendered_;
  }
  // Waits (bounded) until at least `frames` frames have been rendered; false on time-out.
  bool WaitRendered(std::size_t frames, Seconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return rendered_ >= frames; });
  }

 private:
  std::vector<std::int16_t> period_;
  unsigned channels_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::size_t at_ = 0;
  std::size_t rendered_ = 0;
};

class ChangeLog : public platform::MixerListener {
 public:
  void ControlChanged(DWORD controlId) override {
    std::lock_guard<std::mutex> guard(lock_);
    ids_.push_back(controlId);
    changed_.notify_all();
  }
  // Waits (bounded) until `id` has been reported at least `times` times.
  bool WaitFor(DWORD id, std::size_t times = 1, Seconds timeout = Seconds(kPatienceSeconds)) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return Count(id) >= times; });
  }
  std::vector<DWORD> Ids() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ids_;
  }

 private:
  std::size_t Count(DWORD id) const {
    std::size_t n = 0;
    for (DWORD i : ids_) n += i == id;
    return n;
  }
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DWORD> ids_;
};

// One period of five tones per channel, on whole cycles of the period so that it loops without a
// seam; the two channels use different tones, so a swap or a shift between them shows.
inline std::vector<std::int16_t> MultiSine(std::size_t period, unsigned channels) {
  static const unsigned kCycles[2][5] = {{3, 7, 17, 41, 97}, {5, 11, 23, 59, 131}};
  std::vector<std::int16_t> out(period * channels);
  for (unsigned c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < period; ++i) {
      double v = 0;
      for (unsigned k = 0; k < 5; ++k)
        v += 0.15 * std::sin(2 * M_PI * kCycles[c % 2][k] * i / period + 0.7 * k + c);
      out[i * channels + c] = static_cast<std::int16_t>(std::lrint(v * 32767));
    }
  return out;
}

}  // namespace alsatest
