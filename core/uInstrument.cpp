/*
 * Wires an output chain, an input chain, an estimator and a run control into one instrument, and
 * keeps track of which set-up the calibration in use belongs to. Blocks from the input chain
 * arrive in MeasureBlock, which feeds either the ten-tone estimator or the curve estimator and
 * then tells the run control. The output chain has to be made before the input chain, and
 * WireChains needs both, because it sets the block size and makes the ports the run control
 * drives. Most callbacks capture this and look up chains, controls and calibration when called, so
 * a later change takes effect without wiring again.
 */
#include "core/uInstrument.h"

#include <chrono>

#include "core/uChainPorts.h"
#include "core/uShortCheck.h"
#include "engine/curve_estimator.h"
#include "engine/curve_stimulus_cache.h"
#include "engine/uNumText.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/drivers/sim/sim.h"
#include "platform/mmsystem.h"

// The initializers follow the member order of the class: FControls must be filled before
// EstimatorInputs copies RefResistor from it, and FEstimator must exist before FRun takes a
// reference to it. No chain exists yet, so the callbacks set here test FSignalIn when they run.
TInstrument::TInstrument(QObject* Owner, IRunDisplay& Display, TLogEvent OnLog,
                         TInstrumentControls Controls)
    : FOwner(Owner),
      FOnLog(std::move(OnLog)),
      FControls(std::move(Controls)),
      FEstimator(&Display, EstimatorInputs(), [] { return Now(); }),
      FRun(Display, FEstimator) {
  TCalibrationInputs Inputs;
  Inputs.SwapChannels = [this] { return FControls.SwapChannels && FControls.SwapChannels(); };
  Inputs.RefResistor = FControls.RefResistor;
  Inputs.InputImpedance = [this] { return EnteredInput(); };
  // The fixture is chosen at each call, so choosing another device or calling SetRealFixture later
  // needs no new wiring. A null FRealFixture is passed on as it is.
  Inputs.Fixture = [this]() -> ICalibrationFixture* {
    return UsesSimulatedCard() ? &FSimulatedFixture : FRealFixture;
  };
  FRun.SetCalibrationInputs(std::move(Inputs));
  FRun.SetClock([this] { return WatchSeconds(); });
  FRun.SetVectorSteps({true, false, 0});
  FEstimator.SetCorrection(
      [this](int Bin, TComplex Y, long double R) {
        const correction::Complex C =
            FRun.Vector().Correct(Bin, {Y.re, Y.im}, R, BinFrequency(Bin), EnteredInput());
        return TComplex{C.real(), C.imag()};
      },
      [this](int Bin, TComplex Y, long double R) {
        return FRun.Vector().Noise(Bin, {Y.re, Y.im}, R, BinFrequency(Bin), EnteredInput());
      });
  FEstimator.SetReadingOptions([this] { return ReadingOptions(); });
  // The calibration is marked and dated before the front end's handler runs, so a handler that
  // asks for CalibrationState or CalibrationMade gets the new answer.
  FRun.SetOnCalibrationInUse([this] {
    MarkCalibrated(CalibrationContext());
    FCalibrationMade = calibration::Now();
    if (FOnCalibrationInUse) FOnCalibrationInUse();
  });
  FRun.SetOnCalibrated([this] {
    // Only a complete calibration has run its load step.
    ReportMeasuredInput();
    if (FOnCalibrated) FOnCalibrated();
  });
}

// The front end's choices come first; its calibration and systematics fields are then overwritten,
// so whatever it puts there has no effect.
reading::Options TInstrument::ReadingOptions() const {
  reading::Options Options =
      FControls.ReadingOptions ? FControls.ReadingOptions() : reading::Options{};
  Options.calibration = CalibrationState();
  Options.systematics = Systematics();
  return Options;
}

correction::InputImpedance TInstrument::EnteredInput() const {
  return FControls.InputImpedance ? FControls.InputImpedance() : correction::InputImpedance{};
}

// The measured impedance wins only if the load step was measured and also gave a known result; a
// load step without one falls back to the entered value.
correction::InputImpedance TInstrument::InputImpedance() const {
  const correction::VectorCalibration& V = FRun.Vector();
  return V.load.measured && V.input.known ? V.input : EnteredInput();
}

reading::Systematics TInstrument::Systematics() const {
  reading::Systematics S;
  S.stated = true;
  S.rTolerance = FControls.RTolerance ? FControls.RTolerance() : kDefaultRTolerance;
  const correction::VectorCalibration& V = FRun.Vector();
  S.shortStep = V.shorted.measured;
  S.openStep = V.open.measured;
  S.loadStep = V.load.measured;
  const correction::InputImpedance Entered = EnteredInput();
  S.inputEntered = Entered.known;
  S.inputG = Entered.g;
  S.inputC = Entered.c;
  if (FSignalIn) {
    const int Bits = FSignalIn->WaveIn()->GetBitsPerSample();
    // One step of the converter on a full scale from -1 to 1, a span of 2: with 16 bits, 2 / 65536
    // or about 0.00003. The limits on Bits keep the shift defined, since shifting a 64-bit value
    // by 64 is not; outside them the step is 0.
    S.lsb = Bits > 0 && Bits < 64 ? 2.0L / static_cast<long double>(1ull << Bits) : 0;
    S.blockSize = FSignalIn->BlockSize;
  }
  return S;
}

// Bin i holds 2^i cycles per block. With the block of a tenth of a second that WireChains sets,
// 48000 Hz gives 4800 frames, so bin 0 is 10 Hz and bin 3 is 80 Hz. The test of BlockSize prevents
// a division by zero.
long double TInstrument::BinFrequency(int Bin) const {
  if (!FSignalIn || FSignalIn->BlockSize <= 0) return 0;
  return static_cast<long double>(1u << Bin) * FSignalIn->GetSampleRate() / FSignalIn->BlockSize;
}

// Works on a copy of the vector calibration, adds the impedance worked out from the load step, and
// puts the copy back with SetVector. The copy is stored even when the impedance stays unknown;
// only the log line depends on it.
void TInstrument::ReportMeasuredInput() {
  correction::VectorCalibration V = FRun.Vector();
  if (!V.load.measured || !V.grid.TenTones() || !FSignalIn || !FSignalOut) return;
  const std::uint32_t Period = FSignalOut->GetPeriodLength();
  std::vector<long double> Frequencies;
  // Here a tone's bin counts cycles per output period, not per block: bin 8 at 48000 Hz with a
  // period of 4800 frames is 80 Hz. A period of 0 leaves the list empty instead of dividing by it.
  for (std::size_t i = 0; i < V.load.ratio.size() && Period > 0; ++i)
    Frequencies.push_back(static_cast<long double>(V.grid.bins[i]) * FSignalIn->GetSampleRate() /
                          Period);
  const long double R = FControls.RefResistor();
  V.input = V.MeasuredInput(R, Frequencies);
  FRun.SetVector(V);
  if (FOnLog && V.input.known)
    FOnLog("The load step measured the card's input across R as " +
               correction::InputImpedanceText(V.input) + ".",
           true);
}

// Mismatch compares a record with a context, so the remembered context is wrapped in an otherwise
// empty record.
std::string TInstrument::CalibrationDifference() const {
  if (!FCalibrated) return "";
  calibration::Record Made;
  Made.context = FCalibratedFor;
  return calibration::Mismatch(Made, CalibrationContext());
}

reading::Calibration TInstrument::CalibrationState() const {
  if (!FCalibrated) return reading::Calibration::None;
  return CalibrationDifference().empty() ? reading::Calibration::Current
                                         : reading::Calibration::Other;
}

// The set-up is judged before the run control is asked, so its own reasons appear only for a
// calibration that is current.
std::string TInstrument::RedoRefusal(TCalibrationStep Step) const {
  switch (CalibrationState()) {
    case reading::Calibration::None: return "There is no calibration to redo a step of.";
    case reading::Calibration::Other:
      return "The calibration in use was " + CalibrationDifference() + ": calibrate again.";
    case reading::Calibration::Current: break;
  }
  return FRun.RedoRefusal(Step);
}

bool TInstrument::RedoStep(TCalibrationStep Step) {
  const std::string Why = RedoRefusal(Step);
  if (Why.empty()) return FRun.RedoStep(Step);
  if (FOnLog) FOnLog("The step is not redone: " + Why, false);
  return false;
}

// In the curve mode the steps must have been measured on the curve's grid; for the ten tones a
// measured short step is enough.
bool TInstrument::CalibratedForTones() const {
  if (CalibrationState() != reading::Calibration::Current) return false;
  return FCurve ? CurveCorrected() : FRun.Vector().shorted.measured;
}

// The chains must go here and not with the members: FRun is declared after them and would be
// destroyed first, while their stop notifications still call it.
TInstrument::~TInstrument() { FreeChains(); }

// The sample rate and block size read as 0 until the input chain exists. They are looked up at
// each call, so they follow a chain that is made again.
TEstimatorInputs TInstrument::EstimatorInputs() {
  TEstimatorInputs In;
  In.SwapChannels = [this] { return FControls.SwapChannels && FControls.SwapChannels(); };
  In.RefResistor = FControls.RefResistor;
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

void TInstrument::WireChains() {
  // FreeChains destroys the input chain before the output chain, so a mixer change can arrive when
  // there is no input chain left to invalidate.
  FSignalOut->SetOnMixerChange([this](void* Sender) {
    if (FSignalIn) FSignalIn->Invalidate(Sender);
  });
  FSignalIn->AddBlockHandler([this](TDataMatrix& Data) { return MeasureBlock(Data); });
  FSignalIn->FOnStart = [this](void* Sender) { FRun.OnStart(Sender); };
  FSignalIn->SetOnStop([this](void* Sender) { FRun.OnStop(Sender); });
  FSignalIn->WaveIn()->FOnFault = [this](void* Sender) { FRun.OnDeviceFault(Sender); };
  FSignalOut->WaveOut()->FOnFault = [this](void* Sender) { FRun.OnDeviceFault(Sender); };
  // A tenth of a second of frames, 4410 at 44100 Hz, which spaces the ten-tone bins from 10 Hz
  // upwards. The division drops a remainder.
  FSignalIn->BlockSize = static_cast<std::int32_t>(FSignalIn->GetSampleRate() / 10);
  // The ports hold references to the chains, so they must be released before the chains, as
  // FreeChains does.
  FInPort = std::make_unique<TSignalInPort>(*FSignalIn);
  FOutPort = std::make_unique<TSignalOutPort>(*FSignalOut);
  FRun.SetChains(FInPort.get(), FOutPort.get());
}

bool TInstrument::SetCurveMode(const curve::StimulusRequest& Request, std::string& Error) {
  curve::Stimulus Stimulus;
  // The request is tried before anything is changed, so a refusal leaves the present mode and
  // curve as they were.
  if (!curve::SharedStimuli().Get(Request, Stimulus, &Error)) return false;
  const std::size_t Last = Stimulus.bins.size() - 1;
  if (FOnLog)
    FOnLog("Curve: " + std::to_string(Stimulus.bins.size()) + " tones at 1/" +
               std::to_string(Request.perOctave) + " octave from " +
               FrequencyText(static_cast<double>(Stimulus.Frequency(0))) + " to " +
               FrequencyText(static_cast<double>(Stimulus.Frequency(Last))) + ", period " +
               std::to_string(Stimulus.period) + " frames, crest factor " +
               FloatToText(static_cast<double>(Stimulus.crestFactor), 3) + ".",
           true);
  // The grid is copied out now because Stimulus is moved into the estimator below and can't be
  // read afterwards.
  correction::Grid Grid;
  Grid.rate = Stimulus.sampleRate;
  Grid.period = Stimulus.period;
  Grid.perOctave = Request.perOctave;
  Grid.bins = Stimulus.bins;
  // The run control keeps a pointer to the period: it goes before the estimate that holds it.
  FRun.SetCurvePeriod(nullptr, {});
  FCurve = std::make_unique<curve::Estimator>(std::move(Stimulus), FControls.SwapChannels,
                                              FControls.RefResistor);
  // The reset callback given to the run control captures this plain pointer, so it is valid only
  // while FCurve holds this estimator. Both this method and ClearCurveMode withdraw the callback
  // before they replace or destroy it.
  curve::Estimator* Curve = FCurve.get();
  Curve->SetAveraging(FCurveAveraging);
  FCurveGrid = Grid;
  // A calibration of other tones is not used: the curve then runs without the vector
  // correction, and says so. The entered input impedance is taken out either way, as for the
  // ten tones, unless a load step on these tones has removed it.
  Curve->SetCorrection([this, None = correction::VectorCalibration::For(Grid)](
                           std::size_t Tone, TComplex Y, long double R) {
    // Decided anew for each tone, so a calibration finished during the curve mode takes effect at
    // once. None is held by value in the callback because Grid is a local of this call.
    const correction::VectorCalibration& Steps = CurveCorrected() ? FRun.CurveVector() : None;
    const correction::Complex C = Steps.Correct(Tone, {Y.re, Y.im}, R, 0, EnteredInput());
    return TComplex{C.real(), C.imag()};
  });
  Curve->SetNoise([this](std::size_t Tone, TComplex Y, long double R) {
    return CurveCorrected() ? FRun.CurveVector().Noise(Tone, {Y.re, Y.im}, R, 0, EnteredInput())
                            : 0.0L;
  });
  FRun.SetCurvePeriod(
      &Curve->GetStimulus().samples, [Curve] { Curve->Reset(); }, Grid);
  // The warning is for steps measured on another grid. A curve that was never calibrated logs
  // nothing here.
  const correction::VectorCalibration& Steps = FRun.CurveVector();
  if (FOnLog && Steps.shorted.measured && Steps.grid != Grid)
    FOnLog("The curve calibration was made for " + correction::GridText(Steps.grid) +
               ": this curve runs without the vector correction until it is calibrated.",
           false);
  return true;
}

curve::FitFacts TInstrument::CurveFacts() const {
  curve::FitFacts F;
  if (!FCurve) return F;
  F.blocks = FCurve->LastBlocks();
  F.r = FControls.RefResistor();
  F.systematics = Systematics();
  // The curve's own steps, not the ten tones'.
  const bool Corrected = CurveCorrected();
  const correction::VectorCalibration& V = FRun.CurveVector();
  F.systematics.shortStep = Corrected && V.shorted.measured;
  F.systematics.openStep = Corrected && V.open.measured;
  F.systematics.loadStep = Corrected && V.load.measured;
  return F;
}

// The choice is remembered even without a curve, and SetCurveMode hands it to the next estimator.
void TInstrument::SetCurveAveraging(bool On) {
  FCurveAveraging = On;
  if (FCurve) FCurve->SetAveraging(On);
}

bool TInstrument::CurveCorrected() const {
  return FCurve && FRun.CurveVector().shorted.measured && FRun.CurveVector().grid == FCurveGrid;
}

// The run control must let go of the samples before the estimator that owns them is destroyed.
void TInstrument::ClearCurveMode() {
  FRun.SetCurvePeriod(nullptr, {});
  FCurve.reset();
}

std::int32_t TInstrument::MeasureBlock(TDataMatrix& Data) {
  // The check of the short after a calibration measures with the estimator, in curve mode too.
  if (FCurve && !FRun.CheckingShort()) {
    // AddBlock tells whether this block closed a curve window. The run control hears of the block
    // before the handler runs, and the ten-tone estimator never sees it.
    const bool Closed = FCurve->AddBlock(Data);
    FRun.BlockAccepted();
    if (Closed && FOnCurveClosed) FOnCurveClosed(FCurve->LastBlocks());
    return 0;
  }
  // Both counts are taken before the block is measured: a change in WindowsClosed shows that this
  // block closed a window, and Before + 1 counts the block itself. With 9 blocks already in the
  // window, the handler gets 10.
  const int Before = FEstimator.BlockCount();
  const long long Closed = FEstimator.WindowsClosed();
  const std::int32_t Result = FEstimator.MeasureBlock(Data);
  FRun.BlockAccepted();
  if (FEstimator.WindowsClosed() == Closed) return Result;
  if (FRun.CheckingShort()) FRun.OnShortCheckWindow(NotShortText(), SkewNote());
  if (FOnWindowClosed) FOnWindowClosed(Before + 1);
  return Result;
}

// The leading :: is required: inside the class the member's name hides the free function of the
// same name.
std::string TInstrument::NotShortText() const { return ::NotShortText(FEstimator.LastReading()); }

// A note needs both a plotted point beyond its bound for a short and a skew that was found; a
// window that looks like a short gives none. The negated comparison also counts a NaN impedance as
// beyond the bound.
std::string TInstrument::SkewNote() const {
  const reading::Reading& Window = FEstimator.LastReading();
  bool Plain = true;
  for (const reading::Point& P : Window.points)
    if (P.plotted && !(P.z.value <= ShortBound(P, Window.r))) Plain = false;
  const correction::Skew Skew = ShortSkew(Window);
  if (Plain || !Skew.found || !FSignalIn) return "";
  // B is input R unless the wires are swapped.
  const bool Swapped = FControls.SwapChannels && FControls.SwapChannels();
  return correction::SkewText(Skew, FSignalIn->GetSampleRate(), Swapped ? "L" : "R",
                              Swapped ? "R" : "L");
}

// The run control drops its port pointers first, then the ports go, then the chains they refer to.
// Each reset leaves a null pointer, which is why a second call does nothing to the chains.
void TInstrument::FreeChains() {
  // The destructors wait for the stop notifications: they must not carry a run on.
  if (FSignalIn) {
    FSignalIn->SetOnStop([this](void* Sender) { FRun.OnStop(Sender); });
    FSignalIn->SetOnSaturation(nullptr);
    FSignalIn->SetOnLowSignal(nullptr);
  }
  FRun.SetChains(nullptr, nullptr);
  FInPort.reset();
  FOutPort.reset();
  FSignalIn.reset();
  FSignalOut.reset();
}

namespace {

// A negative source means that none is chosen, and Source then keeps what it held, which is empty
// for a new context.
template <class TChain>
void Names(TChain& Chain, std::string& Device, std::string& Source) {
  Chain.GetDeviceName(Chain.GetDevice(), Device);
  if (Chain.GetSource() >= 0) Chain.GetSourceName(Chain.GetSource(), Source);
}

}  // namespace

double TInstrument::WatchSeconds() const {
  // Only differences between two readings mean anything, since the steady clock starts at an
  // arbitrary point. It is not moved when the system time is set.
  const double Wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const sim::SimCard* Card = sim::Card();
  if (!Card || Card->Mode() == sim::ClockMode::RealTime || !UsesSimulatedCard()) return Wall;
  // The card's own time: a machine too busy to keep pace slows the card, not the run. A thirtieth
  // of wall time on top ends a run whose simulated time stands still.
  return Card->Seconds() + Wall / 30;
}

bool TInstrument::UsesSimulatedCard() const {
  // The tests for negative numbers must come before the casts, as -1 would turn into the largest
  // UINT. Both directions must be on the card; a mixed pair counts as real.
  return FSignalIn && FSignalOut && FSignalIn->GetDevice() >= 0 && FSignalOut->GetDevice() >= 0 &&
         sim::IsCardWaveIn(static_cast<UINT>(FSignalIn->GetDevice())) &&
         sim::IsCardWaveOut(static_cast<UINT>(FSignalOut->GetDevice()));
}

// Without both chains the context stays at its defaults.
calibration::Context TInstrument::CalibrationContext() const {
  calibration::Context C;
  if (!FSignalIn || !FSignalOut) return C;
  Names(*FSignalIn, C.inputDevice, C.inputSource);
  Names(*FSignalOut, C.outputDevice, C.outputSource);
  C.rate = FSignalIn->GetSampleRate();
  C.bits = FSignalIn->WaveIn()->GetBitsPerSample();
  C.channels = FSignalIn->WaveIn()->GetChannels();
  C.r = FControls.RefResistor();
  return C;
}

// The ten-tone and the curve steps go into the same record, so one file restores both whichever
// mode is on. The date is that of this call.
calibration::Record TInstrument::CalibrationRecord() const {
  calibration::Record R;
  R.context = CalibrationContext();
  R.made = calibration::Now();
  if (FSignalIn) R.tables = calibration::Tables(*FSignalIn->CalibrIn());
  R.vector = FRun.Vector();
  R.curve = FRun.CurveVector();
  return R;
}

std::string TInstrument::SaveCalibration(const std::string& Path) const {
  if (!FSignalIn) return "no input chain";
  return calibration::Write(Path, CalibrationRecord());
}

// Each check runs only while Why is empty, so the first reason found is the one returned. Apply
// comes last because it is the step that is given the chain's own calibration object; the vector
// steps go to locals and reach the run control only after it succeeds.
std::string TInstrument::LoadCalibration(const std::string& Path) {
  if (!FSignalIn) return "no input chain";
  calibration::Record Record;
  std::string Why = calibration::Read(Path, Record);
  if (Why.empty()) Why = calibration::Mismatch(Record, CalibrationContext());
  if (Why.empty())
    Why = calibration::GridMismatch(Record, FCurve ? FCurveGrid : correction::Grid());
  correction::VectorCalibration Vector, CurveVector;
  if (Why.empty() && !calibration::Apply(Record, *FSignalIn->CalibrIn(), Vector, &CurveVector))
    Why = "its table does not fit the input's channels";
  if (!Why.empty()) return Why;
  FRun.SetVector(Vector);
  FRun.SetCurveVector(CurveVector);
  MarkCalibrated(Record.context);
  FCalibrationMade = Record.made;
  return "";
}
