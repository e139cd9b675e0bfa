// The playback side of the sound card.
//
// TWaveOut plays one period of a test signal for ever: on the device's open notification it
// fills two buffers with the period, marks the pair as one loop repeated 0xFFFFFFFF times and
// queues it, so that the driver repeats it with no further work by the program. Stopping resets
// the device, counts the returned buffers down, then frees them and closes the device.
//
// Everything runs on the GUI thread: the device's notifications arrive as messages to this
// object's window. TestFormat and the destructor pump messages while they wait.
//
// Fields are public in the component style: the output chain and the tests read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/uWaveDevice.h"

class TWaveOut : public TWaveDevice {
 public:
  TWaveOut(QObject* Owner, bool& Success, TLogEvent OnLog);
  ~TWaveOut() override;

  bool TestDevice(std::uint32_t Index);
  void SetDevice(std::uint32_t Index);
  bool SetFormat();
  int GetDeviceCount();
  std::string GetDeviceName(std::uint32_t Index);
  void SetSampleRate(std::uint32_t Rate);

  // Synthesise one period (of the current rate and channel count) and open the device; ignored
  // while the device plays.
  void MultiSin(std::int32_t LastTone, std::int32_t OctaveStep, std::uint32_t PeriodBase);
  void Trapezium(long double RampTime, long double HoldTime);
  // Any other period (the curve's stimulus), the same on every channel; ignored while the
  // device plays, refused with an error line when empty.
  void Play(const TDataVector& Period);

  bool AllocateBuffers();
  void Close() override;
  bool StopUnderWay() const override { return FPlayback.Stopping(); }

  WAVEOUTCAPSA FCaps{};
  std::uint32_t FBlockSize = 1024;
  TDataMatrix FData;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnStop;
  // The device's stream stopped on an error (after the error line, once the stop is under way):
  // whoever runs the device decides what becomes of the run.
  TNotifyEvent FOnFault;
  // The headers at the device (FQueued) and a stop waiting for them.
  wavestate::Playback FPlayback{FQueued};

 protected:
  void WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnOpen();
  void OnDone(WAVEHDR* Header, HWAVEOUT Device);
  void OnClose();
  // Fills one buffer with the period frames 1, 2, ..., L-1, 0; false with the error line when
  // the period does not fit the format.
  bool FillBuffer(WAVEHDR& Header, TSampleWriter Convert);
};
