// The Qt side of the sound-server tests: a bounded wait that lets posted messages in.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

#include "tests/support/qt_core.h"

namespace alsatest {

using testsupport::EnsureCoreApplication;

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
