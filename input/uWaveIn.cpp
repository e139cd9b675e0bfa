#include "input/uWaveIn.h"

#include <cmath>
#include <cstring>

namespace {

constexpr UINT kBufferFlags = GMEM_SHARE | GMEM_NODISCARD | GMEM_NOCOMPACT;  // 0x2030, fixed
constexpr UINT kHeaderSize = sizeof(WAVEHDR);

std::string Quoted(const std::string& Name) { return "\"" + Name + "\""; }

// Headers that a device which would not give them back may still use: kept for the life of the
// process (moving a vector keeps its elements where they are).
void Park(std::vector<WAVEHDR>&& Headers) {
  static auto* parked = new std::vector<std::vector<WAVEHDR>>;
  parked->push_back(std::move(Headers));
}

// Orders two wrapping frame counters: when they lie more than half the range apart, both are
// shifted by half the range first, so that a counter just past the wrap still compares as later.
bool IsLater(std::uint32_t p, std::uint32_t q) {
  const std::int64_t diff = std::int64_t{p} - std::int64_t{q};
  if (diff > 2147483647 || diff < -2147483647) {
    p += 2147483647u;
    q += 2147483647u;
  }
  return p > q;
}

}  // namespace

TWaveIn::TWaveIn(QObject* Owner, bool& Success, TLogEvent OnLog)
    : TMMWinControl(Owner, std::move(OnLog)) {
  FName = "WaveIn";
  Success = false;
  LogInfo("Creating ...");
  FPosition = MMTIME{};
  FPosition.wType = TIME_SAMPLES;
  FBufferCount = 2;
  FBlockSize = 1024;
  FDeviceID = FirstUsableDevice(GetDeviceCount(), [this](int i) { return TestDevice(i); });
  if (FDeviceID == -1) {
    LogError("Devices not found.");
  } else {
    Success = SetFormat();
  }
}

TWaveIn::~TWaveIn() {
  Close();
  // Wait only while a notification is still due: a stop under way or a close requested. A
  // close that failed half-way leaves nothing to wait for.
  WaitForMessages([this] { return !FActive || !(FStopping || FClosePending); }, WaitLimitMs);
  if (FActive) LogError("Destroy: device not closed.");
  if (FDeviceOpen) ReleaseWhatIsLeft();
  FHeaders.clear();
}

void TWaveIn::ReleaseWhatIsLeft() {
  // The device is still open: it never reported its close, or its open was never reported. Get
  // the buffers back before freeing anything; a buffer that cannot be unprepared may still be
  // written into and is left alone (leaked), and so are the headers that describe it.
  waveInReset(FHandle);
  bool leaked = false;
  auto release = [&](WAVEHDR& h) {
    if ((h.dwFlags & WHDR_PREPARED) != 0 &&
        waveInUnprepareHeader(FHandle, &h, kHeaderSize) != MMSYSERR_NOERROR) {
      leaked = true;
      return;
    }
    if (h.lpData != nullptr && GlobalFree(h.lpData) == nullptr) h.lpData = nullptr;
  };
  for (WAVEHDR& h : FHeaders) release(h);
  release(FFalseHeader);
  waveInClose(FHandle);
  FDeviceOpen = false;
  if (leaked) Park(std::move(FHeaders));
}

int TWaveIn::GetDeviceCount() { return static_cast<int>(waveInGetNumDevs()); }

void TWaveIn::GetDeviceName(int Index, std::string& Name) {
  waveInGetDevCapsA(static_cast<UINT_PTR>(Index), &FCaps, sizeof(FCaps));
  Name.assign(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN));
}

bool TWaveIn::TestDevice(int Index) {
  FCaps = WAVEINCAPSA{};
  if (Index < 0) return false;
  return waveInGetDevCapsA(static_cast<UINT_PTR>(Index), &FCaps, sizeof(FCaps)) ==
             MMSYSERR_NOERROR &&
         FCaps.dwFormats != 0;
}

std::string TWaveIn::GetFormatText() const { return FormatText(FFormat); }

std::string TWaveIn::GetErrorText() { return WaveErrorText(FResult, waveInGetErrorTextA); }

bool TWaveIn::TestFormat() {
  CompleteFormat(FFormat);
  FTesting = true;
  FResult = waveInOpen(&FHandle, static_cast<UINT>(FDeviceID), &FFormat, Handle(), 0, FOpenFlags);
  if (FResult != MMSYSERR_NOERROR) return false;
  return AwaitTestClose(*this, FTesting, WaitLimitMs, [this] {
    waveInClose(FHandle);
    FAbandonedHandle = FHandle;  // its notifications may still come: they are not ours any more
  });
}

bool TWaveIn::SetFormat() {
  if (FActive || !TestDevice(FDeviceID)) return false;
  FormatFromCaps(FCaps.dwFormats, FFormat);
  FOpenFlags = CALLBACK_WINDOW;
  std::string name;
  if (!TestFormat()) {
    GetDeviceName(FDeviceID, name);
    LogError(Quoted(name) + ": Invalid wave format: " + GetFormatText() + ".");
    return false;
  }
  SearchRate(FFormat, FOpenFlags, [this] { return TestFormat(); });
  GetDeviceName(FDeviceID, name);
  LogInfo(Quoted(name) + ": Set format: " + GetFormatText() + ".");
  return true;
}

void TWaveIn::SetDevice(int Index) {
  if (FActive || Index == FDeviceID || !TestDevice(Index)) return;
  FDeviceID = Index;
  SetFormat();
}

void TWaveIn::SetSampleRate(std::uint32_t Value) {
  if (FActive || !TestDevice(FDeviceID)) return;
  const std::uint32_t previous = FFormat.nSamplesPerSec;
  FFormat.nSamplesPerSec = Value;
  if (!TestFormat()) {
    FFormat.nSamplesPerSec = previous;
    CompleteFormat(FFormat);
  }
}

void TWaveIn::SetBlockSize(std::uint32_t Value) {
  if (FActive) return;
  FBlockSize = static_cast<std::int32_t>(Value);
}

void TWaveIn::Open() {
  if (FDeviceID == -1 || FActive) return;
  CompleteFormat(FFormat);
  FTesting = false;
  FResult = waveInOpen(&FHandle, static_cast<UINT>(FDeviceID), &FFormat, Handle(), 0, FOpenFlags);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Open: " + GetErrorText());
    return;
  }
  FDeviceOpen = true;
}

std::uint32_t TWaveIn::StartOfQueuedFrames() const {
  return 4294967294u - FFormat.nSamplesPerSec / 256;
}

void TWaveIn::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (FAbandonedHandle != 0 && wParam == FAbandonedHandle) return;
  switch (message) {
    case MM_WIM_OPEN:
      OnOpen();
      break;
    case MM_WIM_DATA:
      OnData(reinterpret_cast<WAVEHDR*>(lParam), static_cast<HWAVEIN>(wParam));
      break;
    case MM_WIM_CLOSE:
      OnClose();
      break;
    case MM_WIM_ERROR:
      // A test open closes at once: a fault of its stream is no fault of a run.
      if (wParam == FHandle && FDeviceOpen) OnDeviceError();
      break;
    default:
      break;
  }
}

bool TWaveIn::AllocateBuffers() {
  const std::uint32_t align = FFormat.nBlockAlign;
  FFalseLength = static_cast<std::int32_t>(FFormat.nSamplesPerSec / 10 + 100);
  FFalseHeader = WAVEHDR{};
  FFalseHeader.dwBufferLength = align * static_cast<std::uint32_t>(FFalseLength);
  FFalseHeader.lpData = static_cast<char*>(GlobalAlloc(kBufferFlags, FFalseHeader.dwBufferLength));
  if (FFalseHeader.lpData == nullptr) {
    LogError("Can not allocate false buffer.");
    return false;
  }
  const long double ratio =
      static_cast<long double>(FFormat.nSamplesPerSec) / static_cast<long double>(FBlockSize);
  FBufferCount = static_cast<std::uint32_t>(std::llrint(ratio)) + 2;
  FHeaders.assign(FBufferCount, WAVEHDR{});
  for (std::uint32_t i = 0; i < FBufferCount; ++i) {
    WAVEHDR& h = FHeaders[i];
    h.dwBufferLength = align * static_cast<std::uint32_t>(FBlockSize);
    h.lpData = static_cast<char*>(GlobalAlloc(kBufferFlags, h.dwBufferLength));
    if (h.lpData == nullptr) {
      LogError("Can not allocate buffer #" + std::to_string(i) + ".");
      return false;
    }
  }
  return true;
}

bool TWaveIn::AddBuffers() {
  FResult = waveInAddBuffer(FHandle, &FFalseHeader, kHeaderSize);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Add false buffer: " + GetErrorText());
    return false;
  }
  FQueuedFrames += static_cast<std::uint32_t>(FFalseLength);
  for (std::size_t i = 0; i < FHeaders.size(); ++i) {
    FResult = waveInAddBuffer(FHandle, &FHeaders[i], kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Add buffer #" + std::to_string(i) + ": " + GetErrorText());
      return false;
    }
    FQueuedFrames += static_cast<std::uint32_t>(FBlockSize);
    ++FQueued;
  }
  return true;
}

bool TWaveIn::Start() {
  if (!AddBuffers()) return false;
  FResult = waveInStart(FHandle);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Start: " + GetErrorText());
    return false;
  }
  return true;
}

void TWaveIn::OnOpen() {
  if (FTesting) {
    waveInClose(FHandle);
    return;
  }
  FActive = true;
  if (!AllocateBuffers()) return;
  FResult = waveInPrepareHeader(FHandle, &FFalseHeader, kHeaderSize);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Prepare false header: " + GetErrorText());
    return;
  }
  FQueuedFrames = StartOfQueuedFrames();
  FResetRestart = false;
  for (std::size_t i = 0; i < FHeaders.size(); ++i) {
    FResult = waveInPrepareHeader(FHandle, &FHeaders[i], kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Prepare header #" + std::to_string(i) + ": " + GetErrorText());
      return;
    }
  }
  FData.assign(FFormat.nChannels, TDataVector(static_cast<std::size_t>(FBlockSize)));
  FConvert = FFormat.wBitsPerSample == 8 ? ByteToSample : SmallIntToSample;
  if (Start()) {
    if (FOnStart) FOnStart(this);
    LogInfo("Start: " + GetFormatText() + ".");
  } else {
    Close();
  }
}

void TWaveIn::Convert(const WAVEHDR& Header) {
  const std::size_t channels = FData.size();
  const std::size_t sampleBytes = FFormat.wBitsPerSample / 8u;
  const char* data = Header.lpData;
  for (std::size_t c = 0; c < channels; ++c) {
    TDataVector& v = FData[c];
    for (std::size_t f = 0; f < v.size(); ++f) v[f] = FConvert(data + (channels * f + c) * sampleBytes);
  }
}

bool TWaveIn::TestLevels() {
  // Every event that applies is called, so each channel's handler sees its level; the block is
  // dropped when any of them acted on it.
  bool drop = false;
  for (std::size_t c = 0; c < FData.size(); ++c) {
    long double peak = 0;
    for (long double x : FData[c]) peak = std::fmax(peak, std::fabs(x));
    if (peak > 0.99L && FOnSaturation && FOnSaturation(static_cast<int>(c)) != 0) drop = true;
    if (peak < 0.45L && FOnLowSignal && FOnLowSignal(static_cast<int>(c)) != 0) drop = true;
  }
  return drop;
}

void TWaveIn::OnData(WAVEHDR* Header, HWAVEIN Device) {
  if (Header == &FFalseHeader) return;
  --FQueued;
  if (FRestart || FStopping) {
    if (FQueued == 0) FinishPending();
    return;
  }
  if (!FOnData) {
    Close();
    return;
  }
  std::int32_t a = 0;
  Convert(*Header);
  if (!TestLevels()) a = FOnData(FData);
  // A handler may have invalidated or stopped the capture meanwhile (a level handler's volume
  // change invalidates it): the device was reset and its buffers are on their way back, so this
  // one is not queued again, or the count would never reach 0 and the capture would stall.
  if (FRestart || FStopping || FClosePending) {
    // The device was reset already; a handler that asked to stop gets its stop, not a restart.
    if (a != 0 && !FClosePending) {
      FRestart = false;
      FStopping = true;
    }
    if (FQueued == 0 && !FClosePending) FinishPending();
    return;
  }
  if (a == 0) {
    if (FQueued == 0) {
      AddBuffers();
      if (FOnRestart) FOnRestart(this);
      return;
    }
    waveInGetPosition(Device, &FPosition, sizeof(FPosition));
    if (IsLater(FPosition.u.sample, FQueuedFrames)) {
      FRestart = true;
      if (FOnRestart) FOnRestart(this);
      return;
    }
    waveInAddBuffer(Device, Header, kHeaderSize);
    ++FQueued;
    FQueuedFrames += static_cast<std::uint32_t>(FBlockSize);
    return;
  }
  if (FQueued == 0) {
    Close();
  } else {
    FStopping = true;
    waveInReset(Device);
  }
}

void TWaveIn::FinishPending() {
  if (FRestart) {
    FRestart = false;
    // A reset brought the device position back to 0; count from the margin again so that the
    // overrun test keeps comparing like with like.
    if (FResetRestart) FQueuedFrames = StartOfQueuedFrames();
    FResetRestart = false;
    Start();
  }
  if (FStopping) {
    FStopping = false;
    Close();
  }
}

bool TWaveIn::ReleaseBuffer(WAVEHDR& Header, int Index) {
  const bool isFalse = Index < 0;
  FResult = waveInUnprepareHeader(FHandle, &Header, kHeaderSize);
  if (FResult != MMSYSERR_NOERROR) {
    LogError((isFalse ? std::string("Unprepare false header: ")
                      : "Unprepare header #" + std::to_string(Index) + ": ") +
             GetErrorText());
    return false;
  }
  Header.lpData = static_cast<char*>(GlobalFree(Header.lpData));
  if (Header.lpData != nullptr) {
    LogError(isFalse ? std::string("Can not free false handle.")
                     : "Can not free handle #" + std::to_string(Index) + ".");
    return false;
  }
  return true;
}

void TWaveIn::Close() {
  if (FStopping) return;
  // The device was asked to close and its notification is due: there is nothing left to do.
  if (FClosePending) return;
  if (FQueued > 0) {
    FStopping = true;
    FResult = waveInReset(FHandle);
    if (FResult != MMSYSERR_NOERROR) LogError("Close: Reset: " + GetErrorText());
    return;
  }
  if (!FActive) return;
  // The false buffer is not counted in FQueued; after a start that failed half-way it may still
  // sit at the device, which would refuse to unprepare it.
  if ((FFalseHeader.dwFlags & WHDR_INQUEUE) != 0) waveInReset(FHandle);
  for (std::size_t i = 0; i < FHeaders.size(); ++i) {
    if (!ReleaseBuffer(FHeaders[i], static_cast<int>(i))) return;
  }
  if (!ReleaseBuffer(FFalseHeader, -1)) return;
  FStopping = false;
  FResult = waveInClose(FHandle);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Close: " + GetErrorText());
    return;
  }
  FClosePending = true;
}

void TWaveIn::OnClose() {
  if (FTesting) {
    FTesting = false;
    return;
  }
  FActive = false;
  FDeviceOpen = false;
  FClosePending = false;
  LogInfo("Stop.");
  if (FOnStop) FOnStop(this);
}

void TWaveIn::Invalidate(void*) {
  if (FQueued <= 0) return;
  FResult = waveInReset(FHandle);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Invalidate: Reset: " + GetErrorText());
    return;
  }
  FRestart = true;
  FResetRestart = true;
  if (FOnRestart) FOnRestart(this);
}

void TWaveIn::OnDeviceError() {
  LogError("Device error: " +
           WaveFaultText(FHandle, waveInGetFaultTextA, waveInGetErrorTextA, FResult));
  FRestart = false;  // a dead stream does not start again
  Close();
  if (FOnFault) FOnFault(this);
}
