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

#include "engine/circuit.h"
#include "tests/cli/instrument_fixture.h"

namespace {

using instrumenttest::Complex;
using instrumenttest::Instrument;
using instrumenttest::kNotShorted;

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
