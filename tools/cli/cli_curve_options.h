// The options of the curve and speaker commands, parsed beside the measure options that they
// share (device, calibration, R, output format, fixture).
#pragma once

#include <functional>
#include <string>

struct TCurveOptions {
  int PerOctave = 12;    // --resolution 1/N
  double From = 10;      // hertz
  double To = 0;         // hertz; 0: 0.45 x the rate
  std::string Zma;       // --zma FILE: the (last) curve in ZMA
  std::string CsvFile;   // --csv-file FILE: the (last) curve in CSV
  double Re = 0;         // speaker --re OHM; 0: fitted and marked as estimated
  double AddedMass = 0;  // speaker --added-mass G
  double Box = 0;        // speaker --box L (a closed box instead of the added mass)
  double Sd = 0;         // speaker --sd CM2
};

// A finite number above 0 in the "C" locale, nothing after it.
bool ParsePositiveNumber(const std::string& Text, double& Value);

// Handles Name when it is a curve or speaker option: Known tells whether it was one, the
// result whether its value was good (Error says why not). Value fetches the option's value.
bool ParseCurveOption(const std::string& Name, const std::function<bool(std::string&)>& Value,
                      TCurveOptions& Options, bool& Known, bool& SpeakerOnly, std::string& Error);

// After all options: the combinations that cannot work (an added mass without Sd, ...).
bool CheckCurveOptions(const TCurveOptions& Options, bool Speaker, std::string& Error);

extern const char* const kCurveUsage;
