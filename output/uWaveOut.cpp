/*
 * Holds one signal period in FData and plays it through an output device, driven by window
 * messages. MultiSin, Trapezium and Play store the period and its length, FBlockSize, then call
 * Open; the open notification reaches OnOpen, which copies the period into the headers and queues
 * them. Close works in two passes: the first resets the device, and when OnDone sees the last
 * header come back it calls Close again, which releases the headers and closes the device. OnClose
 * then reports the stop.
 */
#include "output/uWaveOut.h"

#include <cstring>
#include <exception>

#include "output/uSynthesis.h"

namespace {

constexpr DWORD kForever = 0xFFFFFFFF;

}  // namespace

TWaveOut::TWaveOut(QObject* Owner, bool& Success, TLogEvent OnLog)
    : TWaveDevice(Owner, std::move(OnLog), "WaveOut", WaveOutCalls) {
  Success = false;
  LogInfo("Creating ...");
  FQueued = 0;
  FHeaders.clear();
  FActive = false;
  FBlockSize = 1024;
  FDeviceID = FirstUsableDevice(
      GetDeviceCount(), [this](int i) { return TestDevice(static_cast<std::uint32_t>(i)); });
  if (FDeviceID == -1) {
    LogError("Devices not found.");
  } else {
    Success = SetFormat();
  }
}

// The call stands here and not in the base destructor because virtual calls reach the overrides of
// Close and WindowProc only while the TWaveOut part still exists.
TWaveOut::~TWaveOut() { CloseForDestruction(); }

int TWaveOut::GetDeviceCount() { return static_cast<int>(waveOutGetNumDevs()); }

std::string TWaveOut::GetDeviceName(std::uint32_t Index) {
  waveOutGetDevCapsA(Index, &FCaps, sizeof(FCaps));
  // strnlen bounds the read to the array, so a name that fills szPname without a terminator is
  // still cut at MAXPNAMELEN.
  return std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN));
}

bool TWaveOut::TestDevice(std::uint32_t Index) {
  // Cleared first, so that a failed query leaves no formats of the device tested before. FCaps
  // afterwards describes the device tested last, which need not be FDeviceID.
  FCaps = WAVEOUTCAPSA{};
  return waveOutGetDevCapsA(Index, &FCaps, sizeof(FCaps)) == MMSYSERR_NOERROR &&
         FCaps.dwFormats != 0;
}

bool TWaveOut::SetFormat() {
  if (FActive || !TestDevice(static_cast<std::uint32_t>(FDeviceID))) return false;
  // Copied out because GetDeviceName below fills FCaps again.
  const std::uint32_t formats = FCaps.dwFormats;
  std::uint32_t flags = CALLBACK_WINDOW;
  // A synchronous device refuses to open without this flag.
  if ((FCaps.dwSupport & WAVECAPS_SYNC) != 0) flags |= WAVE_ALLOWSYNC;
  return Negotiate(formats, flags, GetDeviceName(static_cast<std::uint32_t>(FDeviceID)));
}

void TWaveOut::SetDevice(std::uint32_t Index) {
  if (RefusedWhileOpening("Device " + std::to_string(Index))) return;
  if (FActive || !TestDevice(Index)) return;
  FDeviceID = static_cast<std::int32_t>(Index);
  SetFormat();
}

void TWaveOut::SetSampleRate(std::uint32_t Rate) {
  if (RefusedWhileOpening("Sample rate " + std::to_string(Rate))) return;
  if (FActive) return;
  FFormat.nSamplesPerSec = Rate;
}

void TWaveOut::MultiSin(std::int32_t LastTone, std::int32_t OctaveStep, std::uint32_t PeriodBase) {
  if (FActive) return;
  try {
    MultiSinPeriod(FFormat.nSamplesPerSec, FFormat.nChannels, LastTone, OctaveStep, PeriodBase,
                   FData, FBlockSize);
  } catch (const std::exception&) {
    LogError("Exception in MultiSin");
    // Leaving before Open keeps a partly filled FData away from the device.
    return;
  }
  Open();
}

void TWaveOut::Trapezium(long double RampTime, long double HoldTime) {
  if (FActive) return;
  try {
    TrapeziumPeriod(FFormat.nSamplesPerSec, FFormat.nChannels, RampTime, HoldTime, FData,
                    FBlockSize);
  } catch (const std::exception&) {
    LogError("Exception in Trapezium.");
    return;
  }
  Open();
}

void TWaveOut::Play(const TDataVector& Period) {
  if (FActive) return;
  // The upper limit also makes the cast to 32 bits below exact.
  if (Period.empty() || Period.size() > 0x7FFFFFFFu) {
    LogError("Play: the period is empty or too long.");
    return;
  }
  try {
    FData.assign(FFormat.nChannels, Period);
  } catch (const std::exception&) {
    LogError("Exception in Play.");
    return;
  }
  FBlockSize = static_cast<std::uint32_t>(Period.size());
  Open();
}

void TWaveOut::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // For these messages wParam carries the device handle, so notifications of an abandoned device
  // are dropped before any handler can take them for the current one.
  if (FromAbandoned(wParam)) return;
  switch (message) {
    case MM_WOM_OPEN: OnOpen(); break;
    case MM_WOM_DONE:
      OnDone(reinterpret_cast<WAVEHDR*>(lParam), static_cast<HWAVEOUT>(wParam));
      break;
    case MM_WOM_CLOSE: OnClose(); break;
    case MM_WOM_ERROR:
      // A test open closes at once: a fault of its stream is no fault of a run.
      if (wParam == FHandle && FLife.DeviceOpen()) OnDeviceError(FOnFault);
      break;
    default: break;
  }
}

bool TWaveOut::AllocateBuffers() {
  CompleteFormat(FFormat);
  // The device works with the addresses of these headers from prepare to unprepare, so FHeaders
  // must not be resized while they are queued.
  FHeaders.assign(2, WAVEHDR{});
  for (std::size_t n = 0; n < FHeaders.size(); ++n) {
    WAVEHDR& h = FHeaders[n];
    // Each buffer holds one whole period: 4096 frames of 4 bytes take 16384 bytes.
    h.dwBufferLength = std::uint32_t{FFormat.nBlockAlign} * FBlockSize;
    h.lpData = static_cast<char*>(GlobalAlloc(kBufferFlags, h.dwBufferLength));
    if (h.lpData == nullptr) {
      LogError("Can not allocate buffer #" + std::to_string(n) + ".");
      return false;
    }
    h.dwLoops = kForever;
    if (n == 0) h.dwFlags = WHDR_BEGINLOOP;
    if (n + 1 == FHeaders.size()) h.dwFlags |= WHDR_ENDLOOP;
  }
  return true;
}

// A period of 4 frames is written as 1, 2, 3, 0. As FBlockSize equals the period length, each
// buffer makes one full turn and the next can start at frame 1 again. The checked at() calls turn
// a matrix with too few channels or samples into the error line instead of a read out of bounds.
bool TWaveOut::FillBuffer(WAVEHDR& Header, TSampleWriter Convert) {
  const std::size_t channels = FFormat.nChannels;
  const std::size_t sampleBytes = FFormat.wBitsPerSample / 8u;
  std::size_t p = 0;
  try {
    for (std::uint32_t n = 0; n < FBlockSize; ++n) {
      // The first frame of the buffer is period frame 1; the period's frame 0 closes it.
      p = (p + 1 == FData.at(0).size()) ? 0 : p + 1;
      for (std::size_t c = 0; c < channels; ++c) {
        // Samples are interleaved by frame: in 16-bit stereo, frame 3 of channel 1 lies at byte (2
        // * 3 + 1) * 2 = 14.
        Convert(Header.lpData + (channels * n + c) * sampleBytes, FData.at(c).at(p));
      }
    }
  } catch (const std::exception&) {
    LogError("Error of copy data to header: Count=" + std::to_string(FBlockSize) +
             ", Index=" + std::to_string(p));
    return false;
  }
  return true;
}

void TWaveOut::OnOpen() {
  if (FLife.Testing()) {
    // A test open only asks whether the format is accepted, so nothing is allocated or queued for
    // it.
    waveOutClose(FHandle);
    return;
  }
  FLife.OpenNotified();
  FPlayback.Started();
  const TSampleWriter convert = FFormat.wBitsPerSample == 16 ? SampleToSmallInt : SampleToByte;
  if (!AllocateBuffers()) return;
  for (std::size_t h = 0; h < FHeaders.size(); ++h) {
    if (!FillBuffer(FHeaders[h], convert)) return;
    // A header must be prepared after its buffer is set and before it is written. Written()
    // follows a successful write only, so the count covers just the headers that the device will
    // hand back.
    FResult = waveOutPrepareHeader(FHandle, &FHeaders[h], kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Prepare header #" + std::to_string(h) + ": " + GetErrorText());
      return;
    }
    FResult = waveOutWrite(FHandle, &FHeaders[h], kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Write header #" + std::to_string(h) + ": " + GetErrorText());
      return;
    }
    FPlayback.Written();
  }
  FLife.Started();
  if (FOnStart) FOnStart(this);
  LogInfo("Start: " + GetFormatText() + ".");
}

void TWaveOut::OnDone(WAVEHDR* Header, HWAVEOUT Device) {
  if (Device != FHandle) return;
  switch (FPlayback.HeaderReturned()) {
    case wavestate::Playback::Returned::Replay: waveOutWrite(FHandle, Header, kHeaderSize); break;
    case wavestate::Playback::Returned::Last: Close(); break;
    case wavestate::Playback::Returned::Counted: break;
  }
}

void TWaveOut::Close() {
  // The device was asked to close and its notification is due: there is nothing left to do.
  if (FLife.ClosePending()) return;
  if (FPlayback.Stop()) {
    // The reset makes the driver return every queued header, each with its own MM_WOM_DONE; the
    // release has to wait for those messages.
    FResult = waveOutReset(FHandle);
    if (FResult != MMSYSERR_NOERROR) LogError("Close: Reset: " + GetErrorText());
    return;
  }
  if (!FActive) return;
  for (std::size_t n = 0; n < FHeaders.size(); ++n) {
    const std::string i = std::to_string(n);
    // Headers are unprepared through the open handle, so this comes before CloseDevice; one that
    // can not be released leaves the device open.
    if (!ReleaseHeader(FHeaders[n], "header #" + i, "handle #" + i)) return;
  }
  CloseDevice();
}

void TWaveOut::OnClose() {
  if (EndOfTest()) return;
  if (FPlayback.Stopping()) return;
  FLife.Closed();
  LogInfo("Stop.");
  // Called last, so the handler finds the closed state already recorded.
  if (FOnStop) FOnStop(this);
}
