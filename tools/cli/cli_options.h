// The command line of varnel-cli: the commands, their options, and the checks that turn a bad
// command line into one clear message (exit code 2) before any device is touched.
#pragma once

#include <string>
#include <vector>

#include "engine/correction.h"
#include "engine/reading.h"
#include "tools/cli/cli_curve_options.h"

enum class TCommand { None, Devices, MixerReport, Measure, Calibrate, Curve, Speaker };
enum class TOutputFormat { Text, Csv, Json };

struct TCliOptions {
  TCommand Command = TCommand::None;
  std::string CommandLine;  // the arguments as given, for the comment lines of written files
  bool Help = false;
  bool Sim = false;    // the simulated card alone, even when a real card exists
  bool Quiet = false;  // information lines of the log are not shown
  std::string Config;  // settings file with the simulator's section; empty: the program's own

  std::string ReportFile;  // mixer-report; empty: standard output

  bool Calibrate = true;
  int Windows = 0;  // 0: until interrupted
  TOutputFormat Format = TOutputFormat::Text;
  std::string Input, Output;  // device index or name; empty: the chains' own choice
  bool HaveR = false;
  double R = 10;
  bool Swap = false;
  std::string Fixture;  // the simulated card's component; empty: as configured
  reading::ModelChoice Model = reading::ModelChoice::Auto;
  double Spot = 0;          // Hz; 0: the test frequency nearest 1 kHz
  std::string Calibration;  // measure with this saved calibration instead of calibrating
  bool ShortStep = true;    // the short step follows the offset and amplitude runs

  // calibrate and measure: the optional steps; calibrate: where the calibration goes.
  bool Open = false;
  bool HaveLoad = false;
  double Load = 0;  // ohm
  // The uncertainty budget's inputs: R's tolerance (a fraction) and the card's input impedance
  // across R as entered.
  double RTolerance = 0.01;
  correction::InputImpedance InputImpedance;
  std::string Save;
  bool CurveSteps = false;  // calibrate --curve: the steps on the curve's tones

  TCurveOptions Curve;  // curve and speaker
};

// False with Error set (without the program name) when the command line is not usable.
bool ParseCommandLine(const std::vector<std::string>& Args, TCliOptions& Options,
                      std::string& Error);

std::string UsageText();
