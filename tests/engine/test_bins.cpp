/*
 * Exercises the per-bin statistics on synthetic blocks whose answer is known. bins::Add feeds each
 * block into a TBinAccumulator and a bins::Spread, and bins::Close turns that pair into a mean
 * impedance and admittance with their covariances, so the two must start empty and see the same
 * blocks. The expected numbers are recomputed here from the definitions, or taken from the scatter
 * over many windows. The last test goes the longer way, from samples through four1 into
 * bins::Accumulator, which keeps such a pair for each bin in its list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "engine/bins.h"
#include "engine/uFour1.h"

namespace {

using C = std::complex<long double>;
constexpr long double kTwoPi = 6.283185307179586477L;

TComplex T(C z) { return {z.real(), z.imag()}; }
C Std(TComplex z) { return {z.re, z.im}; }

struct Pair {
  C a, b;
};

// Blocks of one bin: channel a, and b = a h plus complex noise of the given rms per part.
std::vector<Pair> NoisyBlocks(int n, C h, long double noise, unsigned seed) {
  // A fixed seed repeats the same blocks on every run, so the tolerances below cannot fail at
  // random.
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  // The level must vary between blocks: the weight grows with its square, up to 16 times from 0.5
  // to 2. At a constant level the weights would be nearly equal and a plain average would pass as
  // well.
  std::uniform_real_distribution<double> level(0.5, 2);
  std::vector<Pair> blocks;
  for (int k = 0; k < n; ++k) {
    const C a = std::polar<long double>(level(rng), 0.3L * k);
    // Only b carries noise. The phase of a turns by 0.3 rad per block but cancels in b / a, so it
    // must not affect any estimate.
    blocks.push_back({a, a * h + noise * C(g(rng), g(rng))});
  }
  return blocks;
}

TEST(BinsTest, SumsAreTheEstimatorsWeightedSums) {
  TBinAccumulator sum;
  bins::Spread spread;
  C expected = 0;
  long double weight = 0;
  for (const Pair& p : NoisyBlocks(7, C(0.3L, -0.2L), 1e-3L, 1)) {
    bins::Add(sum, spread, T(p.a), T(p.b));
    // std::norm is the squared magnitude. A noise db on b changes e = b / (a - b) by the relative
    // amount a db / (b (a - b)), and this weight is the inverse square of that factor. For a = 2,
    // b = 1 it gives e = 1 and w = 1 * 1 / 4 = 0.25.
    const long double w = std::norm(p.a - p.b) * std::norm(p.b) / std::norm(p.a);
    expected += w * p.b / (p.a - p.b);
    weight += w;
  }
  EXPECT_NEAR(static_cast<double>(sum.Weight / weight), 1.0, 1e-15);
  EXPECT_NEAR(static_cast<double>(std::abs(Std(sum.Sum) - expected) / std::abs(expected)), 0,
              1e-15);
  EXPECT_EQ(spread.blocks, 7);
}

// Add updates the spread block by block. The check takes two passes instead: first the weighted
// mean of all estimates, then the weighted squares and cross product about that final mean.
TEST(BinsTest, SpreadIsTheWeightedScatterAboutTheMean) {
  TBinAccumulator sum;
  bins::Spread spread;
  std::vector<C> e;
  std::vector<long double> w;
  for (const Pair& p : NoisyBlocks(12, C(0.05L, 0.4L), 1e-2L, 2)) {
    bins::Add(sum, spread, T(p.a), T(p.b));
    const bins::BlockEstimate k = bins::Estimate(T(p.a), T(p.b));
    e.push_back(Std(k.e));
    w.push_back(k.w);
  }
  long double W = 0;
  C mean = 0;
  for (std::size_t k = 0; k < e.size(); ++k) W += w[k], mean += w[k] * e[k];
  mean /= W;
  long double rr = 0, ii = 0, ri = 0;
  for (std::size_t k = 0; k < e.size(); ++k) {
    const C d = e[k] - mean;
    rr += w[k] * d.real() * d.real();
    ii += w[k] * d.imag() * d.imag();
    ri += w[k] * d.real() * d.imag();
  }
  EXPECT_NEAR(static_cast<double>(std::abs(Std(spread.mean) - mean) / std::abs(mean)), 0, 1e-15);
  EXPECT_NEAR(static_cast<double>(spread.srr / rr), 1, 1e-12);
  EXPECT_NEAR(static_cast<double>(spread.sii / ii), 1, 1e-12);
  // The cross products have mixed signs and partly cancel, so rounding weighs more in this sum
  // than in the two sums of squares; hence the wider tolerance.
  EXPECT_NEAR(static_cast<double>(spread.sri / ri), 1, 1e-9);
}

// The covariance a closed window gives its mean impedance against the scatter of that mean
// over many windows.
struct ScatterCase {
  const char* name;
  C zx;  // ohm, with R = 10
  long double noise;
};

void PrintTo(const ScatterCase& c, std::ostream* os) { *os << c.name; }

class BinsScatter : public ::testing::TestWithParam<ScatterCase> {};

// Each window yields one mean impedance and one predicted covariance. The predictions are averaged
// over the windows and compared with the sample variance of the means, separately for the real and
// the imaginary part.
TEST_P(BinsScatter, CovarianceOfTheMeanMatchesTheScatterOverWindows) {
  const ScatterCase& c = GetParam();
  const long double r = 10;
  // The transform's sign convention: channel ratios come out conjugated.
  const C h = std::conj(r / (r + c.zx));
  // A standard deviation taken from 400 windows is itself uncertain by about 1 / sqrt(2 * 399) =
  // 3.5 %, which the 10 % tolerance below has to cover. Far fewer windows would need a wider one.
  constexpr int kWindows = 400, kBlocks = 20;
  std::vector<C> z;
  long double predictedRe = 0, predictedIm = 0;
  for (int n = 0; n < kWindows; ++n) {
    TBinAccumulator sum;
    bins::Spread spread;
    // Each window gets its own seed; with a shared one all windows would be equal and show no
    // scatter.
    for (const Pair& p : NoisyBlocks(kBlocks, h, c.noise, 100 + n))
      bins::Add(sum, spread, T(p.a), T(p.b));
    const bins::Mean m = bins::Close(sum, spread, r);
    ASSERT_TRUE(m.usable);
    ASSERT_TRUE(bins::Known(m.covZ));
    z.push_back(Std(m.z));
    predictedRe += m.covZ.rr / kWindows;
    predictedIm += m.covZ.ii / kWindows;
  }
  C mean = 0;
  for (const C& v : z) mean += v / static_cast<long double>(kWindows);
  long double re = 0, im = 0;
  for (const C& v : z) {
    // For a real argument std::norm is the square, so this adds up the sample variance with its n
    // - 1 divisor.
    re += std::norm(v.real() - mean.real()) / (kWindows - 1);
    im += std::norm(v.imag() - mean.imag()) / (kWindows - 1);
  }
  EXPECT_NEAR(static_cast<double>(std::sqrt(predictedRe / re)), 1, 0.1);
  EXPECT_NEAR(static_cast<double>(std::sqrt(predictedIm / im)), 1, 0.1);
  // h was conjugated on the way in, yet the mean is compared with zx itself: Close has to undo the
  // conjugation, or the sign of the reactance would be wrong here.
  EXPECT_NEAR(static_cast<double>(std::abs(mean - c.zx) / std::abs(c.zx)), 0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Components, BinsScatter,
                         ::testing::Values(ScatterCase{"coil", C(0.5L, 6.3L), 2e-4L},
                                           ScatterCase{"capacitor", C(0, -34), 2e-4L},
                                           ScatterCase{"lossy part", C(20, -15), 1e-3L}),
                         [](const ::testing::TestParamInfo<ScatterCase>& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the space in "lossy part" has to go.
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// The expected ratio is |a - b| / |b|: 1 / 1 for equal parts, 1 / 0 for the open, 0 / 1 for the
// short and 0 / 0 for silence. In the last three the block weight has a zero factor or is
// undefined, so no mean can be formed, but open and short still differ by their levels.
struct LevelCase {
  const char* name;
  C a, b;
  bool usable;
  long double ratio;  // |Zx| / R from the levels; NaN: no signal
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class BinsLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(BinsLevels, LevelsTellOpenFromShortWithoutAWeight) {
  const LevelCase& c = GetParam();
  TBinAccumulator sum;
  bins::Spread spread;
  for (int k = 0; k < 3; ++k) bins::Add(sum, spread, T(c.a), T(c.b));
  const bins::Mean m = bins::Close(sum, spread, 10);
  EXPECT_EQ(m.usable, c.usable);
  // NaN compares unequal even to itself, so it needs a check of its own. The other ratios are
  // compared exactly, which also works for infinity, where a difference would be NaN.
  if (std::isnan(c.ratio)) {
    EXPECT_TRUE(std::isnan(m.levelRatio));
  } else {
    EXPECT_EQ(m.levelRatio, c.ratio);
  }
  // Identical blocks: no scatter at all, which is a known covariance of 0.
  if (c.usable) {
    EXPECT_EQ(m.covZ.rr, 0);
  }
}

constexpr long double kInf = std::numeric_limits<long double>::infinity();
INSTANTIATE_TEST_SUITE_P(Cases, BinsLevels,
                         ::testing::Values(LevelCase{"open", C(1, 0), C(0, 0), false, kInf},
                                           LevelCase{"short", C(1, 0), C(1, 0), false, 0},
                                           LevelCase{"silence", C(0, 0), C(0, 0), false, NAN},
                                           LevelCase{"equal_parts", C(2, 0), C(1, 0), true, 1}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           return info.param.name;
                         });

// One block is enough for a mean but shows no scatter. The covariance must then be unknown rather
// than 0, which would claim a perfect reading; three identical blocks, in contrast, do give 0.
TEST(BinsTest, OneBlockLeavesTheCovarianceUnknown) {
  TBinAccumulator sum;
  bins::Spread spread;
  bins::Add(sum, spread, {1, 0}, {0.5L, 0.1L});
  const bins::Mean m = bins::Close(sum, spread, 10);
  EXPECT_TRUE(m.usable);
  EXPECT_FALSE(bins::Known(m.covZ));
  EXPECT_FALSE(bins::Known(m.covY));
}

TEST(BinsTest, AccumulatorReadsAnyListOfBins) {
  // Tones at bins 3, 17 and 100 of a 512-sample block; channel B at a different gain per tone.
  constexpr std::size_t kN = 512;
  const std::size_t list[] = {3, 17, 100};
  const C gain[] = {C(0.5L, 0.1L), C(0.2L, -0.3L), C(0.9L, 0)};
  TDataMatrix block(2, TDataVector(kN, 0));
  for (int t = 0; t < 3; ++t)
    for (std::size_t n = 0; n < kN; ++n) {
      // The phase index is reduced modulo the block length first, so the cosine's argument stays
      // below one turn and keeps its precision: 100 * 511 = 51100 becomes 412.
      const long double arg = kTwoPi * static_cast<long double>((list[t] * n) % kN) / kN;
      block[0][n] += std::cos(arg);
      block[1][n] += std::abs(gain[t]) * std::cos(arg + std::arg(gain[t]));
    }
  // The transform works in place: from here on the block holds spectra, which is what the
  // accumulator takes.
  four1(block[0].data(), kN / 2, +1);
  four1(block[1].data(), kN / 2, +1);
  bins::Accumulator acc({list[0], list[1], list[2]});
  acc.Add(block[0], block[1]);
  acc.Add(block[0], block[1]);
  ASSERT_EQ(acc.Size(), 3u);
  for (int t = 0; t < 3; ++t) {
    // With gain 0.9 and R = 1 the admittance is 0.9 / 0.1 = 9. Adding the same spectra twice
    // leaves the mean alone and only raises the block count.
    const bins::Mean m = bins::Close(acc.Sums()[t], acc.Spreads()[t], 1);
    // The transform conjugates the gain; the admittance undoes it: y = g / (1 - g) for R = 1.
    const C y = gain[t] / (1.0L - gain[t]);
    EXPECT_NEAR(static_cast<double>(std::abs(Std(m.y) - y) / std::abs(y)), 0, 1e-12) << t;
    EXPECT_EQ(m.blocks, 2);
  }
  // Reset has to clear sums and spreads together, since Close combines them.
  acc.Reset();
  EXPECT_EQ(acc.Sums()[0].Weight, 0);
  EXPECT_EQ(acc.Spreads()[2].blocks, 0);
}

}  // namespace
