// The texts of the reading panel, made from the engine's reading and what the window knows
// (R in use, calibration, whether the settings changed since). Plain code: the panel shows
// these, the exports and the clipboard use them, tests check them without widgets. Latin-1.
#pragma once

#include <string>

#include "engine/reading.h"

enum class TStatusLevel { Good, Warning, Error };

struct TPanelTexts {
  std::string Main;         // "Ls = 1.0002 mH"; empty: no reading yet
  std::string Uncertainty;  // "U = 0.2 uH (0.02 %), k = 2"
  std::string Budget;       // every term of the uncertainty, one a line
  std::string Secondary;    // "Rs = 2 Ohm   Q = 3.14   phase 72.3 deg"
  std::string Status;       // "OPEN", "Not calibrated", a wiring hint, a suggested R
  TStatusLevel Level = TStatusLevel::Good;
  std::string Made;  // "R = 10 Ohm, 05:12:03, spot 750 Hz"
  std::string
      Calibration;     // "Calibrated 05:10: Simulated sound card, 48000 Hz" or "Not calibrated"
  bool Stale = false;  // made with settings that have changed since
};

// What a reading was made with, and what is set now: a reading made with another R or
// calibration, or shown after its run stopped, is stale.
struct TReadingStamp {
  double R = 0;
  int Calibration = 0;  // a serial that changes with every calibration made or loaded
  bool Running = false;
};
bool ReadingStale(const TReadingStamp& Made, const TReadingStamp& Now);

// The panel's texts for a reading. Reading is null before the first one; Time is when it was
// made ("05:12:03"); Calibration says what the chains are calibrated with.
TPanelTexts MakePanelTexts(const reading::Reading* Reading, const std::string& Time,
                           const std::string& Calibration, bool Stale);

// The local time now, formatted as strftime does ("%H:%M:%S").
std::string LocalTimeText(const char* Format);

// A frequency in three significant digits at most, "k" from 1000 Hz on: "23.4", "750", "1.5k".
std::string ShortFrequency(double Hz);

// The panel's texts as lines for the clipboard and the exports' headers, one per line.
std::string PanelTextLines(const TPanelTexts& Texts);
