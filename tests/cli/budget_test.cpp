// The uncertainty budget against the exact impedance of each part, on the typical simulated card
// through the whole instrument, with R taken as exact (tolerance 0): the main value, the
// secondary value and |Z| at every in-range frequency lie within their expanded uncertainty in
// at least 95 % of the readings, through the default calibration, through short and open with
// the card's input entered, and through short, open and load; an ideal part never reads as a leak;
// crossed wires are said at any |Zx| in range.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/circuit.h"
#include "tests/cli/instrument_fixture.h"

namespace {

using instrumenttest::Complex;
using instrumenttest::Instrument;
using reading::Model;

constexpr int kWindows = 20;
// A group must reach the promised 95 %. One part alone holds one draw of its calibration's error
// in all of its 20 windows, so an honest 95 % still leaves a part at 16 of 20 now and then
// (about 1 in 60 parts, several dozen of which run here); 15 of 20 is below what an honest
// budget gives in 1 of 3000.
constexpr double kCoverage = 0.95, kPartCoverage = 0.75;

// Open: short and open, the card's input entered (what the open leaves of the crosstalk, its
// tilt of the scale, is then as large as the input's residue at R = 10 Ohm).
enum class Path { Default, Open, Full };

struct PartCase {
  const char* zx;
  long double r;
  Model model;
  long double main, secondary;  // the exact values of the model's two quantities
  bool core = false;            // |Zx| within 0.1 R to 10 R: the full calibration's best
};

const PartCase kParts[] = {
    {"10uH", 10, Model::SeriesRL, 10e-6L, 0},
    {"1mH", 10, Model::SeriesRL, 1e-3L, 0, true},
    {"100mH", 10, Model::SeriesRL, 0.1L, 0},
    {"1H", 1000, Model::SeriesRL, 1, 0},
    {"100mH", 1000, Model::SeriesRL, 0.1L, 0, true},
    {"1nF", 1000, Model::SeriesRC, 1e-9L, 0},
    {"100nF", 1000, Model::SeriesRC, 100e-9L, 0, true},
    {"10uF", 10, Model::SeriesRC, 10e-6L, 0, true},
    {"1mF", 10, Model::SeriesRC, 1e-3L, 0},
    {"0.1R", 10, Model::R, 0.1L, 0},
    {"10R", 10, Model::R, 10, 0, true},
    {"1kR", 1000, Model::R, 1000, 0, true},
    {"100kR", 1000, Model::R, 100e3L, 0},
    {"1mH+2R", 10, Model::SeriesRL, 1e-3L, 2, true},
    {"10uF+0.1R", 10, Model::SeriesRC, 10e-6L, 0.1L, true},
    {"1mH|100R", 10, Model::ParallelRL, 1e-3L, 100},
    {"10nF|100kR", 1000, Model::ParallelRC, 10e-9L, 100e3L},
    {"1uF", 10, Model::SeriesRC, 1e-6L, 0},
    {"10mH", 1000, Model::SeriesRL, 10e-3L, 0},
    {"1uF", 1000, Model::SeriesRC, 1e-6L, 0},
    {"10mH+20R", 1000, Model::SeriesRL, 10e-3L, 20},
};

// The parts of one R through one calibration path: a group of the table, one test case.
struct GroupCase {
  long double r;
  Path path;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << "R = " << c.r
      << (c.path == Path::Full   ? ", short, open and load"
          : c.path == Path::Open ? ", short and open, the input entered"
                                 : ", default calibration");
}

Complex Exact(const std::string& Zx, long double F) {
  return circuit::Impedance(*circuit::Parse(Zx), static_cast<double>(F));
}

bool Within(const reading::Value& V, long double Exact) {
  return V.Known() && std::fabs(V.value - Exact) <= V.Expanded();
}

// A lower bound ("Rp > 2 MOhm") covers any value above it.
bool Covers(const reading::Quantity& Q, long double Exact) {
  return Q.lowerBound ? Exact >= Q.value.value : Within(Q.value, Exact);
}

bool Parallel(Model m) { return m == Model::ParallelRL || m == Model::ParallelRC; }

// Readings, and how many of them lie within their expanded uncertainty of the exact value.
struct Tally {
  int readings = 0, mainIn = 0, secondaryIn = 0, points = 0, pointsIn = 0;
  std::string misses;
  void Miss(const std::string& What, const reading::Reading& R) {
    if (misses.size() < 2000) misses += "\n  " + What + ": " + R.MainLine();
  }
  void Add(const Tally& t) {
    readings += t.readings, mainIn += t.mainIn, secondaryIn += t.secondaryIn;
    points += t.points, pointsIn += t.pointsIn;
    misses += t.misses;
  }
};

Tally Count(const PartCase& c, const std::vector<TWindowResult>& Windows) {
  Tally t;
  for (const TWindowResult& W : Windows) {
    const reading::Reading& R = W.Reading;
    for (const reading::Point& P : R.points) {
      if (!P.inRange) continue;
      ++t.points;
      if (Within(P.z, std::abs(Exact(c.zx, P.frequency))))
        ++t.pointsIn;
      else
        t.Miss(
            std::string(c.zx) + " |Z| at " + std::to_string(static_cast<int>(P.frequency)) + " Hz",
            R);
    }
    if (!R.main.present) continue;
    ++t.readings;
    const bool model = R.model == c.model;
    if (model && Covers(R.main, c.main))
      ++t.mainIn;
    else
      t.Miss(std::string(c.zx) + " main", R);
    if (c.model == Model::R || (model && Covers(R.secondary, c.secondary)))
      ++t.secondaryIn;
    else
      t.Miss(std::string(c.zx) + " secondary", R);
  }
  return t;
}

class Coverage : public Instrument, public ::testing::WithParamInterface<GroupCase> {};

// Each part is calibrated and measured afresh: the calibration's own error is drawn once per
// part and stays in all its windows, so coverage is counted over the group, with a looser
// floor for each part alone.
TEST_P(Coverage, MainSecondaryAndEveryInRangeImpedanceLieWithinTheirExpandedUncertainty) {
  const GroupCase& g = GetParam();
  const bool Full = g.path == Path::Full;
  Tally all;
  for (const PartCase& c : kParts) {
    if (c.r != g.r) continue;
    Log.clear();
    Start(sim::TypicalConfig(), c.r);
    FTolerance = 0;
    if (g.path == Path::Open) FInput = {true, 1 / 22e3L, 100e-12L};
    ASSERT_TRUE(Calibrate({true, g.path != Path::Default, Full ? c.r : 0}))
        << c.zx << ": " << Log.back();
    Measure(c.zx, kWindows + 1);
    Windows.erase(Windows.begin());  // the first window of a run may hold a level change
    const Tally t = Count(c, Windows);
    EXPECT_GT(t.readings, kWindows / 2) << c.zx << ": " << Windows.back().Reading.MainLine();
    EXPECT_GE(t.mainIn, kPartCoverage * t.readings) << t.misses;
    EXPECT_GE(t.secondaryIn, kPartCoverage * t.readings) << t.misses;
    EXPECT_GE(t.pointsIn, kPartCoverage * t.points) << t.misses;
    all.Add(t);
    for (const TWindowResult& W : Windows) {
      const reading::Reading& R = W.Reading;
      // An ideal part has no loss that the budget cannot account for.
      if (c.secondary == 0) {
        EXPECT_FALSE(Parallel(R.model)) << c.zx << ": " << R.MainLine();
      }
      // Short, open and load at R = 10 Ohm: the reading is as good as the card allows.
      if (Full && c.core && c.r == 10 && R.main.present) {
        EXPECT_LE(R.main.value.Relative(), 5e-4L) << c.zx << ": " << R.MainLine();
      }
    }
    I->FreeChains();
    I.reset();
  }
  EXPECT_GE(all.mainIn, kCoverage * all.readings) << all.misses;
  EXPECT_GE(all.secondaryIn, kCoverage * all.readings) << all.misses;
  EXPECT_GE(all.pointsIn, kCoverage * all.points) << all.misses;
}

INSTANTIATE_TEST_SUITE_P(TypicalCard, Coverage,
                         ::testing::Values(GroupCase{10, Path::Default}, GroupCase{10, Path::Open},
                                           GroupCase{10, Path::Full},
                                           GroupCase{1000, Path::Default},
                                           GroupCase{1000, Path::Full}),
                         [](const auto& info) {
                           return std::string(info.param.r == 10 ? "At10Ohm" : "At1kOhm") +
                                  (info.param.path == Path::Full   ? "_ShortOpenLoad"
                                   : info.param.path == Path::Open ? "_ShortOpenInputEntered"
                                                                   : "_DefaultCalibration");
                         });

// A load of R itself at a high R reads high by R times the card's input admittance: the step
// takes that in, and the readings after it stay within their uncertainty.
struct HighCase {
  long double r;
  const char* zx;
  long double c;  // farad
};

void PrintTo(const HighCase& c, std::ostream* os) { *os << c.zx << " at R = " << c.r; }

class HighR : public Instrument, public ::testing::WithParamInterface<HighCase> {};

TEST_P(HighR, TheLoadStepIsAcceptedAndReadingsStayWithinTheirUncertainty) {
  const HighCase& c = GetParam();
  Start(sim::TypicalConfig(), c.r);
  FTolerance = 0;
  ASSERT_TRUE(Calibrate({true, true, c.r})) << Log.back();
  EXPECT_TRUE(I->InputImpedance().known);
  Measure(c.zx, 6);
  Windows.erase(Windows.begin());
  int In = 0;
  for (const TWindowResult& W : Windows) {
    const reading::Reading& R = W.Reading;
    EXPECT_EQ(R.model, Model::SeriesRC) << R.MainLine();
    if (R.model == Model::SeriesRC && Within(R.main.value, c.c)) ++In;
  }
  EXPECT_GE(In, static_cast<int>(Windows.size()) - 1) << Windows.back().Reading.MainLine();
}

INSTANTIATE_TEST_SUITE_P(TypicalCard, HighR,
                         ::testing::Values(HighCase{22e3L, "10nF", 10e-9L},
                                           HighCase{100e3L, "1nF", 1e-9L}),
                         [](const auto& info) {
                           return std::string(info.param.r < 50e3L ? "At22kOhm" : "At100kOhm");
                         });

// Input R sampled two samples after input L: the check of the short tells the skew from a part,
// says it, and the short step corrects it.
TEST_F(Instrument, AChannelSkewOfTwoSamplesIsReportedAndCorrected) {
  sim::Config Card = sim::TypicalConfig();
  Card.delay = 2 / 48000.0L;
  Start(Card, 10);
  FTolerance = 0;
  ASSERT_TRUE(Calibrate({true, false, 0})) << Log.back();
  // The inputs' different anti-alias filters add a little to the two samples.
  bool Said = false;
  for (const std::string& L : Log)
    Said =
        Said || (L.rfind("Channel R lags channel L by 41.", 0) == 0 &&
                 L.find(" \xB5s (2.0 samples); the calibration corrects it.") != std::string::npos);
  EXPECT_TRUE(Said);
  Measure("1mH", 6);
  Windows.erase(Windows.begin());
  int In = 0;
  for (const TWindowResult& W : Windows) {
    EXPECT_EQ(W.Reading.model, Model::SeriesRL) << W.Reading.MainLine();
    if (Within(W.Reading.main.value, 1e-3L)) ++In;
  }
  EXPECT_GE(In, static_cast<int>(Windows.size()) - 1) << Windows.back().Reading.MainLine();
}

// A small coil left connected turns the phase like a skew, and is still no short: its magnitude
// falls with the frequency.
TEST_F(Instrument, ASmallCoilBetweenTheTerminalsIsNoSkew) {
  Start(sim::TypicalConfig(), 10);
  sim::Card()->SetZx("33uH");
  EXPECT_FALSE(Calibrate({true, false, 0}));
  EXPECT_FALSE(I->Run().Vector().shorted.measured);
}

// Wires crossed after the calibration: Re Z turns negative for any passive part in range.
struct CrossedCase {
  const char* zx;
};

void PrintTo(const CrossedCase& c, std::ostream* os) { *os << c.zx << " at R = 10"; }

class Crossed : public Instrument, public ::testing::WithParamInterface<CrossedCase> {};

TEST_P(Crossed, WiresAreSaidToBeCrossedAndNoValueIsShown) {
  Start(sim::TypicalConfig(), 10);
  ASSERT_TRUE(Calibrate({true, false, 0})) << Log.back();
  sim::Config Card = sim::Card()->GetConfig();
  Card.swapInputs = true;
  sim::Card()->SetConfig(Card);
  Measure(GetParam().zx, 4);
  Windows.erase(Windows.begin());
  for (const TWindowResult& W : Windows) {
    EXPECT_TRUE(W.Reading.Has(reading::Status::NegativeResistance)) << W.Reading.MainLine();
    EXPECT_FALSE(W.Reading.main.present) << W.Reading.MainLine();
  }
}

INSTANTIATE_TEST_SUITE_P(FromAHundredthToAHundredR, Crossed,
                         ::testing::Values(CrossedCase{"0.1R"}, CrossedCase{"33uH"},
                                           CrossedCase{"1mH"}, CrossedCase{"10R"},
                                           CrossedCase{"100uF"}, CrossedCase{"1kR"},
                                           CrossedCase{"1mH+2R"}),
                         [](const auto& info) {
                           std::string n = info.param.zx;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
