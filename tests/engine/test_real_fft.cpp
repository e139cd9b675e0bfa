// The real transform against the plain sum of its definition, both ways, in both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/real_fft.h"

namespace {

// The L suffix keeps the digits beyond double precision; a double literal would put its rounding
// error into every angle of the reference sum.
constexpr long double kTwoPi = 6.283185307179586477L;

struct FftCase {
  std::size_t n;
};

void PrintTo(const FftCase& c, std::ostream* os) { *os << c.n << " points"; }

// Seeding with n gives each size the same samples on each run. They are drawn as double and
// widened, so narrowing them again for the double plan loses nothing.
std::vector<long double> RandomPeriod(std::size_t n) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<long double> x(n);
  for (long double& v : x) v = uniform(random);
  return x;
}

std::complex<long double> DirectBin(const std::vector<long double>& x, std::size_t k) {
  std::complex<long double> sum = 0;
  // Reducing j * k modulo the length in integers keeps the angle below one turn, where it loses no
  // digits. With 2048 points, j = 2047 and k = 1024 leave 1024, exactly half a turn.
  for (std::size_t j = 0; j < x.size(); ++j)
    sum += x[j] * std::polar(1.0L, -kTwoPi * static_cast<long double>((j * k) % x.size()) /
                                       static_cast<long double>(x.size()));
  return sum;
}

class RealFft : public ::testing::TestWithParam<FftCase> {};

TEST_P(RealFft, ForwardGivesTheDefinitionsBinsAndInverseGivesThePeriodBackTimesN) {
  const std::size_t n = GetParam().n;
  const std::vector<long double> x = RandomPeriod(n);
  fft::RealPlan<long double> plan(n);
  // A real period has a conjugate-symmetric spectrum, so bins 0 to n/2 hold it whole: five bins
  // for 8 points.
  std::vector<std::complex<long double>> spectrum(n / 2 + 1);
  plan.Forward(x.data(), spectrum.data());
  for (std::size_t k = 0; k <= n / 2; ++k)
    EXPECT_LT(std::abs(spectrum[k] - DirectBin(x, k)), 1e-15L * n) << "bin " << k;
  std::vector<long double> back(n);
  plan.Inverse(spectrum.data(), back.data());
  // Inverse does not scale, hence the division by n. EXPECT_NEAR compares doubles, so for samples
  // of 1/16 or more in size this tolerance demands the same double back.
  for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(back[j] / n, x[j], 1e-17L) << "sample " << j;

  fft::RealPlan<double> coarse(n);
  const std::vector<double> xd(x.begin(), x.end());
  std::vector<std::complex<double>> spectrumD(n / 2 + 1);
  coarse.Forward(xd.data(), spectrumD.data());
  for (std::size_t k = 0; k <= n / 2; ++k)
    EXPECT_LT(std::abs(std::complex<long double>(spectrumD[k]) - spectrum[k]), 1e-12L * n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFft,
                         ::testing::Values(FftCase{4}, FftCase{8}, FftCase{64}, FftCase{2048}),
                         [](const ::testing::TestParamInfo<FftCase>& info) {
                           return "n" + std::to_string(info.param.n);
                         });

TEST(RealFft, InverseIgnoresTheImaginaryPartsOfTheEndBins) {
  const std::size_t n = 16;
  fft::RealPlan<long double> plan(n);
  std::vector<std::complex<long double>> spectrum(n / 2 + 1), plain(n / 2 + 1);
  spectrum[0] = plain[0] = 3;
  spectrum[n / 2] = plain[n / 2] = 2;
  spectrum[0] += std::complex<long double>(0, 5);
  // Both end bins of a real period are real, so these imaginary parts belong to no real signal and
  // must not reach the output.
  spectrum[n / 2] += std::complex<long double>(0, -7);
  std::vector<long double> a(n), b(n);
  plan.Inverse(spectrum.data(), a.data());
  plan.Inverse(plain.data(), b.data());
  for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(a[j], b[j]) << j;
  // Each end bin counts once: bin 0 adds 3 to every sample and bin n/2 adds 2 with alternating
  // sign, so even samples are 5 and odd ones 1.
  for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(b[j], 3 + 2 * (j % 2 ? -1 : 1), 1e-18L) << j;
}

}  // namespace
