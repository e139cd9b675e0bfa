#include "input/uSignalIn.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "devices/device_fallback.h"
#include "input/uCalibrIn.h"
#include "input/uWaveIn.h"
#include "mixer/uMixer.h"

TSignalIn::TSignalIn(QObject* Owner, bool& Success, TLogEvent OnLog) {
  Success = false;
  FOnLog = OnLog;
  FWaveIn = new TWaveIn(Owner, Success, OnLog);
  // Nobody chose the simulated card when it is all that is left: say so, and why.
  for (const std::string& Line : devices::FallbackLines(true, FWaveIn->FDeviceID)) Log(Line, false);
  if (!Success) return;
  BlockSize = FWaveIn->FBlockSize;
  Log("MixerIn: Creating ...", true);
  FMixer = new TMixer(Owner, OnLog);
  FMixer->TakeOver(false);  // bound now, held only while a run goes on
  Success = FMixer->SetWaveIn(FWaveIn->FDeviceID);
  if (!Success) return;
  Log("CalibrIn: Creating ...", true);
  FCalibrIn = new TCalibrIn();
  FCalibrIn->FOnLog = OnLog;
  // No block recorded across a change of an input control may reach the handlers.
  TWaveIn* waveIn = FWaveIn;
  FMixer->FOnControlChange = [waveIn](void* Sender) { waveIn->Invalidate(Sender); };
  Log("SignalIn: Created.", true);
  Success = true;
}

TSignalIn::~TSignalIn() {
  // The wave input device pumps messages while it closes: neither a mixer change nor a run's
  // stop handler may call back into a chain that is going away.
  if (FMixer) FMixer->FOnControlChange = nullptr;
  if (FWaveIn) {
    FWaveIn->FOnStop = nullptr;
    FWaveIn->FOnStart = nullptr;
  }
  FreePart(FWaveIn, "WaveIn", FOnLog);
  FreePart(FMixer, "MixerIn", FOnLog);
  FreePart(FCalibrIn, "CalibrIn", FOnLog);
}

void TSignalIn::Log(const std::string& Text, bool IsInfo) {
  if (FOnLog) FOnLog(Text, IsInfo);
}

int TSignalIn::GetDevice() {
  if (FWaveIn->FDeviceID < 0) throw std::range_error("no input device selected");
  return FWaveIn->FDeviceID;
}

bool TSignalIn::SetDevice(int Index) {
  if (Index < 0) throw std::range_error("negative input device index");
  FWaveIn->SetDevice(Index);
  return FMixer->SetWaveIn(FWaveIn->FDeviceID);
}

bool TSignalIn::TakeOver(bool On) { return FMixer ? FMixer->TakeOver(On) : true; }

int TSignalIn::GetDeviceCount() { return FWaveIn->GetDeviceCount(); }

void TSignalIn::GetDeviceName(int Index, std::string& Name) {
  if (Index < 0) throw std::range_error("negative input device index");
  FWaveIn->GetDeviceName(Index, Name);
}

int TSignalIn::GetSource() { return FMixer->FSourceIndex; }
void TSignalIn::SetSource(int Index) { FMixer->SetSource(Index); }
void TSignalIn::GetSourceName(int Index, std::string& Name) { FMixer->GetSourceName(Index, Name); }
int TSignalIn::GetSourceCount() { return FMixer->GetSourceCount(); }
std::uint32_t TSignalIn::GetSampleRate() { return FWaveIn->GetSampleRate(); }
void TSignalIn::SetSampleRate(std::uint32_t Value) { FWaveIn->SetSampleRate(Value); }
void TSignalIn::Stop() { FWaveIn->Close(); }
void TSignalIn::AddBlockHandler(TBlockHandler Handler) {
  FCalibrIn->AddHandler(std::move(Handler));
}
int TSignalIn::GetAttenuationStep(int Channel) {
  if (FMixer->VolumeJoined() && Channel >= 0 &&
      static_cast<std::size_t>(Channel) < FWantedSteps.size())
    return FWantedSteps[static_cast<std::size_t>(Channel)];
  return FCalibrIn->GetStep(Channel);
}
int TSignalIn::GetAttenuationStepCount() { return FCalibrIn->GetStepCount(); }

bool TSignalIn::SetAttenuationStep(int Channel, int Step) {
  // A step outside the table would make the correction read outside it; the mixer keeps its
  // volume so that level and correction stay in step.
  const int count = FCalibrIn->GetStepCount();
  if (Step < 0 || Step >= count) {
    Log("Input attenuation step " + std::to_string(Step) + " of channel " +
            std::to_string(Channel) + " is out of range (" + std::to_string(count) + " steps).",
        false);
    return false;
  }
  const int channels = FCalibrIn->GetChannelCount();
  std::vector<int> wanted = FWantedSteps;
  if (static_cast<int>(wanted.size()) != channels) wanted.assign(channels, 0);
  if (Channel >= 0 && Channel < channels) wanted[static_cast<std::size_t>(Channel)] = Step;
  // The volume first: a correction step that moved without the level it corrects would make
  // every reading after it wrong. 1 / 2^Step is exact in a double for every step the table
  // can hold.
  // Without any volume control every step is the card as it stands, and the amplitude
  // calibration measured each step so: the correction still matches.
  if (!FMixer->SetVolume(Channel, std::ldexp(1.0, -Step)) && FMixer->GetChannelCount() != 0) {
    if (FOnVolumeFailure) FOnVolumeFailure(FMixer->VolumeName());
    return false;
  }
  FWantedSteps = wanted;
  if (FMixer->VolumeJoined()) {
    // One volume for all channels follows the most attenuated channel, so every channel is
    // corrected at that step; the level control still sees the step each channel asked for.
    const int effective = *std::max_element(FWantedSteps.begin(), FWantedSteps.end());
    for (int c = 0; c < channels; ++c) FCalibrIn->SetStep(c, effective);
  } else {
    FCalibrIn->SetStep(Channel, Step);
  }
  return true;
}

void TSignalIn::SetOnSaturation(TLevelEvent Handler) {
  FWaveIn->FOnSaturation = std::move(Handler);
}
void TSignalIn::SetOnLowSignal(TLevelEvent Handler) { FWaveIn->FOnLowSignal = std::move(Handler); }

void TSignalIn::SetOnCalibrationData(TBlockHandler Handler) {
  FCalibrIn->FOnCalibrationData = std::move(Handler);
}

void TSignalIn::Invalidate(void* Sender) { FWaveIn->Invalidate(Sender); }

void TSignalIn::SetOnStop(TNotifyEvent Handler) {
  FOnStop = Handler;
  FWaveIn->FOnStop = std::move(Handler);
}

void TSignalIn::StartMeasurement() {
  FWaveIn->SetBlockSize(static_cast<std::uint32_t>(BlockSize));
  TCalibrIn* calibrIn = FCalibrIn;
  FWatch.Reset();
  CorrectOnConversion(true);
  FWaveIn->FOnData = [this, calibrIn](TDataMatrix& Data) {
    Watch();
    return calibrIn->ProcessCorrected(Data);
  };
  FWaveIn->FOnStart = FOnStart;
  FWaveIn->FOnStop = FOnStop;
  FWaveIn->Open();
}

// The blocks of a measurement and of a calibration step are corrected as they are converted;
// the offset, amplitude and step-tone runs see the raw samples.
void TSignalIn::CorrectOnConversion(bool On) {
  if (!On) return void(FWaveIn->FCorrection = nullptr);
  TCalibrIn* calibrIn = FCalibrIn;
  FWaveIn->FCorrection = [calibrIn](std::size_t Channel) {
    return calibrIn->CorrectionOf(Channel);
  };
}

void TSignalIn::Watch() {
  // Only at the levels of a run: a block recorded while the user's own mixer settings are in
  // place (a capture that outlived its run) says nothing about the wiring.
  if (!FMixer->TakenOver()) return;
  const std::string Line =
      FWatch.Inspect(FWaveIn->FLevels, ResolutionBits(FWaveIn->FFormat), FWaveIn->GetSampleRate());
  if (!Line.empty()) Log(Line, false);
}

void TSignalIn::StartCalibrationStep(TBlockHandler Handler) {
  FWaveIn->SetBlockSize(static_cast<std::uint32_t>(BlockSize));
  CorrectOnConversion(true);
  FWaveIn->FOnData = [Handler = std::move(Handler)](TDataMatrix& Data) {
    return Handler ? Handler(Data) : 0;
  };
  FWaveIn->FOnStart = FOnStart;
  FWaveIn->FOnStop = FOnStop;
  FWaveIn->Open();
}

void TSignalIn::ZeroAllSteps() {
  for (int c = 0; c < FCalibrIn->GetChannelCount(); ++c) SetAttenuationStep(c, 0);
}

void TSignalIn::EndRun() {
  if (FOnStop) FOnStop(this);
}

bool TSignalIn::EndIfNoSteps(const std::string& Run, bool Queued) {
  if (FCalibrIn->GetStepCount() > 0) return false;
  Log(Run + ": No attenuation steps left; run ended.", false);
  // From a start the end is queued, so that the caller's own start has finished before its
  // stop handler runs, as it would after a captured block.
  if (Queued)
    QMetaObject::invokeMethod(
        FWaveIn, [this] { EndRun(); }, Qt::QueuedConnection);
  else
    EndRun();
  return true;
}

void TSignalIn::StartOffsetCalibration() {
  if (EndIfNoSteps("Offset calibration", true)) return;
  FWatch.Reset();  // a calibration run begins here; its amplitude part is watched
  FWaveIn->SetBlockSize(FWaveIn->GetSampleRate() / 100);
  TCalibrIn* calibrIn = FCalibrIn;
  CorrectOnConversion(false);
  FWaveIn->FOnData = [calibrIn](TDataMatrix& Data) { return calibrIn->CalibrateOffset(Data); };
  ZeroAllSteps();
  FWaveIn->FOnStart = FOnStart;
  FWaveIn->FOnStop = [this](void* Sender) { NextOffsetStep(Sender); };
  FWaveIn->Open();
}

void TSignalIn::NextOffsetStep(void*) {
  if (EndIfNoSteps("Offset calibration", false)) return;
  const int s = FCalibrIn->GetStep(0);
  if (s < FCalibrIn->GetStepCount() - 1) {
    for (int c = 0; c < FCalibrIn->GetChannelCount(); ++c) SetAttenuationStep(c, s + 1);
    FWaveIn->Open();
  } else {
    EndRun();
  }
}

std::uint32_t TSignalIn::AmplitudeBlockSize(long double Frequency, std::uint32_t Rate) {
  std::int64_t p = std::llrint(Frequency * 0.1L);
  if (p < 1) p = 1;
  const std::int64_t frames = p * static_cast<std::int64_t>(Rate);
  return static_cast<std::uint32_t>(std::llrint(static_cast<long double>(frames) / Frequency));
}

std::int32_t TSignalIn::SignalWaitBlocks(std::uint32_t BlockSize, std::uint32_t Rate) {
  if (BlockSize == 0) return 0;
  const long double frames = kSignalWaitSeconds * static_cast<long double>(Rate);
  return static_cast<std::int32_t>(std::ceil(frames / BlockSize));
}

void TSignalIn::StartAmplitudeCalibration(long double Frequency) {
  if (EndIfNoSteps("Amplitude calibration", true)) return;
  const std::uint32_t Block = AmplitudeBlockSize(Frequency, FWaveIn->GetSampleRate());
  FWaveIn->SetBlockSize(Block);
  TCalibrIn* calibrIn = FCalibrIn;
  CorrectOnConversion(false);
  FWaveIn->FOnData = [this, calibrIn](TDataMatrix& Data) {
    Watch();
    return calibrIn->CalibrateAmplitude(Data);
  };
  calibrIn->FFailedSteps = 0;
  calibrIn->FNoSignalSaid = false;
  calibrIn->FFlatPlateaus = false;
  calibrIn->ArmSignalWait(SignalWaitBlocks(Block, FWaveIn->GetSampleRate()));
  ZeroAllSteps();
  FWaveIn->FOnStart = FOnStart;
  FWaveIn->FOnStop = [this](void* Sender) { NextAmplitudeStep(Sender); };
  FCalibrIn->FRefChannel = 0;
  FWaveIn->Open();
}

void TSignalIn::StartStepCalibration(std::uint32_t Period, std::vector<std::size_t> Bins) {
  if (EndIfNoSteps("Amplitude calibration", true)) return;
  FWaveIn->SetBlockSize(Period);
  TCalibrIn* calibrIn = FCalibrIn;
  calibrIn->FStepBins = std::move(Bins);
  calibrIn->FStepBase.clear();
  CorrectOnConversion(false);  // the steps are read from raw levels
  calibrIn->ArmSignalWait(SignalWaitBlocks(Period, FWaveIn->GetSampleRate()));
  FWaveIn->FOnData = [calibrIn](TDataMatrix& Data) { return calibrIn->CalibrateSteps(Data); };
  ZeroAllSteps();
  FWaveIn->FOnStart = FOnStart;
  FWaveIn->FOnStop = [this](void* Sender) { NextAmplitudeStep(Sender); };
  FCalibrIn->FRefChannel = 0;
  FWaveIn->Open();
}

void TSignalIn::NextAmplitudeStep(void*) {
  if (EndIfNoSteps("Amplitude calibration", false)) return;
  const int last = FCalibrIn->GetStepCount() - 1;
  if (last == 0) return EndRun();
  if (FCalibrIn->FRefChannel == 0) {
    // First phase: channel 0 at step 0 is the reference, the others climb.
    if (FCalibrIn->GetStep(1) < last) {
      for (int c = 1; c < FCalibrIn->GetChannelCount(); ++c)
        SetAttenuationStep(c, FCalibrIn->GetStep(c) + 1);
    } else {
      FCalibrIn->FRefChannel = 1;
      SetAttenuationStep(1, 0);
      SetAttenuationStep(0, 1);
    }
    FWaveIn->Open();
    return;
  }
  // Second phase: channel 1 at step 0, already referred to channel 0, is the reference.
  if (FCalibrIn->GetStep(0) < last) {
    SetAttenuationStep(0, FCalibrIn->GetStep(0) + 1);
    FWaveIn->Open();
  } else {
    EndRun();
  }
}
