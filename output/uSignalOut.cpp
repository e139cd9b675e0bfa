#include "output/uSignalOut.h"

#include <cmath>
#include <stdexcept>

#include "devices/device_fallback.h"
#include "mixer/uMixer.h"
#include "output/uWaveOut.h"

namespace {

constexpr int kMaxStep = 30;  // 2^Step must fit a 32-bit integer

}  // namespace

TSignalOut::TSignalOut(QObject* Owner, bool& Success, TLogEvent OnLog) {
  Success = false;
  FOnLog = OnLog;
  FWaveOut = new TWaveOut(Owner, Success, OnLog);
  // Nobody chose the simulated card when it is all that is left: say so, and why.
  for (const std::string& Line : devices::FallbackLines(false, FWaveOut->FDeviceID))
    Log(Line, false);
  if (!Success) return;
  Log("MixerOut: Creating ...", true);
  FWaveOut->FOnLog = OnLog;
  FMixer = new TMixer(Owner, OnLog);
  FMixer->TakeOver(false);  // bound now, held only while a run goes on
  Success = FMixer->SetWaveOut(FWaveOut->FDeviceID);
  if (Success) Log("SignalOut: Created.", true);
}

TSignalOut::~TSignalOut() {
  // The change callback belongs to whoever set it (the input chain); the wave output device
  // pumps messages while it closes, and no mixer change may reach that owner from here on.
  if (FMixer) FMixer->FOnControlChange = nullptr;
  FreePart(FWaveOut, "WaveOut", FOnLog);
  FreePart(FMixer, "MixerOut", FOnLog);
}

void TSignalOut::Log(const std::string& Text, bool IsInfo) {
  if (FOnLog) FOnLog(Text, IsInfo);
}

bool TSignalOut::TakeOver(bool On) { return FMixer ? FMixer->TakeOver(On) : true; }

int TSignalOut::GetDeviceCount() { return FWaveOut->GetDeviceCount(); }

void TSignalOut::GetDeviceName(int Index, std::string& Name) {
  if (Index < 0) throw std::range_error("negative output device index");
  Name = FWaveOut->GetDeviceName(static_cast<std::uint32_t>(Index));
}

int TSignalOut::GetDevice() {
  if (FWaveOut->FDeviceID < 0) throw std::range_error("no output device selected");
  return FWaveOut->FDeviceID;
}

bool TSignalOut::SetDevice(int Index) {
  if (Index < 0) throw std::range_error("negative output device index");
  FWaveOut->SetDevice(static_cast<std::uint32_t>(Index));
  return FMixer->SetWaveOut(GetDevice());
}

std::uint32_t TSignalOut::GetSampleRate() { return FWaveOut->GetSampleRate(); }
void TSignalOut::SetSampleRate(std::uint32_t Rate) { FWaveOut->SetSampleRate(Rate); }

int TSignalOut::GetSourceCount() { return FMixer->GetSourceCount(); }
void TSignalOut::GetSourceName(int Index, std::string& Name) { FMixer->GetSourceName(Index, Name); }
int TSignalOut::GetSource() { return FMixer->FSourceIndex; }
void TSignalOut::SetSource(int Index) { FMixer->SetSource(Index); }
int TSignalOut::GetChannelCount() { return FMixer->GetChannelCount(); }
void TSignalOut::SetOnMixerChange(TNotifyEvent Handler) {
  FMixer->FOnControlChange = std::move(Handler);
}

int TSignalOut::GetAttenuationStep(int Channel) {
  const double v = FMixer->GetVolume(Channel);
  if (v == 0) return 255;
  return static_cast<int>(std::llrint(std::log2(1.0L / static_cast<long double>(v))));
}

bool TSignalOut::SetAttenuationStep(int Channel, int Step) {
  if (Step < 0 || Step > kMaxStep) {
    Log("Output attenuation step " + std::to_string(Step) + " of channel " +
            std::to_string(Channel) + " is out of range (0 to 30).",
        false);
    return false;
  }
  const std::uint32_t divisor = std::uint32_t{1} << Step;
  // Without any volume control every step is the card as it stands (the step then reads 255).
  if (FMixer->SetVolume(Channel, 1.0 / static_cast<double>(divisor)) ||
      FMixer->GetChannelCount() == 0)
    return true;
  if (FOnVolumeFailure) FOnVolumeFailure(FMixer->VolumeName());
  return false;
}

void TSignalOut::MultiSin(std::int32_t LastTone, std::int32_t OctaveStep,
                          std::uint32_t PeriodBase) {
  FWaveOut->MultiSin(LastTone, OctaveStep, PeriodBase);
}

void TSignalOut::Trapezium(long double RampTime, long double HoldTime) {
  FWaveOut->Trapezium(RampTime, HoldTime);
}

void TSignalOut::Play(const TDataVector& Period) { FWaveOut->Play(Period); }

void TSignalOut::Stop() { FWaveOut->Close(); }
std::uint32_t TSignalOut::GetPeriodLength() { return FWaveOut->FBlockSize; }
