/*
 * Owns the input and output signal chains and ties them to the estimator and the run that uses
 * them. CreateOutput has to succeed before CreateInput, which wires both chains and hands their
 * ports to FRun. From then on each input block passes through MeasureBlock to FEstimator and then
 * to FRun, while starts, stops and device faults go straight to FRun. FreeChains undoes the wiring
 * before it destroys the chains.
 */
#include "app/uInstrument.h"

#include "app/uChainPorts.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/mmsystem.h"

// The estimator gets callbacks instead of values, because no chain exists yet; they look at the
// controls and chains at the time of each call.
TInstrument::TInstrument(QObject* Owner, IRunDisplay& Display, TLogEvent OnLog,
                         TInstrumentControls Controls)
    : FOwner(Owner),
      FOnLog(std::move(OnLog)),
      FControls(std::move(Controls)),
      FEstimator(&Display, EstimatorInputs(), [] { return Now(); }),
      FRun(Display, FEstimator) {
  FEstimator.SetReadingOptions([this] { return ReadingOptions(); });
  FRun.SetOnCalibrated([this] { MarkCalibrated(SetupKey()); });
}

reading::Options TInstrument::ReadingOptions() const {
  reading::Options Options =
      FControls.ReadingOptions ? FControls.ReadingOptions() : reading::Options{};
  // Set last, so it overrides whatever calibration state the control's options carry.
  Options.calibration = CalibrationState();
  return Options;
}

// Describes the devices and formats in use as one text, so another device, input format or output
// rate gives another key. Without both chains it is empty.
std::string TInstrument::SetupKey() const {
  if (!FSignalIn || !FSignalOut) return std::string();
  std::string In, Out;
  FSignalIn->GetDeviceName(FSignalIn->GetDevice(), In);
  FSignalOut->GetDeviceName(FSignalOut->GetDevice(), Out);
  return "in " + std::to_string(FSignalIn->GetDevice()) + " " + In + ", " +
         FSignalIn->WaveIn()->GetFormatText() + "; out " + std::to_string(FSignalOut->GetDevice()) +
         " " + Out + ", " + std::to_string(FSignalOut->GetSampleRate()) + " Hz";
}

reading::Calibration TInstrument::CalibrationState() const {
  // Tested first: without chains SetupKey is empty too, and the comparison below would report an
  // absent calibration as current.
  if (FCalibration.empty()) return reading::Calibration::None;
  return FCalibration == SetupKey() ? reading::Calibration::Current : reading::Calibration::Other;
}

TInstrument::~TInstrument() { FreeChains(); }

// Each callback has a fallback for a missing control or input: false, or zero.
TEstimatorInputs TInstrument::EstimatorInputs() {
  TEstimatorInputs In;
  In.SwapChannels = [this] { return FControls.SwapChannels && FControls.SwapChannels(); };
  In.RefResistor = [this] { return FControls.RefResistor ? FControls.RefResistor() : 0.0L; };
  In.SampleRate = [this] { return FSignalIn ? FSignalIn->GetSampleRate() : 0u; };
  In.BlockSize = [this] {
    return FSignalIn ? static_cast<std::uint32_t>(FSignalIn->BlockSize) : 0u;
  };
  return In;
}

bool TInstrument::CreateOutput() {
  bool Success = false;
  FSignalOut = std::make_unique<TSignalOut>(FOwner, Success, FOnLog);
  return Success;
}

bool TInstrument::CreateInput() {
  if (!CreateInputChain()) return false;
  WireChains();
  return true;
}

bool TInstrument::CreateInputChain() {
  if (!FSignalOut) return false;
  bool Success = false;
  FSignalIn = std::make_unique<TSignalIn>(FOwner, Success, FOnLog);
  return Success;
}

// Needs both chains, since it dereferences them unchecked; CreateInput gets here only after both
// exist.
void TInstrument::WireChains() {
  FSignalOut->SetOnMixerChange([this](void* Sender) {
    if (FSignalIn) FSignalIn->Invalidate(Sender);
  });
  FSignalIn->AddBlockHandler([this](TDataMatrix& Data) { return MeasureBlock(Data); });
  FSignalIn->FOnStart = [this](void* Sender) { FRun.OnStart(Sender); };
  FSignalIn->SetOnStop([this](void* Sender) { FRun.OnStop(Sender); });
  FSignalIn->WaveIn()->FOnFault = [this](void* Sender) { FRun.OnDeviceFault(Sender); };
  FSignalOut->WaveOut()->FOnFault = [this](void* Sender) { FRun.OnDeviceFault(Sender); };
  // A tenth of the sample rate: 48000 gives 4800.
  FSignalIn->BlockSize = static_cast<std::int32_t>(FSignalIn->GetSampleRate() / 10);
  // The ports are built on references to the chains, so FreeChains resets them first.
  FInPort = std::make_unique<TSignalInPort>(*FSignalIn);
  FOutPort = std::make_unique<TSignalOutPort>(*FSignalOut);
  FRun.SetChains(FInPort.get(), FOutPort.get());
}

std::int32_t TInstrument::MeasureBlock(TDataMatrix& Data) {
  // Both are read before the estimator runs, as the block may close the window. With a count of 9
  // beforehand, the closing block makes the handler receive 10.
  const int Before = FEstimator.BlockCount();
  const double Start = FEstimator.WindowStart();
  const std::int32_t Result = FEstimator.MeasureBlock(Data);
  FRun.BlockAccepted();
  // Closing a window starts the next one at the present time; a block the estimator left alone
  // changes nothing.
  if (FEstimator.WindowStart() != Start && FOnWindowClosed) FOnWindowClosed(Before + 1);
  return Result;
}

void TInstrument::FreeChains() {
  // The destructors wait for the stop notifications: they must not carry a run on.
  if (FSignalIn) {
    FSignalIn->SetOnStop([this](void* Sender) { FRun.OnStop(Sender); });
    FSignalIn->SetOnSaturation(nullptr);
    FSignalIn->SetOnLowSignal(nullptr);
  }
  // FRun lets go of the ports before they are destroyed, so a stop arriving during the teardown
  // finds no stale pointer there.
  FRun.SetChains(nullptr, nullptr);
  FInPort.reset();
  FOutPort.reset();
  FSignalIn.reset();
  FSignalOut.reset();
}
