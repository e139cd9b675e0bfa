/*
 * Finds where the settings file and mixer report go, reads single settings and writes the full
 * set. The read methods use the ini object held by the class and hand back the caller's current
 * value when a number fails its check. Save is static and opens the file afresh.
 */
#include "app/uSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

TProgramFiles LocateProgramFiles(const std::string& ProgramPath) {
  const QFileInfo Program(QString::fromLocal8Bit(ProgramPath.c_str()));
  QString Folder = Program.absolutePath();
  const QString Base = Program.completeBaseName();
  const QFileInfo Beside(Folder + "/" + Base + ".ini");
  // A read-only ini file beside the program sends both files elsewhere even when the folder itself
  // is writable.
  const bool Writable = QFileInfo(Folder).isWritable() && (!Beside.exists() || Beside.isWritable());
  if (!Writable) {
    const QString Config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // When no configuration folder can be named or made, Folder stays beside the program.
    if (!Config.isEmpty() && QDir().mkpath(Config)) Folder = Config;
  }
  TProgramFiles Files;
  Files.Settings = (Folder + "/" + Base + ".ini").toLocal8Bit().toStdString();
  Files.MixerReport = (Folder + "/" + Base + ".txt").toLocal8Bit().toStdString();
  return Files;
}

int TSettings::ReadIndex(const char* Key, int Current, int Count) const {
  const int Value = FIni.ReadInteger(Section, Key, Current);
  return Value >= 0 && Value < Count ? Value : Current;
}

double TSettings::ReadRefResistor(double Current) const {
  const double Value = FIni.ReadFloat(Section, KeyRefResistor, Current);
  // isfinite is needed beside the sign test, because infinity is also above 0.
  return std::isfinite(Value) && Value > 0 ? Value : Current;
}

bool TSettings::ReadSwap(bool Current) const { return FIni.ReadBool(Section, KeySwap, Current); }

bool TSettings::Save(const std::string& FileName, const TSettingsValues& Values) {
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
