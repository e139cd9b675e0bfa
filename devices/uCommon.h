// What every sound-card object shares: the hidden notification window with the log prefix rule,
// wave formats from capability masks, the sample converters, and the one-line texts of mixer
// lines and controls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/types.h"
#include "platform/mmsystem.h"
#include "platform/msgwindow.h"

// Base of the wave devices and the mixer control set: a hidden window that receives the
// device's notifications (derived classes handle them in WindowProc by message number), and the
// fields every device object keeps. Log lines carry the object's name: "WaveOut: Stop.".
class TMMWinControl : public MessageWindow {
 public:
  TMMWinControl(QObject* Owner, TLogEvent OnLog);

  void LogError(const std::string& Text);
  void LogInfo(const std::string& Text);

  TLogEvent FOnLog;
  std::string FName;
  std::int32_t FDeviceID = 0;
  std::uintptr_t FHandle = 0;
  std::uint32_t FResult = 0;
  bool FActive = false;
};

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

// The first device index below Count for which Usable holds, or -1: how both wave devices pick
// their device at creation.
template <typename Test>
int FirstUsableDevice(int Count, Test Usable) {
  for (int i = 0; i < Count; ++i)
    if (Usable(i)) return i;
  return -1;
}

// How the chains free a part they own and log the outcome: the field is emptied first, so that
// nothing reaches the part while it goes; an empty field is skipped and still logged as gone.
template <typename T>
void FreePart(T*& Part, const std::string& Name, const TLogEvent& OnLog) {
  try {
    T* p = Part;
    Part = nullptr;
    delete p;
    if (OnLog) OnLog(Name + " destroyed.", true);
  } catch (...) {
    if (OnLog) OnLog("Can not destroy " + Name + ".", false);
  }
}

// Wave formats. FormatFromCaps fills nSamplesPerSec, wBitsPerSample and nChannels from the
// highest non-empty group of a capability mask; CompleteFormat derives the remaining fields and
// throws std::range_error when the block alignment does not fit 16 bits.
void FormatFromCaps(std::uint32_t Formats, WAVEFORMATEX& Format);
void CompleteFormat(WAVEFORMATEX& Format);

// "Channels=2, Sampling=48000, Bits=16".
std::string FormatText(const WAVEFORMATEX& Format);

// The text of a wave call's result through that direction's error-text call; empty for success.
std::string WaveErrorText(MMRESULT Result, MMRESULT (*GetErrorTextA)(MMRESULT, char*, UINT));

// The words for the fault that stopped a device's stream (MM_WIM_ERROR, MM_WOM_ERROR): the
// driver's own text, or the platform's text for its code when the driver gave none. Result gets
// the code.
std::string WaveFaultText(std::uintptr_t Handle,
                          MMRESULT (*GetFaultTextA)(std::uintptr_t, MMRESULT*, char*, UINT),
                          MMRESULT (*GetErrorTextA)(MMRESULT, char*, UINT), std::uint32_t& Result);

// The end of a test open: the device closes itself on its open notification, and its close
// notification clears Testing. A device that never sends it must not hang the search: after
// LimitMs of real time the device is closed here and the format counts as refused.
template <typename CloseCall>
bool AwaitTestClose(TMMWinControl& Device, bool& Testing, int LimitMs, CloseCall Close) {
  if (WaitForMessages([&Testing] { return !Testing; }, LimitMs)) return true;
  Device.LogError("Test open: no close notification.");
  Close();
  Testing = false;
  return false;
}

// The rate search both wave devices make after the format from the capability mask opened:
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

// Sample converters between extended samples (full scale -1..+1) and PCM samples in device
// buffers: 8-bit unsigned around 127.5, 16-bit signed little-endian. Rounding is to nearest with
// halves to even; a result outside the target range throws std::range_error (no clipping).
using TSampleWriter = void (*)(void* Dest, long double X);
using TSampleReader = long double (*)(const void* Src);

void SampleToByte(void* Dest, long double X);
void SampleToSmallInt(void* Dest, long double X);
long double ByteToSample(const void* Src);
long double SmallIntToSample(const void* Src);

// One-line texts of mixer records, for log lines and the mixer report.
std::string LineToText(const MIXERLINEA& Line);
std::string ControlToText(const MIXERCONTROLA& Control);
