// GlobalAlloc/GlobalFree: fixed blocks from the C heap, kept in a table so that a free of
// anything we did not hand out fails instead of corrupting the heap, and so that tests can count
// what is still live.
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "platform/accounting.h"
#include "platform/faults.h"
#include "platform/mmsystem.h"

namespace {

struct Blocks {
  std::mutex lock;
  std::unordered_set<void*> live;
};

Blocks& Table() {
  static Blocks* blocks = new Blocks;
  return *blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  if (platform::faults::Check("GlobalAlloc") != MMSYSERR_NOERROR) return nullptr;
  // Always zeroed: a stale buffer would otherwise hold the last run's samples.
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    Table().live.insert(block);
  }
  ++platform::Accounts().allocations;
  return block;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (platform::faults::Check("GlobalFree") != MMSYSERR_NOERROR) return memory;
  if (memory == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    if (Table().live.erase(memory) == 0) return memory;
  }
  std::free(memory);
  --platform::Accounts().allocations;
  return nullptr;
}
