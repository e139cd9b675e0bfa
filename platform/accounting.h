// Live counters of what the platform hands out, for tests that check that the program gives
// everything back. Counters move as the calls succeed; they are never reset behind a test's back.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

struct Accounting {
  std::atomic<long> allocations{0};      // GlobalAlloc blocks not yet freed
  std::atomic<long> preparedHeaders{0};  // wave headers prepared and not unprepared
  std::atomic<long> openWaveIn{0};
  std::atomic<long> openWaveOut{0};
  std::atomic<long> openMixers{0};
  std::atomic<std::uint64_t> framesPlayed{0};    // frames taken from output headers
  std::atomic<std::uint64_t> framesRecorded{0};  // frames written into input buffers

  long OpenHandles() const { return openWaveIn + openWaveOut + openMixers; }
};

Accounting& Accounts();

}  // namespace platform
