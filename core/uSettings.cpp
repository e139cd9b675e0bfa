/*
 * Settings pass from the ini file to the program and back, and a number that does not parse or
 * lies out of range is reported instead of used. LocateProgramFiles decides which folders hold the
 * settings and the mixer report. A TSettings reads through one TIniFile: its read methods take the
 * current value and give it back when the key is absent or its value is refused, and Refuse then
 * adds a line to FProblems, which CheckKeys also fills. The save functions are static and open the
 * file anew, so they share no state with a TSettings read earlier.
 */
#include "core/uSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>
#include <utility>
#include <vector>

#include "core/uBudgetEntry.h"
#include "engine/uNumText.h"

#include "engine/correction.h"

namespace {

std::string Local(const QString& Path) { return Path.toLocal8Bit().toStdString(); }

// A file that nobody may write is read-only for us too, even when we could (as root).
bool MayWrite(const QFileInfo& File) {
  const auto AnyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  return File.isWritable() && (File.permissions() & AnyWrite);
}

// Copies a settings file that cannot be written into Target once; the note says where the
// settings live now. False when the copy fails: the settings are then read where they are.
bool MoveSettings(const QString& Beside, const QString& Target, std::string& Note) {
  const std::string From = Local(Beside), To = Local(Target);
  // A file already at Target wins over the one beside the program, so a later start does not
  // replace settings saved since the first copy.
  if (QFileInfo::exists(Target)) {
    Note = "Settings: " + From + " cannot be written; the settings are read from and saved to " +
           To + ".";
    return true;
  }
  if (!QFile::copy(Beside, Target)) {
    Note = "Settings: " + From + " cannot be written, nor copied to " + To +
           "; changed settings cannot be saved.";
    return false;
  }
  // QFile::copy hands the source's permissions on to the copy; without this line the copy of a
  // read-only file would be read-only too and could not be saved to.
  QFile(Target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  Note = "Settings: " + From + " cannot be written; its settings were copied to " + To +
         ", where they are saved from now on.";
  return true;
}

}  // namespace

TProgramFiles LocateProgramFiles(const std::string& ProgramPath) {
  const QFileInfo Program(QString::fromLocal8Bit(ProgramPath.c_str()));
  QString Folder = Program.absolutePath();
  // Only the last suffix is cut off: a program "tool.v2.exe" gets the settings file "tool.v2.ini".
  const QString Base = Program.completeBaseName();
  const QFileInfo Beside(Folder + "/" + Base + ".ini");
  // An installed program lies among programs that are not its own (/usr/bin): even where it
  // could write there, as root, its files go to the user's folder.
  const bool Installed = QFileInfo(Folder).fileName() == "bin";
  // The folder must be writable even when the settings file exists and is writable, since the
  // mixer report goes there too. A settings file that does not exist yet is no obstacle.
  const bool Writable =
      !Installed && QFileInfo(Folder).isWritable() && (!Beside.exists() || MayWrite(Beside));
  TProgramFiles Files;
  QString SettingsFolder = Folder;
  if (!Writable) {
    const QString Config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const bool Made = !Config.isEmpty() && QDir().mkpath(Config);
    // Installed, the files stay out of the program's folder even when the user's cannot be
    // made: then saving fails and says so.
    if (Made || (Installed && !Config.isEmpty())) {
      Folder = Config;
      // The order of the three tests matters: nothing is copied when no file lies beside the
      // program, and Installed stands last so that MoveSettings still runs and fills the note. If
      // the copy fails for a program that is not installed, the settings stay beside it while the
      // mixer report goes to the user's folder.
      if (!Beside.exists() ||
          MoveSettings(Beside.absoluteFilePath(), Config + "/" + Base + ".ini", Files.Note) ||
          Installed)
        SettingsFolder = Config;
    }
  }
  Files.Settings = Local(SettingsFolder + "/" + Base + ".ini");
  Files.MixerReport = Local(Folder + "/" + Base + ".txt");
  return Files;
}

bool RefResistorUsable(double Ohms) {
  // Both limits are themselves accepted: 0.001 and 10000000 pass, while 0.0005, an infinity and
  // NaN do not.
  return std::isfinite(Ohms) && Ohms >= kMinRefResistor && Ohms <= kMaxRefResistor;
}

// The limits are spelled out by hand here, so a change of kMinRefResistor or kMaxRefResistor needs
// this text changed as well.
std::string RefResistorRangeText() { return "between 1 mOhm and 10 MOhm"; }

void TSettings::Refuse(const char* Key, const std::string& Why, const char* InSection) {
  FProblems.push_back(PrintableText("Settings file " + FIni.FileName() + ", line " +
                                    std::to_string(FIni.LineOf(InSection, Key)) + ": '" + Key +
                                    "=" + FIni.ReadString(InSection, Key, "") + "' " + Why));
}

void TSettings::CheckKeys() {
  // The program's sections; [Simulator] is the simulated card's, which checks its own keys.
  const std::pair<const char*, std::vector<const char*>> Known[] = {
      {Section,
       {KeyOutput, KeySourceOut, KeyInput, KeySourceIn, KeyRefResistor, KeySwap, KeyRunMode}},
      {CurveSection, {"Measure", "Resolution", "From", "To"}},
      {BudgetSection, {"R tolerance", "Input impedance"}},
  };
  for (const auto& [InSection, Keys] : Known)
    for (const TIniFile::TValue& V : FIni.Values(InSection)) {
      bool Ours = false;
      // A key counts as known when LineOf finds it on this very line, which leaves the rule for
      // matching names to TIniFile instead of repeating it here.
      for (const char* Key : Keys) Ours = Ours || FIni.LineOf(InSection, Key) == V.Line;
      if (Ours) continue;
      FProblems.push_back(PrintableText("Settings file " + FIni.FileName() + ", line " +
                                        std::to_string(V.Line) + ": '" + V.Key + "=" + V.Value +
                                        "' is not a setting of [" + InSection +
                                        "]; it is kept in the file but not used"));
    }
}

int TSettings::ReadIndex(const char* Key, int Current, int Count) {
  if (!FIni.ValueExists(Section, Key)) return Current;
  int Value = 0;
  if (!TextToInt(FIni.ReadString(Section, Key, ""), Value)) {
    Refuse(Key, "is not a whole number; the current choice is kept");
    return Current;
  }
  // What is saved for a chain without source lines (a sound server's): nothing to choose.
  if (Value == -1 && Count == 0) return Current;
  if (Value < 0 || Value >= Count) {
    Refuse(Key, "names no device or line of this machine; the current choice is kept");
    return Current;
  }
  return Value;
}

double TSettings::ReadRefResistor(double Current) {
  if (!FIni.ValueExists(Section, KeyRefResistor)) return Current;
  double Value = 0;
  if (!TextToFloat(FIni.ReadString(Section, KeyRefResistor, ""), Value)) {
    Refuse(KeyRefResistor, "is not a number with '.' as decimal separator; R stays " +
                               FloatToText(Current) + " Ohm");
    return Current;
  }
  if (!RefResistorUsable(Value)) {
    Refuse(KeyRefResistor, "is refused: R must lie " + RefResistorRangeText() + "; R stays " +
                               FloatToText(Current) + " Ohm");
    return Current;
  }
  return Value;
}

bool TSettings::ReadSwap(bool Current) {
  if (!FIni.ValueExists(Section, KeySwap)) return Current;
  int Value = 0;
  if (!TextToInt(FIni.ReadString(Section, KeySwap, ""), Value)) {
    Refuse(KeySwap, "is not 0 or 1; Swap stays as it is");
    return Current;
  }
  return Value != 0;
}

bool TSettings::Save(const std::string& FileName, const TSettingsValues& Values) {
  // The writes change only this object until UpdateFile puts them on disk, so its result is the
  // one that tells whether the save worked.
  TIniFile Ini(FileName);
  Ini.WriteInteger(Section, KeyOutput, Values.Output);
  Ini.WriteInteger(Section, KeySourceOut, Values.SourceOut);
  Ini.WriteInteger(Section, KeyInput, Values.Input);
  Ini.WriteInteger(Section, KeySourceIn, Values.SourceIn);
  Ini.WriteFloat(Section, KeyRefResistor, Values.RefResistor);
  Ini.WriteBool(Section, KeySwap, Values.Swap);
  Ini.WriteInteger(Section, KeyRunMode, Values.RunMode);
  return Ini.UpdateFile();
}

TCurveChoice TSettings::ReadCurveChoice(const TCurveChoice& Current) {
  TCurveChoice Choice = Current;
  // A whole number from First to Last, or a line saying why the current choice is kept.
  const auto Read = [this](const char* Key, int First, int Last, int& Value) {
    if (!FIni.ValueExists(CurveSection, Key)) return;
    int Stored = 0;
    if (TextToInt(FIni.ReadString(CurveSection, Key, ""), Stored) && Stored >= First &&
        Stored <= Last)
      Value = Stored;
    else
      Refuse(Key,
             "is not one of " + std::to_string(First) + ".." + std::to_string(Last) +
                 "; the current choice is kept",
             CurveSection);
  };
  // The flag goes through an int so that the same range check serves it: a stored 2 is refused and
  // the current choice stays.
  int Measure = Choice.Curve ? 1 : 0;
  Read("Measure", 0, 1, Measure);
  Choice.Curve = Measure == 1;
  Read("Resolution", 0, 3, Choice.Resolution);
  // The range is checked like a typed one when the curve starts.
  if (FIni.ValueExists(CurveSection, "From"))
    Choice.From = FIni.ReadString(CurveSection, "From", Choice.From);
  // A stored empty text replaces the current To, because empty is a value of its own here: the
  // default top.
  if (FIni.ValueExists(CurveSection, "To")) Choice.To = FIni.ReadString(CurveSection, "To", "");
  return Choice;
}

bool TSettings::SaveCurveChoice(const std::string& FileName, const TCurveChoice& Choice) {
  TIniFile Ini(FileName);
  // Skipping the write counts as success. Once Measure is in the file, a choice without the curve
  // is written too; otherwise the next start would read the old 1 again.
  if (!Choice.Curve && !Ini.ValueExists(CurveSection, "Measure")) return true;
  Ini.WriteInteger(CurveSection, "Measure", Choice.Curve ? 1 : 0);
  Ini.WriteInteger(CurveSection, "Resolution", Choice.Resolution);
  Ini.WriteString(CurveSection, "From", Choice.From);
  Ini.WriteString(CurveSection, "To", Choice.To);
  return Ini.UpdateFile();
}

TBudgetChoice TSettings::ReadBudgetChoice(const TBudgetChoice& Current) {
  TBudgetChoice Choice = Current;
  if (FIni.ValueExists(BudgetSection, "R tolerance")) {
    double Pct = 0;
    if (ParseRTolerance(FIni.ReadString(BudgetSection, "R tolerance", ""), Pct))
      Choice.RTolerancePct = Pct;
    else
      Refuse("R tolerance", "is not a percentage from 0 to 50; the current one is kept",
             BudgetSection);
  }
  if (FIni.ValueExists(BudgetSection, "Input impedance")) {
    const std::string Text = FIni.ReadString(BudgetSection, "Input impedance", "");
    // Parsed serves only as the test of the text; what is kept is the text as typed, so it is
    // shown and saved in the user's own form.
    correction::InputImpedance Parsed;
    if (ParseEnteredInput(Text, Parsed))
      Choice.InputImpedance = Text;
    else
      Refuse("Input impedance", "is not an impedance such as 22k||100p; the current one is kept",
             BudgetSection);
  }
  return Choice;
}

bool TSettings::SaveBudgetChoice(const std::string& FileName, const TBudgetChoice& Choice) {
  TIniFile Ini(FileName);
  const TBudgetChoice Default;
  // A tolerance of 1 with no impedance leaves a file without the key untouched. After 2 has been
  // saved, going back to 1 is written, since the key now exists.
  if (Choice.RTolerancePct == Default.RTolerancePct && Choice.InputImpedance.empty() &&
      !Ini.ValueExists(BudgetSection, "R tolerance"))
    return true;
  Ini.WriteFloat(BudgetSection, "R tolerance", Choice.RTolerancePct);
  Ini.WriteString(BudgetSection, "Input impedance", Choice.InputImpedance);
  return Ini.UpdateFile();
}
