// The wave calls of mmsystem.h on top of the drivers: argument checks, handles, and the queue
// semantics of WaveDevice. Every call runs on the GUI thread; drivers are called without the
// core lock.
#include <algorithm>
#include <map>
#include <string>

#include "platform/accounting.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/wave_core.h"

using platform::core::CoreLock;
using platform::core::FlushPosts;
using platform::core::QueuePost;
using platform::core::WaveDevice;

namespace {

// Picks the callback kind out of the open flags. Open accepts two values under this mask,
// CALLBACK_NULL and CALLBACK_WINDOW, and answers MMSYSERR_INVALFLAG to the rest.
constexpr DWORD kCallbackTypeMask = 0x00070000;

// Inputs and outputs share this map, keyed by handle; it is read and changed under the core lock.
// It is allocated once and never freed, so program exit runs no destructor on devices left open.
std::map<std::uintptr_t, std::unique_ptr<WaveDevice>>& Devices() {
  static auto* devices = new std::map<std::uintptr_t, std::unique_ptr<WaveDevice>>;
  return *devices;
}

// The open device of this direction, or nullptr. Devices are made and destroyed on the GUI
// thread only, so the pointer stays good for the rest of the call.
WaveDevice* Find(std::uintptr_t handle, bool input) {
  std::lock_guard<std::mutex> guard(CoreLock());
  auto it = Devices().find(handle);
  // Because both directions share the map, an output handle passed to an input call must be turned
  // down here, as if it were unknown.
  if (it == Devices().end() || it->second->input != input) return nullptr;
  return it->second.get();
}

// The derived fields must agree with the basic ones. For 16-bit stereo at 44100 Hz, nBlockAlign
// must be 2 * (16 / 8) = 4 and nAvgBytesPerSec 44100 * 4 = 176400. The sample rate itself is not
// tested, so Position checks it before dividing.
bool FormatConsistent(const WAVEFORMATEX& f) {
  const bool tag = f.wFormatTag == WAVE_FORMAT_PCM ||
                   (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32);
  return tag && f.nChannels > 0 && f.wBitsPerSample > 0 && f.wBitsPerSample % 8 == 0 &&
         f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8) &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Validates the arguments, lets the driver fill device->stream, and enters the device in the map
// last. Until then the unique_ptr owns it, so every early return destroys the device together with
// its stream and leaves *handle unwritten.
MMRESULT Open(bool input, std::uintptr_t* handle, UINT id, const WAVEFORMATEX* format,
              DWORD_PTR callback, DWORD flags) {
  // A non-zero result from Check becomes the result of the call, before the arguments are looked
  // at or any state changes.
  if (MMRESULT f = platform::faults::Check(input ? "waveInOpen" : "waveOutOpen")) return f;
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  // A query hands back no handle, so a null handle pointer is accepted for a query and for nothing
  // else.
  if (format == nullptr || (!query && handle == nullptr)) return MMSYSERR_INVALPARAM;
  const DWORD type = flags & kCallbackTypeMask;
  if (type != CALLBACK_NULL && type != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  platform::Driver* driver = nullptr;
  unsigned local = 0;
  if (!(input ? platform::ResolveWaveIn(id, driver, local)
              : platform::ResolveWaveOut(id, driver, local)))
    return MMSYSERR_BADDEVICEID;
  if (!FormatConsistent(*format)) return WAVERR_BADFORMAT;

  // With CALLBACK_NULL the window is 0, and QueuePost drops messages for window 0; no other code
  // needs to know the callback kind.
  const HWND window = type == CALLBACK_WINDOW ? static_cast<HWND>(callback) : 0;
  // The device must exist before the driver opens, since the driver is given it as the endpoint
  // for its frames and faults. A fault reported this early is kept and not posted until Announce.
  auto device = std::make_unique<WaveDevice>(input, *format, window);
  const DWORD driverFlags = flags & (WAVE_FORMAT_DIRECT | WAVE_ALLOWSYNC);
  MMRESULT r = input ? driver->OpenWaveIn(local, *format, driverFlags, *device, device->stream)
                     : driver->OpenWaveOut(local, *format, driverFlags, *device, device->stream);
  if (r != MMSYSERR_NOERROR) return r;
  // Later calls use device->stream without testing it, so a device lacking one must not reach the
  // map.
  if (!device->stream) return MMSYSERR_ERROR;
  if (query) return MMSYSERR_NOERROR;  // the stream closes with the device

  device->handle = platform::NewHandle();
  // An output stream runs from the moment it is opened and renders silence while nothing is
  // queued; an input stream waits for waveInStart.
  if (!input && (r = device->stream->Start()) != MMSYSERR_NOERROR) return r;
  *handle = device->handle;
  {
    // Announcing and inserting under one lock puts the open message ahead of any other message for
    // this handle. Announce has to come before the move, which leaves `device` empty.
    std::lock_guard<std::mutex> guard(CoreLock());
    device->Announce();
    Devices().emplace(device->handle, std::move(device));
  }
  ++(input ? platform::Accounts().openWaveIn : platform::Accounts().openWaveOut);
  // FlushPosts takes the core lock itself, and std::mutex is not recursive, so the guard above
  // must have ended.
  FlushPosts();
  return MMSYSERR_NOERROR;
}

// Closes in three steps: check under the lock, destroy the stream without it, then remove the
// device under it again. The lock can be let go in between because only the GUI thread removes
// devices.
MMRESULT Close(bool input, std::uintptr_t handle) {
  if (MMRESULT f = platform::faults::Check(input ? "waveInClose" : "waveOutClose")) return f;
  WaveDevice* device = Find(handle, input);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    // A device that still holds headers stays open and unchanged; a reset hands them back first.
    if (!device->Empty()) return WAVERR_STILLPLAYING;
    // From here on, Capture and Lost ignore frames that a driver thread still delivers while the
    // stream is being torn down.
    device->started = false;
  }
  device->stream.reset();  // after this the driver no longer touches the device
  // Declared outside the block so that the device outlives its map entry: its window is still
  // needed for the message, and its destructor runs after the lock is released.
  std::unique_ptr<WaveDevice> closed;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    auto it = Devices().find(handle);
    closed = std::move(it->second);
    Devices().erase(it);
    // A device that never reports its close is one of the faults a test can inject.
    const UINT message = input ? MM_WIM_CLOSE : MM_WOM_CLOSE;
    // An injected fault here suppresses the message alone; the device is closed and the call
    // succeeds all the same.
    if (platform::faults::Check(input ? "MM_WIM_CLOSE" : "MM_WOM_CLOSE") == MMSYSERR_NOERROR)
      QueuePost(closed->window, message, handle, 0);
  }
  --(input ? platform::Accounts().openWaveIn : platform::Accounts().openWaveOut);
  FlushPosts();
  return MMSYSERR_NOERROR;
}

// Serves both prepare and unprepare. Repeating either one succeeds without effect, so
// preparedHeaders changes only when the flag does and stays in step with it.
MMRESULT Prepare(bool input, std::uintptr_t handle, WAVEHDR* header, UINT size, bool prepare) {
  const char* name = input ? (prepare ? "waveInPrepareHeader" : "waveInUnprepareHeader")
                           : (prepare ? "waveOutPrepareHeader" : "waveOutUnprepareHeader");
  if (MMRESULT f = platform::faults::Check(name)) return f;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // The handle only has to be open in this direction. No link between header and device is
  // recorded; the prepared state lives in the header's flags.
  if (Find(handle, input) == nullptr) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> guard(CoreLock());
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  const bool prepared = (header->dwFlags & WHDR_PREPARED) != 0;
  if (prepare && !prepared) {
    // Capture and Render copy through lpData without testing it, so a null buffer is stopped
    // before it can be marked prepared.
    if (header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    ++platform::Accounts().preparedHeaders;
  } else if (!prepare && prepared) {
    header->dwFlags &= ~WHDR_PREPARED;
    --platform::Accounts().preparedHeaders;
  }
  return MMSYSERR_NOERROR;
}

// Shared by waveInAddBuffer and waveOutWrite. The queue keeps the caller's pointer, not a copy, so
// header and data must stay valid until the header is returned.
MMRESULT Enqueue(bool input, std::uintptr_t handle, WAVEHDR* header, UINT size) {
  if (MMRESULT f = platform::faults::Check(input ? "waveInAddBuffer" : "waveOutWrite")) return f;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  WaveDevice* device = Find(handle, input);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    // Tested under the lock because a driver thread clears WHDR_INQUEUE when it returns a header.
    // A header already queued is refused, or the queue would hold it twice.
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    device->Queue(header);
  }
  // Called after the lock is released: the driver may ask the device for QueuedFrames, which takes
  // the same lock.
  device->stream->Kick();
  return MMSYSERR_NOERROR;
}

// Hands every queued header back at once. An input is halted first; an output stream is left
// running and plays silence until the next waveOutWrite.
MMRESULT Reset(bool input, std::uintptr_t handle) {
  if (MMRESULT f = platform::faults::Check(input ? "waveInReset" : "waveOutReset")) return f;
  WaveDevice* device = Find(handle, input);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (input) {
    {
      std::lock_guard<std::mutex> guard(CoreLock());
      // Cleared before Stop, so that frames arriving while the driver winds down are dropped
      // instead of filling buffers.
      device->started = false;
    }
    device->stream->Stop();
  }
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    device->ReturnAll();
  }
  FlushPosts();
  return MMSYSERR_NOERROR;
}

// Reads the fault kept by WaveDevice::Failed without clearing it, so asking again gives the same
// answer. A device without a fault gives MMSYSERR_NOERROR and an empty text.
MMRESULT FaultText(bool input, std::uintptr_t handle, MMRESULT* result, char* text, UINT size) {
  if (result == nullptr || text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  WaveDevice* device = Find(handle, input);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  std::string words;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    *result = device->Fault(words);
  }
  // The size includes the terminator: with size 8, a text of 20 characters is cut to 7 plus the
  // zero. The check for size 0 above keeps size - 1 from wrapping.
  const std::size_t n = std::min<std::size_t>(words.size(), size - 1);
  words.copy(text, n);
  text[n] = '\0';
  return MMSYSERR_NOERROR;
}

MMRESULT Position(bool input, std::uintptr_t handle, MMTIME* time, UINT size) {
  if (MMRESULT f = platform::faults::Check(input ? "waveInGetPosition" : "waveOutGetPosition"))
    return f;
  if (time == nullptr || size != sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  WaveDevice* device = Find(handle, input);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  std::uint64_t frames;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    // Only the counter needs the lock, as a driver thread advances it; the format is const and can
    // be read freely below.
    frames = device->position;
  }
  switch (time->wType) {
    // The count has 64 bits but MMTIME carries a DWORD, so the value wraps: at 4 bytes a frame,
    // after 1073741824 frames.
    case TIME_BYTES: time->u.cb = static_cast<DWORD>(frames * device->format.nBlockAlign); break;
    case TIME_MS:
      // Multiplying before dividing keeps the fraction of a second: 66150 frames at 44100 Hz give
      // 1500 ms.
      time->u.ms = device->format.nSamplesPerSec == 0
                       ? 0
                       : static_cast<DWORD>(frames * 1000 / device->format.nSamplesPerSec);
      break;
    default:  // TIME_SAMPLES, and what we do not know
      // An unsupported time type is replaced, so the caller must read wType back to know the unit
      // it got.
      time->wType = TIME_SAMPLES;
      time->u.sample = static_cast<DWORD>(frames);
  }
  return MMSYSERR_NOERROR;
}

template <typename Caps>
MMRESULT GetCaps(bool input, UINT_PTR id, Caps* caps, UINT size) {
  if (MMRESULT f = platform::faults::Check(input ? "waveInGetDevCapsA" : "waveOutGetDevCapsA"))
    return f;
  if (caps == nullptr || size != sizeof(Caps)) return MMSYSERR_INVALPARAM;
  platform::Driver* driver = nullptr;
  unsigned local = 0;
  const UINT index = static_cast<UINT>(id);
  // An id too wide for UINT would lose its upper bits and could name a different device; the
  // comparison rejects it instead.
  if (id != index || !(input ? platform::ResolveWaveIn(index, driver, local)
                             : platform::ResolveWaveOut(index, driver, local)))
    return MMSYSERR_BADDEVICEID;
  // The driver fills a zeroed local, so the caller's structure is left untouched when the driver
  // fails.
  Caps result{};
  MMRESULT r;
  if constexpr (std::is_same_v<Caps, WAVEINCAPSA>)
    r = driver->WaveInCaps(local, result);
  else
    r = driver->WaveOutCaps(local, result);
  if (r == MMSYSERR_NOERROR) {
    // Ends the name even if the driver filled all MAXPNAMELEN characters.
    result.szPname[MAXPNAMELEN - 1] = '\0';
    *caps = result;
  }
  return r;
}

// Adds up the devices of all drivers. The call has no way to return an error, so an injected fault
// shows as 0 devices.
UINT Count(bool input) {
  if (platform::faults::Check(input ? "waveInGetNumDevs" : "waveOutGetNumDevs")) return 0;
  UINT n = 0;
  for (platform::Driver* d : platform::Drivers()) n += input ? d->WaveInCount() : d->WaveOutCount();
  return n;
}

}  // namespace

UINT waveInGetNumDevs() { return Count(true); }

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT capsSize) {
  return GetCaps(true, deviceId, caps, capsSize);
}

// The unnamed argument is ignored, here and in waveOutOpen; messages carry the handle and a header
// or result, nothing else.
MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR, DWORD flags) {
  return Open(true, handle, deviceId, format, callback, flags);
}

MMRESULT waveInClose(HWAVEIN handle) { return Close(true, handle); }

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT headerSize) {
  return Prepare(true, handle, header, headerSize, true);
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT headerSize) {
  return Prepare(true, handle, header, headerSize, false);
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT headerSize) {
  return Enqueue(true, handle, header, headerSize);
}

MMRESULT waveInStart(HWAVEIN handle) {
  if (MMRESULT f = platform::faults::Check("waveInStart")) return f;
  WaveDevice* device = Find(handle, true);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    // Starting a running input succeeds without calling the driver a second time.
    if (device->started) return MMSYSERR_NOERROR;
    device->started = true;  // before the driver runs, so that no frame goes uncounted
  }
  const MMRESULT r = device->stream->Start();
  if (r != MMSYSERR_NOERROR) {
    std::lock_guard<std::mutex> guard(CoreLock());
    // Undone on failure, otherwise the next waveInStart would report success without trying the
    // driver again.
    device->started = false;
    return r;
  }
  device->stream->Kick();
  return MMSYSERR_NOERROR;
}

// Returns the partly filled buffer only. Empty buffers stay queued and the position is kept, so a
// later waveInStart carries on from there; waveInReset clears both.
MMRESULT waveInStop(HWAVEIN handle) {
  if (MMRESULT f = platform::faults::Check("waveInStop")) return f;
  WaveDevice* device = Find(handle, true);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    device->started = false;
  }
  device->stream->Stop();
  {
    std::lock_guard<std::mutex> guard(CoreLock());
    // Runs after Stop, and with `started` already false, so Capture can no longer add to the
    // buffer being returned.
    device->ReturnPartial();
  }
  FlushPosts();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN handle) { return Reset(true, handle); }

MMRESULT waveInGetPosition(HWAVEIN handle, MMTIME* time, UINT timeSize) {
  return Position(true, handle, time, timeSize);
}

MMRESULT waveInGetErrorTextA(MMRESULT result, char* text, UINT textSize) {
  if (MMRESULT f = platform::faults::Check("waveInGetErrorTextA")) return f;
  return platform::CopyErrorText(result, text, textSize);
}

MMRESULT waveInGetFaultTextA(HWAVEIN handle, MMRESULT* result, char* text, UINT textSize) {
  return FaultText(true, handle, result, text, textSize);
}

UINT waveOutGetNumDevs() { return Count(false); }

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA* caps, UINT capsSize) {
  return GetCaps(false, deviceId, caps, capsSize);
}

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  return Open(false, handle, deviceId, format, callback, flags);
}

MMRESULT waveOutClose(HWAVEOUT handle) { return Close(false, handle); }

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize) {
  return Prepare(false, handle, header, headerSize, true);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize) {
  return Prepare(false, handle, header, headerSize, false);
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT headerSize) {
  return Enqueue(false, handle, header, headerSize);
}

MMRESULT waveOutReset(HWAVEOUT handle) { return Reset(false, handle); }

MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME* time, UINT timeSize) {
  return Position(false, handle, time, timeSize);
}

// Reports what went wrong on this one device, whereas waveOutGetErrorTextA words a result code and
// needs no handle.
MMRESULT waveOutGetFaultTextA(HWAVEOUT handle, MMRESULT* result, char* text, UINT textSize) {
  return FaultText(false, handle, result, text, textSize);
}

MMRESULT waveOutGetErrorTextA(MMRESULT result, char* text, UINT textSize) {
  if (MMRESULT f = platform::faults::Check("waveOutGetErrorTextA")) return f;
  return platform::CopyErrorText(result, text, textSize);
}
