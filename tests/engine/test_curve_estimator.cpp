// The curve's per-tone estimate on the exact periodic steady state of the fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "engine/circuit.h"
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

// One period of both inputs, the channels exchanged when the wires are crossed.
TDataMatrix Block(const curve::Stimulus& s, const Case& c, std::size_t offset) {
  const circuit::Element zx = *circuit::Parse(c.zx);
  std::vector<long double> top, node;
  circuit::PeriodicResponse(
      s.samples, kRate, [&](long double f) { return circuit::Divider(zx, c.r, c.rout, f).top; },
      top);
  circuit::PeriodicResponse(
      s.samples, kRate, [&](long double f) { return circuit::Divider(zx, c.r, c.rout, f).node; },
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

}  // namespace
