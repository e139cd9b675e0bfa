// What the wave device tests share: a Qt application for the message windows, the simulated card
// in stepped time, a log sink that keeps every line, and the platform's accounting relative to
// the start of the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/types.h"
#include "platform/accounting.h"
#include "platform/drivers/sim/sim.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/mmsystem.h"
#include "tests/support/log_record.h"
#include "tests/support/qt_core.h"

namespace wavetest {

using testsupport::EnsureCoreApplication;

// For a test whose device waits in vain on purpose (a notification that never comes): its bounded
// waits give up after a short limit of the test's own, while every other test keeps the device's
// ample limit for a busy machine.
constexpr int kShortWaitMs = 100;
template <class TDevice>
class ShortWait {
 public:
  explicit ShortWait(bool Short = true) : FOld(TDevice::WaitLimitMs) {
    if (Short) TDevice::WaitLimitMs = kShortWaitMs;
  }
  ~ShortWait() { TDevice::WaitLimitMs = FOld; }
  ShortWait(const ShortWait&) = delete;
  ShortWait& operator=(const ShortWait&) = delete;

 private:
  int FOld;
};

// What the platform has handed out and not yet taken back, relative to a baseline.
struct Held {
  long allocations = 0;
  long prepared = 0;
  long openIn = 0;
  long openOut = 0;
  bool operator==(const Held& o) const {
    return allocations == o.allocations && prepared == o.prepared && openIn == o.openIn &&
           openOut == o.openOut;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Held& h) {
  return os << "{allocations " << h.allocations << ", prepared " << h.prepared << ", in "
            << h.openIn << ", out " << h.openOut << "}";
}

inline Held Now() {
  const platform::Accounting& a = platform::Accounts();
  return Held{a.allocations, a.preparedHeaders, a.openWaveIn, a.openWaveOut};
}

// The text a failed call logs after its prefix.
inline std::string Text(MMRESULT code) { return platform::ErrorText(code); }

// A change of format or device asked of a wave device between Open and its notification, and
// the line that refuses it.
template <class TDevice>
struct EarlyChange {
  const char* name;
  void (*change)(TDevice&);
  std::string line;
};

template <class TDevice>
void PrintTo(const EarlyChange<TDevice>& c, std::ostream* os) {
  *os << c.name;
}

template <class TDevice>
std::vector<EarlyChange<TDevice>> EarlyChanges(std::uint32_t OtherDevice) {
  return {
      {"SampleRate", [](TDevice& w) { w.SetSampleRate(44100); },
       "Sample rate 44100 refused: the device is still opening."},
      {"Device",
       OtherDevice == 0 ? [](TDevice& w) { w.SetDevice(0); } : [](TDevice& w) { w.SetDevice(1); },
       "Device " + std::to_string(OtherDevice) + " refused: the device is still opening."}};
}

// Names the cases of a table by their name field.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

class WaveFixture : public ::testing::Test, public testsupport::LogRecord {
 protected:
  static sim::Config SteppedConfig() {
    sim::Config config;
    config.clock = sim::ClockMode::Stepped;
    config.noise = 0;
    return config;
  }

  void SetUp() override {
    EnsureCoreApplication();
    UseCard(SteppedConfig());
  }
  void TearDown() override { platform::faults::Clear(); }

  void UseCard(const sim::Config& config) {
    card = &sim::UseSimulatorOnly(config);
    base = Now();
  }

  Held Holding() const {
    const Held n = Now();
    return Held{n.allocations - base.allocations, n.prepared - base.prepared,
                n.openIn - base.openIn, n.openOut - base.openOut};
  }

  // Delivers every notification that is pending, and those that they cause.
  static void Pump() {
    for (int i = 0; i < 4; ++i) ProcessMessages();
  }

  sim::SimCard* card = nullptr;
  Held base;
};

}  // namespace wavetest
