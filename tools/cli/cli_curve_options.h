// The options of the curve and speaker commands, rows of the command line's option table
// beside the measure options that they share (devices, R, output format, fixture, calibration
// run).
#pragma once

#include <string>

#include "engine/speaker_fit.h"

struct TCurveOptions {
  int PerOctave = 12;            // --resolution 1/N
  double From = 10;              // hertz
  double To = 0;                 // hertz; 0: 0.45 x the rate
  std::string Zma;               // --zma FILE: the (last) curve in ZMA
  std::string CsvFile;           // --csv-file FILE: the (last) curve in CSV
  double Re = 0;                 // speaker --re OHM; 0: fitted and marked as estimated
  double AddedMass = 0;          // speaker --added-mass G
  double Box = 0;                // speaker --box L (a closed box instead of the added mass)
  double Sd = 0;                 // speaker --sd CM2
  double Diameter = 0;           // speaker --cone-diameter CM (instead of --sd)
  double Celsius = 20;           // speaker --air-temperature C
  double Hectopascal = 1013.25;  // speaker --air-pressure HPA
  speaker::Coil Coil = speaker::Coil::Auto;  // speaker --coil MODEL
  double FitFrom = 0;                        // speaker --fit-from HZ; 0: the curve's start
  double FitTo = 0;                          // speaker --fit-to HZ; 0: the curve's end
  std::string File;   // speaker --file FILE: fit this saved curve instead of measuring
  std::string File2;  // speaker --file2 FILE: the saved added-mass or box curve
  int Average = 0;    // --average N: each run's curve averages N windows; 0: windows stand alone

  double SdCm2() const;  // from --sd or --cone-diameter; 0: neither
  speaker::Air Air() const { return {Celsius, Hectopascal}; }
  // With the blocks behind each tone of the fitted curve.
  speaker::FitOptions Fit(int Blocks) const;
};

// "1/3", "1/6", "1/12" or "1/24".
bool ParseResolution(const std::string& Text, int& PerOctave);

// After all options: the combinations that cannot work (an added mass without Sd, ...).
bool CheckCurveOptions(const TCurveOptions& Options, bool Speaker, std::string& Error);
