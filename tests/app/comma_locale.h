// A locale whose decimal separator is a comma, made for the test with localedef (the machine
// may have none installed), active for the C library while the object lives.
#pragma once

#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <string>

class TCommaLocale {
 public:
  TCommaLocale() {
    const std::string Folder = FDir.path().toStdString();
    const std::string Command =
        "localedef -i de_DE -f UTF-8 '" + Folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(Command.c_str()) != 0) return;
    setenv("LOCPATH", Folder.c_str(), 1);
    const char* Old = std::setlocale(LC_ALL, nullptr);
    FOld = Old ? Old : "C";
    FActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~TCommaLocale() {
    if (FActive) std::setlocale(LC_ALL, FOld.c_str());
    unsetenv("LOCPATH");
  }
  bool Active() const { return FActive; }

 private:
  QTemporaryDir FDir;
  std::string FOld;
  bool FActive = false;
};
