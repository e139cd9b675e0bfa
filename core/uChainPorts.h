// The run control's ports onto the real chains: plain forwards.
#pragma once

#include "core/uRunControl.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"

// Lets the run control drive the real input chain through its interface. Calls go straight to the
// chain or, for the calibration tables, the capture state and the channel count, to the stages
// inside it. The one thing the port holds itself is a copy of the calibration channels, taken by
// KeepCalibration before a run changes them and put back by RestoreCalibration when the run is
// given up.
class TSignalInPort : public IInputChain {
 public:
  explicit TSignalInPort(TSignalIn& In) : F(In) {}
  void Stop() override { F.Stop(); }
  bool TakeOver(bool On) override { return F.TakeOver(On); }
  void StartMeasurement() override { F.StartMeasurement(); }
  void StartOffsetCalibration() override { F.StartOffsetCalibration(); }
  void StartAmplitudeCalibration(long double Frequency) override {
    F.StartAmplitudeCalibration(Frequency);
  }
  void StartCalibrationStep(TBlockHandler Handler) override {
    // The handler is moved on, here and in the setters below, so the chain ends up as its holder
    // and the port keeps no callback.
    F.StartCalibrationStep(std::move(Handler));
  }
  bool FlatPlateaus() override { return F.CalibrIn()->FFlatPlateaus; }
  // The answer is true in every case: the chain's call is made without looking at an outcome, so a
  // caller learns of trouble only through the handlers it has set.
  bool StartStepCalibration(std::uint32_t Period, const std::vector<std::size_t>& Bins) override {
    F.StartStepCalibration(Period, Bins);
    return true;
  }
  void SetOnStop(TNotifyEvent Handler) override { F.SetOnStop(std::move(Handler)); }
  void SetOnSaturation(TLevelEvent Handler) override { F.SetOnSaturation(std::move(Handler)); }
  void SetOnLowSignal(TLevelEvent Handler) override { F.SetOnLowSignal(std::move(Handler)); }
  void SetOnCalibrationData(TBlockHandler Handler) override {
    F.SetOnCalibrationData(std::move(Handler));
  }
  int GetAttenuationStep(int Channel) override { return F.GetAttenuationStep(Channel); }
  bool SetAttenuationStep(int Channel, int Step) override {
    return F.SetAttenuationStep(Channel, Step);
  }
  int GetAttenuationStepCount() override { return F.GetAttenuationStepCount(); }
  std::uint32_t GetSampleRate() override { return F.GetSampleRate(); }
  void SetSampleRate(std::uint32_t Value) override { F.SetSampleRate(Value); }
  void SetBlockSize(std::int32_t Frames) override { F.BlockSize = Frames; }
  int GetFailedCalibrationSteps() override { return F.CalibrIn()->FFailedSteps; }
  int GetChannels() override { return F.WaveIn()->GetChannels(); }
  // This is a full copy, so later changes to the stage do not reach it. A second call replaces the
  // first copy.
  void KeepCalibration() override { FKept = F.CalibrIn()->FChannels; }
  void RestoreCalibration() override {
    TCalibrIn& Stage = *F.CalibrIn();
    // Without a kept copy, or when the number of channels has changed since, the tables stay as
    // they are, because they could not be matched channel by channel.
    if (FKept.size() != Stage.FChannels.size() || FKept.empty()) return;
    // The current steps stay (they are the mixer's); the tables go back as they were.
    Stage.SetStepCount(static_cast<std::int32_t>(FKept[0].Steps.size()));
    for (std::size_t ch = 0; ch < FKept.size(); ++ch) Stage.FChannels[ch].Steps = FKept[ch].Steps;
  }
  void SetOnVolumeFailure(std::function<void(const std::string&)> Handler) override {
    F.FOnVolumeFailure = std::move(Handler);
  }
  bool Capturing() override { return F.WaveIn()->FActive; }

 private:
  // The port does not own the chain, which must outlive it.
  TSignalIn& F;
  std::vector<TCalibrChannel> FKept;
};

// The output side holds no state of its own beyond the reference, so what the run control reads is
// the chain's present state. As with the input, the chain must outlive the port.
class TSignalOutPort : public IOutputChain {
 public:
  explicit TSignalOutPort(TSignalOut& Out) : F(Out) {}
  void Stop() override { F.Stop(); }
  bool TakeOver(bool On) override { return F.TakeOver(On); }
  int GetChannelCount() override { return F.GetChannelCount(); }
  int GetAttenuationStep(int Channel) override { return F.GetAttenuationStep(Channel); }
  bool SetAttenuationStep(int Channel, int Step) override {
    return F.SetAttenuationStep(Channel, Step);
  }
  std::uint32_t GetSampleRate() override { return F.GetSampleRate(); }
  void SetSampleRate(std::uint32_t Rate) override { F.SetSampleRate(Rate); }
  std::uint32_t GetPeriodLength() override { return F.GetPeriodLength(); }
  // Read from the wave stage at the end of the chain, so it tells whether that stage is active,
  // not whether a signal has been chosen.
  bool Playing() override { return F.WaveOut()->FActive; }
  void MultiSin(std::int32_t LastTone, std::int32_t OctaveStep, std::uint32_t PeriodBase) override {
    F.MultiSin(LastTone, OctaveStep, PeriodBase);
  }
  void Trapezium(long double RampTime, long double HoldTime) override {
    F.Trapezium(RampTime, HoldTime);
  }
  void Play(const TDataVector& Period) override { F.Play(Period); }
  void SetOnVolumeFailure(std::function<void(const std::string&)> Handler) override {
    F.FOnVolumeFailure = std::move(Handler);
  }

 private:
  TSignalOut& F;
};
