// Device handles: opaque numbers, never reused in a process, and far above any device index so
// that a mixer object argument can tell a handle from an index.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

constexpr std::uintptr_t kFirstHandle = 0x100000;

inline std::uintptr_t NewHandle() {
  static std::atomic<std::uintptr_t> next{kFirstHandle};
  return next.fetch_add(1);
}

}  // namespace platform
