#include "output/uWaveOut.h"

#include <cstring>
#include <exception>

#include "output/uSynthesis.h"

namespace {

constexpr UINT kBufferFlags = GMEM_SHARE | GMEM_NODISCARD | GMEM_NOCOMPACT;  // 0x2030, fixed
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
constexpr DWORD kForever = 0xFFFFFFFF;

std::string Quoted(const std::string& Name) { return "\"" + Name + "\""; }

// Headers that a device which would not give them back may still use: kept for the life of the
// process (moving a vector keeps its elements where they are).
void Park(std::vector<WAVEHDR>&& Headers) {
  static auto* parked = new std::vector<std::vector<WAVEHDR>>;
  parked->push_back(std::move(Headers));
}

}  // namespace

TWaveOut::TWaveOut(QObject* Owner, bool& Success, TLogEvent OnLog)
    : TMMWinControl(Owner, std::move(OnLog)) {
  FName = "WaveOut";
  Success = false;
  LogInfo("Creating ...");
  FQueued = 0;
  FHeaders.clear();
  FActive = false;
  FBlockSize = 1024;
  FDeviceID = FirstUsableDevice(GetDeviceCount(), [this](int i) {
    return TestDevice(static_cast<std::uint32_t>(i));
  });
  if (FDeviceID == -1) {
    LogError("Devices not found.");
  } else {
    Success = SetFormat();
  }
}

TWaveOut::~TWaveOut() {
  Close();
  // Wait only while a notification is still due: a stop under way or a close requested. A
  // second phase of Close that failed leaves nothing to wait for.
  WaitForMessages([this] { return !FActive || !(FStopping || FClosePending); }, WaitLimitMs);
  if (FActive) LogError("Destroy: device not closed.");
  if (FDeviceOpen) ReleaseWhatIsLeft();
  FHeaders.clear();
}

void TWaveOut::ReleaseWhatIsLeft() {
  // The device is still open: it never reported its close, or it never became active. Take the
  // headers back, free what the device no longer holds, and close it; a header that cannot be
  // unprepared may still be played from and is left alone (leaked) together with its memory.
  if (FQueued != 0 || FActive) waveOutReset(FHandle);
  bool leaked = false;
  for (WAVEHDR& h : FHeaders) {
    if ((h.dwFlags & WHDR_PREPARED) != 0 &&
        waveOutUnprepareHeader(FHandle, &h, kHeaderSize) != MMSYSERR_NOERROR) {
      leaked = true;
      continue;
    }
    if (h.lpData != nullptr) h.lpData = static_cast<char*>(GlobalFree(h.lpData));
  }
  waveOutClose(FHandle);
  FDeviceOpen = false;
  if (leaked) Park(std::move(FHeaders));
}

int TWaveOut::GetDeviceCount() { return static_cast<int>(waveOutGetNumDevs()); }

std::string TWaveOut::GetDeviceName(std::uint32_t Index) {
  waveOutGetDevCapsA(Index, &FCaps, sizeof(FCaps));
  return std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN));
}

bool TWaveOut::TestDevice(std::uint32_t Index) {
  FCaps = WAVEOUTCAPSA{};
  return waveOutGetDevCapsA(Index, &FCaps, sizeof(FCaps)) == MMSYSERR_NOERROR &&
         FCaps.dwFormats != 0;
}

std::string TWaveOut::GetFormatText() const { return FormatText(FFormat); }

std::string TWaveOut::GetErrorText() { return WaveErrorText(FResult, waveOutGetErrorTextA); }

bool TWaveOut::TestFormat() {
  CompleteFormat(FFormat);
  FTesting = true;
  FResult = waveOutOpen(&FHandle, static_cast<UINT>(FDeviceID), &FFormat, Handle(), 0, FOpenFlags);
  if (FResult != MMSYSERR_NOERROR) return false;
  return AwaitTestClose(*this, FTesting, WaitLimitMs, [this] {
    waveOutClose(FHandle);
    FAbandonedHandle = FHandle;  // its notifications may still come: they are not ours any more
  });
}

bool TWaveOut::SetFormat() {
  if (FActive || !TestDevice(static_cast<std::uint32_t>(FDeviceID))) return false;
  FormatFromCaps(FCaps.dwFormats, FFormat);
  FOpenFlags = CALLBACK_WINDOW;
  if ((FCaps.dwSupport & WAVECAPS_SYNC) != 0) FOpenFlags |= WAVE_ALLOWSYNC;
  if (!TestFormat()) {
    LogError(Quoted(GetDeviceName(static_cast<std::uint32_t>(FDeviceID))) +
             ": Invalid wave format: " + GetFormatText() + ".");
    return false;
  }
  SearchRate(FFormat, FOpenFlags, [this] { return TestFormat(); });
  LogInfo(Quoted(GetDeviceName(static_cast<std::uint32_t>(FDeviceID))) +
          ": Set format: " + GetFormatText() + ".");
  return true;
}

void TWaveOut::SetDevice(std::uint32_t Index) {
  if (FActive || !TestDevice(Index)) return;
  FDeviceID = static_cast<std::int32_t>(Index);
  SetFormat();
}

void TWaveOut::SetSampleRate(std::uint32_t Rate) {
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

void TWaveOut::Open() {
  if (FDeviceID == -1 || FActive) return;
  CompleteFormat(FFormat);
  FTesting = false;
  FResult = waveOutOpen(&FHandle, static_cast<UINT>(FDeviceID), &FFormat, Handle(), 0, FOpenFlags);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Open: " + GetErrorText());
    return;
  }
  FDeviceOpen = true;
}

void TWaveOut::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (FAbandonedHandle != 0 && wParam == FAbandonedHandle) return;
  switch (message) {
    case MM_WOM_OPEN:
      OnOpen();
      break;
    case MM_WOM_DONE:
      OnDone(reinterpret_cast<WAVEHDR*>(lParam), static_cast<HWAVEOUT>(wParam));
      break;
    case MM_WOM_CLOSE:
      OnClose();
      break;
    default:
      break;
  }
}

bool TWaveOut::AllocateBuffers() {
  CompleteFormat(FFormat);
  FHeaders.assign(2, WAVEHDR{});
  for (std::size_t n = 0; n < FHeaders.size(); ++n) {
    WAVEHDR& h = FHeaders[n];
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

bool TWaveOut::FillBuffer(WAVEHDR& Header, TSampleWriter Convert) {
  const std::size_t channels = FFormat.nChannels;
  const std::size_t sampleBytes = FFormat.wBitsPerSample / 8u;
  std::size_t p = 0;
  try {
    for (std::uint32_t n = 0; n < FBlockSize; ++n) {
      // The first frame of the buffer is period frame 1; the period's frame 0 closes it.
      p = (p + 1 == FData.at(0).size()) ? 0 : p + 1;
      for (std::size_t c = 0; c < channels; ++c) {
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
  if (FTesting) {
    waveOutClose(FHandle);
    return;
  }
  FStopping = false;
  const TSampleWriter convert = FFormat.wBitsPerSample == 16 ? SampleToSmallInt : SampleToByte;
  if (!AllocateBuffers()) return;
  for (std::size_t h = 0; h < FHeaders.size(); ++h) {
    if (!FillBuffer(FHeaders[h], convert)) return;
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
    ++FQueued;
  }
  FActive = true;
  if (FOnStart) FOnStart(this);
  LogInfo("Start: " + GetFormatText() + ".");
}

void TWaveOut::OnDone(WAVEHDR* Header, HWAVEOUT Device) {
  if (Device != FHandle) return;
  if (FStopping) {
    if (--FQueued == 0) {
      FStopping = false;
      Close();
    }
    return;
  }
  waveOutWrite(FHandle, Header, kHeaderSize);
}

void TWaveOut::Close() {
  // The device was asked to close and its notification is due: there is nothing left to do.
  if (FClosePending) return;
  if (FQueued != 0) {
    FStopping = true;
    FResult = waveOutReset(FHandle);
    if (FResult != MMSYSERR_NOERROR) LogError("Close: Reset: " + GetErrorText());
    return;
  }
  if (!FActive) return;
  for (std::size_t n = 0; n < FHeaders.size(); ++n) {
    WAVEHDR& h = FHeaders[n];
    FResult = waveOutUnprepareHeader(FHandle, &h, kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Unprepare header #" + std::to_string(n) + ": " + GetErrorText());
      return;
    }
    h.lpData = static_cast<char*>(GlobalFree(h.lpData));
    if (h.lpData != nullptr) {
      LogError("Can not free handle #" + std::to_string(n) + ".");
      return;
    }
  }
  FStopping = false;
  FResult = waveOutClose(FHandle);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Close: " + GetErrorText());
    return;
  }
  FClosePending = true;
}

void TWaveOut::OnClose() {
  if (FTesting) {
    FTesting = false;
    return;
  }
  if (!FStopping) {
    FActive = false;
    FDeviceOpen = false;
    FClosePending = false;
    LogInfo("Stop.");
    if (FOnStop) FOnStop(this);
  }
}
