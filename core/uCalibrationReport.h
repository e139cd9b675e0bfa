// What each step of the last calibration run found, for the calibration panel and the command
// line: the step's state and one line of its result (the check's verdict, the measured gain
// mismatch and channel skew of the short, what the open and the load read). The run control
// fills it as the run goes; plain code.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/correction.h"

// The steps in the order a calibration runs them.
enum class TCalibrationStep { Offset, Amplitude, ShortCheck, Short, Open, Load };
constexpr int kCalibrationSteps = 6;

// Stale: measured through a step that has been redone since; not in use until it is redone.
enum class TStepState { Waiting, Running, Passed, Failed, Skipped, Stale };

struct TStepResult {
  TStepState State = TStepState::Waiting;
  std::string Text;  // the result, or why it failed; empty while waiting or running
};

class TCalibrationReport {
 public:
  // A run starts: every step waits, except the open and the load when they are not asked for.
  void Begin(bool Open, bool Load);
  void Set(TCalibrationStep Step, TStepState State, std::string Text = "");
  // The run stopped: the running step failed with Why, the waiting ones were not reached.
  void Stop(const std::string& Why);
  const TStepResult& Result(TCalibrationStep Step) const { return FSteps[static_cast<int>(Step)]; }
  // Nothing has run since start-up.
  bool Empty() const { return !FBegun; }

 private:
  std::array<TStepResult, kCalibrationSteps> FSteps;
  bool FBegun = false;
};

// The short's result: its gain ratio and phase between the channels at the highest tone with a
// signal, and the channel skew that phase means ("channels 1.00012 : 1, 0.069 deg at 12 kHz:
// skew 16 ns").
std::string ShortStepText(const correction::StepRatios& Step,
                          const std::vector<long double>& Frequency);
// What the open or the load reads after the earlier steps: the open's smallest |Z| and where,
// the load's |Z| at the tone nearest 1 kHz.
std::string OpenStepText(const correction::VectorCalibration& With,
                         const correction::StepRatios& Step, long double R,
                         const std::vector<long double>& Frequency);
std::string LoadStepText(const correction::VectorCalibration& With,
                         const correction::StepRatios& Step, long double R,
                         const std::vector<long double>& Frequency);
