// The run control's redo of one calibration step, beside the calibration sequence it reuses.
#include "core/uRunControl.h"

namespace {

const char* StepName(TCalibrationStep Step) {
  switch (Step) {
    case TCalibrationStep::Offset: return "offset";
    case TCalibrationStep::Amplitude: return "amplitude";
    case TCalibrationStep::ShortCheck: return "check of the short";
    case TCalibrationStep::Short: return "short";
    case TCalibrationStep::Open: return "open";
    case TCalibrationStep::Load: return "load";
  }
  return "";
}

}  // namespace

// An empty result means the step may be redone; otherwise it is the reason, which RedoStep puts
// into its message. The first check that fails decides, so a missing card is named before a run
// under way.
std::string TRunControl::RedoRefusal(TCalibrationStep Step) const {
  if (!HaveChains()) return "No sound card to measure with.";
  if (Running()) return "A run is under way: stop it first.";
  switch (Step) {
    // The offset returns before the test of FSteps.Enabled at the end, so it can be redone even
    // with the short step switched off.
    case TCalibrationStep::Offset: return "";
    case TCalibrationStep::ShortCheck:
      return "The check of the short is redone with the amplitude.";
    case TCalibrationStep::Amplitude:
    case TCalibrationStep::Short: break;
    case TCalibrationStep::Open:
    case TCalibrationStep::Load: {
      const correction::VectorCalibration& Target = GridTarget();
      const correction::Grid Grid = FCurvePeriod ? FCurveGrid : correction::Grid();
      // An open or a load can join only a short measured on the same grid: an unmeasured short or
      // a different grid refuses both.
      if (!Target.shorted.measured || Target.grid != Grid)
        return "The calibration in use has no short step on the tones measured now: redo the "
               "short first.";
      break;
    }
  }
  return FSteps.Enabled ? "" : "Without the short step: calibrate instead.";
}

bool TRunControl::RedoStep(TCalibrationStep Step) {
  std::string Why = RedoRefusal(Step);
  // Asked only when nothing else refuses, so that the earlier reason stands. The negated
  // comparison turns away zero and negative values.
  if (Why.empty() && Step == TCalibrationStep::Load && !(FSteps.LoadOhm > 0))
    Why = "Choose the load step with the load's value first.";
  if (!Why.empty()) {
    FDisplay.AddMessage("The " + std::string(StepName(Step)) + " step is not redone: " + Why,
                        false);
    return false;
  }
  if (!BeginCalibrationRun()) return false;
  FRedoing = true;
  FRedo = Step;
  FDisplay.AddMessage("Redoing the " + std::string(StepName(Step)) +
                          " step; the other steps of the calibration in use are kept.",
                      true);
  FStartAction = TStartAction::StopCalibration;
  if (Step == TCalibrationStep::Offset) {
    StartOffsetRun();
    return true;
  }
  if (Step == TCalibrationStep::Amplitude) {
    // Every vector step holds the gains of the table it was measured through.
    FVector = correction::VectorCalibration();
    // Both sets are cleared, whichever is in use, which is why FinishRedo looks in the kept copies
    // for what had been measured.
    FCurveVector = correction::VectorCalibration();
    FReport.Set(TCalibrationStep::ShortCheck, TStepState::Waiting);
    FReport.Set(TCalibrationStep::Short, TStepState::Waiting);
    PrepareFixture(TFixtureState::Short, [this] {
      StartWatch();
      StartAmplitudeRun();
    });
    return true;
  }
  // The progress counts the offset and amplitude runs; a vector step alone has none of them.
  FProgress.End();
  ShowProgress();
  // Only short, open and load get here: offset and amplitude have returned above and RedoRefusal
  // turns the check of the short away, so the last branch can only mean load.
  FStage = Step == TCalibrationStep::Short  ? TStage::Short
           : Step == TCalibrationStep::Open ? TStage::Open
                                            : TStage::Load;
  const TFixtureState State = FStage == TStage::Short  ? TFixtureState::Short
                              : FStage == TStage::Open ? TFixtureState::Open
                                                       : TFixtureState::Load;
  // The measurement starts from the inner callback, after the fixture is prepared and the output
  // rests; true therefore says that the redo was started, not that it succeeded.
  PrepareFixture(State, [this] { AfterOutputRests([this] { StartVectorStep(); }); });
  return true;
}

void TRunControl::FinishRedo() {
  std::string Line = "The " + std::string(StepName(FRedo)) + " step is redone";
  if (FRedo == TCalibrationStep::Amplitude) {
    // The open and the load were measured through the gains just replaced: they are not used
    // any more, and the panel asks for them again.
    const correction::VectorCalibration& Kept = FCurvePeriod ? FKeptCurveVector : FKeptVector;
    std::string Dropped;
    int Count = 0;
    for (const TCalibrationStep Later : {TCalibrationStep::Open, TCalibrationStep::Load}) {
      if (!(Later == TCalibrationStep::Open ? Kept.open : Kept.load).measured) continue;
      // Count is still 0 for the first name, so no joiner precedes it: with both measured, Dropped
      // becomes "open and the load" and Count 2, which selects the plural words below.
      Dropped += std::string(Count++ ? " and the " : "") + StepName(Later);
      Report(Later, TStepState::Stale, "measured through the amplitude before: redo it");
    }
    Line += " with the check of the short and the short";
    if (Count)
      Line += "; the " + Dropped + (Count > 1 ? " steps were" : " step was") +
              " measured through the amplitude before and " + (Count > 1 ? "are" : "is") +
              " no longer used: redo " + (Count > 1 ? "them" : "it");
  } else {
    Line += "; the other steps are kept";
  }
  FDisplay.AddMessage(Line + ".", true);
}
