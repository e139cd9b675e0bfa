/*
 * Keeps one fault per call name in a locked table, which Check consults and counts against.
 */
#include "platform/faults.h"

#include <map>
#include <mutex>

namespace platform::faults {
namespace {

struct Fault {
  MMRESULT result;
  unsigned first;  // 1-based call number from which the fault applies
  unsigned times;  // 0 = for ever
  unsigned calls = 0;
};

struct Table {
  std::mutex lock;
  std::map<std::string, Fault> faults;
};

Table& Faults() {
  // Never deleted, so calls made during program exit still find it.
  static Table* table = new Table;
  return *table;
}

}  // namespace

// Replaces an earlier fault for the same call and restarts its count.
void Fail(const std::string& call, MMRESULT result, unsigned nth, unsigned times) {
  std::lock_guard<std::mutex> guard(Faults().lock);
  Faults().faults[call] = Fault{result, nth == 0 ? 1 : nth, times};
}

void Clear() {
  std::lock_guard<std::mutex> guard(Faults().lock);
  Faults().faults.clear();
}

MMRESULT Check(const char* call) {
  std::lock_guard<std::mutex> guard(Faults().lock);
  auto it = Faults().faults.find(call);
  if (it == Faults().faults.end()) return MMSYSERR_NOERROR;
  Fault& fault = it->second;
  const unsigned n = ++fault.calls;
  if (n < fault.first) return MMSYSERR_NOERROR;
  // With first 2 and times 2, calls 2 and 3 fail and call 4 succeeds again.
  if (fault.times != 0 && n >= fault.first + fault.times) return MMSYSERR_NOERROR;
  return fault.result;
}

}  // namespace platform::faults
