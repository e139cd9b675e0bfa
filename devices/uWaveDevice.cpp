#include "devices/uWaveDevice.h"

#include <chrono>
#include <cstring>

namespace {

// Pumps messages until Done() holds or LimitMs of real time have passed; false when it gave up.
// Real time on purpose: a device that never sends the awaited notification must end the wait
// under a simulated clock too.
template <typename Pred>
bool WaitForMessages(Pred Done, int LimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ProcessMessages();
  }
  return true;
}

// The rate search after the format from the capability mask opened:
// only from 44100 Hz, try 48000, then WAVE_FORMAT_DIRECT on top of OpenFlags (kept only if
// that test opens too), then doubled rates while they open and stay at most 200000; a device
// that takes every doubling ends at 48000. TestFormat test-opens Format with OpenFlags.
template <typename Test>
void SearchRate(WAVEFORMATEX& Format, std::uint32_t& OpenFlags, Test TestFormat) {
  if (Format.nSamplesPerSec != 44100) return;
  Format.nSamplesPerSec = 48000;
  if (!TestFormat()) {
    Format.nSamplesPerSec = 44100;
    return;
  }
  const std::uint32_t remembered = OpenFlags;
  OpenFlags = remembered | WAVE_FORMAT_DIRECT;
  if (!TestFormat()) OpenFlags = remembered;
  std::uint32_t last;
  for (;;) {
    last = Format.nSamplesPerSec;
    Format.nSamplesPerSec = 2 * last;
    if (Format.nSamplesPerSec > 200000) {
      last = 48000;
      break;
    }
    if (!TestFormat()) break;
  }
  Format.nSamplesPerSec = last;
  CompleteFormat(Format);
}

// Headers that a device which would not give them back may still use: kept for the life of the
// process (moving a vector keeps its elements where they are).
void Park(std::vector<WAVEHDR>&& Headers) {
  static auto* parked = new std::vector<std::vector<WAVEHDR>>;
  parked->push_back(std::move(Headers));
}

void Park(std::unique_ptr<WAVEHDR>&& Header) {
  static auto* parked = new std::vector<std::unique_ptr<WAVEHDR>>;
  parked->push_back(std::move(Header));
}

}  // namespace

const TWaveCalls WaveInCalls{waveInOpen,  waveInClose,         waveInUnprepareHeader,
                             waveInReset, waveInGetErrorTextA, waveInGetFaultTextA};
const TWaveCalls WaveOutCalls{waveOutOpen,  waveOutClose,         waveOutUnprepareHeader,
                              waveOutReset, waveOutGetErrorTextA, waveOutGetFaultTextA};

TWaveDevice::TWaveDevice(QObject* Owner, TLogEvent OnLog, const char* Name, const TWaveCalls& Calls)
    : TMMWinControl(Owner, std::move(OnLog)), FCalls(Calls) {
  FName = Name;
}

std::string TWaveDevice::GetFormatText() const { return FormatText(FFormat); }

std::string TWaveDevice::GetErrorText() { return WaveErrorText(FResult, FCalls.ErrorText); }

bool TWaveDevice::TestFormat() {
  CompleteFormat(FFormat);
  FLife.TestOpened();
  FResult = FCalls.Open(&FHandle, static_cast<UINT>(FDeviceID), &FFormat, Handle(), 0, FOpenFlags);
  if (FResult != MMSYSERR_NOERROR) return false;
  if (WaitForMessages([this] { return !FLife.Testing(); }, WaitLimitMs)) return true;
  LogError("Test open: no close notification.");
  FCalls.Close(FHandle);
  FAbandonedHandle = FHandle;  // its notifications may still come: they are not ours any more
  FLife.TestClosed();
  return false;
}

void TWaveDevice::Open() {
  if (FDeviceID == -1 || FActive) return;
  CompleteFormat(FFormat);
  FResult = FCalls.Open(&FHandle, static_cast<UINT>(FDeviceID), &FFormat, Handle(), 0, FOpenFlags);
  if (FResult != MMSYSERR_NOERROR) {
    if (FLife.Testing()) FLife.TestClosed();  // an open for use ends any test under way
    LogError("Open: " + GetErrorText());
    return;
  }
  FLife.Opened();
}

bool TWaveDevice::Negotiate(std::uint32_t Formats, std::uint32_t Flags,
                            const std::string& DeviceName, std::uint32_t Wide) {
  FFormat.wFormatTag = WAVE_FORMAT_PCM;  // a wide format chosen before does not carry over
  FormatFromCaps(Formats, FFormat);
  FOpenFlags = Flags;
  if (!TestFormat()) {
    LogError(Quoted(DeviceName) + ": Invalid wave format: " + GetFormatText() + ".");
    return false;
  }
  SearchRate(FFormat, FOpenFlags, [this] { return TestFormat(); });
  for (const WAVEFORMATEX& wide : WideFormats(Wide, FFormat)) {
    const WAVEFORMATEX narrow = FFormat;
    FFormat = wide;
    if (TestFormat()) break;
    FFormat = narrow;
  }
  LogInfo(Quoted(DeviceName) + ": Set format: " + GetFormatText() + ".");
  return true;
}

bool TWaveDevice::RefusedWhileOpening(const std::string& What) {
  // Its open notification is still due: a test open now would take it for its own.
  if (!FLife.AwaitingOpen()) return false;
  LogError(What + " refused: the device is still opening.");
  return true;
}

bool TWaveDevice::ReleaseHeader(WAVEHDR& Header, const std::string& Name,
                                const std::string& Handle) {
  FResult = FCalls.Unprepare(FHandle, &Header, kHeaderSize);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Unprepare " + Name + ": " + GetErrorText());
    return false;
  }
  Header.lpData = static_cast<char*>(GlobalFree(Header.lpData));
  if (Header.lpData != nullptr) {
    LogError("Can not free " + Handle + ".");
    return false;
  }
  return true;
}

void TWaveDevice::CloseDevice() {
  FResult = FCalls.Close(FHandle);
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Close: " + GetErrorText());
    return;
  }
  FLife.CloseAsked();
}

std::string TWaveDevice::GetFaultText() {
  MMRESULT code = MMSYSERR_NOERROR;
  char text[256] = {};
  if (FCalls.FaultText(FHandle, &code, text, sizeof(text)) != MMSYSERR_NOERROR)
    code = MMSYSERR_ERROR;
  FResult = code == MMSYSERR_NOERROR ? MMSYSERR_ERROR : code;
  const std::string words(text, strnlen(text, sizeof(text)));
  return words.empty() ? GetErrorText() : words;
}

void TWaveDevice::OnDeviceError(const TNotifyEvent& OnFault) {
  LogError("Device error: " + GetFaultText());
  Close();
  if (OnFault) OnFault(this);
}

bool TWaveDevice::EndOfTest() {
  if (!FLife.Testing()) return false;
  FLife.TestClosed();
  return true;
}

void TWaveDevice::CloseForDestruction(std::unique_ptr<WAVEHDR>* Extra) {
  Close();
  // Wait only while a notification is still due: a stop under way or a close requested. A
  // close that failed half-way leaves nothing to wait for.
  WaitForMessages([this] { return !FActive || !(StopUnderWay() || FLife.ClosePending()); },
                  WaitLimitMs);
  if (FActive) LogError("Destroy: device not closed.");
  if (FLife.DeviceOpen()) ReleaseWhatIsLeft(Extra);
  FHeaders.clear();
}

void TWaveDevice::ReleaseWhatIsLeft(std::unique_ptr<WAVEHDR>* Extra) {
  // The device is still open: it never reported its close, or its open was never reported, or
  // it never became active. Take the headers back, free what the device no longer holds, and
  // close it; a header that cannot be unprepared may still be used by the device and is left to
  // it (leaked), together with its memory.
  if (FQueued != 0 || FActive) FCalls.Reset(FHandle);
  auto release = [this](WAVEHDR& h) {
    if ((h.dwFlags & WHDR_PREPARED) != 0 &&
        FCalls.Unprepare(FHandle, &h, kHeaderSize) != MMSYSERR_NOERROR)
      return false;
    if (h.lpData != nullptr && GlobalFree(h.lpData) == nullptr) h.lpData = nullptr;
    return true;
  };
  bool leaked = false;
  for (WAVEHDR& h : FHeaders) leaked = !release(h) || leaked;
  const bool extraLeaked = Extra != nullptr && *Extra != nullptr && !release(**Extra);
  FCalls.Close(FHandle);
  FLife.Closed();
  if (leaked) Park(std::move(FHeaders));
  if (extraLeaked) Park(std::move(*Extra));
}
