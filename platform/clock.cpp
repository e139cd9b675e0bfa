/*
 * Sends Now and Sleep to the installed clock, or to the system when none is installed. Each call
 * loads the pointer once, so the clock tested is the clock used.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {
std::atomic<Clock*> installed{nullptr};
}

void SetClock(Clock* clock) { installed = clock; }

double SystemNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const long ms =
      static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  // localtime_r stops at whole seconds, so the milliseconds come from the epoch count.
  // 06:00:00.000 gives 21600000 / 86400000 = 0.25.
  const long ofDay = ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 1000L + ms;
  return ofDay / 86400000.0;
}

}  // namespace platform

double Now() {
  if (platform::Clock* clock = platform::installed) return clock->Now();
  return platform::SystemNow();
}

void Sleep(DWORD ms) {
  if (platform::Clock* clock = platform::installed) return clock->Sleep(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
