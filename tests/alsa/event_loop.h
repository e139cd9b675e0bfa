// The Qt side of the sound-server tests: one application object for the run, and a bounded
// wait that lets posted messages in.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace alsatest {

inline void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "alsa_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the rest of the run
}

// Lets posted messages in until `done` holds, for at most `seconds` of real time.
inline bool PumpUntil(const std::function<bool()>& done, double seconds) {
  QTimer wake;  // bounds each wait for the next event
  wake.start(20);
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace alsatest
