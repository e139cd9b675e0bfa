// A test-only ALSA PCM that speaks nothing but non-interleaved 32-bit floats in stereo, as some
// multichannel cards do, so that the driver has to reach it through ALSA's plug layer. It runs
// on the monotonic clock as a card would: capture yields a known signal (a quadrature pair, so
// that every frame shows its own amplitude, channel order and phase), playback appends every
// frame it is given, interleaved, to the file named by its `file` setting.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

namespace {

// What the tests look for; they keep their own copy of these numbers.
constexpr double kAmplitude = 0.5;
constexpr unsigned kCycleFrames = 48;

struct Planar {
  snd_pcm_ioplug_t io;
  int timer = -1;
  bool running = false;
  timespec started{};
  snd_pcm_uframes_t base = 0;  // hardware position at the start
  std::FILE* played = nullptr;
};

Planar& Of(snd_pcm_ioplug_t* io) { return *static_cast<Planar*>(io->private_data); }

// The hardware position, absolute: where the clock has got to since the start.
snd_pcm_uframes_t Position(const Planar& p) {
  if (!p.running) return p.io.hw_ptr;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double seconds =
      static_cast<double>(now.tv_sec - p.started.tv_sec) + (now.tv_nsec - p.started.tv_nsec) * 1e-9;
  return p.base + static_cast<snd_pcm_uframes_t>(seconds * p.io.rate);
}

snd_pcm_uframes_t Avail(const Planar& p) {
  const snd_pcm_uframes_t position = Position(p);
  if (p.io.stream == SND_PCM_STREAM_CAPTURE)
    return position > p.io.appl_ptr ? position - p.io.appl_ptr : 0;
  const snd_pcm_uframes_t queued = p.io.appl_ptr > position ? p.io.appl_ptr - position : 0;
  return p.io.buffer_size > queued ? p.io.buffer_size - queued : 0;
}

void Arm(Planar& p, bool on) {
  itimerspec period{};
  if (on) {
    const long ns = static_cast<long>(1e9 * p.io.period_size / p.io.rate);
    period.it_interval.tv_sec = ns / 1000000000;
    period.it_interval.tv_nsec = ns % 1000000000;
    period.it_value = period.it_interval;
  }
  timerfd_settime(p.timer, 0, &period, nullptr);
}

int Start(snd_pcm_ioplug_t* io) {
  Planar& p = Of(io);
  p.base = io->hw_ptr;
  clock_gettime(CLOCK_MONOTONIC, &p.started);
  p.running = true;
  Arm(p, true);
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  Planar& p = Of(io);
  p.running = false;
  Arm(p, false);
  return 0;
}

// A capture read too late, or a playback fed too late, is an xrun, as on a card.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  const Planar& p = Of(io);
  const snd_pcm_uframes_t position = Position(p);
  if (p.running && io->stream == SND_PCM_STREAM_CAPTURE && position > io->appl_ptr &&
      position - io->appl_ptr > io->buffer_size)
    return -EPIPE;
  if (p.running && io->stream == SND_PCM_STREAM_PLAYBACK && position > io->appl_ptr) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(position % io->buffer_size);
}

float* Sample(const snd_pcm_channel_area_t& area, snd_pcm_uframes_t frame) {
  return reinterpret_cast<float*>(static_cast<char*>(area.addr) +
                                  (area.first + frame * area.step) / 8);
}

// Frames from the application pointer on: with read and write calls they start there; through
// the emulated mmap buffer `offset` is the place in the ring.
snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  Planar& p = Of(io);
  snd_pcm_uframes_t first = io->appl_ptr;
  if (io->access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED)
    first += (offset + io->buffer_size - io->appl_ptr % io->buffer_size) % io->buffer_size;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
      const double phase =
          2 * M_PI * static_cast<double>((first + i) % kCycleFrames) / kCycleFrames;
      *Sample(areas[0], offset + i) = static_cast<float>(kAmplitude * std::sin(phase));
      *Sample(areas[1], offset + i) = static_cast<float>(kAmplitude * std::cos(phase));
    } else if (p.played) {
      const float frame[2] = {*Sample(areas[0], offset + i), *Sample(areas[1], offset + i)};
      std::fwrite(frame, sizeof frame, 1, p.played);
    }
  }
  if (p.played) std::fflush(p.played);
  return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) { return Stop(io); }

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                unsigned short* revents) {
  Planar& p = Of(io);
  std::uint64_t ticks;
  while (read(p.timer, &ticks, sizeof ticks) > 0) {
  }
  *revents = 0;
  if (nfds > 0 && (pfd[0].revents & (POLLERR | POLLNVAL)))
    *revents = pfd[0].revents;
  else if (Avail(p) >= io->period_size)
    *revents = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  Planar* p = &Of(io);
  if (p->timer >= 0) close(p->timer);
  if (p->played) std::fclose(p->played);
  delete p;
  return 0;
}

snd_pcm_ioplug_callback_t MakeCallbacks() {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.prepare = Prepare;
  c.poll_revents = PollRevents;
  return c;
}

const snd_pcm_ioplug_callback_t kCallbacks = MakeCallbacks();

int Constrain(snd_pcm_ioplug_t* io) {
  static const unsigned kAccess[] = {SND_PCM_ACCESS_RW_NONINTERLEAVED,
                                     SND_PCM_ACCESS_MMAP_NONINTERLEAVED};
  static const unsigned kFormat[] = {SND_PCM_FORMAT_FLOAT_LE};
  static const unsigned kRates[] = {44100, 48000};
  int e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, kAccess);
  if (e >= 0) e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormat);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
  if (e >= 0) e = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, 2, kRates);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 1 << 20);
  if (e >= 0)
    e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 1024, 1 << 22);
  if (e >= 0) e = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  return e;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(varnel_planar) {
  (void)root;
  const char* file = nullptr;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string_view key = id;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "file" && snd_config_get_string(n, &file) >= 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  auto* p = new (std::nothrow) Planar();
  if (!p) return -ENOMEM;
  p->io.private_data = p;
  p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (file && stream == SND_PCM_STREAM_PLAYBACK) p->played = std::fopen(file, "ab");
  if (p->timer < 0 || (file && stream == SND_PCM_STREAM_PLAYBACK && !p->played)) {
    const int e = -errno;
    Close(&p->io);
    return e;
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "Varnel's test PCM of non-interleaved floats";
  p->io.callback = &kCallbacks;
  p->io.poll_fd = p->timer;
  p->io.poll_events = POLLIN;
  int e = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (e < 0) {
    Close(&p->io);
    return e;
  }
  if ((e = Constrain(&p->io)) < 0) {
    snd_pcm_ioplug_delete(&p->io);
    return e;
  }
  *pcmp = p->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(varnel_planar)
}
