/*
 * Checks the transform four1, the recovery of a real signal's bins from it, the complex helpers
 * and the number format with SI prefixes. DirectBin, a plain sum over all points, is the reference
 * for both the complex and the real spectra. RandomPoints makes the input from a fixed seed, and
 * Interleave lays it out as re, im, re, im, the form that four1 transforms in place. Neither sign
 * of the transform scales its result, so a forward and an inverse pass together multiply by the
 * number of points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "engine/uFour1.h"

namespace {

using C = std::complex<long double>;
constexpr long double kTwoPi = 6.283185307179586477L;

C DirectBin(const std::vector<C>& z, std::size_t k, int sign) {
  const std::size_t n = z.size();
  C sum = 0;
  // k p is reduced modulo n first: whole turns change nothing, and a small angle keeps its
  // precision.
  for (std::size_t p = 0; p < n; ++p)
    sum += z[p] * std::polar(1.0L, sign * kTwoPi * static_cast<long double>((k * p) % n) /
                                       static_cast<long double>(n));
  return sum;
}

std::vector<C> DirectDft(const std::vector<C>& z, int sign) {
  std::vector<C> out(z.size());
  for (std::size_t k = 0; k < z.size(); ++k) out[k] = DirectBin(z, k, sign);
  return out;
}

std::vector<long double> Interleave(const std::vector<C>& z) {
  std::vector<long double> v;
  for (const C& c : z) {
    v.push_back(c.real());
    v.push_back(c.imag());
  }
  return v;
}

std::vector<C> RandomPoints(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<C> z(n);
  // The language leaves the order of the two draws open, so the points may differ between
  // compilers; no test may rely on particular values.
  for (C& c : z) c = C(d(gen), d(gen));
  return z;
}

TEST(Four1, LeavesOnePointUnchangedAndTouchesNothingForZeroPoints) {
  long double one[2] = {0.25L, -3};
  four1(one, 1, +1);
  EXPECT_EQ(one[0], 0.25L);
  EXPECT_EQ(one[1], -3);
  long double guard[2] = {7, 8};
  // Zero points must return before any access; the guard values would show a write.
  four1(guard, 0, +1);
  EXPECT_EQ(guard[0], 7);
  EXPECT_EQ(guard[1], 8);
}

TEST(Four1, SpreadsAnImpulseOverEveryBin) {
  // An impulse at point 0 has the factor exp(0) = 1 in each bin, so every bin equals the impulse
  // itself.
  std::vector<long double> v(2 * 8, 0.0L);
  v[0] = 1.5L;
  v[1] = -0.5L;
  four1(v.data(), 8, +1);
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(static_cast<double>(v[2 * k]), 1.5, 1e-18) << k;
    EXPECT_NEAR(static_cast<double>(v[2 * k + 1]), -0.5, 1e-18) << k;
  }
}

TEST(Four1, MatchesTheDirectTransformOfEitherSign) {
  const std::vector<C> z = RandomPoints(16, 1);
  for (int sign : {+1, -1}) {
    std::vector<long double> v = Interleave(z);
    four1(v.data(), 16, sign);
    const std::vector<C> want = DirectDft(z, sign);
    for (int k = 0; k < 16; ++k) {
      EXPECT_NEAR(static_cast<double>(v[2 * k]), static_cast<double>(want[k].real()), 1e-16);
      EXPECT_NEAR(static_cast<double>(v[2 * k + 1]), static_cast<double>(want[k].imag()), 1e-16);
    }
  }
}

TEST(Four1, ForwardThenInverseGivesNnTimesTheInput) {
  const std::vector<C> z = RandomPoints(64, 2);
  std::vector<long double> v = Interleave(z);
  four1(v.data(), 64, +1);
  four1(v.data(), 64, -1);
  const std::vector<long double> in = Interleave(z);
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_NEAR(static_cast<double>(v[i] / 64), static_cast<double>(in[i]), 1e-17) << i;
}

// The real-signal bin from a packed transform, checked against the direct positive-exponent
// transform of the real samples, including m = N/4 where both packed points coincide.
TEST(RealBin, RecoversTheRealSpectrumFromThePackedTransform) {
  for (std::size_t n : {std::size_t{16}, std::size_t{2048}}) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<long double> x(n);
    for (long double& s : x) s = d(gen);
    std::vector<long double> packed = x;
    // n real samples are read as n/2 complex points x[0] + i x[1], x[2] + i x[3] and so on, which
    // halves the transform; RealBin then separates the mixed halves.
    four1(packed.data(), static_cast<int>(n / 2), +1);
    std::vector<C> xc(x.begin(), x.end());
    // Goes through 0, 1, 2, 4 up to n/2; zero needs its own step because doubling would stay
    // there. For n = 16 this takes in m = 4, which is N/4, and m = 8, the highest bin.
    for (std::size_t m = 0; m <= n / 2; m = (m == 0 ? 1 : 2 * m)) {
      const C want = DirectBin(xc, m, +1);
      const TComplex got = RealBin(packed, m);
      EXPECT_NEAR(static_cast<double>(got.re), static_cast<double>(want.real()), 1e-14)
          << "N=" << n << " m=" << m;
      EXPECT_NEAR(static_cast<double>(got.im), static_cast<double>(want.imag()), 1e-14)
          << "N=" << n << " m=" << m;
    }
  }
}

struct DivCase {
  TComplex a, b, want;
};

TEST(ComplexOps, DivideBySmithWithZeroOperandsGivingZero) {
  const long double big = 1E4000L;
  // A zero divisor gives zero by convention, not infinity or NaN. An ordinary row: (1 + 2i) / (3 +
  // 4i) = (11 + 2i) / 25. With both divisor parts at 1E4000, squaring them would overflow a long
  // double, so the division has to scale first.
  const DivCase cases[] = {
      {{1, 2}, {0, 0}, {0, 0}},
      {{0, 0}, {3, 4}, {0, 0}},
      {{0, 0}, {0, 0}, {0, 0}},
      {{1, 2}, {3, 4}, {11.0L / 25, 2.0L / 25}},
      {{1, 2}, {0, 4}, {0.5L, -0.25L}},
      {{3, 1}, {1, 1}, {2, -1}},              // |re| = |im|
      {{3, 1}, {-1, 1}, {-1, -2}},            // |re| = |im|, opposite signs
      {{big, 0}, {big, big}, {0.5L, -0.5L}},  // no overflow on the way
  };
  for (const DivCase& c : cases) {
    const TComplex q = CDiv(c.a, c.b);
    EXPECT_EQ(q.re, c.want.re) << c.a.re << "," << c.a.im << " / " << c.b.re << "," << c.b.im;
    EXPECT_EQ(q.im, c.want.im) << c.a.re << "," << c.a.im << " / " << c.b.re << "," << c.b.im;
  }
  const TComplex z = CRecip({0, 0});
  EXPECT_EQ(z.re, 0);
  EXPECT_EQ(z.im, 0);
  const TComplex r = CRecip({0, 2});
  EXPECT_EQ(r.re, 0);
  EXPECT_EQ(r.im, -0.5L);
  const TComplex s = CRecip({big, big});
  // The parts are near 5E-4001, which would become zero as a double, so they are multiplied back
  // by big before the conversion.
  EXPECT_NEAR(static_cast<double>(s.re * big), 0.5, 1e-18);
  EXPECT_NEAR(static_cast<double>(s.im * big), -0.5, 1e-18);
}

TEST(ComplexOps, LoadScaleConjugateAndMagnitude) {
  const TDataVector v{1, 2, 3, 4};
  // The index counts single numbers, not complex pairs: 1 loads v[1] and v[2].
  const TComplex z = CLoad(v, 1);
  EXPECT_EQ(z.re, 2);
  EXPECT_EQ(z.im, 3);
  EXPECT_EQ(CSqrAbs({3, 4}), 25);
  // Step by step: the sum is (4, 6), less (0, 1) is (4, 5), its conjugate (4, -5), and half of
  // that (2, -2.5).
  const TComplex s = CScale(CConj(CSub(CAdd({1, 2}, {3, 4}), {0, 1})), 0.5L);
  EXPECT_EQ(s.re, 2);
  EXPECT_EQ(s.im, -2.5L);
}

TEST(EngNotation, PrintsThreeDigitsWithTheSiPrefix) {
  struct Case {
    long double x;
    const char* text;
  };
  // The prefix follows the value before rounding, and k starts above 1000: 1000 itself and 999.6,
  // which rounds to it, print as 1E3, while 1000.5 gives 1 k. Past M and below p an exponent takes
  // over. The space after the number stays even without a prefix, ready for a unit.
  const Case cases[] = {
      {1234, "1.23 k"},
      {1000, "1E3 "},
      {999.6L, "1E3 "},
      {0.47L, "470 m"},
      {2.2E-5L, "22 \xB5"},
      {4.7E-8L, "47 n"},
      {0, "0 p"},
      {-0.0015L, "-1.5 m"},
      {1500000, "1.5 M"},
      {2500000000.0L, "2.5E3 M"},
      {0.0022L, "2.2 m"},
      {4.7E-7L, "470 n"},
      {1, "1 "},
      {12.5L, "12.5 "},
      {1E-6L, "1 \xB5"},
      {1.5E-13L, "0.15 p"},
      {1E-16L, "0.0001 p"},
      {1E-17L, "1E-5 p"},
      {1000.5L, "1 k"},
      {123456, "123 k"},
      {-2.2E-3L, "-2.2 m"},
      {1.125L, "1.12 "},
      {1.375L, "1.38 "},
      {-12.25L, "-12.2 "},  // exact ties: to even
  };
  for (const Case& c : cases) EXPECT_EQ(EngNotation(c.x), c.text) << static_cast<double>(c.x);
}

}  // namespace
