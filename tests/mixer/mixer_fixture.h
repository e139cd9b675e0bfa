// The simulated card alone, in stepped time, with its mixer configured per test, and a log sink.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/types.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_mixer.h"
#include "platform/faults.h"
#include "tests/support/qt_core.h"

// SetUp puts a simulated card in stepped time in place and borrows pointers to it and to its
// mixer. Tests change the mixer through these pointers and compare its state and the collected log
// lines with what they expect.
class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureCoreApplication();
    sim::Config config;
    config.clock = sim::ClockMode::Stepped;
    card = &sim::UseSimulatorOnly(config);
    sim = sim::Mixer();
    ASSERT_NE(sim, nullptr);
  }
  // A planted failure that no call has used up would otherwise reach the next test.
  void TearDown() override { platform::faults::Clear(); }

  void Use(const sim::SimMixerOptions& options) { sim->Configure(options); }

  // Zero means that no such control exists. The check is not fatal, so the test goes on with the
  // zero id.
  DWORD Id(DWORD dst, const std::string& source, DWORD type) {
    DWORD id = sim->ControlId(dst, source, type);
    EXPECT_NE(id, 0u) << source;
    return id;
  }
  DWORD RecVolume(const std::string& source) {
    return Id(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, source, MIXERCONTROL_CONTROLTYPE_VOLUME);
  }
  DWORD Selector(DWORD type = MIXERCONTROL_CONTROLTYPE_MUX) {
    return Id(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "", type);
  }

  // Lines as "E text" (error) or "I text" (information).
  std::vector<std::string> log;
  // Captures this fixture, so an object given the sink must not log after the fixture is gone.
  TLogEvent sink = [this](const std::string& text, bool info) {
    log.push_back((info ? "I " : "E ") + text);
  };
  bool Logged(const std::string& line) const {
    for (const std::string& l : log)
      if (l == line) return true;
    return false;
  }

  sim::SimCard* card = nullptr;
  sim::SimMixer* sim = nullptr;
};
