// What the test programs without widgets share: one Qt core application for the run (message
// windows and timers need it), made on first use.
#pragma once

#include <QCoreApplication>

namespace testsupport {

inline void EnsureCoreApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "varnel_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the rest of the run
}

}  // namespace testsupport
