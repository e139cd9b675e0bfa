/*
 * Counts the captures of a calibration and turns them into a text and a bar. Begin fixes the step
 * count that the sizes of the stages follow from, Enter restarts the count within a stage, and
 * Step advances it.
 */
#include "core/uCalibrationProgress.h"

#include <algorithm>

int TCalibrationProgress::StageSteps(TStage Stage, int StepCount) {
  // With 5 attenuation steps the offset takes 5 captures, the amplitude 5 + 4 = 9 and the short
  // check 1, so Total() is 15.
  switch (Stage) {
    // One silent block per attenuation step, all channels together.
    case TStage::Offset: return std::max(StepCount, 1);
    // Channel 1 climbs from 0 with channel 0 as reference, then channel 0 climbs from 1.
    case TStage::Amplitude: return StepCount > 1 ? 2 * StepCount - 1 : 1;
    case TStage::ShortCheck: return 1;
    case TStage::Idle: break;
  }
  return 0;
}

void TCalibrationProgress::Begin(int StepCount) {
  FStepCount = StepCount;
  FStage = TStage::Offset;
  FInStage = 0;
}

void TCalibrationProgress::Enter(TStage Stage) {
  FStage = Stage;
  FInStage = 0;
}

void TCalibrationProgress::Step() {
  if (FStage == TStage::Idle) return;
  // A capture beyond the expected number does not push the count past the stage's size, so the bar
  // never exceeds its total.
  FInStage = std::min(FInStage + 1, StageSteps(FStage, FStepCount));
}

void TCalibrationProgress::End() {
  FStage = TStage::Idle;
  FInStage = 0;
}

std::string TCalibrationProgress::Text() const {
  const char* Name = "";
  switch (FStage) {
    case TStage::Idle: return "";
    case TStage::Offset: Name = "Offset calibration"; break;
    case TStage::Amplitude: Name = "Amplitude calibration"; break;
    case TStage::ShortCheck: Name = "Short check"; break;
  }
  return std::string(Name) + ": step " + std::to_string(std::max(FInStage, 1)) + " of " +
         std::to_string(StageSteps(FStage, FStepCount));
}

int TCalibrationProgress::Total() const {
  if (FStage == TStage::Idle) return 0;
  return StageSteps(TStage::Offset, FStepCount) + StageSteps(TStage::Amplitude, FStepCount) +
         StageSteps(TStage::ShortCheck, FStepCount);
}

int TCalibrationProgress::Done() const {
  int Before = 0;
  // The order here must be that of the run: stages before the present one count in full. With 5
  // steps, the third amplitude capture gives 5 + 3 = 8.
  for (TStage S : {TStage::Offset, TStage::Amplitude, TStage::ShortCheck}) {
    if (S == FStage) return Before + FInStage;
    Before += StageSteps(S, FStepCount);
  }
  return 0;
}
