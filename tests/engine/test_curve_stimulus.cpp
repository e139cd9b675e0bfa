// The curve stimulus: every tone on a bin of its own, at the requested spacing, with a crest
// factor well below that of equal phases.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "engine/circuit.h"
#include "engine/curve_stimulus.h"

namespace {

struct Grid {
  const char* name;
  std::uint32_t rate;
  int perOctave;
  long double from, to;
  std::uint32_t period;
};

void PrintTo(const Grid& g, std::ostream* os) { *os << g.name; }

class CurveStimulusGrid : public ::testing::TestWithParam<Grid> {};

TEST_P(CurveStimulusGrid, PutsEveryToneOnItsOwnBinAtTheRequestedSpacing) {
  const Grid g = GetParam();
  curve::Stimulus s;
  std::string error;
  ASSERT_TRUE(curve::MakeStimulus({g.rate, g.perOctave, g.from, g.to}, s, &error)) << error;
  EXPECT_EQ(s.period, g.period);
  ASSERT_EQ(s.samples.size(), s.period);
  const long double to = g.to > 0 ? g.to : 0.45L * g.rate;
  const long double spacing = std::pow(2.0L, 1.0L / g.perOctave);
  const long double tones = std::floor(std::log2(to / g.from) * g.perOctave + 1e-9L) + 1;
  EXPECT_EQ(s.bins.size(), static_cast<std::size_t>(tones));
  for (std::size_t k = 1; k < s.bins.size(); ++k) {
    EXPECT_GT(s.bins[k], s.bins[k - 1]);
    // Rounding to bins moves a step by at most a bin at either end.
    const long double want = (spacing - 1) * s.Frequency(k - 1);
    EXPECT_NEAR(static_cast<double>(s.Frequency(k) - s.Frequency(k - 1)), static_cast<double>(want),
                2.0 * g.rate / s.period + 1e-9)
        << k;
  }
  EXPECT_NEAR(static_cast<double>(s.Frequency(0)), static_cast<double>(g.from),
              0.5 * g.rate / s.period);

  // The period holds exactly the tones, all of one amplitude, and peaks at 0.45.
  const std::vector<circuit::Complex> spectrum = circuit::HalfSpectrum(s.samples);
  long double peak = 0;
  for (long double v : s.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(static_cast<double>(peak), 0.45, 1e-12);
  std::size_t next = 0;
  const long double tone = s.amplitude * s.period / 2;
  for (std::size_t m = 0; m < spectrum.size(); ++m) {
    const bool mine = next < s.bins.size() && s.bins[next] == m;
    EXPECT_NEAR(static_cast<double>(std::abs(spectrum[m])), mine ? static_cast<double>(tone) : 0,
                1e-9 * static_cast<double>(tone))
        << "bin " << m;
    if (mine) ++next;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CurveStimulusGrid,
    ::testing::Values(Grid{"third_octave_10Hz", 48000, 3, 10, 0, 1u << 15},
                      Grid{"sixth_octave_10Hz", 48000, 6, 10, 0, 1u << 16},
                      Grid{"twelfth_octave_10Hz", 48000, 12, 10, 0, 1u << 17},
                      Grid{"twelfth_octave_20Hz", 48000, 12, 20, 20000, 1u << 16},
                      Grid{"twentyfourth_octave_100Hz", 44100, 24, 100, 10000, 1u << 14},
                      Grid{"third_octave_rate_96k", 96000, 3, 20, 0, 1u << 15},
                      // The highest frequency an exact number of octaves above the lowest: the
                      // top tone's frequency, a power of the spacing, rounds a little above it.
                      Grid{"sixth_octave_up_to_a_tone_of_the_grid", 48000, 6, 20, 20480, 1u << 15},
                      Grid{"twentyfourth_octave_up_to_a_tone_of_the_grid", 44100, 24, 100, 12800,
                           1u << 14}),
    [](const ::testing::TestParamInfo<Grid>& info) { return std::string(info.param.name); });

TEST(CurveStimulus, CrestFactorIsFarBelowThatOfEqualPhases) {
  curve::Stimulus s;
  ASSERT_TRUE(curve::MakeStimulus({48000, 12, 10, 0}, s));
  const std::vector<long double> zero(s.bins.size(), 0.0L);
  const long double equal = curve::CrestFactor(curve::TonesPeriod(s.period, s.bins, zero));
  // Equal phases peak at K tones over an rms of sqrt(K/2). Independent random phases would
  // reach about sqrt(2 ln N) = 4.8 somewhere in the period, and so does the plain sweep on a
  // sparse log grid; the refined design beats both clearly.
  EXPECT_NEAR(static_cast<double>(equal), std::sqrt(2.0 * s.bins.size()), 1e-6);
  EXPECT_LT(s.crestFactor, 3.4L);
  EXPECT_GT(equal / s.crestFactor, 4.8L);
}

TEST(CurveStimulus, RefusesUnusableRequestsWithAReason) {
  const curve::StimulusRequest bad[] = {
      {48000, 5, 10, 0},      {48000, 12, 0, 0}, {48000, 12, -5, 0},    {48000, 12, 1000, 900},
      {48000, 12, 10, 24000}, {0, 12, 10, 0},    {48000, 24, 0.01L, 0}, {48000, 12, 23000, 23500}};
  for (const curve::StimulusRequest& r : bad) {
    curve::Stimulus s;
    std::string error;
    EXPECT_FALSE(curve::MakeStimulus(r, s, &error)) << r.perOctave << " " << double(r.from);
    EXPECT_FALSE(error.empty());
  }
  // Below the inputs' coupling: refused at once, whatever the resolution and rate allow.
  curve::Stimulus s;
  std::string error;
  EXPECT_FALSE(curve::MakeStimulus({48000, 12, 1.3L, 0}, s, &error));
  EXPECT_EQ(error, curve::LowestFrequencyText());
  EXPECT_TRUE(curve::MakeStimulus({48000, 12, 5, 0}, s, &error)) << error;
}

}  // namespace
