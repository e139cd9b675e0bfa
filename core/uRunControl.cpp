#include "core/uRunControl.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/step_tones.h"

namespace {
int Other(int Channel) { return Channel == 0 ? 1 : 0; }

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void TBlockWatch::Start(double Now, double BlockSeconds, double LeadSeconds) {
  FLastAccepted = Now;
  FLimit = std::max(kLimitSeconds, 2 * BlockSeconds);
  FLead = std::max(LeadSeconds, 0.0);
  FDropped = false;
}

std::string TBlockWatch::Verdict(double Now) const {
  const double Limit = FLimit + FLead;
  if (Now - FLastAccepted < Limit) return "";
  const std::string Seconds = std::to_string(static_cast<int>(std::ceil(Limit)));
  if (FDropped)
    return "No usable block for " + Seconds +
           " s: blocks arrive, but each one is dropped for a level change (saturation or low "
           "signal); the run is stopped.";
  return "No data from the sound card for " + Seconds + " s; the run is stopped.";
}

TRunControl::TRunControl(IRunDisplay& Display, TImpedanceEstimator& Estimator)
    : FDisplay(Display), FEstimator(Estimator), FClock(SteadySeconds) {
  FWatchTimer.setInterval(250);
  QObject::connect(&FWatchTimer, &QTimer::timeout, &FGuard, [this] { CheckWatchdog(); });
}

void TRunControl::SetChains(IInputChain* In, IOutputChain* Out) {
  if (FIn) FIn->SetOnVolumeFailure(nullptr);
  if (FOut) FOut->SetOnVolumeFailure(nullptr);
  FIn = In;
  FOut = Out;
  // A level that the mixer did not take leaves the correction at the step before it: nothing
  // read after it would be right.
  if (FIn)
    FIn->SetOnVolumeFailure([this](const std::string& Control) {
      StopRunWithError("The input volume \"" + Control + "\"" +
                       " did not take its level: the run is stopped. Check that no other "
                       "program holds the control.");
    });
  if (FOut)
    FOut->SetOnVolumeFailure([this](const std::string& Control) {
      StopRunWithError("The output volume \"" + Control + "\"" +
                       " did not take its level: the run is stopped. Check that no other "
                       "program holds the control.");
    });
}

TNotifyEvent TRunControl::Bind(void (TRunControl::*Handler)(void*)) {
  return [this, Handler](void* Sender) { (this->*Handler)(Sender); };
}

void TRunControl::StartClick() {
  switch (FStartAction) {
    case TStartAction::StartCalibration: btnStartCalibrationClick(); break;
    case TStartAction::StopCalibration: btnStopCalibrationClick(); break;
    case TStartAction::StartMeasurement: btnStartMeasurementClick(); break;
    case TStartAction::StopMeasurement: btnStopMeasurementClick(); break;
    case TStartAction::ContinueCalibration: {
      const std::function<void()> Continue = std::move(FContinue);
      FContinue = nullptr;
      FStartAction = TStartAction::StopCalibration;
      if (Continue) Continue();
      break;
    }
  }
}

void TRunControl::StopChains() {
  FIn->Stop();
  FOut->Stop();
}

bool TRunControl::TakeOverMixers() {
  ++FHoldId;  // a give-back still waiting for the devices is off: the controls stay held
  if (FOut->TakeOver(true) && FIn->TakeOver(true)) return true;
  GiveBackMixers();
  FDisplay.AddMessage(
      "The mixer controls could not be taken over (see the lines above): the run does not start.",
      false);
  return false;
}

void TRunControl::GiveBackMixers() { GiveBackWhenIdle(++FHoldId, 0); }

void TRunControl::GiveBackWhenIdle(unsigned Hold, int Polls) {
  // Once the devices have stopped: a block still being captured is not recorded at the user's
  // levels and taken for a wiring fault.
  constexpr int kPollMs = 2, kLimitMs = 5000;
  if (Hold != FHoldId || !HaveChains()) return;
  if ((FOut->Playing() || FIn->Capturing()) && Polls * kPollMs < kLimitMs) {
    QTimer::singleShot(kPollMs, &FGuard,
                       [this, Hold, Polls] { GiveBackWhenIdle(Hold, Polls + 1); });
    return;
  }
  ++FHoldId;
  FIn->TakeOver(false);
  FOut->TakeOver(false);
}

void TRunControl::GiveBackNow() {
  if (!HaveChains() || Running()) return;
  ++FHoldId;
  FIn->TakeOver(false);
  FOut->TakeOver(false);
}

void TRunControl::ZeroOutputSteps() {
  const int Count = FOut->GetChannelCount();
  for (int i = 0; i < Count; ++i) FOut->SetAttenuationStep(i, 0);
}

void TRunControl::btnStartCalibrationClick() {
  FRedoing = false;
  if (!BeginCalibrationRun()) return;
  FVector = correction::VectorCalibration();
  FCurveVector = correction::VectorCalibration();
  FReport.Begin(FSteps.Enabled && FSteps.Open, FSteps.Enabled && FSteps.LoadOhm > 0);
  if (!FSteps.Enabled) FReport.Set(TCalibrationStep::Short, TStepState::Skipped);
  StartOffsetRun();
}

bool TRunControl::BeginCalibrationRun() {
  if (!HaveChains()) return false;
  StopChains();
  if (!HaveTwoInputs() || !TakeOverMixers()) return false;
  ++FRunId;
  FIn->KeepCalibration();
  FKeptVector = FVector;
  FKeptCurveVector = FCurveVector;
  FTaken = false;
  FContinue = nullptr;
  FIn->SetOnSaturation([this](int c) { return OutputSaturation(c); });
  FIn->SetOnLowSignal(nullptr);
  FIn->SetOnCalibrationData([this](TDataMatrix& Data) { return ShowCalibrationData(Data); });
  ShowSampleAxes();
  FChecking = false;
  FProgress.Begin(FIn->GetAttenuationStepCount());
  return true;
}

// The calibration's runs show their blocks' first samples, against time.
void TRunControl::ShowSampleAxes() {
  FDisplay.SetBottomAxis(false, "ms");
  FDisplay.SetSeriesTitle(1, "Channel 1");
  FDisplay.SetSeriesTitle(2, "Channel 2");
  FDisplay.SetSeriesTitle(3, " ");
}

void TRunControl::StartOffsetRun() {
  FDisplay.AddMessage("Offset calibration...", true);
  FIn->SetOnStop(Bind(&TRunControl::OnStopOffSetCalibr));
  ShowProgress();
  Report(TCalibrationStep::Offset, TStepState::Running);
  FIn->StartOffsetCalibration();
  FStartAction = TStartAction::StopCalibration;
  StartWatch();
}

void TRunControl::StartCalibrationOnShort() {
  if (!HaveChains() || Running()) return;
  ICalibrationFixture* Fixture = FInputs.Fixture ? FInputs.Fixture() : nullptr;
  if (!Fixture) return btnStartCalibrationClick();
  const unsigned Run = ++FRunId;
  FFixtureMoved = true;
  Fixture->Prepare(
      TFixtureState::Short, FSteps.LoadOhm,
      [this, Run] {
        if (Run == FRunId && HaveChains() && !Running()) btnStartCalibrationClick();
      },
      [this] { FDisplay.AddMessage("The terminals could not be shorted.", false); });
}

void TRunControl::ShowProgress() {
  FDisplay.ShowProgress(FProgress.Text(), FProgress.Done(), FProgress.Total());
}

void TRunControl::Report(TCalibrationStep Step, TStepState State, std::string Text) {
  FReport.Set(Step, State, std::move(Text));
  if (FOnReport) FOnReport();
}

void TRunControl::OnStopOffSetCalibr(void*) {
  FReport.Set(TCalibrationStep::Offset, TStepState::Passed,
              std::to_string(FIn->GetAttenuationStepCount()) + " attenuation steps measured");
  if (FRedoing && FRedo == TCalibrationStep::Offset) {
    StopWatch();
    StopChains();
    if (FOnReport) FOnReport();
    return FinishCalibration();
  }
  StartAmplitudeRun();
}

void TRunControl::StartAmplitudeRun() {
  Report(TCalibrationStep::Amplitude, TStepState::Running);
  FDisplay.AddMessage("Amplitude calibration...", true);
  FProgress.Enter(TCalibrationProgress::TStage::Amplitude);
  ShowProgress();
  ZeroOutputSteps();
  FOut->Trapezium(0.0001L, 0.001L);
  FIn->SetOnStop(Bind(&TRunControl::OnStopAmplitudeCalibr));
  FWatch.Start(FClock());
  const long double Period = FOut->GetPeriodLength();
  FIn->StartAmplitudeCalibration(static_cast<long double>(FOut->GetSampleRate()) / Period);
}

void TRunControl::OnStopAmplitudeCalibr(void*) {
  StopWatch();
  StopChains();
  // An amplitude step without signal already failed the calibration: nothing to check.
  if (FIn->GetFailedCalibrationSteps() > 0) return FinishCalibration();
  FReport.Set(TCalibrationStep::Amplitude, TStepState::Passed, "every step had a signal");
  Report(TCalibrationStep::ShortCheck, TStepState::Running);
  // The run goes on: the check's own stop is not the end of the calibration.
  FIn->SetOnStop(Bind(&TRunControl::OnStopShortCheck));
  // The terminals are still shorted: one window shows whether they really are.
  FChecking = true;
  const unsigned Run = FRunId;
  AfterOutputRests([this, Run] {
    if (Run == FRunId && FChecking && HaveChains()) StartShortCheck();
  });
}

void TRunControl::StepTonesThen(std::function<void()> Then) {
  if (!FIn->FlatPlateaus()) return Then();
  FAfterStepTones = std::move(Then);
  const unsigned Run = FRunId;
  AfterOutputRests([this, Run] {
    if (Run == FRunId && HaveChains()) StartStepTones();
  });
}

void TRunControl::StartStepTones() {
  MatchRates();
  const steptones::Stimulus Tones = steptones::Make(FIn->GetSampleRate());
  FOut->Play(Tones.samples);
  // The check of the short before it drew a reading against frequency.
  ShowSampleAxes();
  FIn->SetOnStop(Bind(&TRunControl::OnStopStepTones));
  // As in the amplitude run: the input's steps are the run's, so only the output may give way.
  FIn->SetOnSaturation([this](int c) { return OutputSaturation(c); });
  FIn->SetOnLowSignal(nullptr);
  StartWatch(static_cast<double>(Tones.period) / FIn->GetSampleRate());
  if (!FIn->StartStepCalibration(Tones.period, Tones.bins)) OnStopStepTones(nullptr);
}

void TRunControl::OnStopStepTones(void*) {
  StopWatch();
  StopChains();
  const std::function<void()> Then = std::move(FAfterStepTones);
  FAfterStepTones = nullptr;
  if (Then) Then();
}

void TRunControl::StartShortCheck() {
  FDisplay.AddMessage("Checking the short...", true);
  FProgress.Enter(TCalibrationProgress::TStage::ShortCheck);
  ShowProgress();
  FCheckWindows = 0;
  // A click now aborts the calibration, as during its other stages.
  StartEstimatorRun(TStartAction::StopCalibration);
}

void TRunControl::OnShortCheckWindow(const std::string& NotShort, const std::string& Note) {
  if (!FChecking) return;
  // The first window of a run is measured from the previous run's last one and may hold a
  // single block; the second is a whole window.
  if (++FCheckWindows < 2) return;
  FChecking = false;
  StopWatch();
  StopChains();
  if (!NotShort.empty()) {
    DropCalibration();
    FReport.Set(TCalibrationStep::ShortCheck, TStepState::Failed, NotShort);
    FReport.Stop("");
    if (FOnReport) FOnReport();
    // A redo leaves the whole calibration before it in use.
    EndCalibration(FRedoing ? 1 : 0);
    FDisplay.AddMessage(NotShort, false);
    return;
  }
  if (!Note.empty()) FDisplay.AddMessage(Note, true);
  Report(TCalibrationStep::ShortCheck, TStepState::Passed, "the terminals read as a short");
  // The steps on the tones while the terminals are still shorted.
  if (!FSteps.Enabled) return StepTonesThen([this] { FinishCalibration(); });
  FStage = TStage::Short;
  const unsigned Run = FRunId;
  AfterOutputRests([this, Run] {
    if (Run == FRunId && HaveChains()) StartVectorStep();
  });
}

void TRunControl::OnStopShortCheck(void*) {
  // Only a capture that ended before its window did (the device gave up) arrives here while
  // the check still waits.
  if (!FChecking) return;
  FChecking = false;
  StopWatch();
  DropCalibration();
  FReport.Stop("The check stopped");
  if (FOnReport) FOnReport();
  EndCalibration(FRedoing ? 1 : 0);
  FDisplay.AddMessage("The check of the short has stopped: calibrate again.", false);
}

void TRunControl::EndCalibration(int RunMode) {
  GiveBackMixers();
  FIn->SetOnStop(Bind(&TRunControl::OnStop));
  OnStop(nullptr);
  FProgress.End();
  ShowProgress();
  FStartAction = TStartAction::StartCalibration;
  FRedoing = false;
  RunModeClick(RunMode);
  // A check that failed leaves the terminals as the user had them.
  RestoreFixture();
}

void TRunControl::FinishCalibration() {
  // A step without signal leaves its part of the table at the defaults: not a calibration, so
  // the run mode stays and the calibration before it stays in use.
  // A redo without the amplitude run has none of its steps failing (the count is left from the
  // last amplitude run).
  const bool AmplitudeRun = !FRedoing || FRedo == TCalibrationStep::Amplitude;
  const int Failed = AmplitudeRun ? FIn->GetFailedCalibrationSteps() : 0;
  if (Failed > 0) {
    FReport.Set(TCalibrationStep::Amplitude, TStepState::Failed,
                std::to_string(Failed) + " steps found no signal");
    FReport.Stop("");
    if (FOnReport) FOnReport();
  }
  if (Failed == 0) {
    if (FRedoing) FinishRedo();
    TakeCalibration();
    EndCalibration(1);
    FDisplay.AddMessage("Calibration done.", true);
    if (FOnCalibrated) FOnCalibrated();
  } else {
    DropCalibration();
    // After a redo the calibration before it, complete, is back in use.
    EndCalibration(FRedoing ? 1 : 0);
    FDisplay.AddMessage("Calibration failed: " + std::to_string(Failed) + " amplitude step" +
                            (Failed == 1 ? "" : "s") + " found no signal.",
                        false);
  }
}

void TRunControl::TakeCalibration() {
  if (FTaken) return;
  FTaken = true;
  if (FOnCalibrationInUse) FOnCalibrationInUse();
}

void TRunControl::DropCalibration() {
  if (FTaken) return;
  FTaken = true;
  FIn->RestoreCalibration();
  FVector = FKeptVector;
  FCurveVector = FKeptCurveVector;
}

void TRunControl::btnStopCalibrationClick() {
  if (!HaveChains()) return;
  StopWatch();
  ++FRunId;
  FContinue = nullptr;
  FIn->SetOnStop(Bind(&TRunControl::OnStop));
  StopChains();
  GiveBackMixers();
  FChecking = false;
  DropCalibration();
  FProgress.End();
  ShowProgress();
  FStartAction = TStartAction::StartCalibration;
  FReport.Stop("Aborted");
  if (FOnReport) FOnReport();
  FDisplay.AddMessage("Calibration aborted.", false);
  if (FRedoing) {
    // What was redone is back as it was: the calibration before the redo is complete.
    FRedoing = false;
    FDisplay.AddMessage("The calibration before the redo stays in use.", true);
    RunModeClick(1);
  }
  RestoreFixture();
}

void TRunControl::MatchRates() {
  if (FOut->GetSampleRate() > FIn->GetSampleRate()) FOut->SetSampleRate(FIn->GetSampleRate());
  if (FIn->GetSampleRate() > FOut->GetSampleRate()) FIn->SetSampleRate(FOut->GetSampleRate());
}

void TRunControl::StartMultiSine(bool Curve) {
  ZeroOutputSteps();
  MatchRates();
  if (Curve && FCurvePeriod) {
    if (FOnCurveStart) FOnCurveStart();
    FOut->Play(*FCurvePeriod);
  } else {
    FOut->MultiSin(9, 1, 1024);
  }
  FIn->SetBlockSize(static_cast<std::int32_t>(FOut->GetPeriodLength()));
  FIn->SetOnSaturation([this](int c) { return InputSaturation(c); });
  FIn->SetOnLowSignal([this](int c) { return LowSignal(c); });
}

void TRunControl::btnStartMeasurementClick() {
  if (!HaveChains()) return;
  StopChains();
  if (!HaveTwoInputs() || !TakeOverMixers()) return;
  FDisplay.AddMessage("Start measurement...", true);
  StartEstimatorRun(TStartAction::StopMeasurement);
}

void TRunControl::StartEstimatorRun(TStartAction Action) {
  // The check of the short is a window of the estimator's own ten tones, in curve mode too.
  StartMultiSine(!FChecking);
  FEstimator.ResetBlockCount();
  FDisplay.SetBottomAxis(true, "Hz");
  FDisplay.SetSeriesTitle(1, "Re(Z) Ohm ");
  FDisplay.SetSeriesTitle(2, "Im(Z) Ohm ");
  FStartAction = Action;
  FIn->SetAttenuationStep(0, 0);
  FIn->SetAttenuationStep(1, 0);
  StartWatch();
  FIn->StartMeasurement();
}

void TRunControl::btnStopMeasurementClick() {
  if (!HaveChains()) return;
  StopWatch();
  StopChains();
  GiveBackMixers();
  FStartAction = TStartAction::StartMeasurement;
  FDisplay.AddMessage("Stop measurement.", true);
}

void TRunControl::RunModeClick(int Index) {
  if (Index == 0 || Index == 1) FContinue = nullptr;
  if (Index == 0)
    FStartAction = TStartAction::StartCalibration;
  else if (Index == 1)
    FStartAction = TStartAction::StartMeasurement;
  else
    return;
  FDisplay.ShowRunMode(Index);
}

void TRunControl::OnStart(void*) {
  FDisplay.ShowRunning(true);
  // Each capture of a calibration is one of its steps.
  if (FProgress.Stage() != TCalibrationProgress::TStage::Idle) {
    FProgress.Step();
    ShowProgress();
  }
}

void TRunControl::OnStop(void*) { FDisplay.ShowRunning(false); }

int TRunControl::InputSaturation(int Channel) {
  if (FStopPending) return 1;
  FDisplay.AddMessage("Saturation. Channel: " + std::to_string(Channel), false);
  FWatch.Dropped();
  FLastSaturated = Channel;
  const int Step = FIn->GetAttenuationStep(Channel);
  if (Step < FIn->GetAttenuationStepCount() - 1)
    MoveStep(true, Channel, Step + 1);
  else
    OutputSaturation(Channel);
  return 1;
}

int TRunControl::OutputSaturation(int Channel) {
  if (FStopPending) return 1;
  FDisplay.AddMessage("Saturation. Channel: " + std::to_string(Channel), false);
  FWatch.Dropped();
  FLastSaturated = Channel;
  const int Own = FOut->GetAttenuationStep(Channel);
  const int Target = Own > FOut->GetAttenuationStep(Other(Channel)) ? Other(Channel) : Channel;
  const int Step = FOut->GetAttenuationStep(Target);
  // Beyond the last usable step the output cannot go quieter: further blocks would saturate
  // for ever.
  if (Step >= kMaxOutputStep || !MoveStep(false, Target, Step + 1))
    StopRunWithError(
        "Saturation at the highest output attenuation: the run is stopped. Check the wiring and "
        "the input level.");
  return 1;
}

void TRunControl::StopRunWithError(const std::string& Line) {
  if (FStopPending) return;
  FStopPending = true;
  StopWatch();
  FDisplay.AddMessage(Line, false);
  // Not from inside the block being handled: the capture finishes that block first.
  QTimer::singleShot(0, &FGuard, [this] {
    FStopPending = false;
    if (FStartAction == TStartAction::StopMeasurement)
      btnStopMeasurementClick();
    else if (FStartAction == TStartAction::StopCalibration ||
             FStartAction == TStartAction::ContinueCalibration)
      btnStopCalibrationClick();
  });
}

bool TRunControl::MoveStep(bool Input, int Channel, int Step) {
  const int Old = Input ? FIn->GetAttenuationStep(Channel) : FOut->GetAttenuationStep(Channel);
  if (!(Input ? FIn->SetAttenuationStep(Channel, Step) : FOut->SetAttenuationStep(Channel, Step)))
    return false;
  // A step that goes back the way it came undoes the change before it: the level hunts.
  int& Direction = FStepDirection[Input ? 0 : 1][Channel == 0 ? 0 : 1];
  const int Now = Step > Old ? +1 : -1;
  if (Direction != 0 && Direction != Now) ++FLevelReversals;
  Direction = Now;
  if (FLevelReversals >= kMaxLevelReversals)
    StopRunWithError("Level control does not settle on channel " + std::to_string(FLastSaturated) +
                     ": the input saturates at one step and is too weak at the next; the run "
                     "is stopped. Lower the signal into this input a little and start again.");
  return true;
}

bool TRunControl::HaveTwoInputs() {
  const int Channels = FIn->GetChannels();
  if (Channels >= 2) return true;
  FDisplay.AddMessage("The input device records " + std::to_string(Channels) +
                          " channel: the instrument needs two input channels (left and right). "
                          "Choose a stereo input.",
                      false);
  return false;
}

void TRunControl::StartWatch(double LongBlock) {
  for (auto& Knob : FStepDirection) Knob[0] = Knob[1] = 0;
  FLevelReversals = 0;
  FLastSaturated = 0;
  if (LongBlock == 0) {
    const std::uint32_t Rate = FIn ? FIn->GetSampleRate() : 0;
    LongBlock = Rate && FCurvePeriod ? static_cast<double>(FCurvePeriod->size()) / Rate : 0;
  }
  FWatch.Start(FClock(), LongBlock, kLeadBlocks * LongBlock);
  FWatchTimer.start();
}

void TRunControl::StopWatch() { FWatchTimer.stop(); }

void TRunControl::BlockAccepted() {
  FWatch.Accepted(FClock());
  FLevelReversals = 0;
}

void TRunControl::CheckWatchdog() {
  if (!Running() || FStopPending) return;
  const std::string Verdict = FWatch.Verdict(FClock());
  if (!Verdict.empty()) StopRunWithError(Verdict);
}

void TRunControl::OnDeviceFault(void*) {
  if (!HaveChains() || !Running()) return;
  StopRunWithError(
      "The sound card stopped with an error (see the line above); the run is "
      "stopped.");
}

bool TRunControl::LowerOutputStep(int Channel) {
  const int Step = FOut->GetAttenuationStep(Channel);
  return Step > 0 && Step <= kMaxOutputStep && MoveStep(false, Channel, Step - 1);
}

int TRunControl::LowSignal(int Channel) {
  if (FStopPending) return 0;
  const int Changed = RaiseLevel(Channel);
  if (Changed) FWatch.Dropped();
  return Changed;
}

int TRunControl::RaiseLevel(int Channel) {
  const int InStep = FIn->GetAttenuationStep(Channel);
  if (InStep > 0) return MoveStep(true, Channel, InStep - 1) ? 1 : 0;
  // A step that reads 255 (no usable volume) is never lowered: the block goes on instead.
  if (FOut->GetAttenuationStep(Channel) < FOut->GetAttenuationStep(Other(Channel)) &&
      LowerOutputStep(Other(Channel)))
    return 1;
  return LowerOutputStep(Channel) ? 1 : 0;
}

std::int32_t TRunControl::ShowCalibrationData(TDataMatrix& Data) {
  FWatch.Accepted(FClock());
  for (int s = 1; s <= 3; ++s) FDisplay.ClearSeries(s);
  const std::uint32_t Rate = FIn ? FIn->GetSampleRate() : 0;
  if (Rate == 0 || Data.empty() || Data[0].empty()) return 0;
  const long double Dt = 1000.0L / Rate;
  const long long Last = static_cast<long long>(Data[0].size()) - 1;
  const long long N = std::min(std::llrint(10 / Dt), Last);
  const bool Second = Data.size() > 1 && static_cast<long long>(Data[1].size()) >= N;
  for (long long p = 0; p < N; ++p) {
    const double X = static_cast<double>(p * Dt);
    FDisplay.AddPoint(1, X, static_cast<double>(Data[0][p]));
    if (Second) FDisplay.AddPoint(2, X, static_cast<double>(Data[1][p]));
  }
  return 0;
}

// The vector steps: each a window of the multi-sine, its corrected blocks gathered by the
// ratio meter instead of the estimator.
void TRunControl::StartVectorStep() {
  static const char* const kNames[] = {"Short", "Open", "Load"};
  Report(ReportStep(FStage), TStepState::Running);
  FDisplay.AddMessage(std::string(kNames[static_cast<int>(FStage)]) + " calibration...", true);
  StopChains();
  StartMultiSine();
  FIn->SetOnStop(Bind(&TRunControl::OnStopVectorStep));
  FMeter = correction::RatioMeter(FCurvePeriod ? FCurveGrid : correction::Grid());
  const std::uint32_t Period = FOut->GetPeriodLength();
  // Four seconds of blocks, four windows of the estimator: what a step misreads stays in every
  // reading after it, so its noise is kept well below a window's. The curve's long periods
  // take at least kCurveStepBlocks.
  FStepBlocks =
      Period ? static_cast<int>((kStepSeconds * FIn->GetSampleRate() + Period - 1) / Period) : 1;
  FStepBlocks = std::max(FStepBlocks, FCurvePeriod ? kCurveStepBlocks : 1);
  FStartAction = TStartAction::StopCalibration;
  FIn->SetAttenuationStep(0, 0);
  FIn->SetAttenuationStep(1, 0);
  StartWatch();
  FIn->StartCalibrationStep([this](TDataMatrix& Data) { return VectorStepBlock(Data); });
}

std::int32_t TRunControl::VectorStepBlock(TDataMatrix& Data) {
  BlockAccepted();
  const bool Swap = FInputs.SwapChannels && FInputs.SwapChannels();
  if (!FMeter.Add(Data, Swap)) return 1;  // not a block of the multi-sine: nothing to gather
  return FMeter.Blocks() >= FStepBlocks ? 1 : 0;
}

correction::VectorCalibration& TRunControl::StepTarget() {
  return FMeter.GetGrid().TenTones() ? FVector : FCurveVector;
}

std::vector<long double> TRunControl::TestFrequencies() {
  const correction::Grid& Grid = FMeter.GetGrid();
  std::vector<long double> F(Grid.bins.size());
  if (!Grid.TenTones()) {
    for (std::size_t k = 0; k < F.size(); ++k) F[k] = Grid.Frequency(k);
    return F;
  }
  const long double Period = FOut->GetPeriodLength();
  for (int i = 0; i < correction::kBins; ++i)
    F[i] = Period > 0 ? (1 << i) * static_cast<long double>(FIn->GetSampleRate()) / Period : 0;
  return F;
}

TCalibrationStep TRunControl::ReportStep(TStage Stage) {
  return Stage == TStage::Short  ? TCalibrationStep::Short
         : Stage == TStage::Open ? TCalibrationStep::Open
                                 : TCalibrationStep::Load;
}

std::string TRunControl::StepText(const correction::StepRatios& Step) {
  const long double R = FInputs.RefResistor();
  const correction::VectorCalibration& With = StepTarget();
  switch (FStage) {
    case TStage::Short: return ShortStepText(Step, TestFrequencies());
    case TStage::Open: return OpenStepText(With, Step, R, TestFrequencies());
    case TStage::Load: return LoadStepText(With, Step, R, TestFrequencies());
  }
  return "";
}

std::string TRunControl::CheckStep(const correction::StepRatios& Step) {
  const long double R = FInputs.RefResistor();
  if (!(R > 0)) return "Calibration step refused: R is not positive.";
  const correction::VectorCalibration& With = StepTarget();
  switch (FStage) {
    case TStage::Short: return correction::CheckShort(With, Step, R, TestFrequencies());
    case TStage::Open: return correction::CheckOpen(With, Step, R, TestFrequencies());
    case TStage::Load:
      return correction::CheckLoad(
          With, Step, R, FSteps.LoadOhm, TestFrequencies(),
          FInputs.InputImpedance ? FInputs.InputImpedance() : correction::InputImpedance{});
  }
  return "";
}

void TRunControl::OnStopVectorStep(void*) {
  StopWatch();
  StopChains();
  const correction::StepRatios Step = FMeter.Ratios();
  const std::string Why = CheckStep(Step);
  if (!Why.empty()) {
    // Not stored; what passed before stays in use.
    Report(ReportStep(FStage), TStepState::Failed, Why);
    FDisplay.AddMessage(Why, false);
    btnStopCalibrationClick();
    return;
  }
  correction::VectorCalibration& Target = StepTarget();
  // The short opens the steps of its grid; the later ones join it on the same tones. A short
  // redone alone keeps the open and the load of its tones: each is a ratio of its own.
  const bool KeepOthers = FRedoing && FRedo == TCalibrationStep::Short;
  if (FStage == TStage::Short && !(KeepOthers && Target.grid == FMeter.GetGrid()))
    Target = correction::VectorCalibration::For(FMeter.GetGrid());
  if (Target.grid != FMeter.GetGrid()) {
    FDisplay.AddMessage("Calibration step refused: the curve's tones changed during the run.",
                        false);
    btnStopCalibrationClick();
    return;
  }
  if (FStage == TStage::Short) {
    Target.shorted = Step;
    TakeCalibration();
  }
  if (FStage == TStage::Open) Target.open = Step;
  if (FStage == TStage::Load) {
    Target.load = Step;
    Target.loadOhm = FSteps.LoadOhm;
  }
  Report(ReportStep(FStage), TStepState::Passed, StepText(Step));
  // After the short's step, while the terminals are still shorted: the steps on the tones.
  if (FStage == TStage::Short) return StepTonesThen([this] { NextVectorStage(); });
  NextVectorStage();
}

void TRunControl::AfterOutputRests(std::function<void()> Then, int Polls) {
  constexpr int kPollMs = 2, kLimitMs = 5000;
  if (!HaveChains()) return;
  if (!FOut->Playing()) return Then();
  if (Polls * kPollMs > kLimitMs) {
    FDisplay.AddMessage("The output does not stop.", false);
    return btnStopCalibrationClick();
  }
  const unsigned Run = FRunId;
  QTimer::singleShot(kPollMs, &FGuard, [this, Run, Then = std::move(Then), Polls] {
    if (Run == FRunId) AfterOutputRests(Then, Polls + 1);
  });
}

void TRunControl::NextVectorStage() {
  const auto Then = [this] { AfterOutputRests([this] { StartVectorStep(); }); };
  if (FRedoing) {
    // A redo runs its own step alone.
  } else if (FStage == TStage::Short && FSteps.Open) {
    FStage = TStage::Open;
    return PrepareFixture(TFixtureState::Open, Then);
  } else if (FStage != TStage::Load && FSteps.LoadOhm > 0) {
    FStage = TStage::Load;
    return PrepareFixture(TFixtureState::Load, Then);
  }
  if (!FFixtureMoved) return AfterOutputRests([this] { FinishCalibration(); });
  PrepareFixture(TFixtureState::Restore,
                 [this] { AfterOutputRests([this] { FinishCalibration(); }); });
}

std::string FixturePrompt(TFixtureState State, long double LoadOhm) {
  char Ohm[32];
  std::snprintf(Ohm, sizeof Ohm, "%.6Lg", LoadOhm);
  switch (State) {
    case TFixtureState::Short: return "Short the terminals of Zx";
    case TFixtureState::Open: return "Open the terminals of Zx (nothing connected)";
    case TFixtureState::Load: return std::string("Connect the load of ") + Ohm + " ohm as Zx";
    case TFixtureState::Restore: return "Connect Zx between the terminals";
  }
  return "";
}

std::string TRunControl::Prompt(TFixtureState State) const {
  return FixturePrompt(State, FSteps.LoadOhm);
}

void TRunControl::PrepareFixture(TFixtureState State, std::function<void()> Then) {
  const unsigned Run = FRunId;
  // Every callback checks that its calibration is still the one running.
  auto Guarded = [this, Run, Then = std::move(Then)] {
    if (Run == FRunId && HaveChains()) Then();
  };
  ICalibrationFixture* Fixture = FInputs.Fixture ? FInputs.Fixture() : nullptr;
  if (Fixture) {
    FFixtureMoved = State != TFixtureState::Restore;
    Fixture->Prepare(State, FSteps.LoadOhm, Guarded, [this, Run] {
      if (Run == FRunId && FStartAction == TStartAction::StopCalibration) btnStopCalibrationClick();
    });
    return;
  }
  if (State == TFixtureState::Restore) {
    FFixtureMoved = false;
    FDisplay.AddMessage(Prompt(State) + " to measure.", true);
    return Guarded();
  }
  FFixtureMoved = true;
  FDisplay.AddMessage(Prompt(State) + ", then click Start.", true);
  FContinue = Guarded;
  FStartAction = TStartAction::ContinueCalibration;
}

void TRunControl::RestoreFixture() {
  if (!FFixtureMoved) return;
  FFixtureMoved = false;
  ICalibrationFixture* Fixture = FInputs.Fixture ? FInputs.Fixture() : nullptr;
  if (Fixture)
    Fixture->Prepare(
        TFixtureState::Restore, FSteps.LoadOhm, [] {}, [] {});
}
