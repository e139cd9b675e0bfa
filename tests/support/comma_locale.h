// A locale whose decimal separator is a comma, active for the C library while the object lives.
// The machine may have none installed: it is made once per build folder by the test fixture
// CommaLocale (tests/comma_locale.cmake), or here on first use when a test program runs alone.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

class TCommaLocale {
 public:
  TCommaLocale() {
    const std::string Folder = VARNEL_COMMA_LOCALE_DIR;
    if (!Made(Folder)) {
      const std::string Command = std::string("'") + VARNEL_CMAKE + "' -DDIR='" + Folder +
                                  "' -P '" + VARNEL_COMMA_LOCALE_SCRIPT + "' >/dev/null 2>&1";
      if (std::system(Command.c_str()) != 0 || !Made(Folder)) return;
    }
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
  static bool Made(const std::string& Folder) {
    struct stat Info {};
    return stat((Folder + "/de_DE.UTF-8/LC_NUMERIC").c_str(), &Info) == 0;
  }

  std::string FOld;
  bool FActive = false;
};
