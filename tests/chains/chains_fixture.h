// The two chains on the simulated card with its mixer: a Qt application for the message windows,
// a log sink that keeps every line, pumping in free-running time, and the calibration blocks as
// the input chain hands them to its display handler.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "mixer/uMixer.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/accounting.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_mixer.h"
#include "platform/faults.h"
#include "platform/mmsystem.h"
#include "tests/support/log_record.h"
#include "tests/support/qt_core.h"

namespace chaintest {

using testsupport::EnsureCoreApplication;

// One calibration block as the display handler saw it, before the handler used it.
struct Seen {
  std::size_t frames = 0;
  int ref = 0;
  int step[2] = {0, 0};
  long double inputGain[2] = {0, 0};            // the simulated card's input path gains
  std::vector<std::vector<long double>> gains;  // the correction table's gains, [channel][step]
};

inline std::vector<std::vector<long double>> Gains(const TCalibrIn& c) {
  std::vector<std::vector<long double>> g;
  for (const TCalibrChannel& ch : c.FChannels) {
    g.emplace_back();
    for (const TCalibrStep& s : ch.Steps) g.back().push_back(s.Gain);
  }
  return g;
}

class ChainTest : public ::testing::Test, public testsupport::LogRecord {
 protected:
  void SetUp() override {
    EnsureCoreApplication();
    TWaveIn::WaitLimitMs = 1000;
    TWaveOut::WaitLimitMs = 1000;
  }
  void TearDown() override {
    in.reset();
    out.reset();
    platform::faults::Clear();
    TWaveIn::WaitLimitMs = 3000;
    TWaveOut::WaitLimitMs = 3000;
  }

  static sim::Config Config(sim::ClockMode mode) {
    sim::Config c;
    c.clock = mode;
    c.noise = 0;
    return c;
  }
  sim::SimCard& UseCard(const sim::Config& config) {
    card = &sim::UseSimulatorOnly(config);
    mixer = sim::Mixer();
    return *card;
  }

  // The chains as a run finds them: bound, with their mixers taken over (the run control's
  // doing); Bound leaves the mixer alone, as between runs.
  TSignalIn& MakeIn(bool Bound = false) {
    in = std::make_unique<TSignalIn>(nullptr, inSuccess, Sink());
    if (inSuccess && !Bound) in->TakeOver(true);
    return *in;
  }
  TSignalOut& MakeOut(bool Bound = false) {
    out = std::make_unique<TSignalOut>(nullptr, outSuccess, Sink());
    if (outSuccess && !Bound) out->TakeOver(true);
    return *out;
  }

  // Pumps until Done holds; false when it never did (a stalled run).
  static bool PumpUntil(const std::function<bool()>& Done, int limit = 200000) {
    for (int i = 0; i < limit; ++i) {
      if (Done()) return true;
      ProcessMessages();
    }
    return Done();
  }
  static void Pump(int times = 8) {
    for (int i = 0; i < times; ++i) ProcessMessages();
  }

  // Keeps every calibration block as the display handler receives it; Alter may change it.
  void RecordCalibration(std::function<void(TDataMatrix&)> Alter = nullptr) {
    in->SetOnCalibrationData([this, Alter](TDataMatrix& Data) {
      const TCalibrIn& c = *in->CalibrIn();
      Seen s;
      s.frames = Data.empty() ? 0 : Data[0].size();
      s.ref = c.FRefChannel;
      for (int ch = 0; ch < 2; ++ch) {
        s.step[ch] = c.GetStep(ch);
        s.inputGain[ch] = mixer->InputGain(ch);
      }
      s.gains = Gains(c);
      seen.push_back(s);
      if (Alter) Alter(Data);
      return 0;
    });
  }
  // Counts the chain's stop events and keeps the last sender.
  void CountStops() {
    in->SetOnStop([this](void* Sender) {
      ++stops;
      stopSender = Sender;
    });
  }

  sim::SimCard* card = nullptr;
  sim::SimMixer* mixer = nullptr;
  std::unique_ptr<TSignalIn> in;
  std::unique_ptr<TSignalOut> out;
  bool inSuccess = false, outSuccess = false;
  std::vector<Seen> seen;
  int stops = 0;
  void* stopSender = nullptr;
};

}  // namespace chaintest
