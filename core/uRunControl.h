// The run control behind the Start button: the calibration sequence (offset run in silence, then
// amplitude run on a trapezoid), the measurement run, the automatic level control that answers
// saturated and weak input blocks by moving attenuation steps, and the display of raw
// calibration blocks.
//
// It reaches the chains through two small ports (the operations it uses, nothing more) and the
// screen through IRunDisplay, so that the window and the command-line front end drive the same
// state machine, and tests can drive it with fakes. Everything runs on the GUI thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/uCalibrationProgress.h"
#include "core/uCalibrationReport.h"
#include "engine/correction.h"
#include "engine/types.h"
#include "engine/uEstimator.h"

class IInputChain {
 public:
  virtual ~IInputChain() = default;
  virtual void Stop() = 0;
  // The chain's mixer controls are held from a run's start to its end, not in between.
  virtual bool TakeOver(bool /*On*/) { return true; }
  virtual void StartMeasurement() = 0;
  virtual void StartOffsetCalibration() = 0;
  virtual void StartAmplitudeCalibration(long double Frequency) = 0;
  virtual void StartCalibrationStep(TBlockHandler Handler) = 0;
  // The last amplitude run found a plateau without noise (TCalibrIn::FFlatPlateaus).
  virtual bool FlatPlateaus() { return false; }
  // The amplitude run again on blocks of one Period of the tones at Bins, which the output
  // plays; false (nothing started) where the chain has no such run.
  virtual bool StartStepCalibration(std::uint32_t /*Period*/,
                                    const std::vector<std::size_t>& /*Bins*/) {
    return false;
  }
  virtual void SetOnStop(TNotifyEvent Handler) = 0;
  virtual void SetOnSaturation(TLevelEvent Handler) = 0;
  virtual void SetOnLowSignal(TLevelEvent Handler) = 0;
  virtual void SetOnCalibrationData(TBlockHandler Handler) = 0;
  virtual int GetAttenuationStep(int Channel) = 0;
  virtual bool SetAttenuationStep(int Channel, int Step) = 0;
  virtual int GetAttenuationStepCount() = 0;
  virtual std::uint32_t GetSampleRate() = 0;
  virtual void SetSampleRate(std::uint32_t Value) = 0;
  virtual void SetBlockSize(std::int32_t Frames) = 0;
  // Channels of the input device's format.
  virtual int GetChannels() = 0;
  // The input device still records (a stop has not yet been reported).
  virtual bool Capturing() { return false; }
  // Amplitude calibration steps of the last run that found no signal.
  virtual int GetFailedCalibrationSteps() { return 0; }
  // The correction table as it is now, put back by RestoreCalibration: a calibration that does
  // not complete leaves the one before it in use.
  virtual void KeepCalibration() {}
  virtual void RestoreCalibration() {}
  // Handler runs with the control's name when a step's volume was not taken.
  virtual void SetOnVolumeFailure(std::function<void(const std::string&)> Handler) {
    (void)Handler;
  }
};

class IOutputChain {
 public:
  virtual ~IOutputChain() = default;
  virtual void Stop() = 0;
  virtual bool TakeOver(bool /*On*/) { return true; }
  virtual int GetChannelCount() = 0;
  virtual int GetAttenuationStep(int Channel) = 0;
  virtual bool SetAttenuationStep(int Channel, int Step) = 0;
  virtual std::uint32_t GetSampleRate() = 0;
  virtual void SetSampleRate(std::uint32_t Rate) = 0;
  virtual std::uint32_t GetPeriodLength() = 0;
  // The device still plays (a stop has not yet been reported).
  virtual bool Playing() = 0;
  virtual void MultiSin(std::int32_t LastTone, std::int32_t OctaveStep,
                        std::uint32_t PeriodBase) = 0;
  virtual void Trapezium(long double RampTime, long double HoldTime) = 0;
  // Loops any period (the curve's stimulus).
  virtual void Play(const TDataVector& Period) = 0;
  // Handler runs with the control's name when a step's volume was not taken.
  virtual void SetOnVolumeFailure(std::function<void(const std::string&)> Handler) {
    (void)Handler;
  }
};

// What a run shows. Series 1 and 2 carry the raw channels during calibration; the estimator
// uses all three during measurement.
class IRunDisplay : public IEstimatorView {
 public:
  virtual void AddMessage(const std::string& Text, bool IsInfo) = 0;
  // Capturing (LED red, caption "Stop", run mode and device lists disabled) or idle.
  virtual void ShowRunning(bool Running) = 0;
  // Selects run mode 0 (calibration) or 1 (measurement) and draws the circuit for it.
  virtual void ShowRunMode(int Index) = 0;
  virtual void SetBottomAxis(bool Logarithmic, const std::string& Title) = 0;
  // How far a calibration has got; Total 0 when none is running.
  virtual void ShowProgress(const std::string& /*Text*/, int /*Done*/, int /*Total*/) {}
};

// The watchdog's rule, shared by every front end: a run that has had no usable block for
// kLimitSeconds has stalled. It tells a card that sends nothing apart from blocks that arrive and
// are all dropped (level changes), so that the line says what really happened.
class TBlockWatch {
 public:
  static constexpr double kLimitSeconds = 5;

  // Blocks longer than a few seconds (the curve's long periods) need a longer wait: the limit
  // is kLimitSeconds or two blocks, whichever is longer. A run whose first blocks are waited
  // over (the input's wait for the signal, then the output's steps down from a hot start, each
  // a block dropped) has LeadSeconds more for its first usable block.
  void Start(double Now, double BlockSeconds = 0, double LeadSeconds = 0);
  void Accepted(double Now) { FLastAccepted = Now, FDropped = false, FLead = 0; }
  void Dropped() { FDropped = true; }
  // Empty while the run is healthy; otherwise the red line that says why it is stopped.
  std::string Verdict(double Now) const;

 private:
  double FLastAccepted = 0;
  double FLimit = kLimitSeconds;
  double FLead = 0;  // until the first usable block
  bool FDropped = false;
};

// The click handler the Start button holds. ContinueCalibration: a vector step waits for the
// user to put the terminals into its state.
enum class TStartAction {
  StartCalibration,
  StopCalibration,
  StartMeasurement,
  StopMeasurement,
  ContinueCalibration
};

// The states of the terminals that the vector calibration asks for; Restore: as they were
// before its first step.
enum class TFixtureState { Short, Open, Load, Restore };

// Puts the terminals into a step's state: the simulated card switches its own fixture, the
// command line asks on the terminal. Ready is called once they are, later, from the event
// loop; Cancel when the user gave up. Without one the run control asks in the message box and
// waits for a click on Start.
class ICalibrationFixture {
 public:
  virtual ~ICalibrationFixture() = default;
  virtual void Prepare(TFixtureState State, long double LoadOhm, std::function<void()> Ready,
                       std::function<void()> Cancel) = 0;
};

// What the user connects for a state of the terminals ("Connect the load of 100 ohm as Zx").
std::string FixturePrompt(TFixtureState State, long double LoadOhm);

// The vector steps that follow the offset and amplitude runs: the short always (when on), the
// open and the load (a resistor of LoadOhm) when asked for.
struct TVectorSteps {
  bool Enabled = false;
  bool Open = false;
  long double LoadOhm = 0;  // 0: no load step
};

// What the steps read from the front end: the swap box, R, and who switches the terminals.
struct TCalibrationInputs {
  std::function<bool()> SwapChannels;
  TRefResistor RefResistor;
  std::function<ICalibrationFixture*()> Fixture;  // may return null
  // The card's input impedance across R as the user entered it, for the load's check.
  std::function<correction::InputImpedance()> InputImpedance;
};

class TRunControl {
 public:
  // The last output step a channel can take; a volume of 0 reads back as 255.
  static constexpr int kMaxOutputStep = 30;
  // Blocks that a run of long blocks (the curve's periods, the step tones') may drop before its
  // first usable one: the input's wait for the signal (up to three blocks of 0.7 s, and one to
  // settle) and a hot start's level steps, a block each.
  static constexpr int kLeadBlocks = 8;
  // Attenuation steps that go back the way they came, without a usable block in between, after
  // which the level is taken as one that never settles.
  static constexpr int kMaxLevelReversals = 4;
  // Blocks of the curve's stimulus that a vector step takes at least.
  static constexpr int kCurveStepBlocks = 4;
  // Seconds of blocks that a vector step on the ten tones takes.
  static constexpr int kStepSeconds = 4;

  TRunControl(IRunDisplay& Display, TImpedanceEstimator& Estimator);

  // Both present or both absent (before start-up and after shutdown); runs need both.
  void SetChains(IInputChain* In, IOutputChain* Out);
  void SetCalibrationInputs(TCalibrationInputs Inputs) { FInputs = std::move(Inputs); }
  void SetVectorSteps(const TVectorSteps& Steps) { FSteps = Steps; }
  const TVectorSteps& VectorSteps() const { return FSteps; }
  // The vector calibration that measurements are corrected with: the steps that passed in the
  // last calibration run, or one loaded from a file. A calibration run in the curve mode
  // measures its steps on the curve's tones (CurveVector, with the curve's grid); every
  // calibration run clears both, since the steps hold the gains of the table it makes.
  const correction::VectorCalibration& Vector() const { return FVector; }
  void SetVector(const correction::VectorCalibration& Vector) { FVector = Vector; }
  const correction::VectorCalibration& CurveVector() const { return FCurveVector; }
  void SetCurveVector(const correction::VectorCalibration& Vector) { FCurveVector = Vector; }
  TStartAction StartAction() const { return FStartAction; }
  // A run is under way: the Start button holds a stop handler.
  bool Running() const {
    return FStartAction == TStartAction::StopMeasurement ||
           FStartAction == TStartAction::StopCalibration;
  }
  // What a click on the Start button does now.
  void StartClick();

  void btnStartCalibrationClick();
  // A calibration whose terminals the program shorts first where it can (the simulated card),
  // putting back the user's part at its end; elsewhere as btnStartCalibrationClick.
  void StartCalibrationOnShort();
  void btnStopCalibrationClick();
  // Redoes one step of the calibration in use and keeps the others. The offset alone: nothing
  // else depends on it. The amplitude with the check of the short and the short, which are
  // measured through its gains; an open and a load of the calibration before are dropped then
  // and marked for a redo. The short, the open or the load alone: each is kept as its own
  // ratio, which the correction combines with the others (the load with the value of the steps
  // chosen). The terminals are switched, or asked for, as in a calibration; a redo that fails
  // leaves the calibration before it in use. False (with the reason logged) when Step cannot
  // be redone now (RedoRefusal).
  bool RedoStep(TCalibrationStep Step);
  // Why Step cannot be redone now; empty when it can (the load needs its value among the
  // steps chosen as well). The caller checks that a calibration for the setup in use exists.
  std::string RedoRefusal(TCalibrationStep Step) const;
  void btnStartMeasurementClick();
  void btnStopMeasurementClick();
  // Run mode 0 or 1 chosen: the Start button's handler and the display follow; -1 changes
  // nothing.
  void RunModeClick(int Index);
  // The curve mode: while a period is set (it must outlive the runs), a measurement run and
  // the vector steps loop it instead of the ten-tone multi-sine, with blocks one period long
  // and the same level control, the steps reading the tones of Grid; nullptr returns to the
  // ten tones. Takes effect at the next start, which calls OnStart first (the curve's
  // estimator opens a fresh window there).
  void SetCurvePeriod(const TDataVector* Period, std::function<void()> OnStart,
                      correction::Grid Grid = {}) {
    FCurvePeriod = Period;
    FOnCurveStart = std::move(OnStart);
    FCurveGrid = std::move(Grid);
  }

  void OnStart(void* Sender);
  void OnStop(void* Sender);
  void OnStopOffSetCalibr(void* Sender);
  void OnStopAmplitudeCalibr(void* Sender);
  // The end of the amplitude run's second pass, on tones (StartStepTones).
  void OnStopStepTones(void* Sender);
  void OnStopVectorStep(void* Sender);

  // Called once a calibration has completed (after "Calibration done."), every step asked for
  // having passed.
  void SetOnCalibrated(std::function<void()> Handler) { FOnCalibrated = std::move(Handler); }
  // Called when the new calibration takes the place of the one before: its offset, amplitude
  // and short check passed, and its short step when there is one. A later optional step (open,
  // load) that is refused leaves these in use. Before that point a calibration that ends (a
  // failed step, a failed check, an abort) puts back what was in use before it started.
  void SetOnCalibrationInUse(std::function<void()> Handler) {
    FOnCalibrationInUse = std::move(Handler);
  }

  int InputSaturation(int Channel);
  int OutputSaturation(int Channel);
  int LowSignal(int Channel);
  std::int32_t ShowCalibrationData(TDataMatrix& Data);

  // After the amplitude run the still-shorted terminals are measured for one window: a
  // calibration made with a part connected would be wrong for every later reading.
  bool CheckingShort() const { return FChecking; }
  // A window of the check closed; NotShort says why it is no short (empty: it is one), Note
  // what is worth saying about a short that passes (a skew of the channels).
  void OnShortCheckWindow(const std::string& NotShort, const std::string& Note = "");
  const TCalibrationProgress& Progress() const { return FProgress; }
  // What each step of the last calibration run found; Handler is called at every change.
  const TCalibrationReport& Report() const { return FReport; }
  void SetOnReport(std::function<void()> Handler) { FOnReport = std::move(Handler); }
  // A measured block reached the estimator.
  void BlockAccepted();
  // A wave device stopped on an error (it has logged it): the run ends.
  void OnDeviceFault(void* Sender);
  // The watchdog's look at the run; a timer calls it every 250 ms during a run.
  void CheckWatchdog();
  // Between runs: the mixer controls go back now, without waiting for the devices' stop (a
  // front end about to wait without its event loop).
  void GiveBackNow();
  // Seconds of a steady clock; tests give their own.
  void SetClock(std::function<double()> Clock) { FClock = std::move(Clock); }

 private:
  enum class TStage { Short, Open, Load };
  // A calibration run starts: chains stopped, mixers taken, what is in use kept to be put back;
  // false (nothing started) when the chains cannot run.
  bool BeginCalibrationRun();
  void ShowSampleAxes();
  void StartOffsetRun();
  void StartAmplitudeRun();
  // The redo's steps have passed: what depended on a redone amplitude is marked stale.
  void FinishRedo();
  // The steps of the grid measured now (the curve's or the ten tones').
  const correction::VectorCalibration& GridTarget() const {
    return FCurvePeriod ? FCurveVector : FVector;
  }
  void StartShortCheck();
  // The amplitude steps read again on steptones' comb, as the tones see a software volume,
  // when the trapezoid's plateaus came back without noise; then Then. Steps above 0 only: the
  // short's check and step at step 0 do not depend on it.
  void StepTonesThen(std::function<void()> Then);
  void StartStepTones();
  // A multi-sine run into the estimator, the Start button then holding Action.
  void StartEstimatorRun(TStartAction Action);
  // The calibration is over, passed (run mode 1 follows) or not (run mode 0 stays).
  void EndCalibration(int RunMode);
  void OnStopShortCheck(void* Sender);
  void ShowProgress();
  void Report(TCalibrationStep Step, TStepState State, std::string Text = "");
  bool HaveChains() const { return FIn && FOut; }
  // The multi-sine playing and the input set up to take one period per block, with the
  // measurement's level control.
  // Curve: the curve's period when one is set, else always the multi-sine.
  void StartMultiSine(bool Curve = true);
  // Input and output at the lower of their two rates.
  void MatchRates();
  void StartVectorStep();
  // Then, once the output has reported its stop: a new signal cannot start before.
  void AfterOutputRests(std::function<void()> Then, int Polls = 0);
  std::int32_t VectorStepBlock(TDataMatrix& Data);
  std::string CheckStep(const correction::StepRatios& Step);
  // The step's result for the report, once it has passed and is stored.
  std::string StepText(const correction::StepRatios& Step);
  static TCalibrationStep ReportStep(TStage Stage);
  void NextVectorStage();
  void PrepareFixture(TFixtureState State, std::function<void()> Then);
  void FinishCalibration();
  // The new calibration is the one in use from now on.
  void TakeCalibration();
  // A calibration that ends before it was taken leaves the one before it.
  void DropCalibration();
  std::string Prompt(TFixtureState State) const;
  // Puts back what the steps changed on the fixture, after an abort.
  void RestoreFixture();
  std::vector<long double> TestFrequencies();
  // Where the step being run goes: the curve's steps or the ten tones'.
  correction::VectorCalibration& StepTarget();
  void StopChains();
  // A run takes both chains' mixer controls over as it starts and gives them back as it ends;
  // false (with a red line) when they cannot be taken, and the run does not start.
  bool TakeOverMixers();
  void GiveBackMixers();
  void GiveBackWhenIdle(unsigned Hold, int Polls);
  void ZeroOutputSteps();
  bool LowerOutputStep(int Channel);
  // LowSignal's step change: 1 when it made the channel louder.
  int RaiseLevel(int Channel);
  // Says Line in red and stops the run once the block being handled is done.
  void StopRunWithError(const std::string& Line);
  // A level handler's step change (input or output attenuation of Channel), counted for the
  // reversal bound; false when the chain refused it.
  bool MoveStep(bool Input, int Channel, int Step);
  // Both input channels are there; otherwise says so and the run does not start.
  bool HaveTwoInputs();
  // The watch for a new run; LongBlock: the seconds of each of the run's blocks when they are
  // long (the step tones'), 0 for the curve's period when a curve runs, else none.
  void StartWatch(double LongBlock = 0);
  void StopWatch();
  TNotifyEvent Bind(void (TRunControl::*Handler)(void*));

  IRunDisplay& FDisplay;
  TImpedanceEstimator& FEstimator;
  IInputChain* FIn = nullptr;
  IOutputChain* FOut = nullptr;
  TStartAction FStartAction = TStartAction::StartCalibration;
  const TDataVector* FCurvePeriod = nullptr;
  std::function<void()> FOnCurveStart;
  bool FStopPending = false;
  bool FChecking = false;
  int FCheckWindows = 0;
  TCalibrationProgress FProgress;
  TCalibrationReport FReport;
  std::function<void()> FOnReport;
  TCalibrationInputs FInputs;
  TVectorSteps FSteps;
  TStage FStage = TStage::Short;
  correction::VectorCalibration FVector;
  correction::VectorCalibration FCurveVector;
  correction::Grid FCurveGrid;
  correction::RatioMeter FMeter;
  int FStepBlocks = 0;
  std::function<void()> FContinue;  // what a click on Start does while a step waits
  std::function<void()> FAfterStepTones;
  unsigned FHoldId = 0;  // a new take-over or give-back makes a pending one stale
  unsigned FRunId = 0;   // a new calibration or an abort makes pending callbacks stale
  bool FFixtureMoved = false;
  std::function<void()> FOnCalibrated;
  std::function<void()> FOnCalibrationInUse;
  // What was in use when the running calibration started; FTaken once it has replaced it.
  correction::VectorCalibration FKeptVector;
  correction::VectorCalibration FKeptCurveVector;
  bool FTaken = true;
  // The step a redo runs, while FRedoing.
  bool FRedoing = false;
  TCalibrationStep FRedo = TCalibrationStep::Offset;
  // Last direction of each attenuation step ([input, output][channel]): +1 quieter, -1 louder.
  int FStepDirection[2][2] = {{0, 0}, {0, 0}};
  int FLevelReversals = 0;
  int FLastSaturated = 0;
  TBlockWatch FWatch;
  std::function<double()> FClock;
  // Parent of the deferred stop and the watchdog's timer; deleting the run control cancels them.
  QObject FGuard;
  QTimer FWatchTimer{&FGuard};
};
