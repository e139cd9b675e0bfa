// The driver interface behind the multimedia calls of platform/mmsystem.h.
//
// The platform core keeps every piece of semantics that the calls promise: handles, header
// queues, loops, positions, notifications, mixer line and control records, change
// notifications to the opening windows, fault injection and accounting. A driver only
//   - describes its devices (wave capabilities, mixer topology),
//   - moves frames: a capture stream hands recorded frames to its WaveSink, a playback stream
//     asks its WaveSource for the frames to play,
//   - reads and writes mixer control values and reports every change of a value.
//
// Threads: the core calls a driver on the GUI thread only. A driver may call WaveSink,
// WaveSource and MixerListener from any thread (the ALSA driver does so from one worker thread
// per open stream); those calls are cheap, lock the core briefly and never call back into the
// driver. After WaveStream::Stop() or the stream's destruction has returned, the driver makes
// no further call on that stream's sink or source.
//
// The registry (platform/registry.h) lists the drivers: the real ones first, the simulated
// sound card last. Wave and mixer indexes of the calls are global: the devices of the first
// driver, then those of the next, and so on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace platform {

// What both sides of an open device take from a driver.
class WaveEndpoint {
 public:
  virtual ~WaveEndpoint() = default;
  // The stream has stopped for good: the device is gone or in an error it cannot recover from.
  // `text` is the driver's own description. The first report counts; after it the driver makes
  // no further call on this endpoint but this one (repeats are ignored).
  virtual void Failed(MMRESULT result, const std::string& text) = 0;
};

// Capture side of an open input device, implemented by the core.
class WaveSink : public virtual WaveEndpoint {
 public:
  // Recorded frames, interleaved in the device's format. The core copies them into the queued
  // buffers in order; frames for which no buffer is queued are lost but still counted in the
  // position. Ignored while the device is not started.
  virtual void Capture(const void* frames, std::size_t count) = 0;
  // Frames the hardware dropped (an overrun): counted in the position as lost.
  virtual void Lost(std::size_t count) = 0;
  // Frames of buffer space queued and not yet filled.
  virtual std::size_t QueuedFrames() const = 0;
  // Frames until the buffer being filled is full and returned; 0 when none is queued.
  virtual std::size_t FramesToNextBuffer() const { return 0; }
};

// Playback side of an open output device, implemented by the core.
class WaveSource : public virtual WaveEndpoint {
 public:
  // Fills `count` frames from the queued headers (following loops, returning finished headers)
  // and silence where nothing is queued. Returns how many frames came from headers.
  virtual std::size_t Render(void* frames, std::size_t count) = 0;
  // Frames queued and not yet played, counting one pass of a loop; 0 when idle.
  virtual std::size_t QueuedFrames() const = 0;
  // Frames until the header playing is played to its end; 0 when none is queued.
  virtual std::size_t FramesToNextBuffer() const { return 0; }
  // The loop that the next rendered frame belongs to: its generation, a number that changes
  // whenever the queued headers change (a program does not write a buffer while it is queued,
  // so an equal number means the same pass), and the byte offset of that frame within the pass.
  // When `known` is not that generation, `pass` gets one pass of the loop (device format).
  // False when the next frame is not in a loop whose end is queued. Lets a simulated card answer
  // with the steady state of a looped period without comparing it at every step.
  virtual bool LoopInfo(std::uint64_t known, std::uint64_t& generation, std::size_t& offset,
                        std::vector<unsigned char>& pass) const {
    (void)known;
    (void)generation;
    (void)offset;
    (void)pass;
    return false;
  }
};

// An open wave device of a driver. Created stopped.
class WaveStream {
 public:
  virtual ~WaveStream() = default;  // stops first
  virtual MMRESULT Start() = 0;
  virtual MMRESULT Stop() = 0;
  // The core queued a buffer or changed state; a driver that moves frames on demand (the
  // simulated card's free-running clock) may react. Default: nothing.
  virtual void Kick() {}
};

struct MixerControlInfo {
  DWORD id = 0;
  DWORD type = 0;
  DWORD flags = 0;  // MIXERCONTROL_CONTROLF_*
  DWORD items = 0;  // cMultipleItems, for MULTIPLE controls
  std::string shortName;
  std::string name;
  LONG minimum = 0;
  LONG maximum = 0;
  DWORD steps = 0;
  std::string note;  // how the driver maps a volume onto the device, for the log ("" if plain)
};

struct MixerLineInfo {
  DWORD id = 0;
  DWORD componentType = 0;
  DWORD channels = 1;
  DWORD lineFlags = 0;
  DWORD targetType = MIXERLINE_TARGETTYPE_UNDEFINED;
  std::string shortName;
  std::string name;
  std::vector<MixerControlInfo> controls;
};

struct MixerDestinationInfo : MixerLineInfo {
  std::vector<MixerLineInfo> sources;
};

struct MixerListItem {
  DWORD param1 = 0;  // the line ID that the item selects
  DWORD param2 = 0;
  std::string name;
};

// Told of every change of a control value, whoever made it.
class MixerListener {
 public:
  virtual ~MixerListener() = default;
  virtual void ControlChanged(DWORD controlId) = 0;
};

class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual std::string Name() = 0;
  // Lines and controls; stable for the life of the driver.
  virtual const std::vector<MixerDestinationInfo>& Topology() = 0;
  // A control's value as channels x items elements, channel-major, where channels is 1 for a
  // UNIFORM control and the owning line's channel count otherwise, and items is 1 unless the
  // control is MULTIPLE. Booleans are 0 or 1.
  virtual MMRESULT GetValue(DWORD controlId, std::vector<DWORD>& values) = 0;
  virtual MMRESULT SetValue(DWORD controlId, const std::vector<DWORD>& values) = 0;
  virtual MMRESULT ListText(DWORD controlId, std::vector<MixerListItem>& items) = 0;
  // The value in the device's own units, laid out as GetValue's: writing back what was read
  // restores it exactly. A device whose values are its own units keeps the default.
  virtual MMRESULT GetRaw(DWORD controlId, std::vector<LONG>& raw) {
    std::vector<DWORD> values;
    const MMRESULT r = GetValue(controlId, values);
    raw.assign(values.begin(), values.end());
    return r;
  }
  virtual MMRESULT SetRaw(DWORD controlId, const std::vector<LONG>& raw) {
    return SetValue(controlId, std::vector<DWORD>(raw.begin(), raw.end()));
  }
  // nullptr stops the reports.
  virtual void SetListener(MixerListener* listener) = 0;
  // Whether another program holding a control answers a write before SetValue returns.
  virtual bool AnswersAtOnce() const { return false; }
  // The device has gone for good (its sound server went away): every call fails with
  // MMSYSERR_NODRIVER, and the driver offers a fresh one once this one is no longer open.
  virtual bool Gone() { return false; }
};

// A device that a driver found but does not offer, and why, in the driver's own words.
struct SkippedDevice {
  std::string kind;  // "input", "output" or "mixer"
  std::string name;  // how the driver names it (Latin-1)
  std::string reason;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string Name() const = 0;
  // Every device that was left out of the lists, in the order found.
  virtual std::vector<SkippedDevice> Skipped() const { return {}; }

  virtual unsigned WaveInCount() = 0;
  virtual unsigned WaveOutCount() = 0;
  virtual MMRESULT WaveInCaps(unsigned index, WAVEINCAPSA& caps) = 0;
  virtual MMRESULT WaveOutCaps(unsigned index, WAVEOUTCAPSA& caps) = 0;
  // Opens a stream in `format` (flags: WAVE_FORMAT_DIRECT, WAVE_ALLOWSYNC); refuses a format the
  // device cannot do with WAVERR_BADFORMAT.
  virtual MMRESULT OpenWaveIn(unsigned index, const WAVEFORMATEX& format, DWORD flags,
                              WaveSink& sink, std::unique_ptr<WaveStream>& stream) = 0;
  virtual MMRESULT OpenWaveOut(unsigned index, const WAVEFORMATEX& format, DWORD flags,
                               WaveSource& source, std::unique_ptr<WaveStream>& stream) = 0;

  virtual unsigned MixerCount() = 0;
  virtual MixerDevice* Mixer(unsigned index) = 0;
  // The driver-local index of the mixer serving a wave device, or -1.
  virtual int MixerOfWaveIn(unsigned waveIndex) = 0;
  virtual int MixerOfWaveOut(unsigned waveIndex) = 0;
};

}  // namespace platform
