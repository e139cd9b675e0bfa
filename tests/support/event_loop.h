// Waits on the Qt event loop, for tests of what comes back through it (a worker's result, a
// stream's notification): a wait until a state holds, and a probe of how long the loop went
// without handling an event.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace testsupport {

// Lets events in until `done` holds, for at most `seconds` of real time: the bound is only for
// what never comes, however slow the build.
inline bool PumpUntil(const std::function<bool()>& done, double seconds) {
  QTimer wake;  // bounds each wait for the next event
  wake.start(10);
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The longest the window may go without handling an event, in milliseconds. The sanitizers slow
// every instruction a few times, the window's own work as much as work that does not belong on
// its thread, so their builds allow as much more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr qint64 kAnswerMs = 300;
#else
inline constexpr qint64 kAnswerMs = 100;
#endif

// The longest gap, in milliseconds, between two ticks of a 10 ms timer from Start to Stop: how
// long the event loop went without handling an event meanwhile.
class EventLoopProbe {
 public:
  EventLoopProbe() {
    tick_.setInterval(10);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.elapsed() - last_);
      last_ = clock_.elapsed();
    });
  }
  void Start() {
    last_ = longest_ = 0;
    clock_.start();
    tick_.start();
  }
  void Stop() { tick_.stop(); }
  qint64 Longest() const { return longest_; }

 private:
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0, longest_ = 0;
};

}  // namespace testsupport
