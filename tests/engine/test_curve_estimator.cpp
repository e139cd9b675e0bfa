// The curve's per-tone estimate on the exact periodic steady state of the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <random>
#include <string>

#include "engine/circuit.h"
#include "engine/correction.h"
#include "engine/curve_estimator.h"

namespace {

constexpr std::uint32_t kRate = 48000;

struct Case {
  const char* name;
  const char* zx;
  long double r, rout;
  bool swap;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.zx; }

const curve::Stimulus& SixthOctave() {
  static const curve::Stimulus s = [] {
    curve::Stimulus made;
    EXPECT_TRUE(curve::MakeStimulus({kRate, 6, 20, 20000}, made));
    return made;
  }();
  return s;
}

// What a card of two unequal inputs does to input B: 100 ns behind input A, and a gain
// mismatch that rises with frequency.
circuit::Complex SkewOfB(long double f) {
  return std::polar(1.0L + 0.02L * f / 1e4L, -6.283185307179586477L * f * 100e-9L);
}

// One period of both inputs, the channels exchanged when the wires are crossed; input B
// through SkewOfB when `skewed`.
TDataMatrix Block(const curve::Stimulus& s, const Case& c, std::size_t offset,
                  bool skewed = false) {
  const circuit::Element zx = *circuit::Parse(c.zx);
  std::vector<long double> top, node;
  circuit::PeriodicResponse(
      s.samples, kRate, [&](long double f) { return circuit::Divider(zx, c.r, c.rout, f).top; },
      top);
  circuit::PeriodicResponse(
      s.samples, kRate,
      [&](long double f) {
        return circuit::Divider(zx, c.r, c.rout, f).node * (skewed ? SkewOfB(f) : 1.0L);
      },
      node);
  TDataMatrix block(2, TDataVector(s.period));
  for (std::size_t n = 0; n < s.period; ++n) {
    block[c.swap ? 1 : 0][n] = top[(offset + n) % s.period];
    block[c.swap ? 0 : 1][n] = node[(offset + n) % s.period];
  }
  return block;
}

class CurveEstimate : public ::testing::TestWithParam<Case> {};

TEST_P(CurveEstimate, ReadsEveryToneOfTheExactResponse) {
  const Case c = GetParam();
  const curve::Stimulus& s = SixthOctave();
  curve::Estimator estimator(
      s, [&] { return c.swap; }, [&] { return c.r; });
  // A period of 2^15 frames lasts 0.68 s: a window of two blocks is the first to span 1 s.
  TDataMatrix first = Block(s, c, 0), second = Block(s, c, 12345);
  EXPECT_FALSE(estimator.AddBlock(first));
  ASSERT_TRUE(estimator.AddBlock(second));
  EXPECT_EQ(estimator.LastBlocks(), 2);
  const curve::Curve& got = estimator.LastCurve();
  ASSERT_EQ(got.size(), s.bins.size());
  const circuit::Element zx = *circuit::Parse(c.zx);
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_DOUBLE_EQ(static_cast<double>(got[k].f), static_cast<double>(s.Frequency(k)));
    const circuit::Complex want = circuit::Impedance(zx, got[k].f);
    EXPECT_NEAR(static_cast<double>(std::abs(got[k].z - want)), 0, 1e-9 * std::abs(want))
        << got[k].f << " Hz";
    // Two identical blocks scatter by rounding only.
    EXPECT_LT(got[k].uRe, 1e-9L * std::abs(want));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CurveEstimate,
    ::testing::Values(Case{"tank", "100mH|10nF|100kR", 1000, 1, false},
                      Case{"lossy_coil", "(1mH+2R)|10uF", 10, 0, false},
                      Case{"crossed_wires", "(1mH+2R)|10uF", 10, 1.5L, true},
                      Case{"speaker", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", 10, 1,
                           false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two blocks of parts that differ in reactance only: each tone's scatter lies in Im alone, and
// the mean of two carries half their difference as its standard uncertainty.
TEST(CurveEstimate, AToneWhoseReactanceAloneScattersHasItsUncertaintyInIm) {
  const curve::Stimulus& s = SixthOctave();
  const Case lower{"coil", "1mH+2R", 10, 1, false}, higher{"coil", "1.02mH+2R", 10, 1, false};
  curve::Estimator estimator(s, {}, [] { return 10.0L; });
  TDataMatrix first = Block(s, lower, 0), second = Block(s, higher, 555);
  estimator.AddBlock(first);
  ASSERT_TRUE(estimator.AddBlock(second));
  ASSERT_EQ(estimator.LastCurve().size(), s.bins.size());
  for (const curve::Point& p : estimator.LastCurve()) {
    const long double half = 0.5L * 6.283185307179586477L * p.f * 0.02e-3L;
    EXPECT_NEAR(static_cast<double>(p.uIm / half), 1, 0.05) << p.f << " Hz";
    EXPECT_LT(p.uRe, 0.05L * half) << p.f << " Hz";
  }
}

// The calibration's own noise is the same in every window: it adds to each tone's scatter as
// dz = -z^2 dy, here onto blocks that do not scatter at all.
TEST(CurveEstimate, TheCorrectionsNoiseAddsToEveryTonesUncertainty) {
  const curve::Stimulus& s = SixthOctave();
  const Case coil{"coil", "1mH+2R", 10, 1, false};
  curve::Estimator estimator(s, {}, [] { return 10.0L; });
  constexpr long double kNoise = 1e-6L;  // siemens
  estimator.SetNoise([](std::size_t, TComplex, long double) { return kNoise; });
  TDataMatrix first = Block(s, coil, 0), second = Block(s, coil, 0);
  estimator.AddBlock(first);
  ASSERT_TRUE(estimator.AddBlock(second));
  ASSERT_EQ(estimator.LastCurve().size(), s.bins.size());
  for (const curve::Point& p : estimator.LastCurve()) {
    const long double want = std::norm(p.z) * kNoise;
    EXPECT_NEAR(static_cast<double>(p.uRe / want), 1, 1e-3) << p.f << " Hz";
    EXPECT_NEAR(static_cast<double>(p.uIm / want), 1, 1e-3) << p.f << " Hz";
  }
}

TEST(CurveEstimate, TonesBeyondWhatRResolvesAreOutOfRangeAsTheReadingSays) {
  const curve::Stimulus& s = SixthOctave();
  const Case c{"tank", "100mH|10nF", 1, 1, false};
  curve::Estimator estimator(s, {}, [] { return 1.0L; });
  TDataMatrix b1 = Block(s, c, 0), b2 = Block(s, c, 99);
  estimator.AddBlock(b1);
  ASSERT_TRUE(estimator.AddBlock(b2));
  const circuit::Element zx = *circuit::Parse(c.zx);
  int out = 0;
  for (const curve::Point& p : estimator.LastCurve()) {
    const long double ratio = std::abs(circuit::Impedance(zx, p.f)) / 1;
    // |Zx| / R beyond 10^4 is more than the converters can resolve, whatever the scatter says.
    if (ratio > 1.1e4L) {
      EXPECT_FALSE(p.inRange) << p.f;
    }
    if (ratio < 0.9e4L && ratio > 1.1e-4L) {
      EXPECT_TRUE(p.inRange) << p.f;
    }
    out += !p.inRange;
  }
  EXPECT_GT(out, 0);
}

// The vector calibration on the curve's own tones: a short read by the ratio meter on the
// stimulus, then every tone of a part corrected at the window close.
TEST(CurveEstimate, AShortOnTheCurvesTonesCorrectsEveryToneOfASkewedCard) {
  const curve::Stimulus& s = SixthOctave();
  correction::Grid grid;
  grid.rate = s.sampleRate;
  grid.period = s.period;
  grid.perOctave = 6;
  grid.bins = s.bins;
  correction::RatioMeter meter(grid);
  for (std::size_t offset : {0u, 777u}) {
    TDataMatrix b = Block(s, Case{"short", "short", 10, 1, false}, offset, true);
    ASSERT_TRUE(meter.Add(b, false));
  }
  correction::VectorCalibration cal = correction::VectorCalibration::For(grid);
  cal.shorted = meter.Ratios();
  ASSERT_TRUE(cal.shorted.measured);

  const Case c{"lossy_coil", "(1mH+2R)|10uF", 10, 1, false};
  curve::Estimator plain(s, {}, [] { return 10.0L; });
  curve::Estimator corrected(s, {}, [] { return 10.0L; });
  corrected.SetCorrection([&](std::size_t tone, TComplex y, long double r) {
    const correction::Complex z = cal.Correct(tone, {y.re, y.im}, r);
    return TComplex{z.real(), z.imag()};
  });
  for (std::size_t offset : {0u, 4321u}) {
    TDataMatrix b1 = Block(s, c, offset, true), b2 = b1;
    plain.AddBlock(b1);
    corrected.AddBlock(b2);
  }
  ASSERT_EQ(corrected.LastCurve().size(), s.bins.size());
  const circuit::Element zx = *circuit::Parse(c.zx);
  long double before = 0;
  for (std::size_t k = 0; k < s.bins.size(); ++k) {
    const circuit::Complex want = circuit::Impedance(zx, s.Frequency(k));
    const curve::Point& p = corrected.LastCurve()[k];
    EXPECT_LT(std::abs(p.z / want - 1.0L), 1e-9L) << p.f << " Hz";
    before = std::max(before, std::abs(plain.LastCurve()[k].z / want - 1.0L));
  }
  EXPECT_GT(before, 1e-2L);  // the skew was there to remove
}

TEST(CurveEstimate, LeavesBlocksOfAnotherLengthAloneAndResetsOnStart) {
  const curve::Stimulus& s = SixthOctave();
  const Case c{"r", "47R", 10, 1, false};
  curve::Estimator estimator(s, {}, [] { return 10.0L; });
  TDataMatrix shorter(2, TDataVector(s.period / 2, 0.1L));
  EXPECT_FALSE(estimator.AddBlock(shorter));
  EXPECT_EQ(shorter[0][0], 0.1L);  // not transformed
  TDataMatrix one(1, TDataVector(s.period));
  EXPECT_FALSE(estimator.AddBlock(one));
  TDataMatrix b1 = Block(s, c, 0);
  EXPECT_FALSE(estimator.AddBlock(b1));
  estimator.Reset();
  TDataMatrix b2 = Block(s, c, 0);
  EXPECT_FALSE(estimator.AddBlock(b2));  // the block before the reset does not count
  TDataMatrix b3 = Block(s, c, 0);
  EXPECT_TRUE(estimator.AddBlock(b3));
  EXPECT_EQ(estimator.Windows(), 1);
}

// Averaging keeps the sums across windows: each curve holds every block of the run, and a
// tone's uncertainty falls as the blocks grow; a new run starts the average afresh.
TEST(CurveEstimate, AveragingPoolsTheWindowsOfARun) {
  const curve::Stimulus& s = SixthOctave();
  const Case c{"r", "47R", 10, 1, false};
  const TDataMatrix clean = Block(s, c, 0);
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0, 1e-4);
  const auto noisy = [&] {
    TDataMatrix b = clean;
    for (TDataVector& channel : b)
      for (long double& v : channel) v += gauss(random);
    return b;
  };
  for (bool averaging : {false, true}) {
    curve::Estimator estimator(s, {}, [] { return 10.0L; });
    estimator.SetAveraging(averaging);
    std::vector<long double> u;
    for (int window = 1; window <= 3; ++window) {
      for (bool closed = false; !closed;) {
        TDataMatrix b = noisy();
        closed = estimator.AddBlock(b);
      }
      EXPECT_EQ(estimator.LastBlocks(), averaging ? 2 * window : 2);
      long double sum = 0;
      for (const curve::Point& p : estimator.LastCurve()) sum += p.uRe / std::abs(p.z);
      u.push_back(sum);
    }
    if (averaging) {
      EXPECT_LT(u[2], 0.8L * u[0]);
    }
    estimator.Reset();
    for (bool closed = false; !closed;) {
      TDataMatrix b = noisy();
      closed = estimator.AddBlock(b);
    }
    EXPECT_EQ(estimator.LastBlocks(), 2);
  }
}

}  // namespace
