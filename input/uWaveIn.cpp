#include "input/uWaveIn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

TWaveIn::TWaveIn(QObject* Owner, bool& Success, TLogEvent OnLog)
    : TWaveDevice(Owner, std::move(OnLog), "WaveIn", WaveInCalls) {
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

TWaveIn::~TWaveIn() { CloseForDestruction(&FFalseStore); }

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

bool TWaveIn::SetFormat() {
  if (FActive || !TestDevice(FDeviceID)) return false;
  const std::uint32_t formats = FCaps.dwFormats;
  FSettled = (FCaps.dwSupport & WAVECAPS_SETTLED) != 0;
  std::string name;
  GetDeviceName(FDeviceID, name);
  return Negotiate(formats, CALLBACK_WINDOW, name, FCaps.dwWideFormats);
}

void TWaveIn::SetDevice(int Index) {
  if (RefusedWhileOpening("Device " + std::to_string(Index))) return;
  if (FActive || Index == FDeviceID || !TestDevice(Index)) return;
  FDeviceID = Index;
  SetFormat();
}

void TWaveIn::SetSampleRate(std::uint32_t Value) {
  if (RefusedWhileOpening("Sample rate " + std::to_string(Value))) return;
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

std::uint32_t TWaveIn::StartOfQueuedFrames() const {
  return 4294967294u - FFormat.nSamplesPerSec / 256;
}

void TWaveIn::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (FromAbandoned(wParam)) return;
  switch (message) {
    case MM_WIM_OPEN: OnOpen(); break;
    case MM_WIM_DATA:
      OnData(reinterpret_cast<WAVEHDR*>(lParam), static_cast<HWAVEIN>(wParam));
      break;
    case MM_WIM_CLOSE: OnClose(); break;
    case MM_WIM_ERROR:
      // A test open closes at once: a fault of its stream is no fault of a run.
      if (wParam == FHandle && FLife.DeviceOpen()) OnDeviceError(FOnFault);
      break;
    default: break;
  }
}

bool TWaveIn::AllocateBuffers() {
  const std::uint32_t align = FFormat.nBlockAlign;
  FFalseHeader = WAVEHDR{};
  FFalseLength = 0;
  if (!FSettled) {
    FFalseLength = static_cast<std::int32_t>(FFormat.nSamplesPerSec / 10 + 100);
    FFalseHeader.dwBufferLength = align * static_cast<std::uint32_t>(FFalseLength);
    FFalseHeader.lpData =
        static_cast<char*>(GlobalAlloc(kBufferFlags, FFalseHeader.dwBufferLength));
    if (FFalseHeader.lpData == nullptr) {
      LogError("Can not allocate false buffer.");
      return false;
    }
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
  if (FFalseLength > 0) {
    FResult = waveInAddBuffer(FHandle, &FFalseHeader, kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Add false buffer: " + GetErrorText());
      return false;
    }
    FQueuedFrames += static_cast<std::uint32_t>(FFalseLength);
  }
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
  if (FLife.Testing()) {
    waveInClose(FHandle);
    return;
  }
  FLife.OpenNotified();
  FLife.Started();
  if (!AllocateBuffers()) return;
  FResult = FFalseLength > 0 ? waveInPrepareHeader(FHandle, &FFalseHeader, kHeaderSize)
                             : MMSYSERR_NOERROR;
  if (FResult != MMSYSERR_NOERROR) {
    LogError("Prepare false header: " + GetErrorText());
    return;
  }
  FQueuedFrames = StartOfQueuedFrames();
  FCapture.Reset();
  for (std::size_t i = 0; i < FHeaders.size(); ++i) {
    FResult = waveInPrepareHeader(FHandle, &FHeaders[i], kHeaderSize);
    if (FResult != MMSYSERR_NOERROR) {
      LogError("Prepare header #" + std::to_string(i) + ": " + GetErrorText());
      return;
    }
  }
  FData.assign(FFormat.nChannels, TDataVector(static_cast<std::size_t>(FBlockSize)));
  FConvert = SampleReaderFor(FFormat);
  if (FConvert == nullptr) {
    LogError("Start: no converter for " + GetFormatText() + ".");
    Close();
    return;
  }
  if (Start()) {
    if (FOnStart) FOnStart(this);
    LogInfo("Start: " + GetFormatText() + ".");
  } else {
    Close();
  }
}

namespace {

// One channel of a buffer of 8- or 16-bit samples (the readers' formats) in one pass: the
// samples through the reader's own arithmetic, and the level figures from the raw values, which
// the reader maps linearly (and exactly, for the peak).
template <int Bits, bool Corrected>
input::BlockLevels::Channel ConvertChannel(const char* In, std::size_t Stride, std::size_t Frames,
                                           long double* Out, const TCalibrStep& Step) {
  const auto raw = [](const char* p) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    if (Bits == 8) return static_cast<int>(b[0]);
    return static_cast<int>(
        static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8))));
  };
  const auto value = [](int v) { return Bits == 8 ? ByteValue(v) : SmallIntValue(v); };
  input::BlockLevels::Channel figures;
  if (Frames == 0) return figures;
  const int reference = raw(In);
  int low = reference, high = reference;
  std::int64_t sum = 0, squares = 0;
  const long double offset = Step.Offset, gain = Step.Gain;
  for (std::size_t f = 0; f < Frames; ++f, In += Stride) {
    const int v = raw(In);
    Out[f] = Corrected ? (value(v) - offset) * gain : value(v);
    low = std::min(low, v);
    high = std::max(high, v);
    const std::int64_t d = v - reference;
    sum += d;
    squares += d * d;
  }
  const double step = static_cast<double>(value(1) - value(0));
  figures.count = Frames;
  figures.reference = value(reference);
  figures.low = value(low);
  figures.high = value(high);
  figures.sum = static_cast<double>(sum) * step;
  figures.squares = static_cast<double>(squares) * step * step;
  return figures;
}

template <int Bits>
input::BlockLevels::Channel ConvertChannel(const char* In, std::size_t Stride, std::size_t Frames,
                                           long double* Out, const TCalibrStep* Step) {
  return Step ? ConvertChannel<Bits, true>(In, Stride, Frames, Out, *Step)
              : ConvertChannel<Bits, false>(In, Stride, Frames, Out, TCalibrStep{});
}

// The first two channels of an interleaved buffer carry the same samples; two different
// channels differ within their first frames, so this ends at once.
bool SameSamples(const char* Data, std::size_t Frames, std::size_t Stride, std::size_t Bytes) {
  for (std::size_t f = 0; f < Frames; ++f, Data += Stride)
    if (std::memcmp(Data, Data + Bytes, Bytes) != 0) return false;
  return true;
}

}  // namespace

// One pass over the buffer: the samples, corrected when the input chain asks for it, and what
// the level test and the input watch need, from the raw samples.
void TWaveIn::Convert(const WAVEHDR& Header) {
  const std::size_t channels = FData.size();
  const std::size_t sampleBytes = FFormat.wBitsPerSample / 8u;
  const std::size_t frames = channels == 0 ? 0 : FData[0].size();
  const char* data = Header.lpData;
  const std::size_t stride = channels * sampleBytes;
  const TSampleReader convert = FConvert;
  FLevels.Start(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    long double* out = FData[c].data();
    const char* in = data + c * sampleBytes;
    const TCalibrStep* step = FCorrection ? FCorrection(c) : nullptr;
    if (convert == SmallIntToSample || convert == ByteToSample) {
      FLevels.Put(c, convert == SmallIntToSample
                         ? ConvertChannel<16>(in, stride, frames, out, step)
                         : ConvertChannel<8>(in, stride, frames, out, step));
      continue;
    }
    input::BlockLevels::Channel figures;
    const long double offset = step ? step->Offset : 0, gain = step ? step->Gain : 1;
    for (std::size_t f = 0; f < frames; ++f, in += stride) {
      const long double x = convert(in);
      out[f] = step ? (x - offset) * gain : x;
      figures.Add(x);
    }
    FLevels.Put(c, figures);
  }
  FLevels.SetIdentical(channels >= 2 && frames > 0 &&
                       SameSamples(data, frames, stride, sampleBytes));
}

bool TWaveIn::TestLevels() { return TestLevels(input::BlockLevels::Of(FData)); }

bool TWaveIn::TestLevels(const input::BlockLevels& Levels) {
  // Every event that applies is called, so each channel's handler sees its level; the block is
  // dropped when any of them acted on it.
  bool drop = false;
  for (std::size_t c = 0; c < Levels.Channels(); ++c) {
    const long double peak = Levels.Peak(c);
    if (peak > 0.99L && FOnSaturation && FOnSaturation(static_cast<int>(c)) != 0) drop = true;
    if (peak < 0.45L && FOnLowSignal && FOnLowSignal(static_cast<int>(c)) != 0) drop = true;
  }
  return drop;
}

void TWaveIn::OnData(WAVEHDR* Header, HWAVEIN Device) {
  if (Header == &FFalseHeader) return;
  --FQueued;
  if (FCapture.Waiting()) {
    if (FQueued == 0) FinishPending();
    return;
  }
  if (!FOnData) {
    Close();
    return;
  }
  std::int32_t a = 0;
  Convert(*Header);
  if (!TestLevels(FLevels)) a = FOnData(FData);
  AfterBlock(Header, Device, a);
}

void TWaveIn::AfterBlock(WAVEHDR* Header, HWAVEIN Device, std::int32_t a) {
  // A handler may have invalidated or stopped the capture meanwhile (a level handler's volume
  // change invalidates it): the device was reset and its buffers are on their way back, so this
  // one is not queued again, or the count would never reach 0 and the capture would stall.
  const bool closing = FLife.ClosePending();
  if (FCapture.Waiting() || closing) {
    // The device was reset already; a handler that asked to stop gets its stop, not a restart.
    if (a != 0 && !closing) FCapture.Stop();
    if (FQueued == 0 && !closing) FinishPending();
    return;
  }
  if (a != 0) {
    if (FQueued == 0) {
      Close();
    } else {
      FCapture.Stop();
      waveInReset(Device);
    }
    return;
  }
  if (FQueued == 0) {
    AddBuffers();
    if (FOnRestart) FOnRestart(this);
    return;
  }
  waveInGetPosition(Device, &FPosition, sizeof(FPosition));
  if (FramesLater(FPosition.u.sample, FQueuedFrames)) {
    FCapture.Restart(false);
    if (FOnRestart) FOnRestart(this);
    return;
  }
  waveInAddBuffer(Device, Header, kHeaderSize);
  ++FQueued;
  FQueuedFrames += static_cast<std::uint32_t>(FBlockSize);
}

void TWaveIn::FinishPending() {
  const bool afterReset = FCapture.AfterReset();
  switch (FCapture.Finish()) {
    case wavestate::Capture::Pending::Restart: {
      // Count from where the device is now (0 after a reset): frames lost in an overrun must
      // not pile up, or every later block would look like the next overrun.
      std::uint32_t position = 0;
      if (!afterReset) {
        waveInGetPosition(FHandle, &FPosition, sizeof(FPosition));
        position = FPosition.u.sample;
      }
      FQueuedFrames = position + StartOfQueuedFrames();
      Start();
      break;
    }
    case wavestate::Capture::Pending::Stop: Close(); break;
    case wavestate::Capture::Pending::None: break;
  }
}

void TWaveIn::Close() {
  if (FCapture.Stopping()) return;
  // The device was asked to close and its notification is due: there is nothing left to do.
  if (FLife.ClosePending()) return;
  if (FQueued > 0) {
    FCapture.Stop();
    FResult = waveInReset(FHandle);
    if (FResult != MMSYSERR_NOERROR) LogError("Close: Reset: " + GetErrorText());
    return;
  }
  if (!FActive) return;
  // The false buffer is not counted in FQueued; after a start that failed half-way it may still
  // sit at the device, which would refuse to unprepare it.
  if ((FFalseHeader.dwFlags & WHDR_INQUEUE) != 0) waveInReset(FHandle);
  for (std::size_t i = 0; i < FHeaders.size(); ++i) {
    const std::string n = std::to_string(i);
    if (!ReleaseHeader(FHeaders[i], "header #" + n, "handle #" + n)) return;
  }
  if (FFalseLength > 0 && !ReleaseHeader(FFalseHeader, "false header", "false handle")) return;
  CloseDevice();
}

void TWaveIn::OnClose() {
  if (EndOfTest()) return;
  FLife.Closed();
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
  FCapture.Restart(true);
  if (FOnRestart) FOnRestart(this);
}
