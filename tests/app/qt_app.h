// One QApplication for the whole test program (widgets need it; timers need an event loop),
// on the offscreen platform unless the environment chose one.
#pragma once

#include <QApplication>

inline QApplication& TestApp() {
  static int Argc = 1;
  static char Name[] = "app_tests";
  static char* Argv[] = {Name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* App = new QApplication(Argc, Argv);
  return *App;
}
