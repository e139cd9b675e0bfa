// What every sound-card object shares: the hidden notification window with the log prefix rule,
// wave formats from capability masks, the sample converters, and the one-line texts of mixer
// lines and controls.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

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

// How the chains free a part they own and log the outcome: the field is emptied first, so that
// nothing reaches the part while it goes; an empty field is skipped and still logged as gone.
// The parts' destructors are noexcept, as every destructor is: one that threw would end the
// program there and then, so the "Can not destroy" line has nothing to catch and is gone.
template <typename T>
void FreePart(T*& Part, const std::string& Name, const TLogEvent& OnLog) {
  static_assert(std::is_nothrow_destructible_v<T>, "a part that throws cannot be freed here");
  T* p = Part;
  Part = nullptr;
  delete p;
  if (OnLog) OnLog(Name + " destroyed.", true);
}

// A name between double-quote characters, as device and line names appear in log lines.
inline std::string Quoted(const std::string& Name) { return "\"" + Name + "\""; }

// Wave formats. FormatFromCaps fills nSamplesPerSec, wBitsPerSample and nChannels from the
// highest non-empty group of a capability mask; CompleteFormat derives the remaining fields and
// throws std::range_error when the block alignment does not fit 16 bits.
void FormatFromCaps(std::uint32_t Formats, WAVEFORMATEX& Format);
void CompleteFormat(WAVEFORMATEX& Format);

// The wider formats of a WAVE_WIDE_* mask at Base's rate and channels, in the order an input
// tries them: floats, 32-bit, packed 24-bit.
std::vector<WAVEFORMATEX> WideFormats(std::uint32_t Wide, const WAVEFORMATEX& Base);

// "Channels=2, Sampling=48000, Bits=16"; floats say so: "Bits=32 float".
std::string FormatText(const WAVEFORMATEX& Format);

// The text of a wave call's result through that direction's error-text call; empty for success.
std::string WaveErrorText(MMRESULT Result, MMRESULT (*GetErrorTextA)(MMRESULT, char*, UINT));

// Whether a device position lies past a count of queued frames, both wrapping at 2^32: when they
// lie more than half the range apart, both are shifted by half the range first, so that a
// counter just past the wrap still compares as later.
bool FramesLater(std::uint32_t Position, std::uint32_t Queued);

// Sample converters between extended samples (full scale -1..+1) and PCM samples in device
// buffers: 8-bit unsigned around 127.5, 16-bit signed little-endian. Rounding is to nearest with
// halves to even; a result outside the target range throws std::range_error (no clipping).
using TSampleWriter = void (*)(void* Dest, long double X);
using TSampleReader = long double (*)(const void* Src);

void SampleToByte(void* Dest, long double X);
void SampleToSmallInt(void* Dest, long double X);
long double ByteToSample(const void* Src);
long double SmallIntToSample(const void* Src);
// The two readers' arithmetic on a sample value, for a loop that converts a whole block with
// the reader it chose (and tracks the raw values alongside): the same results.
inline long double ByteValue(int V) { return (V - 127.5L) * (1.0L / 127.5L); }
inline long double SmallIntValue(int V) { return V * (1.0L / 32767.5L); }

// The wider input formats, with the same convention (full scale at 2^(n-1) - 1/2), exact: packed
// 24-bit and 32-bit signed little-endian, and 32-bit floats taken as they are. The writers make
// the samples a card delivers (tests, simulations); the float writer rounds to float.
void SampleToInt24(void* Dest, long double X);
void SampleToInt32(void* Dest, long double X);
void SampleToFloat(void* Dest, long double X);
long double Int24ToSample(const void* Src);
long double Int32ToSample(const void* Src);
long double FloatToSample(const void* Src);
inline long double Int24Value(std::int32_t V) { return V * (1.0L / 8388607.5L); }
inline long double Int32Value(std::int32_t V) { return V * (1.0L / 2147483647.5L); }
// The bits of resolution a format's samples carry, for thresholds counted in converter steps:
// its sample size, and the 24 bits of the mantissa for floats.
unsigned ResolutionBits(const WAVEFORMATEX& Format);
// The reader of a format's samples, or nullptr for a format without one.
TSampleReader SampleReaderFor(const WAVEFORMATEX& Format);

// One-line texts of mixer records, for log lines and the mixer report.
std::string LineToText(const MIXERLINEA& Line);
std::string ControlToText(const MIXERCONTROLA& Control);
