// The program's own settings: the seven keys of section "Varnel" in the settings file, and where
// that file and the mixer report live.
#pragma once

#include <string>

#include "app/uIniFile.h"

// Beside the program (its path with the extension ".ini" and ".txt"), or, when the program's
// folder is not writable, in the user's configuration folder for this application.
struct TProgramFiles {
  std::string Settings;
  std::string MixerReport;
};
TProgramFiles LocateProgramFiles(const std::string& ProgramPath);

// What the first close request stores.
struct TSettingsValues {
  int Output = 0;
  int SourceOut = 0;
  int Input = 0;
  int SourceIn = 0;
  double RefResistor = 10;
  bool Swap = false;
  int RunMode = 0;
};

class TSettings {
 public:
  static constexpr const char* Section = "Varnel";
  static constexpr const char* KeyOutput = "Output";
  static constexpr const char* KeySourceOut = "SourceOut";
  static constexpr const char* KeyInput = "Input";
  static constexpr const char* KeySourceIn = "SourceIn";
  static constexpr const char* KeyRefResistor = "Reference resistor";
  static constexpr const char* KeySwap = "Swap L<->R";
  static constexpr const char* KeyRunMode = "Run mode";

  explicit TSettings(const std::string& FileName) : FIni(FileName) {}

  // A device or source index; Current (the chain's own choice) unless the stored value is an
  // index below Count.
  int ReadIndex(const char* Key, int Current, int Count) const;
  // R in ohms; Current unless the stored value is a finite number above 0.
  double ReadRefResistor(double Current) const;
  bool ReadSwap(bool Current) const;

  // Writes the seven keys in their order, keeping every other section and key of the file as it
  // is on disk now. False when the file cannot be written.
  static bool Save(const std::string& FileName, const TSettingsValues& Values);

 private:
  TIniFile FIni;
};
