// The program's own settings: the seven keys of section "Varnel" in the settings file and the
// curve choice in a section of its own, where that file and the mixer report live, and the range of
// the reference resistor that the window, the command line and the settings file share.
#pragma once

#include <string>
#include <vector>

#include "core/uIniFile.h"

// Beside the program (its path with the extension ".ini" and ".txt"), or, when the program is
// installed (it lies in a folder named "bin") or its folder or its settings file cannot be
// written, in the user's configuration folder for this application. A settings file beside such
// a program is copied there once, so that the user's settings are read and later saved in one
// place; Note then says so.
struct TProgramFiles {
  std::string Settings;
  std::string MixerReport;
  std::string Note;  // an information line for the user, or empty
};
TProgramFiles LocateProgramFiles(const std::string& ProgramPath);

// The reference resistor that a reading can use: finite, 1 mOhm to 10 MOhm. Outside that the
// fixture's own resistances or the noise decide the result, and it would be shown as good.
constexpr double kMinRefResistor = 1e-3;
constexpr double kMaxRefResistor = 1e7;
bool RefResistorUsable(double Ohms);
// "between 1 mOhm and 10 MOhm", for the refusal lines.
std::string RefResistorRangeText();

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

// What is measured (the ten tones or a curve) and the curve's resolution and range, kept in a
// section of their own so that the program's seven keys stay as they are.
struct TCurveChoice {
  bool Curve = false;
  int Resolution = 2;           // index into 1/3, 1/6, 1/12, 1/24 octave
  std::string From = "10", To;  // Hz as typed; an empty To is the default top
};

// The uncertainty budget's inputs as the user entered them, in a section of their own: R's
// tolerance in percent and the card's input impedance across R as typed ("22k||100p"; empty:
// none entered).
struct TBudgetChoice {
  double RTolerancePct = 1;
  std::string InputImpedance;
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
  // index below Count. -1 where there is nothing to choose (Count 0) is what a save of such a
  // chain writes, and is no problem.
  int ReadIndex(const char* Key, int Current, int Count);
  // R in ohms; Current unless the stored value is a usable R.
  double ReadRefResistor(double Current);
  bool ReadSwap(bool Current);
  // The stored curve choice; Current for what is missing or unusable.
  TCurveChoice ReadCurveChoice(const TCurveChoice& Current);
  // The stored budget inputs; Current for what is missing or unusable.
  TBudgetChoice ReadBudgetChoice(const TBudgetChoice& Current);

  // A line for every key of the program's sections that it does not know (a typing error, a
  // newer version's key), into Problems.
  void CheckKeys();
  // One line for every stored value that the reads above could not use, naming its line.
  const std::vector<std::string>& Problems() const { return FProblems; }

  // Writes the seven keys in their order, keeping every other line of the file as it is on disk
  // now. False when the file cannot be written.
  static bool Save(const std::string& FileName, const TSettingsValues& Values);
  // Writes the curve section once the curve has been chosen (or the section exists), so that a
  // file that never saw the curve keeps only the seven keys.
  static bool SaveCurveChoice(const std::string& FileName, const TCurveChoice& Choice);
  static constexpr const char* CurveSection = "Curve";
  // Writes the budget section when a value differs from the default (or the section exists).
  static bool SaveBudgetChoice(const std::string& FileName, const TBudgetChoice& Choice);
  static constexpr const char* BudgetSection = "Budget";

 private:
  void Refuse(const char* Key, const std::string& Why, const char* InSection = Section);

  TIniFile FIni;
  std::vector<std::string> FProblems;
};
