// How far a calibration has got, for the user: its stages (offset run, amplitude run, the check
// of the short), the steps of each, and the whole as one bar. A step is one capture the input
// chain starts; the counts follow from the input's attenuation steps. Plain code.
#pragma once

#include <string>

class TCalibrationProgress {
 public:
  enum class TStage { Idle, Offset, Amplitude, ShortCheck };

  // A calibration over StepCount attenuation steps starts (nothing counted yet).
  void Begin(int StepCount);
  void Enter(TStage Stage);
  // A capture of the present stage has started.
  void Step();
  void End();

  TStage Stage() const { return FStage; }
  // "Offset calibration: step 3 of 5"; empty when idle.
  std::string Text() const;
  // Steps done and to do over all stages; Total is 0 when idle.
  int Done() const;
  int Total() const;

  static int StageSteps(TStage Stage, int StepCount);

 private:
  TStage FStage = TStage::Idle;
  int FStepCount = 0;
  int FInStage = 0;
};
