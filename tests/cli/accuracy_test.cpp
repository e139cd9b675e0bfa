// Accuracy on the typical simulated card, through the whole instrument in free-running time:
// with only the offset and amplitude calibration a real card's errors show; with the short,
// the open and the load every in-range reading is within its bound of the exact impedance.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/uInstrument.h"
#include "engine/circuit.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/drivers/sim/sim.h"
#include "tests/support/qt_core.h"
#include "tools/cli/cli_results.h"

namespace {

// The check of the short that follows the amplitude run, when it finds no short.
const char* const kNotShorted = "error: The terminals do not look shorted: ";

using Complex = std::complex<long double>;

class Instrument : public ::testing::Test {
 protected:
  Instrument() {
    testsupport::EnsureCoreApplication();
    Display.OnMessage = [this](const std::string& Text, bool IsInfo) {
      Log.push_back((IsInfo ? "" : "error: ") + Text);
    };
  }
  ~Instrument() override {
    if (I) I->FreeChains();
  }

  void Start(sim::Config Card, long double R) {
    Card.clock = sim::ClockMode::FreeRunning;
    Card.r = R;
    Card.zx = "short";
    sim::UseSimulatorOnly(Card);
    FR = R;
    TInstrumentControls Controls;
    Controls.SwapChannels = [] { return false; };
    Controls.RefResistor = [this] { return FR; };
    I = std::make_unique<TInstrument>(&Owner, Display, Display.OnMessage, Controls);
    I->SetOnWindowClosed([this](int Blocks) {
      if (Blocks >= 2) Windows.push_back(Display.Result(I->Estimator().LastFit()));
    });
    ASSERT_TRUE(I->CreateChains());
  }

  bool Idle() const {
    return !I->SignalIn()->WaveIn()->FActive && !I->SignalOut()->WaveOut()->FActive;
  }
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
    I->Run().StartClick();
    RunUntil([this] { return Idle(); });
    std::vector<TExportPoint> Mean;
    for (const TWindowResult& W : Windows) {
      if (Mean.empty()) Mean.assign(W.Points.size(), TExportPoint{});
      for (std::size_t p = 0; p < W.Points.size() && p < Mean.size(); ++p) {
        Mean[p].Frequency = W.Points[p].Frequency;
        Mean[p].Re += W.Points[p].Re / Windows.size();
        Mean[p].Im += W.Points[p].Im / Windows.size();
      }
    }
    return Mean;
  }

  QObject Owner;
  TCollectingDisplay Display;
  std::vector<std::string> Log;
  std::unique_ptr<TInstrument> I;
  std::vector<TWindowResult> Windows;
  long double FR = 10;
};

Complex Exact(const std::string& Zx, double F) {
  return circuit::Impedance(*circuit::Parse(Zx), F);
}

long double Error(const TExportPoint& P, const std::string& Zx) {
  const Complex Z(P.Re, P.Im);
  return std::abs(Z / Exact(Zx, P.Frequency) - 1.0L);
}

// The parts of the accuracy claim.
struct PartCase {
  const char* zx;
  long double r;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.zx << " at R = " << c.r; }

const PartCase kParts[] = {
    {"10uH", 10}, {"100uH", 10}, {"1mH", 10},    {"10mH", 10},    {"100mH", 10}, {"1H", 10},
    {"1nF", 10},  {"10nF", 10},  {"100nF", 10},  {"1uF", 10},     {"10uF", 10},  {"100uF", 10},
    {"1mF", 10},  {"1nF", 1000}, {"10nF", 1000}, {"100nF", 1000},
};

class FullCalibration : public Instrument, public ::testing::WithParamInterface<PartCase> {};

TEST_P(FullCalibration, ReadsEveryInRangeFrequencyWithinItsBound) {
  const PartCase& c = GetParam();
  Start(sim::TypicalConfig(), c.r);
  ASSERT_TRUE(Calibrate({true, true, c.r})) << Log.back();
  const std::vector<TExportPoint> Points = Measure(c.zx);
  // Test frequency 0 carries no tone of its own at 2048 frames: it reads the mirror of the
  // highest tone, just below half the rate, so it is no reading at 23.4 Hz.
  for (int i = 1; i < 10; ++i) {
    const double F = (1 << i) * 48000.0 / 2048;
    const long double Size = std::abs(Exact(c.zx, F)) / c.r;
    if (Size < 0.01L || Size > 100) continue;  // out of range: no claim
    const bool Core = Size >= 0.1L && Size <= 10;
    const long double Bound = Core ? 5e-4L : 5e-3L;
    const TExportPoint* P = nullptr;
    for (const TExportPoint& Q : Points)
      if (Q.Frequency == F) P = &Q;
    // Far out the estimator may drop a bin of too little weight: then there is no reading.
    if (!P && !Core) continue;
    ASSERT_NE(P, nullptr) << "no reading at " << F << " Hz";
    EXPECT_LT(Error(*P, c.zx), Bound) << "at " << F << " Hz, |Zx| = " << Size << " R";
  }
}

INSTANTIATE_TEST_SUITE_P(TypicalCard, FullCalibration, ::testing::ValuesIn(kParts),
                         [](const auto& info) {
                           std::string n = std::string(info.param.zx) +
                                           (info.param.r == 10 ? "_At10Ohm" : "_At1kOhm");
                           return n;
                         });

// One effect of a real card alone, and what it does to a reading after the offset and
// amplitude calibration only.
struct EffectCase {
  const char* name;
  std::function<void(sim::Config&)> effect;
  const char* zx;
  long double r;
  double frequency;   // Hz; 0: the fit
  long double error;  // relative: of L or C, or of |Z| at the frequency
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

const EffectCase kEffects[] = {
    {"TenKilohmAcrossRAtTenOhm", [](sim::Config& c) { c.inputResistance[1] = 10e3L; }, "2.2mH", 10,
     0, 1e-3L},
    {"TenKilohmAcrossRAtOneKilohm", [](sim::Config& c) { c.inputResistance[1] = 10e3L; }, "100nF",
     1000, 0, -0.0909L},  // C reads low by R / (R + Rin)
    {"HundredNanosecondsOnTenMicrohenry", [](sim::Config& c) { c.delay = 100e-9L; }, "10uH", 10, 0,
     0.1L},
    {"CouplingCornersOnOneMillifarad",
     [](sim::Config& c) { c.highPass[0] = 5, c.highPass[1] = 5.5L; }, "1mF", 10, 46.875, 0.031L},
    {"CouplingCornersOnTwoMillihenryAt94Hz",
     [](sim::Config& c) { c.highPass[0] = 5, c.highPass[1] = 5.5L; }, "2.2mH", 10, 93.75, 0.041L},
    {"FrontEndPolesOnTenMicrohenry", [](sim::Config& c) { c.pole[0] = 200e3L, c.pole[1] = 210e3L; },
     "10uH", 10, 0, -0.038L},
};

class PartsCalibrationOnly : public Instrument, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(PartsCalibrationOnly, LeavesTheErrorOfTheCard) {
  const EffectCase& c = GetParam();
  sim::Config Card;
  Card.noise = 0;
  c.effect(Card);
  Start(Card, c.r);
  ASSERT_TRUE(Calibrate({false, false, 0}));
  const std::vector<TExportPoint> Points = Measure(c.zx, 2);
  long double Error = 0;
  if (c.frequency == 0) {
    const TWindowResult& W = Windows.back();
    const Complex Z1 = Exact(c.zx, 1000);
    const long double Value =
        Z1.imag() > 0 ? Z1.imag() / (2 * M_PI * 1000) : -1 / (2 * M_PI * 1000 * Z1.imag());
    Error = W.FitValue / Value - 1;
  } else {
    for (const TExportPoint& P : Points)
      if (P.Frequency == c.frequency) Error = ::Error(P, c.zx);
  }
  EXPECT_NEAR(Error, c.error, 0.1L * std::fabs(c.error));
}

INSTANTIATE_TEST_SUITE_P(OneEffect, PartsCalibrationOnly, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Instrument, AShortThatIsNoneIsRefusedAndNotStored) {
  sim::Config Card = sim::TypicalConfig();
  Start(Card, 10);
  sim::Card()->SetZx("100uH");  // 7.5 ohm at 12 kHz
  EXPECT_FALSE(Calibrate({true, false, 0}));
  // The check of the short after the amplitude run finds it before the short step could.
  EXPECT_TRUE(LoggedStart(kNotShorted) || LoggedStart("error: Short refused: "));
  EXPECT_FALSE(I->Run().Vector().shorted.measured);
}

TEST_F(Instrument, TheFixtureIsPutBackAfterTheSteps) {
  Start(sim::TypicalConfig(), 10);
  ASSERT_TRUE(Calibrate({true, true, 10}));
  EXPECT_EQ(sim::Card()->GetConfig().zx, "short");
  EXPECT_TRUE(I->Run().Vector().open.measured);
  EXPECT_TRUE(I->Run().Vector().load.measured);
  EXPECT_EQ(I->Run().Vector().loadOhm, 10);
}

}  // namespace
