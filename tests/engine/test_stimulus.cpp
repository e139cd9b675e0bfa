// The estimator on the real measurement stimulus: the looped multi-sine period through the exact
// steady state of the fixture, captured at arbitrary offsets in the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/uEstimator.h"
#include "output/uSynthesis.h"
#include "tests/support/case_name.h"

namespace {

using circuit::Complex;
constexpr double kMs = 1.0 / 86400000.0;
constexpr std::uint32_t kRate = 48000;

struct Point {
  double x, y;
};

class Capture : public IEstimatorView {
 public:
  std::vector<Point> series[4];
  std::string label;
  void ClearSeries(int s) override { series[s].clear(); }
  void AddPoint(int s, double x, double y) override { series[s].push_back({x, y}); }
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string& t) override { label = t; }
};

struct Case {
  const char* zx;
  long double rout;  // the source's output resistance drops out of the channel ratio
  const char* label;
  std::size_t points;  // bins above a fiftieth of the mean weight
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.zx << " from " << static_cast<double>(c.rout) << " ohm";
}

class StimulusTest : public ::testing::TestWithParam<Case> {};

TEST_P(StimulusTest, ReadsTheComponentAndItsImpedanceWithinATenthOfAPercent) {
  const Case c = GetParam();
  const long double r = 10;
  const circuit::Element zx = *circuit::Parse(c.zx);

  TDataMatrix period;
  std::uint32_t length = 0;
  MultiSinPeriod(kRate, 1, 9, 1, 1024, period, length);
  ASSERT_EQ(length, 2048u);
  std::vector<long double> top, node;
  circuit::PeriodicResponse(
      period[0], kRate, [&](long double f) { return circuit::Divider(zx, r, c.rout, f).top; }, top);
  circuit::PeriodicResponse(
      period[0], kRate, [&](long double f) { return circuit::Divider(zx, r, c.rout, f).node; },
      node);

  Capture view;
  double now = 0.5;
  TImpedanceEstimator estimator(
      &view,
      {[] { return false; }, [&] { return r; }, [] { return kRate; }, [&] { return length; }},
      [&] { return now; });
  // The first block closes a window at once; the next window spans four blocks.
  const std::size_t offsets[] = {0, 517, 1301, 2047, 999};
  const double times[] = {0, 200, 400, 700, 1000};
  for (int b = 0; b < 5; ++b) {
    TDataMatrix block(2, TDataVector(length));
    for (std::size_t n = 0; n < length; ++n) {
      block[0][n] = top[(offsets[b] + n) % length];
      block[1][n] = node[(offsets[b] + n) % length];
    }
    now = 0.5 + times[b] * kMs;
    estimator.MeasureBlock(block);
  }
  EXPECT_EQ(view.label, c.label);
  ASSERT_EQ(view.series[1].size(), c.points);
  ASSERT_EQ(view.series[2].size(), view.series[1].size());
  for (std::size_t k = 0; k < view.series[1].size(); ++k) {
    const double f = view.series[1][k].x;
    const Complex z = circuit::Impedance(zx, f);
    const double tol = 1e-3 * static_cast<double>(std::abs(z));
    EXPECT_NEAR(view.series[1][k].y, static_cast<double>(z.real()), tol) << f << " Hz";
    EXPECT_NEAR(view.series[2][k].y, static_cast<double>(z.imag()), tol) << f << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, StimulusTest,
    ::testing::Values(Case{"2.2mH", 0, "Lx= 2.2 mH", 9}, Case{"470nF", 0, "Cx= 470 nF", 5},
                      Case{"2.2mH", 1.5L, "Lx= 2.2 mH", 9}, Case{"470nF", 1.5L, "Cx= 470 nF", 5},
                      // Lossy parts: Re Zx is not 0, so its sign and
                      // that it is Zx (not 1/Zx) show.
                      Case{"2.2mH+2R", 0, "Lx= 2.2 mH", 9}, Case{"2.2mH+2R", 1.5L, "Lx= 2.2 mH", 9},
                      Case{"470nF+2R", 0, "Cx= 470 nF", 5}),
    testsupport::PrintedName());

}  // namespace
