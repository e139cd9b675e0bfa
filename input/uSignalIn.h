// The input side as the window sees it: the wave input device, the input mixer bound to it,
// and the correction stage. It decides where captured blocks go (the correction and the
// processing chain during a measurement, a calibration handler during a calibration run),
// steps the attenuation between calibration blocks, and couples each channel's attenuation
// step to its input mixer volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/types.h"
#include "input/input_check.h"

class QObject;
class TWaveIn;
class TMixer;
class TCalibrIn;

class TSignalIn {
 public:
  TSignalIn(QObject* Owner, bool& Success, TLogEvent OnLog);
  ~TSignalIn();
  TSignalIn(const TSignalIn&) = delete;
  TSignalIn& operator=(const TSignalIn&) = delete;

  int GetDevice();
  bool SetDevice(int Index);
  // The input mixer's controls are held only during a run: true takes them over, false gives
  // them back (the binding stays). False when they could not be taken (logged).
  bool TakeOver(bool On);
  int GetDeviceCount();
  void GetDeviceName(int Index, std::string& Name);
  int GetSource();
  void SetSource(int Index);
  void GetSourceName(int Index, std::string& Name);
  int GetSourceCount();
  std::uint32_t GetSampleRate();
  void SetSampleRate(std::uint32_t Value);
  void Stop();
  void AddBlockHandler(TBlockHandler Handler);
  int GetAttenuationStep(int Channel);
  int GetAttenuationStepCount();
  // Returns false (with an error line) when the step lies outside the correction table or the
  // mixer did not take its volume; the correction then stays at the step it had.
  bool SetAttenuationStep(int Channel, int Step);
  void SetOnSaturation(TLevelEvent Handler);
  // Runs with the control's name when the mixer did not take a step's volume.
  std::function<void(const std::string& Control)> FOnVolumeFailure;
  void SetOnLowSignal(TLevelEvent Handler);
  void SetOnCalibrationData(TBlockHandler Handler);
  void Invalidate(void* Sender);
  void SetOnStop(TNotifyEvent Handler);

  void StartMeasurement();
  void StartOffsetCalibration();
  void StartAmplitudeCalibration(long double Frequency);
  // The amplitude run again, in its order of steps, on blocks of one Period of the tones at
  // Bins (steptones' comb, playing): the steps read as tones see them (TCalibrIn::CalibrateSteps).
  void StartStepCalibration(std::uint32_t Period, std::vector<std::size_t> Bins);
  // A capture like a measurement's whose corrected blocks go to Handler instead of the
  // processing chain (a step of the vector calibration); the capture ends when it returns
  // non-zero, with FOnStop called by the wave input device.
  void StartCalibrationStep(TBlockHandler Handler);
  // How long a run's first step waits for the signal the output has just switched to: a sound
  // server's queue (a loopback module, a deep buffer) may hold a second or more of what it played
  // before, and the run's block watch allows five seconds without a block.
  static constexpr long double kSignalWaitSeconds = 2;
  // Blocks of BlockSize frames that cover kSignalWaitSeconds at Rate.
  static std::int32_t SignalWaitBlocks(std::uint32_t BlockSize, std::uint32_t Rate);

  TWaveIn* WaveIn() const { return FWaveIn; }
  TMixer* Mixer() const { return FMixer; }
  TCalibrIn* CalibrIn() const { return FCalibrIn; }

  std::int32_t BlockSize = 0;
  TNotifyEvent FOnStart;

 private:
  void NextOffsetStep(void* Sender);
  void NextAmplitudeStep(void* Sender);
  void Log(const std::string& Text, bool IsInfo);
  void ZeroAllSteps();
  // Says once per run that an input channel is silent or both are one mono source.
  void Watch();
  void CorrectOnConversion(bool On);
  // Calls FOnStop with the chain as sender: the end of a calibration run.
  void EndRun();
  // With an empty step table a run has no step to capture at: it logs an error line and ends
  // (queued when called from a start); true when it did.
  bool EndIfNoSteps(const std::string& Run, bool Queued);
  // Frames of p whole periods of Frequency, about a tenth of a second.
  static std::uint32_t AmplitudeBlockSize(long double Frequency, std::uint32_t Rate);

  input::InputWatch FWatch;
  std::vector<int> FWantedSteps;  // per channel, as asked for (differs under a joined volume)
  TWaveIn* FWaveIn = nullptr;
  TMixer* FMixer = nullptr;
  TCalibrIn* FCalibrIn = nullptr;
  TLogEvent FOnLog;
  TNotifyEvent FOnStop;
};
