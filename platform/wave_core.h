// The wave queue semantics shared by every driver: one WaveDevice per open handle keeps the
// header queue, the loop state, the position and the start flag. The driver moves frames through
// the device's WaveSink (capture) or WaveSource (playback) side, possibly from its own thread.
//
// Locking: one core lock guards every device's queue state; the GUI side takes it briefly, a
// driver thread takes it inside Capture/Render. The driver is never called with the lock held.
// Notifications are queued in an outbox under the lock and posted after it is released, in the
// order queued (a separate posting lock keeps two flushing threads from reordering them).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/driver.h"

namespace platform::core {

std::mutex& CoreLock();

// Queues a notification; the caller holds the core lock.
void QueuePost(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts what is queued; the caller does not hold the core lock.
void FlushPosts();

class WaveDevice : public WaveSink, public WaveSource {
 public:
  WaveDevice(bool input, const WAVEFORMATEX& format, HWND window);

  // WaveSink
  void Capture(const void* frames, std::size_t count) override;
  void Lost(std::size_t count) override;
  // WaveSink and WaveSource: unfilled input space, or unplayed output (one pass of a loop).
  std::size_t QueuedFrames() const override;
  // WaveSink and WaveSource: what is left of the buffer being filled or played.
  std::size_t FramesToNextBuffer() const override;
  // WaveSource
  std::size_t Render(void* frames, std::size_t count) override;
  bool LoopInfo(std::uint64_t known, std::uint64_t& generation, std::size_t& offset,
                std::vector<unsigned char>& pass) const override;
  // WaveEndpoint: keeps the first fault and tells the window once (MM_WIM_ERROR / MM_WOM_ERROR).
  void Failed(MMRESULT result, const std::string& text) override;
  // Queues the open notification, and behind it a fault that came before it.
  void Announce();
  // The fault kept, or 0 with an empty text; called with the core lock held.
  MMRESULT Fault(std::string& text) const {
    text = faultText_;
    return fault_;
  }

  // The rest is called with the core lock held.
  void Queue(WAVEHDR* header);
  // Returns every queued header in order (a reset), and for an input stops counting.
  void ReturnAll();
  // Returns the input buffer being filled if it holds anything (a stop).
  void ReturnPartial();
  bool Empty() const { return queue_.empty(); }

  const bool input;
  const WAVEFORMATEX format;
  const HWND window;
  std::uintptr_t handle = 0;
  std::unique_ptr<WaveStream> stream;  // touched on the GUI thread only
  bool started = false;                // input: frames count and fill buffers
  std::uint64_t position = 0;          // frames since start (input) or played (output)

 private:
  void Return(WAVEHDR* header);
  // The queue changed: a new generation for LoopInfo.
  void Changed();
  void FinishPlayed();
  std::size_t Usable(const WAVEHDR* header) const;

  const std::size_t align_;
  std::deque<WAVEHDR*> queue_;
  // Output: the header playing (an index into the queue; headers of a loop stay queued until
  // the loop ends, so a loop always starts at the front), the byte offset in it, the loop state.
  std::size_t play_ = 0;
  std::size_t offset_ = 0;
  bool inLoop_ = false;
  DWORD loopsLeft_ = 0;
  std::uint64_t generation_ = 0;
  bool announced_ = false;
  MMRESULT fault_ = MMSYSERR_NOERROR;
  std::string faultText_;
};

}  // namespace platform::core
