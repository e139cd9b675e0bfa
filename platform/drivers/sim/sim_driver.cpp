// The simulated card: device description, streams and the three clock modes. Everything here
// runs on the GUI thread (the timers are GUI-thread timers), so the card needs no lock of its own;
// it talks to the core only through WaveSink and WaveSource.
#include "platform/drivers/sim/sim_driver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/clock.h"
#include "platform/drivers/sim/sim_fixture.h"
#include "platform/drivers/sim/sim_mixer.h"
#include "platform/faults.h"
#include "platform/registry.h"

namespace sim {
namespace {

constexpr std::size_t kChunk = 1024;  // frames per step of the simulated clocks
// The real-time clock wakes when the next buffer is due, but at least this often (a buffer queued
// meanwhile waits no longer) and at most once a millisecond.
constexpr int kRealTimeIdleMs = 50;
constexpr const char* kStreamFaultText = "the simulated card's stream has stopped (injected fault)";

class SimDriver;
// Not an owner: the driver list holds the card, whose constructor sets this pointer and whose
// destructor clears it.
SimDriver* current = nullptr;

// The program's card: the typical one (tests choose theirs with UseSimulatorOnly).
Config& Defaults() {
  static Config* config = new Config(TypicalConfig());
  return *config;
}

// One open stream, which does little itself: it enrols with the card for as long as it lives, and
// Start, Stop and Kick set `running` or wake the clock. The sound moves in SimDriver::Step. An
// input has only `sink`, an output only `source`; the other pointer is null, so code must look at
// `input` first.
class SimStream : public platform::WaveStream {
 public:
  SimStream(SimDriver& card, bool input, const WAVEFORMATEX& format, platform::WaveSink* sink,
            platform::WaveSource* source);
  ~SimStream() override;
  MMRESULT Start() override;
  MMRESULT Stop() override;
  void Kick() override;

  SimDriver& card;
  const bool input;
  const WAVEFORMATEX format;
  platform::WaveSink* const sink;
  platform::WaveSource* const source;
  bool running = false;
  bool failed = false;  // an injected stream fault: it never runs again
};

// The card seen from three sides: driver for the registry, SimCard for tests and the program,
// clock for simulated time. The three clock modes differ in who calls Step and with how many
// frames: RealTimeTick, FreeRunningTick or Advance. Streams are registered by pointer and not
// owned, so the card must outlive them.
class SimDriver : public platform::Driver, public SimCard, public platform::Clock {
 public:
  explicit SimDriver(const Config& config) {
    current = this;
    fixture_.Configure(config);
    converter_.Configure(config);
    config_ = config;
    startOfDay_ = platform::SystemNow();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kRealTimeIdleMs);
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { RealTimeTick(); });
    // Needs config_ in place, since it reads the clock mode there. No stream exists yet, so the
    // wall-clock timer does not start.
    ApplyMode();
    mixer_ = MakeSimMixer(*this);
  }
  ~SimDriver() override {
    // The installed clock may be this card, so it is taken out before the object goes. `current`
    // is cleared only if it is still this card, as a later one may have put itself there.
    platform::SetClock(nullptr);
    if (current == this) current = nullptr;
  }

  // platform::Driver
  std::string Name() const override { return "Simulator"; }
  unsigned WaveInCount() override { return config_.devices ? 1 : 0; }
  unsigned WaveOutCount() override { return config_.devices ? 1 : 0; }
  MMRESULT WaveInCaps(unsigned index, WAVEINCAPSA& caps) override {
    if (index >= WaveInCount()) return MMSYSERR_BADDEVICEID;
    caps = WAVEINCAPSA{};
    FillName(caps.szPname);
    caps.dwFormats = config_.inFormats;
    caps.wChannels = 2;
    caps.dwSupport = config_.settled ? WAVECAPS_SETTLED : 0;
    caps.dwWideFormats = WideFormats();
    return MMSYSERR_NOERROR;
  }
  MMRESULT WaveOutCaps(unsigned index, WAVEOUTCAPSA& caps) override {
    if (index >= WaveOutCount()) return MMSYSERR_BADDEVICEID;
    caps = WAVEOUTCAPSA{};
    FillName(caps.szPname);
    caps.dwFormats = config_.outFormats;
    caps.wChannels = 2;
    caps.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | (config_.sync ? WAVECAPS_SYNC : 0);
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenWaveIn(unsigned index, const WAVEFORMATEX& format, DWORD flags,
                      platform::WaveSink& sink,
                      std::unique_ptr<platform::WaveStream>& stream) override {
    return OpenStream(true, index, format, flags, &sink, nullptr, stream);
  }
  MMRESULT OpenWaveOut(unsigned index, const WAVEFORMATEX& format, DWORD flags,
                       platform::WaveSource& source,
                       std::unique_ptr<platform::WaveStream>& stream) override {
    return OpenStream(false, index, format, flags, nullptr, &source, stream);
  }
  unsigned MixerCount() override { return mixer_ && config_.devices ? 1 : 0; }
  platform::MixerDevice* Mixer(unsigned index) override {
    return index < MixerCount() ? mixer_.get() : nullptr;
  }
  int MixerOfWaveIn(unsigned waveIndex) override {
    return MixerCount() > 0 && waveIndex < WaveInCount() ? 0 : -1;
  }
  int MixerOfWaveOut(unsigned waveIndex) override {
    return MixerCount() > 0 && waveIndex < WaveOutCount() ? 0 : -1;
  }

  // SimCard
  const Config& GetConfig() const override { return config_; }
  void SetConfig(const Config& config) override {
    // Kept for the case that the fixture refuses the new element: then only `zx` goes back, and
    // the rest of the new configuration stays.
    const std::string zx = config_.zx;
    config_ = config;
    if (!fixture_.Configure(config_)) config_.zx = zx;
    converter_.Configure(config_);
    ApplyMode();
  }
  bool SetZx(const std::string& text) override {
    if (!circuit::Parse(text)) return false;
    Config c = config_;
    c.zx = text;
    config_ = c;
    fixture_.Configure(config_);
    return true;
  }
  void SetOutputPathGain(int channel, long double gain) override {
    fixture_.SetOutputPathGain(channel, gain);
  }
  void SetInputPathGain(int channel, long double gain) override {
    converter_.SetPathGain(channel, gain);
  }
  void SetInputSourceWired(bool wired) override { converter_.SetWired(wired); }
  ClockMode Mode() const override { return config_.clock; }
  void SetMode(ClockMode mode) override {
    config_.clock = mode;
    ApplyMode();
  }
  void Advance(std::size_t frames) override;
  double Seconds() const override { return seconds_; }
  const OpenRecord& LastWaveInOpen() const override { return lastIn_; }
  const OpenRecord& LastWaveOutOpen() const override { return lastOut_; }
  std::uint64_t FramesPlayed() const override { return played_; }
  std::uint64_t FramesRecorded() const override { return recorded_; }

  // platform::Clock (installed in the simulated modes)
  double Now() override {
    // Time of day as a fraction of a day, wrapped at midnight: a start of 0.75 plus 43200 s gives
    // 1.25, returned as 0.25.
    const double day = startOfDay_ + seconds_ / 86400.0;
    return day - std::floor(day);
  }
  void Sleep(DWORD ms) override { seconds_ += ms / 1000.0; }

  void Add(SimStream* s) {
    streams_.push_back(s);
    if (config_.clock == ClockMode::RealTime) StartWallClock();
  }
  // Leaves the timer running; RealTimeTick stops it when it finds no stream.
  void Remove(SimStream* s) {
    streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
  }
  void Kick();

 private:
  void FillName(char* name) const {
    std::strncpy(name, config_.name.c_str(), MAXPNAMELEN - 1);
    name[MAXPNAMELEN - 1] = '\0';
  }
  MMRESULT CheckFormat(bool input, const WAVEFORMATEX& format, DWORD flags) const;
  // The input's formats beyond 16 bits: those of its converter's resolution.
  DWORD WideFormats() const {
    return config_.bits == 24 ? WAVE_WIDE_PCM24 : config_.bits == 32 ? WAVE_WIDE_PCM32 : 0;
  }
  MMRESULT OpenStream(bool input, unsigned index, const WAVEFORMATEX& format, DWORD flags,
                      platform::WaveSink* sink, platform::WaveSource* source,
                      std::unique_ptr<platform::WaveStream>& stream);
  void ApplyMode();
  // The real-time timer runs only while a stream exists (and needs the Qt event loop).
  void StartWallClock() {
    // A running timer is left alone: wall_ and wallFramesDone_ form a pair, and resetting them
    // halfway would shift the time base.
    if (timer_.isActive() || streams_.empty()) return;
    wall_.start();
    wallFramesDone_ = 0;
    timer_.start(1);
  }
  void FreeRunningTick();
  void RealTimeTick();
  int NextTickMs() const;
  void Step(std::size_t frames);
  DWORD ReferenceRate() const;

  Config config_;
  Fixture fixture_;
  InputConverter converter_;
  // Reused by every step, so that a step allocates nothing once they have grown.
  std::vector<double> left_, right_;
  std::vector<unsigned char> bytes_, pass_;
  std::vector<SimStream*> streams_;
  std::unique_ptr<platform::MixerDevice> mixer_;
  OpenRecord lastIn_, lastOut_;
  std::uint64_t played_ = 0, recorded_ = 0;
  double seconds_ = 0;
  double startOfDay_ = 0;
  bool tickPending_ = false;
  QObject context_;  // owns the posted ticks; they die with the card
  QTimer timer_;
  QElapsedTimer wall_;
  double wallFramesDone_ = 0;
};

SimStream::SimStream(SimDriver& card, bool input, const WAVEFORMATEX& format,
                     platform::WaveSink* sink, platform::WaveSource* source)
    : card(card), input(input), format(format), sink(sink), source(source) {
  card.Add(this);
}
SimStream::~SimStream() { card.Remove(this); }
// Setting `running` alone moves nothing: in free-running mode no tick need be pending while no
// input records, so Start must kick the clock. A failed stream stays refused until it is opened
// anew.
MMRESULT SimStream::Start() {
  if (failed) return MMSYSERR_NODRIVER;
  running = true;
  card.Kick();
  return MMSYSERR_NOERROR;
}
MMRESULT SimStream::Stop() {
  running = false;
  return MMSYSERR_NOERROR;
}
void SimStream::Kick() { card.Kick(); }

MMRESULT SimDriver::CheckFormat(bool input, const WAVEFORMATEX& format, DWORD flags) const {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
  const WORD bits = format.wBitsPerSample;
  // Only the input has formats above 16 bits, and only the one of its own converter: with `bits`
  // at 24, a 32-bit open is refused.
  const bool wide = input && ((bits == 24 && (WideFormats() & WAVE_WIDE_PCM24) != 0) ||
                              (bits == 32 && (WideFormats() & WAVE_WIDE_PCM32) != 0));
  if (bits != 8 && bits != 16 && !wide) return WAVERR_BADFORMAT;
  if (format.nChannels != 1 && format.nChannels != 2) return WAVERR_BADFORMAT;
  const auto& rates = config_.rates;
  if (std::find(rates.begin(), rates.end(), format.nSamplesPerSec) == rates.end())
    return WAVERR_BADFORMAT;
  if ((flags & WAVE_FORMAT_DIRECT) && !config_.acceptDirect) return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}

MMRESULT SimDriver::OpenStream(bool input, unsigned index, const WAVEFORMATEX& format, DWORD flags,
                               platform::WaveSink* sink, platform::WaveSource* source,
                               std::unique_ptr<platform::WaveStream>& stream) {
  OpenRecord& record = input ? lastIn_ : lastOut_;
  record = OpenRecord{true, format, flags, MMSYSERR_NOERROR};
  MMRESULT r = index >= (input ? WaveInCount() : WaveOutCount())
                   ? MMSYSERR_BADDEVICEID
                   : CheckFormat(input, format, flags);
  // One stream per direction. The test of `r` lets an earlier error stand, so a bad format on a
  // busy input reports WAVERR_BADFORMAT, not MMSYSERR_ALLOCATED.
  for (SimStream* s : streams_)
    if (r == MMSYSERR_NOERROR && s->input == input) r = MMSYSERR_ALLOCATED;
  record.result = r;
  if (r != MMSYSERR_NOERROR) return r;
  stream = std::make_unique<SimStream>(*this, input, format, sink, source);
  return MMSYSERR_NOERROR;
}

// Brings clock and timer in line with config_.clock. A free-running tick already posted is not
// withdrawn; it checks the mode itself and drops out. The closing Kick gets a running input moving
// after a change to free-running mode.
void SimDriver::ApplyMode() {
  const bool simulated = config_.clock != ClockMode::RealTime;
  platform::SetClock(simulated ? this : nullptr);
  if (simulated)
    timer_.stop();
  else
    StartWallClock();
  Kick();
}

void SimDriver::Kick() {
  // A buffer queued or a stream started may be due before the real-time clock's next wake.
  if (config_.clock == ClockMode::RealTime && timer_.isActive()) {
    const int ms = NextTickMs();
    // Moves the wake forward only: with 40 ms left and a buffer due in 12 the timer restarts at
    // 12, with 5 ms left it stays.
    if (timer_.remainingTime() > ms) timer_.start(ms);
    return;
  }
  if (config_.clock != ClockMode::FreeRunning || tickPending_) return;
  // Further kicks before the tick runs fold into this one. The queued connection matters even on
  // one thread: a kick made during a step returns at once and cannot nest a second step in the
  // first.
  tickPending_ = true;
  QMetaObject::invokeMethod(
      &context_, [this] { FreeRunningTick(); }, Qt::QueuedConnection);
}

// Free-running time moves while an input records, by at most what its queued buffers take, so
// it can never overrun; each step is one posted event, so the notifications of a step are
// handled before the next one runs.
void SimDriver::FreeRunningTick() {
  tickPending_ = false;
  if (config_.clock != ClockMode::FreeRunning) return;
  std::size_t frames = std::numeric_limits<std::size_t>::max();
  bool recording = false;
  for (SimStream* s : streams_) {
    if (!s->input || !s->running) continue;
    recording = true;
    frames = std::min(frames, s->sink->QueuedFrames());
  }
  // No next tick is posted here, so time stands still until something calls Kick again, such as
  // Start.
  if (!recording || frames == 0) return;
  // With 5000 frames queued and none added, time moves by 1024 four times and then by 904.
  Step(std::min(frames, kChunk));
  if (config_.stepDelayMs == 0) return Kick();
  // A slow machine: the next step comes later in wall time, simulated time is not affected.
  if (tickPending_) return;
  tickPending_ = true;
  QTimer::singleShot(static_cast<int>(config_.stepDelayMs), &context_,
                     [this] { FreeRunningTick(); });
}

void SimDriver::RealTimeTick() {
  if (streams_.empty()) {
    timer_.stop();
    return;
  }
  // Counts from the timer's start instead of adding up intervals, so late wakes cause no drift. At
  // 44100 Hz, 463.05 frames are due after 10.5 ms; with 441 done, 22 move now, and the fraction
  // stays for the next tick.
  const double due = wall_.nsecsElapsed() * 1e-9 * ReferenceRate();
  const auto frames = static_cast<std::size_t>(due - wallFramesDone_);
  if (frames > 0) {
    wallFramesDone_ += frames;
    Step(frames);
  }
  timer_.start(NextTickMs());
}

// Until the first buffer of a running stream is due: nothing is returned before.
int SimDriver::NextTickMs() const {
  std::size_t next = 0;
  for (SimStream* s : streams_) {
    if (!s->running) continue;
    const std::size_t n =
        s->input ? s->sink->FramesToNextBuffer() : s->source->FramesToNextBuffer();
    if (n > 0 && (next == 0 || n < next)) next = n;
  }
  if (next == 0) return kRealTimeIdleMs;
  const double rate = ReferenceRate();
  const double elapsed = wall_.nsecsElapsed() * 1e-9 * rate - wallFramesDone_;
  // Rounded up, so the wake does not fall just before the buffer is due: 1024 frames less 100
  // elapsed at 48000 Hz is 19.25 ms, so 20. A wait of 4800 frames would be 100 ms and is cut to
  // 50.
  const double ms = std::ceil((static_cast<double>(next) - elapsed) * 1000.0 / rate);
  return static_cast<int>(std::clamp(ms, 1.0, static_cast<double>(kRealTimeIdleMs)));
}

// An input's rate counts whether or not it is running; without an input the first stream's does.
// The 48000 for no stream at all keeps Step's division valid: Advance(4800) then adds 0.1 s.
DWORD SimDriver::ReferenceRate() const {
  for (SimStream* s : streams_)
    if (s->input) return s->format.nSamplesPerSec;
  return streams_.empty() ? 48000 : streams_.front()->format.nSamplesPerSec;
}

void SimDriver::Advance(std::size_t frames) {
  // Long spans go in steps of up to 8192 frames, each with its own fault check: 20000 becomes
  // 8192, 8192 and 3616.
  while (frames > 0) {
    const std::size_t n = std::min(frames, kChunk * 8);
    Step(n);
    frames -= n;
  }
}

// One step of time: the output plays, the fixture answers, the input records.
void SimDriver::Step(std::size_t frames) {
  // Faults come first, one check per running stream and step, so a stream that fails in this step
  // moves no more frames.
  for (SimStream* s : streams_) {
    if (!s->running) continue;
    const MMRESULT fault = platform::faults::Check(s->input ? "waveInStream" : "waveOutStream");
    if (fault == MMSYSERR_NOERROR) continue;
    // Both flags are set before the endpoint hears of the fault, so a Start made in response is
    // refused.
    s->running = false;
    s->failed = true;
    platform::WaveEndpoint* endpoint = s->input ? static_cast<platform::WaveEndpoint*>(s->sink)
                                                : static_cast<platform::WaveEndpoint*>(s->source);
    endpoint->Failed(fault, kStreamFaultText);
  }
  bool played = false;
  for (SimStream* s : streams_) {
    if (s->input || !s->running) continue;
    played = true;
    Fixture::Loop loop;
    const bool looped =
        s->source->LoopInfo(fixture_.Generation(), loop.generation, loop.offset, pass_);
    // pass_ goes along only when the loop's generation differs from the fixture's; otherwise the
    // pointer stays as Loop was made.
    if (looped && loop.generation != fixture_.Generation()) loop.pass = &pass_;
    bytes_.resize(frames * s->format.nBlockAlign);
    const std::size_t fromHeaders = s->source->Render(bytes_.data(), frames);
    played_ += frames;
    // Leaves the response in left_ and right_, which the input loop below converts. OpenStream
    // admits one output, so no second one overwrites it.
    fixture_.Respond(s->format, bytes_.data(), frames, fromHeaders, looped ? &loop : nullptr, left_,
                     right_);
  }
  // left_ and right_ may still hold an earlier response; without a running output they must be
  // reset to silence of this step's length.
  if (!played) {
    left_.assign(frames, 0);
    right_.assign(frames, 0);
  }
  for (SimStream* s : streams_) {
    if (!s->input || !s->running) continue;
    bytes_.resize(frames * s->format.nBlockAlign);
    converter_.Convert(s->format, left_, right_, frames, bytes_.data());
    s->sink->Capture(bytes_.data(), frames);
    recorded_ += frames;
  }
  // Advanced last, so Now() called during Render or Capture does not yet include this step. 1024
  // frames at 48000 Hz add about 0.0213 s.
  seconds_ += static_cast<double>(frames) / ReferenceRate();
}

}  // namespace

std::unique_ptr<platform::Driver> MakeSimDriver(const Config& config) {
  return std::make_unique<SimDriver>(config);
}

SimCard* Card() { return current; }

// The registry maps the global index to a driver and that driver's own index; only the driver is
// compared. False when no card exists or the index does not resolve.
bool IsCardWaveIn(UINT device) {
  platform::Driver* driver = nullptr;
  unsigned local = 0;
  return current && platform::ResolveWaveIn(device, driver, local) && driver == current;
}

bool IsCardWaveOut(UINT device) {
  platform::Driver* driver = nullptr;
  unsigned local = 0;
  return current && platform::ResolveWaveOut(device, driver, local) && driver == current;
}

const Config& DefaultConfig() { return Defaults(); }

void SetDefaultConfig(const Config& config) {
  Defaults() = config;
  if (current) current->SetConfig(config);
}

SimCard& UseSimulatorOnly(const Config& config) {
  platform::faults::Clear();
  std::vector<std::unique_ptr<platform::Driver>> drivers;
  // The old card's destructor also removes the installed clock; run after the new card's
  // construction, it would take away the new one's.
  platform::SetDrivers({});  // the old card goes first, so that `current` is the new one
  drivers.push_back(MakeSimDriver(config));
  platform::SetDrivers(std::move(drivers));
  return *current;
}

void NeverSendClose(bool input, bool output) {
  // Works through the injected faults, so UseSimulatorOnly, which clears them, ends the effect;
  // passing false does not undo an earlier true.
  if (input) platform::faults::Fail("MM_WIM_CLOSE", MMSYSERR_ERROR, 1, 0);
  if (output) platform::faults::Fail("MM_WOM_CLOSE", MMSYSERR_ERROR, 1, 0);
}

}  // namespace sim
