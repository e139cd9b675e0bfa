/*
 * Moves sound between a driver's thread and the headers the program has queued, and tells the
 * program's window as headers finish. Queue appends a header; Capture fills from the front, while
 * Render reads at play_ and lets FinishPlayed decide whether the header leaves or waits for
 * another loop pass. Headers leave through Return, which sets their flags and puts a message in
 * the outbox. Methods that a driver calls take the core lock themselves and, where they may have
 * queued messages, call FlushPosts after releasing it; the others rely on the caller's lock.
 */
#include "platform/wave_core.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/accounting.h"

namespace platform::core {
namespace {

struct Post {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct Outbox {
  // Taken before the core lock in FlushPosts. Taking it while holding the core lock would reverse
  // that order and could deadlock.
  std::mutex postLock;
  std::vector<Post> pending;  // under the core lock
};

Outbox& Box() {
  static Outbox* box = new Outbox;
  return *box;
}

}  // namespace

std::mutex& CoreLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void QueuePost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != 0) Box().pending.push_back(Post{window, message, wParam, lParam});
}

void FlushPosts() {
  std::lock_guard<std::mutex> order(Box().postLock);
  std::vector<Post> batch;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    batch.swap(Box().pending);
  }
  for (const Post& p : batch) PostMessage(p.window, p.message, p.wParam, p.lParam);
}

// align_ is at least 1, so the divisions by it are defined even for a block alignment of 0.
WaveDevice::WaveDevice(bool input, const WAVEFORMATEX& format, HWND window)
    : input(input),
      format(format),
      window(window),
      align_(format.nBlockAlign == 0 ? 1 : format.nBlockAlign) {}

// Counts whole frames only: a buffer of 1003 bytes with 4-byte frames has 1000 usable bytes, and
// the last 3 are neither filled nor played.
std::size_t WaveDevice::Usable(const WAVEHDR* header) const {
  return header->dwBufferLength / align_ * align_;
}

// One count for every device, so that a generation never repeats, not even on another device.
void WaveDevice::Changed() {
  // Guarded by the core lock. The first value given is 1, so 0 never matches a device that has had
  // a header queued.
  static std::uint64_t last = 0;
  generation_ = ++last;
}

// Marks and reports the header but leaves it in queue_; the caller must remove it.
void WaveDevice::Return(WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  QueuePost(window, input ? MM_WIM_DATA : MM_WOM_DONE, handle, reinterpret_cast<LPARAM>(header));
}

void WaveDevice::Queue(WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  if (input) header->dwBytesRecorded = 0;
  queue_.push_back(header);
  Changed();
}

void WaveDevice::ReturnAll() {
  for (WAVEHDR* h : queue_) Return(h);
  queue_.clear();
  Changed();
  // The read point must go back with the queue, or the next header queued would lie before play_
  // and never be rendered.
  play_ = offset_ = 0;
  inLoop_ = false;
  position = 0;
  started = false;
}

void WaveDevice::ReturnPartial() {
  if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) {
    Return(queue_.front());
    queue_.pop_front();
    Changed();
  }
}

void WaveDevice::Capture(const void* frames, std::size_t count) {
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    if (!started) return;
    // Counts all delivered frames, even those that find no buffer; framesRecorded below counts
    // just the stored ones.
    position += count;
    auto* src = static_cast<const unsigned char*>(frames);
    std::size_t bytes = count * align_;
    std::size_t stored = 0;
    while (bytes > 0 && !queue_.empty()) {
      WAVEHDR* h = queue_.front();
      // A delivery may span buffers: 1200 bytes arriving at an empty 1000-byte header fill it, and
      // the remaining 200 go to the next.
      const std::size_t n = std::min(bytes, Usable(h) - h->dwBytesRecorded);
      std::memcpy(h->lpData + h->dwBytesRecorded, src, n);
      h->dwBytesRecorded += static_cast<DWORD>(n);
      src += n;
      bytes -= n;
      stored += n;
      // Also true for a header with no usable bytes, where n is 0; without returning it the loop
      // would not advance.
      if (h->dwBytesRecorded >= Usable(h)) {
        Return(h);
        queue_.pop_front();
        Changed();
      }
    }
    Accounts().framesRecorded += stored / align_;
  }
  FlushPosts();
}

void WaveDevice::Lost(std::size_t count) {
  std::lock_guard<std::mutex> guard(CoreLock());
  if (started) position += count;
}

std::size_t WaveDevice::QueuedFrames() const {
  std::lock_guard<std::mutex> guard(CoreLock());
  std::size_t bytes = 0;
  if (input) {
    for (const WAVEHDR* h : queue_) bytes += Usable(h) - h->dwBytesRecorded;
  } else {
    for (std::size_t i = play_; i < queue_.size(); ++i) bytes += Usable(queue_[i]);
    bytes -= std::min(bytes, offset_);
  }
  return bytes / align_;
}

std::size_t WaveDevice::FramesToNextBuffer() const {
  std::lock_guard<std::mutex> guard(CoreLock());
  if (input) {
    if (queue_.empty()) return 0;
    return (Usable(queue_.front()) - queue_.front()->dwBytesRecorded) / align_;
  }
  if (play_ >= queue_.size()) return 0;
  return (Usable(queue_[play_]) - offset_) / align_;
}

// The header at play_ has been played to its end.
void WaveDevice::FinishPlayed() {
  WAVEHDR* h = queue_[play_];
  offset_ = 0;
  // Outside a loop play_ is 0, so the header just played is the front one.
  if (!inLoop_) {
    Return(h);
    queue_.pop_front();
    Changed();
    return;
  }
  if (!(h->dwFlags & WHDR_ENDLOOP)) {
    ++play_;
    return;
  }
  // One pass runs from the front to the header at play_. With loopsLeft_ at 3, the count drops to
  // 2 and 1 and replays, then reaches 0 and returns the whole loop together.
  std::size_t passBytes = 0;
  for (std::size_t i = 0; i <= play_; ++i) passBytes += Usable(queue_[i]);
  // An empty loop would never end; it counts as played out.
  if (--loopsLeft_ > 0 && passBytes > 0) {
    play_ = 0;
    return;
  }
  for (std::size_t i = 0; i <= play_; ++i) {
    Return(queue_.front());
    queue_.pop_front();
  }
  Changed();
  play_ = 0;
  inLoop_ = false;
}

std::size_t WaveDevice::Render(void* frames, std::size_t count) {
  auto* dst = static_cast<unsigned char*>(frames);
  const std::size_t want = count * align_;
  std::size_t done = 0;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    while (done < want && play_ < queue_.size()) {
      WAVEHDR* h = queue_[play_];
      if (offset_ == 0 && !inLoop_ && (h->dwFlags & WHDR_BEGINLOOP)) {
        inLoop_ = true;
        // dwLoops is the total number of passes, so 0 and 1 both play the loop once.
        loopsLeft_ = std::max<DWORD>(h->dwLoops, 1);
      }
      const std::size_t n = std::min(Usable(h) - offset_, want - done);
      std::memcpy(dst + done, h->lpData + offset_, n);
      done += n;
      offset_ += n;
      if (offset_ >= Usable(h)) FinishPlayed();
    }
    position += done / align_;
    Accounts().framesPlayed += done / align_;
  }
  // Fills what the queue could not supply with silence, which is the midpoint 0x80 for unsigned
  // 8-bit samples. The return value counts only the real frames.
  std::memset(dst + done, format.wBitsPerSample == 8 ? 0x80 : 0, want - done);
  FlushPosts();
  return done / align_;
}

void WaveDevice::Failed(MMRESULT result, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    if (fault_ != MMSYSERR_NOERROR) return;
    // A non-zero fault_ marks that a fault is kept, so a success code is replaced.
    fault_ = result == MMSYSERR_NOERROR ? MMSYSERR_ERROR : result;
    faultText_ = text;
    if (announced_) QueuePost(window, input ? MM_WIM_ERROR : MM_WOM_ERROR, handle, fault_);
  }
  FlushPosts();
}

void WaveDevice::Announce() {
  announced_ = true;
  QueuePost(window, input ? MM_WIM_OPEN : MM_WOM_OPEN, handle, 0);
  if (fault_ != MMSYSERR_NOERROR)
    QueuePost(window, input ? MM_WIM_ERROR : MM_WOM_ERROR, handle, fault_);
}

bool WaveDevice::LoopInfo(std::uint64_t known, std::uint64_t& generation, std::size_t& offset,
                          std::vector<unsigned char>& pass) const {
  std::lock_guard<std::mutex> guard(CoreLock());
  if (play_ >= queue_.size()) return false;
  // A loop at the front counts as current even before Render has entered it.
  const bool entering = play_ == 0 && offset_ == 0 && (queue_[0]->dwFlags & WHDR_BEGINLOOP);
  if (!inLoop_ && !entering) return false;
  std::size_t end = play_;
  while (end < queue_.size() && !(queue_[end]->dwFlags & WHDR_ENDLOOP)) ++end;
  if (end == queue_.size()) return false;
  offset = offset_;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i <= end; ++i) {
    // Turns the place in the current header into one in the whole pass: with headers of 400 and
    // 600 bytes, 100 bytes into the second is offset 500 of 1000.
    if (i < play_) offset += Usable(queue_[i]);
    bytes += Usable(queue_[i]);
  }
  generation = generation_;
  // The bytes are copied only if the caller's generation is out of date; the offset is refreshed
  // either way.
  if (known != generation_) {
    pass.clear();
    pass.reserve(bytes);
    for (std::size_t i = 0; i <= end; ++i)
      pass.insert(pass.end(), queue_[i]->lpData, queue_[i]->lpData + Usable(queue_[i]));
  }
  return bytes > 0;
}

}  // namespace platform::core
