// What the curve and speaker commands print: a curve with its peaks, and the loudspeaker's
// parameters, as text, CSV or JSON (one object per line).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/speaker_fit.h"
#include "tools/cli/cli_options.h"
#include "tools/cli/cli_results.h"

struct TCurveWindow {
  int Index = 0;  // 1 for the first window printed
  int Blocks = 0;
  int PerOctave = 12;
  double CrestFactor = 0;  // 0 with the next two for a saved curve: not known
  std::uint32_t PeriodFrames = 0;
  std::uint32_t RateHz = 0;
  curve::Curve Points;
  curve::FitFacts Facts;  // what the fit needs beyond the points; kept in the files
  TRunDevices Devices;
};

// One window of the curve command; the CSV header comes before the first window only.
void WriteCurveWindow(std::ostream& Out, TOutputFormat Format, const TCurveWindow& Window);

struct TSpeakerRun {
  std::string Name;  // "free air", "added mass", "closed box"
  TCurveWindow Curve;
  speaker::FitResult Fit;
};

// The speaker command's result: every run's curve, peaks and fit, and the mechanical figures
// when there was a second run (Mechanical.ok false otherwise, with its error when one was
// asked for).
void WriteSpeaker(std::ostream& Out, TOutputFormat Format, const std::vector<TSpeakerRun>& Runs,
                  const speaker::Mechanical* Mechanical);
