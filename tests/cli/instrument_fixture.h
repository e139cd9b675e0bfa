// The instrument on the typical simulated card in free-running time, driven as the window
// drives it: a calibration with the shorted fixture, then measurement windows of a part.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/drivers/sim/sim.h"
#include "tests/support/qt_core.h"
#include "tools/cli/cli_results.h"

namespace instrumenttest {

// The check of the short that follows the amplitude run, when it finds no short.
inline const char* const kNotShorted = "error: The terminals do not look shorted: ";

using Complex = std::complex<long double>;

class Instrument : public ::testing::Test {
 protected:
  Instrument() {
    testsupport::EnsureCoreApplication();
    // Set before Start, which hands this same callback to the instrument as its log, so the
    // display's messages and the instrument's end up in one list.
    Display.OnMessage = [this](const std::string& Text, bool IsInfo) {
      Log.push_back((IsInfo ? "" : "error: ") + Text);
    };
  }
  ~Instrument() override {
    if (I) I->FreeChains();
  }

  // Call this first: the other methods use the instrument and the card made here. The card's
  // resistor and the value told to the instrument start out equal, but the controls read FR,
  // FTolerance and FInput at each call, so a test can change them later.
  void Start(sim::Config Card, long double R) {
    Card.clock = sim::ClockMode::FreeRunning;
    Card.r = R;
    Card.zx = "short";
    sim::UseSimulatorOnly(Card);
    FR = R;
    TInstrumentControls Controls;
    Controls.SwapChannels = [] { return false; };
    Controls.RefResistor = [this] { return FR; };
    Controls.RTolerance = [this] { return FTolerance; };
    Controls.InputImpedance = [this] { return FInput; };
    I = std::make_unique<TInstrument>(&Owner, Display, Display.OnMessage, Controls);
    I->SetOnWindowClosed([this](int Blocks) {
      // A window closed with fewer than two blocks is not kept, so it counts neither towards
      // Measure's total nor in its mean.
      if (Blocks >= 2) Windows.push_back(Display.Result(I->Estimator().LastFit()));
    });
    ASSERT_TRUE(I->CreateChains());
  }

  bool Idle() const {
    return !I->SignalIn()->WaveIn()->FActive && !I->SignalOut()->WaveOut()->FActive;
  }
  // The limit is in the card's seconds, so a slow machine does not use it up. If the card's time
  // stands still it would never be reached; Still therefore counts the passes without progress in
  // a row and gives up after 200000. Done is tested before the first pass, so a condition already
  // met returns at once.
  bool RunUntil(const std::function<bool()>& Done, double SimSeconds = 60) {
    const double Until = sim::Card()->Seconds() + SimSeconds;
    for (int Still = 0; !Done();) {
      const double Before = sim::Card()->Seconds();
      if (Before > Until || Still > 200000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      Still = sim::Card()->Seconds() == Before ? Still + 1 : 0;
    }
    return true;
  }
  bool Logged(const std::string& Line) const {
    for (const std::string& L : Log)
      if (L == Line) return true;
    return false;
  }
  bool LoggedStart(const std::string& Start) const {
    for (const std::string& L : Log)
      if (L.rfind(Start, 0) == 0) return true;
    return false;
  }

  // The calibration with the shorted fixture; true when it completed.
  bool Calibrate(const TVectorSteps& Steps) {
    I->Run().SetVectorSteps(Steps);
    I->Run().RunModeClick(0);
    I->Run().StartClick();
    // Waits for one of the three closing messages and also for both devices to stop, so that the
    // next run does not start while the last is still closing. A timeout, an abort and a failed
    // check of the short all return false.
    const bool Ended = RunUntil([this] {
      return (Logged("Calibration done.") || Logged("error: Calibration aborted.") ||
              LoggedStart(kNotShorted)) &&
             Idle();
    });
    return Ended && Logged("Calibration done.");
  }

  // The mean of `Count` one-second windows of Zx.
  std::vector<TExportPoint> Measure(const std::string& Zx, int Count = 3) {
    sim::Card()->SetZx(Zx);
    Windows.clear();
    I->Run().RunModeClick(1);
    I->Run().StartClick();
    EXPECT_TRUE(RunUntil([&] { return static_cast<int>(Windows.size()) >= Count; }));
    // The same click that started the run now stops it.
    I->Run().StartClick();
    RunUntil([this] { return Idle(); });
    std::vector<TExportPoint> Mean;
    for (const TWindowResult& W : Windows) {
      if (Mean.empty()) Mean.assign(W.Points.size(), TExportPoint{});
      for (std::size_t p = 0; p < W.Points.size() && p < Mean.size(); ++p) {
        Mean[p].Frequency = W.Points[p].Frequency;
        // Divided by the number of windows held and not by Count, because another may close while
        // the run is stopping. Readings of 9.9, 10.0 and 10.1 add a third each and give 10.0.
        Mean[p].Re += W.Points[p].Re / Windows.size();
        Mean[p].Im += W.Points[p].Im / Windows.size();
      }
    }
    return Mean;
  }

  // Declared before the instrument, which is given pointers or references to them: members are
  // destroyed in reverse order, so Owner, Display and Log outlive it.
  QObject Owner;
  TCollectingDisplay Display;
  std::vector<std::string> Log;
  std::unique_ptr<TInstrument> I;
  std::vector<TWindowResult> Windows;
  long double FR = 10;
  long double FTolerance = kDefaultRTolerance;
  correction::InputImpedance FInput;
};

}  // namespace instrumenttest
