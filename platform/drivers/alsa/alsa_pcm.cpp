#include "platform/drivers/alsa/alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivers/alsa/alsa_util.h"

namespace platform::alsa {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to ride out a busy GUI thread, short enough that a reset is quick.
constexpr unsigned kBufferUs = 200000;
constexpr unsigned kPeriodUs = 20000;
// How often a worker looks at its stop flag while the device is quiet.
constexpr int kWaitMs = 50;
// How long Stop waits for a worker before it leaves it to finish on its own.
constexpr auto kStopBound = std::chrono::milliseconds(1000);
// A started stream that moves no frame for this long has lost its device. Not every plugin says
// so: PipeWire's answers a server that died with an overrun after every restart, and one that
// hangs with silence. Five buffers: far beyond a scheduling hiccup, well inside the run's own
// watchdog.
constexpr auto kStallBound = std::chrono::milliseconds(1000);

snd_pcm_format_t SampleFormat(WORD bits, WORD tag = WAVE_FORMAT_PCM) {
  if (tag == WAVE_FORMAT_IEEE_FLOAT)
    return bits == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
  if (tag != WAVE_FORMAT_PCM) return SND_PCM_FORMAT_UNKNOWN;
  switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

snd_pcm_stream_t Direction(bool capture) {
  return capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

// Everything the worker needs; shared with it so that a worker left behind by a bounded Stop
// can still finish safely and close the device itself.
struct Shared {
  snd_pcm_t* pcm = nullptr;
  bool capture = false;
  unsigned rate = 0;
  std::size_t frameBytes = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  WaveSink* sink = nullptr;
  WaveSource* source = nullptr;

  // Held around every call into the core, so that once Stop has set `stopping` no call follows.
  std::mutex callLock;
  bool stopping = false;
  std::atomic<bool> stopFlag{false};

  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = true;

  // A server that hangs would keep the closing thread: the close finishes on its own.
  ~Shared() {
    if (snd_pcm_t* p = pcm) Bounded([p] { snd_pcm_close(p); });
  }

  template <class Call>
  bool Deliver(Call call) {
    std::lock_guard<std::mutex> guard(callLock);
    if (stopping) return false;
    call();
    return true;
  }
};

// Recovers from an xrun or a suspend; false when the device is gone for good.
bool Recover(Shared& s, int error) {
  if (error == -EAGAIN || error == -EINTR) return true;
  if (error != -EPIPE && error != -ESTRPIPE) return false;
  if (snd_pcm_recover(s.pcm, error, 1) < 0) return false;
  if (s.capture && snd_pcm_start(s.pcm) < 0) return false;
  return true;
}

// The stream cannot go on: the core hears why, unless a stop came first.
void Report(Shared& s, MMRESULT result, const std::string& text) {
  WaveEndpoint* endpoint =
      s.capture ? static_cast<WaveEndpoint*>(s.sink) : static_cast<WaveEndpoint*>(s.source);
  s.Deliver([&] { endpoint->Failed(result, text); });
}

// As Report, in ALSA's words.
void Fail(Shared& s, int error, const char* what) {
  const MMRESULT result = FromAlsa(error, what);
  Report(s, result, LastError());
}

// Whether a running stream still moves frames. A stream stalls when no frame has moved for
// kStallBound since the last one that did or since the first of the recoveries that followed
// it (a suspended machine that wakes up starts the clock afresh); a stream that has neither
// moved nor recovered yet may wait (PulseAudio takes about two seconds to start a fresh stream
// on its null sink). A recovery that moved nothing since the last one is followed by a pause of
// one period, so that a device failing at once after every restart costs no busy loop.
class Progress {
 public:
  // `head`: frames the device takes before it is seen to move (a playback buffer fills first).
  explicit Progress(std::size_t head) : head_(head) {}
  void Moved(std::size_t frames) {
    since_ = Clock::now();
    idle_ = false;
    const std::size_t head = std::min(head_, frames);
    head_ -= head;
    moving_ = moving_ || frames > head;
  }
  void Recovered(int error) {
    last_ = snd_strerror(error);
    if (idle_) std::this_thread::sleep_for(std::chrono::microseconds(kPeriodUs));
    if (!idle_) since_ = Clock::now();
    idle_ = true;
  }
  bool Stalled() const { return (moving_ || idle_) && Clock::now() - since_ > kStallBound; }
  // The stall in our words, with the last error the device answered, if any.
  void ReportStall(Shared& s, const char* what) const {
    std::string text = std::string(what) + ": stalled, no frames for " +
                       std::to_string(kStallBound.count()) + " ms";
    if (!last_.empty()) text += " (last ALSA error: " + last_ + ")";
    alsa::Report(s, MMSYSERR_ERROR, text);
  }

 private:
  std::size_t head_;
  bool moving_ = false;
  bool idle_ = false;  // recoveries and no frame since the first of them
  Clock::time_point since_ = Clock::now();
  std::string last_;
};

// Frames that arrived between the last time the buffer was read empty and `until`.
std::size_t FramesSince(const Shared& s, Clock::time_point from, Clock::time_point until) {
  const double seconds = std::chrono::duration<double>(until - from).count();
  return seconds > 0 ? static_cast<std::size_t>(std::llrint(seconds * s.rate)) : 0;
}

void RunCapture(Shared& s) {
  std::vector<unsigned char> buffer(s.period * s.frameBytes);
  if (int e = snd_pcm_start(s.pcm); e < 0) return Fail(s, e, "capture start");
  Clock::time_point drained = Clock::now();
  Progress progress(0);
  while (!s.stopFlag) {
    if (progress.Stalled()) return progress.ReportStall(s, "capture");
    const int ready = snd_pcm_wait(s.pcm, kWaitMs);
    snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(s.pcm, buffer.data(), s.period);
    if (n == -EAGAIN) {
      drained = Clock::now();
      continue;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {
      // An overrun: everything since the buffer was last read empty is gone. The position goes
      // on counting it, so the frames after the gap keep their true place in time.
      if (!Recover(s, static_cast<int>(n))) return Fail(s, static_cast<int>(n), "overrun recovery");
      progress.Recovered(static_cast<int>(n));
      const Clock::time_point restart = Clock::now();
      const std::size_t lost = FramesSince(s, drained, restart);
      drained = restart;
      if (!s.Deliver([&] { s.sink->Lost(lost); })) return;
      continue;
    }
    if (n < 0) {
      if (!Recover(s, static_cast<int>(n))) return Fail(s, static_cast<int>(n), "capture");
      progress.Recovered(static_cast<int>(n));
      continue;
    }
    if (static_cast<snd_pcm_uframes_t>(n) < s.period) drained = Clock::now();
    if (n > 0) progress.Moved(static_cast<std::size_t>(n));
    if (n > 0 && !s.Deliver([&] { s.sink->Capture(buffer.data(), static_cast<std::size_t>(n)); }))
      return;
  }
}

void RunPlayback(Shared& s) {
  std::vector<unsigned char> buffer(s.period * s.frameBytes);
  std::size_t pending = 0;  // rendered frames not yet accepted by ALSA
  std::size_t offset = 0;
  Progress progress(s.buffer);
  // False when the stream cannot go on (reported); otherwise the loop goes on.
  auto recovered = [&](int error) {
    if (!Recover(s, error)) return Fail(s, error, "playback"), false;
    progress.Recovered(error);
    return true;
  };
  while (!s.stopFlag) {
    if (progress.Stalled()) return progress.ReportStall(s, "playback");
    if (pending == 0) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(s.pcm);
      if (avail < 0) {
        if (!recovered(static_cast<int>(avail))) return;
        continue;
      }
      if (static_cast<snd_pcm_uframes_t>(avail) < s.period &&
          snd_pcm_state(s.pcm) == SND_PCM_STATE_RUNNING) {
        const int ready = snd_pcm_wait(s.pcm, kWaitMs);
        if (ready < 0 && !recovered(ready)) return;
        continue;
      }
      const std::size_t n = std::min<std::size_t>(std::max<snd_pcm_sframes_t>(avail, 1), s.period);
      if (!s.Deliver([&] { s.source->Render(buffer.data(), n); })) return;
      pending = n;
      offset = 0;
    }
    const snd_pcm_sframes_t written =
        snd_pcm_writei(s.pcm, buffer.data() + offset * s.frameBytes, pending);
    if (written == -EAGAIN) {
      const int ready = snd_pcm_wait(s.pcm, kWaitMs);
      if (ready < 0 && !recovered(ready)) return;
      continue;
    }
    if (written < 0) {
      if (!recovered(static_cast<int>(written))) return;
      continue;
    }
    if (written > 0) progress.Moved(static_cast<std::size_t>(written));
    pending -= static_cast<std::size_t>(written);
    offset += static_cast<std::size_t>(written);
  }
}

void Run(std::shared_ptr<Shared> s) {
  if (s->capture)
    RunCapture(*s);
  else
    RunPlayback(*s);
  std::lock_guard<std::mutex> guard(s->doneLock);
  s->done = true;
  s->doneSignal.notify_all();
}

// Final: the destructor's Stop() must be this class's own.
class PcmStream final : public WaveStream {
 public:
  explicit PcmStream(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}
  ~PcmStream() override { Stop(); }

  MMRESULT Start() override {
    if (running_) return MMSYSERR_NOERROR;
    if (abandoned_) return MMSYSERR_ERROR;  // the old worker still owns the device
    // Connecting a server's stream waits for the server.
    auto prepared = std::make_shared<int>(0);
    auto shared = s_;
    if (!Bounded([shared, prepared] { *prepared = snd_pcm_prepare(shared->pcm); })) {
      abandoned_ = true;  // the device stays with the call that does not return
      SetLastError(std::string("prepare: ") + kNoAnswer);
      return MMSYSERR_NODRIVER;
    }
    if (*prepared < 0) return FromAlsa(*prepared, "prepare");
    {
      std::lock_guard<std::mutex> guard(s_->callLock);
      s_->stopping = false;
    }
    s_->stopFlag = false;
    s_->done = false;
    try {
      worker_ = std::thread(Run, s_);
    } catch (const std::system_error&) {
      s_->done = true;
      return MMSYSERR_NOMEM;
    }
    running_ = true;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Stop() override {
    if (!running_) return MMSYSERR_NOERROR;
    running_ = false;
    s_->stopFlag = true;
    {
      std::lock_guard<std::mutex> guard(s_->callLock);
      s_->stopping = true;  // from here on the worker calls nothing in the core
    }
    bool finished;
    {
      std::unique_lock<std::mutex> lock(s_->doneLock);
      finished = s_->doneSignal.wait_for(lock, kStopBound, [&] { return s_->done; });
    }
    if (!finished) {
      // A device stuck in the driver must not hang the GUI thread; the worker keeps its share
      // of the device and closes it when it comes back.
      worker_.detach();
      abandoned_ = true;
      return MMSYSERR_NOERROR;
    }
    worker_.join();
    auto shared = s_;
    if (!Bounded([shared] { snd_pcm_drop(shared->pcm); })) abandoned_ = true;
    return MMSYSERR_NOERROR;
  }

 private:
  std::shared_ptr<Shared> s_;
  std::thread worker_;
  bool running_ = false;
  bool abandoned_ = false;
};

MMRESULT Configure(Shared& s, const WAVEFORMATEX& format, bool direct) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_t* pcm = s.pcm;
  if (int e = snd_pcm_hw_params_any(pcm, hw); e < 0) return FromAlsa(e, "hw_params_any");
  if (int e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0)
    return FromAlsa(e, "set_access", true);
  if (int e = snd_pcm_hw_params_set_format(pcm, hw,
                                           SampleFormat(format.wBitsPerSample, format.wFormatTag));
      e < 0)
    return FromAlsa(e, "set_format", true);
  if (int e = snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels); e < 0)
    return FromAlsa(e, "set_channels", true);
  snd_pcm_hw_params_set_rate_resample(pcm, hw, direct ? 0 : 1);
  if (int e = snd_pcm_hw_params_set_rate(pcm, hw, format.nSamplesPerSec, 0); e < 0)
    return FromAlsa(e, "set_rate", true);
  unsigned bufferUs = kBufferUs, periodUs = kPeriodUs;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
  if (int e = snd_pcm_hw_params(pcm, hw); e < 0) return FromAlsa(e, "hw_params", true);

  snd_pcm_hw_params_get_period_size(hw, &s.period, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &s.buffer);
  if (s.period == 0) s.period = std::max<snd_pcm_uframes_t>(s.buffer / 4, 1);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (int e = snd_pcm_sw_params_current(pcm, sw); e < 0) return FromAlsa(e, "sw_params");
  snd_pcm_sw_params_set_avail_min(pcm, sw, s.period);
  // Playback starts by itself once the buffer is full; capture is started explicitly.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, s.capture ? s.buffer * 2 : s.buffer);
  if (int e = snd_pcm_sw_params(pcm, sw); e < 0) return FromAlsa(e, "sw_params");
  return MMSYSERR_NOERROR;
}

}  // namespace

namespace {

// The formats the program can hand a device (WAVE_FORMAT_* mask), and the channel count.
DWORD StandardFormats(snd_pcm_t* pcm, snd_pcm_hw_params_t* any, WORD& channels) {
  snd_pcm_hw_params_t* trial;
  snd_pcm_hw_params_alloca(&trial);
  DWORD formats = 0;
  static const WORD kBits[] = {8, 16};
  for (unsigned group = 0; group < 3; ++group)
    for (unsigned b = 0; b < 2; ++b)
      for (unsigned count = 1; count <= 2; ++count) {
        snd_pcm_hw_params_copy(trial, any);
        if (snd_pcm_hw_params_set_format(pcm, trial, SampleFormat(kBits[b])) < 0 ||
            snd_pcm_hw_params_set_channels(pcm, trial, count) < 0 ||
            snd_pcm_hw_params_test_rate(pcm, trial, 11025u << group, 0) < 0)
          continue;
        formats |= 1u << (group * 4 + b * 2 + (count - 1));
      }
  unsigned maxChannels = 0;
  channels = snd_pcm_hw_params_get_channels_max(any, &maxChannels) >= 0
                 ? static_cast<WORD>(std::min(maxChannels, 2u))
                 : 0;
  return formats;
}

// The sample formats a device offers beyond ours, by ALSA's names ("S32_LE FLOAT_LE").
std::string OtherFormats(snd_pcm_t* pcm, snd_pcm_hw_params_t* any) {
  static const snd_pcm_format_t kOthers[] = {SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_LE,
                                             SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE};
  std::string names;
  for (snd_pcm_format_t f : kOthers)
    if (snd_pcm_hw_params_test_format(pcm, any, f) >= 0)
      names += (names.empty() ? "" : " ") + std::string(snd_pcm_format_name(f));
  return names;
}

// snd_pcm_open, bounded: -ETIMEDOUT (with the text kept for LastError) when the server behind
// the device does not answer; a device that opens after that is closed again. ALSA's own
// messages are kept per thread, so a failed open's text is made where the open ran.
int OpenPcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t direction, int mode) {
  struct Open {
    std::mutex lock;
    snd_pcm_t* pcm = nullptr;
    int result = 0;
    std::string error;
    bool abandoned = false;
  };
  auto open = std::make_shared<Open>();
  const bool answered = Bounded([open, name, direction, mode] {
    snd_pcm_t* p = nullptr;
    ClearAlsaMessage();
    const int e = snd_pcm_open(&p, name.c_str(), direction, mode);
    if (e < 0) FromAlsa(e, "open");
    std::lock_guard<std::mutex> guard(open->lock);
    if (open->abandoned) {
      if (e >= 0) snd_pcm_close(p);
      return;
    }
    open->pcm = p;
    open->result = e;
    if (e < 0) open->error = LastError();
  });
  std::lock_guard<std::mutex> guard(open->lock);
  if (!answered) {
    open->abandoned = true;
    SetLastError(std::string("open: ") + kNoAnswer);
    return -ETIMEDOUT;
  }
  if (open->result < 0) SetLastError(open->error);
  *pcm = open->pcm;
  return open->result;
}

// One probe of an ALSA device name; `why` says what failed. `others` names what ALSA's plug layer
// could convert from: the device's formats beyond ours, or "planar" where it takes no interleaved
// access.
bool ProbeName(const std::string& name, PcmEndpoint& endpoint, std::string& others,
               std::string& why) {
  snd_pcm_t* pcm = nullptr;
  if (int e = OpenPcm(&pcm, name, Direction(endpoint.capture), SND_PCM_NONBLOCK); e < 0) {
    why = LastError();
    return false;
  }
  endpoint.server = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
  snd_pcm_hw_params_t* any;
  snd_pcm_hw_params_alloca(&any);
  endpoint.formats = 0;
  endpoint.channels = 0;
  int e = snd_pcm_hw_params_any(pcm, any);
  if (e < 0) {
    FromAlsa(e, "hw_params");
    why = LastError();
  } else if ((e = snd_pcm_hw_params_set_access(pcm, any, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    FromAlsa(e, "set_access RW_INTERLEAVED");
    why = LastError();
    others = "planar";  // short: it shares the list's 31 characters with the card's name
  } else {
    endpoint.formats = StandardFormats(pcm, any, endpoint.channels);
    if (!endpoint.formats) {
      others = OtherFormats(pcm, any);
      why = "offers none of U8, S16_LE at 11025, 22050 or 44100 Hz" +
            (others.empty() ? std::string() : " (only " + others + ")");
    }
  }
  Bounded([pcm] { snd_pcm_close(pcm); });
  return endpoint.formats != 0;
}

// The wider capture formats the device records natively (WAVE_WIDE_*), asked of it without
// ALSA's format conversion. S24_LE arrives as S32_LE: the plug layer widens it without loss.
DWORD NativeWideFormats(const std::string& name) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE,
                   SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_FORMAT) < 0)
    return 0;
  snd_pcm_hw_params_t* any;
  snd_pcm_hw_params_alloca(&any);
  DWORD wide = 0;
  if (snd_pcm_hw_params_any(pcm, any) >= 0) {
    const auto offers = [&](snd_pcm_format_t f) {
      return snd_pcm_hw_params_test_format(pcm, any, f) >= 0;
    };
    if (offers(SND_PCM_FORMAT_FLOAT_LE)) wide |= WAVE_WIDE_FLOAT32;
    if (offers(SND_PCM_FORMAT_S32_LE) || offers(SND_PCM_FORMAT_S24_LE)) wide |= WAVE_WIDE_PCM32;
    if (offers(SND_PCM_FORMAT_S24_3LE)) wide |= WAVE_WIDE_PCM24;
  }
  snd_pcm_close(pcm);
  return wide;
}

bool ProbeSampleFormats(PcmEndpoint& endpoint, std::string& why) {
  std::string others;
  if (ProbeName(endpoint.device, endpoint, others, why)) return true;
  const bool converts = endpoint.device.compare(0, 4, "plug") == 0;
  if (others.empty() || converts) return false;
  // A device that only speaks 24 or 32 bits or floats, or only non-interleaved: ALSA's plug layer
  // converts our samples.
  PcmEndpoint plugged = endpoint;
  plugged.device = "plug:'" + endpoint.device + "'";
  std::string ignored, plugWhy;
  if (!ProbeName(plugged.device, plugged, ignored, plugWhy)) {
    why += "; through plug: " + plugWhy;
    return false;
  }
  plugged.server = endpoint.server;
  plugged.conversion = "plug from " + others.substr(0, others.find(' '));
  endpoint = plugged;
  return true;
}

}  // namespace

bool ProbeEndpoint(PcmEndpoint& endpoint, std::string& why) {
  if (!ProbeSampleFormats(endpoint, why)) return false;
  endpoint.wide = endpoint.capture ? NativeWideFormats(endpoint.direct) : 0;
  return true;
}

MMRESULT OpenStream(const PcmEndpoint& endpoint, const WAVEFORMATEX& format, DWORD flags,
                    WaveSink* sink, WaveSource* source, std::unique_ptr<WaveStream>& stream) {
  if (SampleFormat(format.wBitsPerSample, format.wFormatTag) == SND_PCM_FORMAT_UNKNOWN ||
      format.nChannels == 0 || format.nSamplesPerSec == 0)
    return WAVERR_BADFORMAT;
  const bool direct = (flags & WAVE_FORMAT_DIRECT) != 0;
  auto shared = std::make_shared<Shared>();
  shared->capture = endpoint.capture;
  shared->rate = format.nSamplesPerSec;
  shared->frameBytes = static_cast<std::size_t>(format.nChannels) * format.wBitsPerSample / 8;
  shared->sink = sink;
  shared->source = source;
  ClearAlsaMessage();
  const std::string& name = direct ? endpoint.direct : endpoint.device;
  const int mode =
      SND_PCM_NONBLOCK |
      (direct ? SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT : 0);
  if (int e = OpenPcm(&shared->pcm, name, Direction(endpoint.capture), mode); e < 0) {
    shared->pcm = nullptr;
    if (e == -ETIMEDOUT) return MMSYSERR_NODRIVER;
    // The code from ALSA's error, the text (with ALSA's own message) from where the open ran.
    const std::string Text = LastError();
    const MMRESULT r = FromAlsa(e, "open");
    SetLastError(Text);
    return r;
  }
  if (MMRESULT r = Configure(*shared, format, direct)) return r;
  stream = std::make_unique<PcmStream>(std::move(shared));
  return MMSYSERR_NOERROR;
}

}  // namespace platform::alsa
