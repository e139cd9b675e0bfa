// The output side as the window sees it: the wave output device and the output mixer bound to
// it, with device and source choice, the two test signals, and per-channel attenuation steps
// (volume 1/2^step of full scale).
#pragma once

#include <cstdint>
#include <string>

#include "engine/types.h"

class QObject;
class TWaveOut;
class TMixer;

class TSignalOut {
 public:
  TSignalOut(QObject* Owner, bool& Success, TLogEvent OnLog);
  ~TSignalOut();
  TSignalOut(const TSignalOut&) = delete;
  TSignalOut& operator=(const TSignalOut&) = delete;

  int GetDeviceCount();
  void GetDeviceName(int Index, std::string& Name);
  int GetDevice();
  bool SetDevice(int Index);
  // The output mixer's controls are held only during a run: true takes them over, false gives
  // them back (the binding stays). False when they could not be taken (logged).
  bool TakeOver(bool On);
  std::uint32_t GetSampleRate();
  void SetSampleRate(std::uint32_t Rate);

  int GetSourceCount();
  void GetSourceName(int Index, std::string& Name);
  int GetSource();
  void SetSource(int Index);
  int GetChannelCount();
  void SetOnMixerChange(TNotifyEvent Handler);

  // 255 when the channel's volume reads 0 (no volume control, or never set).
  int GetAttenuationStep(int Channel);
  // Steps 0..30; returns false (with an error line) for any other step, and when the mixer did
  // not take the volume.
  bool SetAttenuationStep(int Channel, int Step);
  // Runs with the control's name when the mixer did not take a step's volume.
  std::function<void(const std::string& Control)> FOnVolumeFailure;

  void MultiSin(std::int32_t LastTone, std::int32_t OctaveStep, std::uint32_t PeriodBase);
  void Trapezium(long double RampTime, long double HoldTime);
  void Play(const TDataVector& Period);
  void Stop();
  std::uint32_t GetPeriodLength();

  TWaveOut* WaveOut() const { return FWaveOut; }
  TMixer* Mixer() const { return FMixer; }

 private:
  void Log(const std::string& Text, bool IsInfo);

  TWaveOut* FWaveOut = nullptr;
  TMixer* FMixer = nullptr;
  TLogEvent FOnLog;
};
