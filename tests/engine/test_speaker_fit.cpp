// The loudspeaker fit on exact and on noisy curves of the lumped model, and the mechanical
// figures from a second curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/circuit.h"
#include "engine/curve_stimulus.h"
#include "engine/speaker_fit.h"

namespace {

// The stiffness of air, rho c squared, turns a compliance into its equivalent volume: Vas = rho
// c^2 Sd^2 Cms. It uses the default Air, so it fits only results computed without an Air argument.
const long double kRhoC2 =
    speaker::Air{}.Density() * speaker::Air{}.SoundSpeed() * speaker::Air{}.SoundSpeed();

// The curve mode's tones at 1/12 octave, 10 Hz to 21.6 kHz at 48 kHz.
curve::Curve CurveOf(const std::string& element, long double relativeNoise = 0, unsigned seed = 1) {
  // The stimulus is made on the first call and shared by all later ones, so all curves here have
  // the same tones and the check inside runs once.
  static const curve::Stimulus s = [] {
    curve::Stimulus made;
    EXPECT_TRUE(curve::MakeStimulus({48000, 12, 10, 0}, made));
    return made;
  }();
  const circuit::Element e = *circuit::Parse(element);
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  curve::Curve c;
  for (std::size_t k = 0; k < s.bins.size(); ++k) {
    curve::Point p;
    p.f = s.Frequency(k);
    p.z = circuit::Impedance(e, p.f);
    // Without noise nothing is drawn and the point's uncertainties keep their defaults, which is
    // how the tests get an exact curve.
    if (relativeNoise > 0) {
      // The size is taken from the exact impedance before noise is added, so uRe and uIm state the
      // true standard deviation of the draws.
      const long double u = relativeNoise * std::abs(p.z);
      p.z += curve::Complex(u * gauss(random), u * gauss(random));
      p.uRe = p.uIm = u;
    }
    c.push_back(p);
  }
  return c;
}

// Callers unpack this with structured bindings, so the order of the members matters: the unloaded
// fit comes first.
struct FitPair {
  speaker::FitResult before, after;
};

// Fits an unclosed speaker element as it stands and again with one more parameter.
FitPair FitBeforeAndAfter(const std::string& unclosed, const std::string& added) {
  // The first argument must lack its closing bracket. Given "speaker(...,Mms=22g" and "Madd=15g",
  // the two curves come from "speaker(...,Mms=22g)" and "speaker(...,Mms=22g,Madd=15g)", both
  // without noise.
  return {speaker::FitCurve(CurveOf(unclosed + ")")),
          speaker::FitCurve(CurveOf(unclosed + "," + added + ")"))};
}

// True values in base units, with le in henries. When giveRe is set, the test hands Re to the fit
// as known instead of having it fitted.
struct Driver {
  const char* name;
  long double re, le, fs, qms, qes;
  bool giveRe;

  // std::to_string writes six decimals, so Le is given in millihenries: 0.00035 H becomes
  // 0.350000mH. A new driver needs values that survive six decimals, or the curve will differ from
  // the truth it is compared with.
  std::string Text() const {
    return "speaker(Re=" + std::to_string(static_cast<double>(re)) +
           ",Le=" + std::to_string(static_cast<double>(le * 1e3L)) +
           "mH,Fs=" + std::to_string(static_cast<double>(fs)) +
           ",Qms=" + std::to_string(static_cast<double>(qms)) +
           ",Qes=" + std::to_string(static_cast<double>(qes)) + ")";
  }
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

class SpeakerFit : public ::testing::TestWithParam<Driver> {};

TEST_P(SpeakerFit, RecoversTheParametersOfAnExactCurve) {
  const Driver d = GetParam();
  // A zero second argument leaves Re to be fitted, and reGiven reports which way it went.
  const speaker::FitResult r = speaker::FitCurve(CurveOf(d.Text()), d.giveRe ? d.re : 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reGiven, d.giveRe);
  // Qts is the two Q in parallel: 3.1 and 0.45 give about 0.393.
  const long double qts = d.qms * d.qes / (d.qms + d.qes);
  const std::pair<speaker::Value, long double> want[] = {
      {r.re, d.re},   {r.fs, d.fs}, {r.qms, d.qms},
      {r.qes, d.qes}, {r.qts, qts}, {r.zmax, d.re * (1 + d.qms / d.qes)}};
  // These are compared as ratios to the truth, since they run from under one to about a hundred;
  // Le, well below a millihenry for some drivers, gets an absolute limit in henries below.
  for (const auto& [got, value] : want)
    EXPECT_NEAR(static_cast<double>(got.value / value), 1, 1e-7) << static_cast<double>(value);
  EXPECT_NEAR(static_cast<double>(r.le.value), static_cast<double>(d.le), 1e-10);
  EXPECT_LT(r.rmsRelativeResidual, 1e-9L);
  // The three-point figures are near, not exact: the coil's inductance and the grid shift them.
  ASSERT_TRUE(r.classic.valid);
  EXPECT_NEAR(static_cast<double>(r.classic.fs / d.fs), 1, 0.02);
  EXPECT_NEAR(static_cast<double>(r.classic.qts / qts), 1, 0.1);
}

TEST_P(SpeakerFit, UncertaintiesFromANoisyCurveCoverTheTruth) {
  const Driver d = GetParam();
  // Over a few noise draws, each value lies within four of its standard deviations and the
  // deviations are of the size the scatter implies (not zero, not absurd).
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const speaker::FitResult r =
        speaker::FitCurve(CurveOf(d.Text(), 2e-3L, seed), d.giveRe ? d.re : 0);
    ASSERT_TRUE(r.ok) << r.error;
    const std::pair<speaker::Value, long double> want[] = {
        {r.fs, d.fs}, {r.qms, d.qms}, {r.qes, d.qes}, {r.le, d.le}};
    for (const auto& [got, value] : want) {
      EXPECT_GT(got.uncertainty, 0);
      // The upper limit keeps the next check meaningful: a hugely overstated uncertainty would
      // cover the truth whatever the fit returned.
      EXPECT_LT(got.uncertainty, 0.05L * value);
      EXPECT_LT(std::fabs(got.value - value), 4 * got.uncertainty) << static_cast<double>(value);
    }
  }
}

// Each tone's uncertainty as a window of two blocks gives it: the scatter of two draws, itself
// as uncertain as it is large.
curve::Curve TwoBlockCurve(const std::string& element, long double relativeNoise, unsigned seed) {
  curve::Curve c = CurveOf(element);
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  for (curve::Point& p : c) {
    // This is the scatter of one draw; the mean of the two scatters by a factor of sqrt(2) less.
    const long double s = relativeNoise * std::abs(p.z);
    const curve::Complex a(s * gauss(random), s * gauss(random));
    const curve::Complex b(s * gauss(random), s * gauss(random));
    p.z += (a + b) / 2.0L;
    // For two draws the standard error of the mean is half their distance: 3 and 1 have the mean 2
    // and the error 1. Two draws that happen to lie close give a far too small error, which the
    // fit has to cope with.
    p.uRe = std::fabs(a.real() - b.real()) / 2;
    p.uIm = std::fabs(a.imag() - b.imag()) / 2;
  }
  return c;
}

TEST_P(SpeakerFit, UncertaintiesAgreeWithTheScatterOverWindowsOfTwoBlocks) {
  const Driver d = GetParam();
  constexpr int kWindows = 30;
  // The fitted parameters and the figures propagated from them (Qts from Qms and Qes, Zmax from
  // Re, Qms and Qes), each against its scatter over the windows.
  struct Figure {
    // The member pointer names the result to read, so one loop can collect all four figures from
    // each fit.
    const char* name;
    speaker::Value speaker::FitResult::*value;
    std::vector<long double> values;
    long double meanVariance = 0;
  } figures[] = {{"Fs", &speaker::FitResult::fs, {}, 0},
                 {"Qms", &speaker::FitResult::qms, {}, 0},
                 {"Qts", &speaker::FitResult::qts, {}, 0},
                 {"Zmax", &speaker::FitResult::zmax, {}, 0}};
  for (unsigned seed = 1; seed <= kWindows; ++seed) {
    const speaker::FitResult r =
        speaker::FitCurve(TwoBlockCurve(d.Text(), 3e-3L, seed), d.giveRe ? d.re : 0);
    ASSERT_TRUE(r.ok) << r.error;
    for (Figure& f : figures) {
      const speaker::Value& v = r.*f.value;
      f.values.push_back(v.value);
      // Variances are averaged, not deviations, so that the root of the mean compares directly
      // with the standard deviation that spread computes.
      f.meanVariance += v.uncertainty * v.uncertainty / kWindows;
    }
  }
  const auto spread = [](const std::vector<long double>& v) {
    long double mean = 0, sum = 0;
    for (long double x : v) mean += x / v.size();
    for (long double x : v) sum += (x - mean) * (x - mean);
    // Dividing by one less than the count corrects for using the sample's own mean.
    return std::sqrt(sum / (v.size() - 1));
  };
  // The ratio of stated to observed scatter should be near 1. A spread over 30 windows is itself
  // uncertain by about 13 percent, and the stated errors rest on two blocks per tone, hence the
  // wide limit.
  for (const Figure& f : figures)
    EXPECT_NEAR(static_cast<double>(std::sqrt(f.meanVariance) / spread(f.values)), 1, 0.45)
        << f.name;
}

// The first two drivers are the same woofer, once with Re fitted and once with Re given; the
// others move the resonance, the Q and the inductance. The names become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Drivers, SpeakerFit,
    ::testing::Values(Driver{"woofer_re_fitted", 6.2L, 0.35E-3L, 42, 3.1L, 0.45L, false},
                      Driver{"woofer_re_given", 6.2L, 0.35E-3L, 42, 3.1L, 0.45L, true},
                      Driver{"midrange_high_q", 3.4L, 0.08E-3L, 95, 8.5L, 0.9L, false},
                      Driver{"subwoofer_low_q", 3.6L, 1.6E-3L, 19, 2.2L, 0.3L, false}),
    [](const ::testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

// A curve as a window of `blocks` blocks gives it: each tone the mean of the blocks' draws and
// the standard error of that mean from their scatter.
curve::Curve BlocksCurve(const std::string& element, int blocks, std::mt19937& random) {
  // The generator comes in by reference, so successive calls continue one random sequence and give
  // independent curves.
  curve::Curve c = CurveOf(element);
  std::normal_distribution<double> gauss(0, 1);
  for (curve::Point& p : c) {
    const long double s = 3e-3L * std::abs(p.z);
    std::vector<curve::Complex> draws;
    curve::Complex mean;
    // All draws centre on the exact impedance, so p.z must keep it until the loop is done; the
    // mean gathers in its own variable and replaces p.z afterwards.
    for (int b = 0; b < blocks; ++b) {
      draws.push_back(p.z + curve::Complex(s * gauss(random), s * gauss(random)));
      mean += draws.back() / static_cast<long double>(blocks);
    }
    long double re = 0, im = 0;
    for (const curve::Complex& d : draws) {
      re += (d.real() - mean.real()) * (d.real() - mean.real());
      im += (d.imag() - mean.imag()) * (d.imag() - mean.imag());
    }
    p.z = mean;
    // The sample variance divided by the number of blocks, then the root. At least two blocks are
    // needed, since blocks - 1 is a divisor; for two this is again half the distance between the
    // draws.
    p.uRe = std::sqrt(re / (blocks - 1) / blocks);
    p.uIm = std::sqrt(im / (blocks - 1) / blocks);
  }
  return c;
}

// The budget's terms that move every tone together: R's tolerance scales the curve and widens
// Re, Le and Zmax by its own rectangular fraction, and leaves Fs and the Q's alone; the
// crosstalk and stray admittance without an open step reach the resonance too.
TEST(SpeakerFitSystematics, CorrelatedTermsWidenTheFiguresTheyMove) {
  // The noise is tiny beside the 1 percent tolerance, so what the tolerance adds stands out
  // clearly. All three fits use this one curve, and their differences come from the options alone.
  const curve::Curve c = CurveOf("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", 1e-5L);
  speaker::FitOptions plain;
  // Fixing the coil model keeps the fits comparable, as none of them can choose another one.
  plain.coil = speaker::Coil::Pure;
  speaker::FitOptions scaled = plain;
  scaled.r = 10;
  scaled.systematics.stated = true;
  scaled.systematics.rTolerance = 0.01L;
  scaled.systematics.openStep = scaled.systematics.loadStep = true;
  // This copy keeps the stated systematics and the load step but drops the tolerance and the open
  // step, so the terms tied to a missing open step act without the scale term.
  speaker::FitOptions stray = scaled;
  stray.systematics.rTolerance = 0;
  stray.systematics.openStep = false;
  const speaker::FitResult a = speaker::FitCurve(c, plain), b = speaker::FitCurve(c, scaled),
                           d = speaker::FitCurve(c, stray);
  ASSERT_TRUE(a.ok && b.ok && d.ok) << a.error << b.error << d.error;
  // A rectangular distribution of half width 1 percent has a standard deviation of 0.01 / sqrt(3),
  // about 0.58 percent.
  const long double rect = 0.01L / std::sqrt(3.0L);
  // Independent terms add as squares, so the difference of the squares isolates what the
  // systematics added, as a fraction of the value. The clamp at zero keeps rounding from putting a
  // negative number under the root.
  const auto added = [](const speaker::Value& with, const speaker::Value& without) {
    return std::sqrt(std::max(0.0L, with.uncertainty * with.uncertainty -
                                        without.uncertainty * without.uncertainty)) /
           with.value;
  };
  EXPECT_NEAR(static_cast<double>(added(b.re, a.re) / rect), 1, 1e-3);
  EXPECT_NEAR(static_cast<double>(added(b.le, a.le) / rect), 1, 1e-3);
  EXPECT_NEAR(static_cast<double>(added(b.zmax, a.zmax) / rect), 1, 1e-3);
  // Fs and both Q depend on the shape of the curve, which a common scale factor does not change,
  // so neither their uncertainties nor, below, Fs itself may move.
  for (const auto& [with, without] : {std::pair{b.fs, a.fs}, {b.qms, a.qms}, {b.qes, a.qes}})
    EXPECT_NEAR(static_cast<double>(with.uncertainty / without.uncertainty), 1, 1e-6);
  EXPECT_DOUBLE_EQ(static_cast<double>(b.fs.value), static_cast<double>(a.fs.value));
  EXPECT_GT(d.qms.uncertainty, 2 * a.qms.uncertainty);
}

struct CoverageCase {
  const char* name;
  const char* element;
  int blocks;  // behind each tone: one window of two, or four windows averaged
};

void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.name; }

class SpeakerCoverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(SpeakerCoverage, TheTruthLiesWithinTwoUncertaintiesInNineFitsOfTen) {
  const CoverageCase c = GetParam();
  // The truth is read from the same element text that makes the curves, so a new case needs no
  // separate list of expected values.
  const speaker::Parameters d = circuit::Parse(c.element)->driver;
  constexpr int kFits = 40;
  // One generator serves all 40 fits, so each fit sees fresh noise while the whole test repeats
  // exactly.
  std::mt19937 random(11);
  speaker::FitOptions options;
  // The fit is told how many blocks stand behind each tone, because an error estimated from two
  // draws deserves less trust than one from eight.
  options.blocks = c.blocks;
  int within[6] = {};
  for (int i = 0; i < kFits; ++i) {
    const speaker::FitResult r =
        speaker::FitCurve(BlocksCurve(c.element, c.blocks, random), options);
    ASSERT_TRUE(r.ok) << r.error;
    const std::pair<speaker::Value, long double> got[] = {
        {r.fs, d.fs}, {r.qms, d.qms}, {r.qes, d.qes}, {r.qts, d.qms * d.qes / (d.qms + d.qes)},
        {r.re, d.re}, {r.le, d.le}};
    for (int k = 0; k < 6; ++k)
      within[k] += std::fabs(got[k].first.value - got[k].second) < 2 * got[k].first.uncertainty;
  }
  // The order must match that of the pairs in got, since both are read by the same index.
  const char* const names[] = {"Fs", "Qms", "Qes", "Qts", "Re", "Le"};
  // At least 36 of the 40 fits must cover the truth. Two normal standard deviations cover about 95
  // percent, or 38 fits, which leaves a little room for chance.
  for (int k = 0; k < 6; ++k) EXPECT_GE(within[k], 0.9 * kFits) << names[k];
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SpeakerCoverage,
    ::testing::Values(
        CoverageCase{"woofer_two_blocks", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", 2},
        CoverageCase{"woofer_eight_blocks", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", 8},
        CoverageCase{"semi_inductance_two_blocks",
                     "speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42,L2=0.5mH,R2=2)", 2}),
    [](const ::testing::TestParamInfo<CoverageCase>& info) {
      return std::string(info.param.name);
    });

// The model is both the choice expected from an automatic fit and the one that the exact-curve
// test forces.
struct LossyCoil {
  const char* name;
  const char* element;  // Re=5.6, Fs=38, Qms=4.5, Qes=0.42 and a lossy coil
  speaker::Coil model;
};

void PrintTo(const LossyCoil& c, std::ostream* os) { *os << c.element; }

class SpeakerCoil : public ::testing::TestWithParam<LossyCoil> {};

TEST_P(SpeakerCoil, ChoosesTheCoilModelAndRecoversTheDriverWithinTwoUncertainties) {
  const LossyCoil c = GetParam();
  // No options are passed, so the fit picks the coil model itself; noise gives the points
  // uncertainties against which to judge the residual.
  const speaker::FitResult r = speaker::FitCurve(CurveOf(c.element, 3e-3L, 7));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.coil, c.model);
  EXPECT_FALSE(r.unexplained) << r.warning;
  EXPECT_TRUE(r.warning.empty());
  const std::pair<speaker::Value, long double> want[] = {
      {r.fs, 38}, {r.qms, 4.5L}, {r.qes, 0.42L}, {r.qts, 4.5L * 0.42L / (4.5L + 0.42L)}};
  for (const auto& [got, value] : want) {
    EXPECT_NEAR(static_cast<double>(got.value / value), 1, 0.01) << static_cast<double>(value);
    // Being close is not enough: the stated uncertainty must also cover the error that is left.
    EXPECT_LT(std::fabs(got.value - value), 2 * got.uncertainty) << static_cast<double>(value);
  }
}

TEST_P(SpeakerCoil, APureInductanceLeavesAResidualTheUncertaintyDoesNotExplain) {
  speaker::FitOptions pure;
  pure.coil = speaker::Coil::Pure;
  // Element, noise and seed are the same as in the test that chooses the model, so the forced coil
  // model is what makes the difference.
  const speaker::FitResult r = speaker::FitCurve(CurveOf(GetParam().element, 3e-3L, 7), pure);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.coil, speaker::Coil::Pure);
  EXPECT_TRUE(r.unexplained);
  EXPECT_FALSE(r.warning.empty());
  // Noise of the stated size alone would give about 1, so a value above 10 shows a misfit of the
  // model and not scatter.
  EXPECT_GT(r.chi2PerDof, 10);
}

TEST_P(SpeakerCoil, AnExactCurveGivesItsModelsTermsWithoutUncertainties) {
  const LossyCoil c = GetParam();
  speaker::FitOptions forced;
  forced.coil = c.model;
  const speaker::FitResult r = speaker::FitCurve(CurveOf(c.element), forced);
  ASSERT_TRUE(r.ok) << r.error;
  const speaker::Parameters truth = circuit::Parse(c.element)->driver;
  const speaker::Parameters got = r.AsParameters();
  // The tolerance scales with the true value, so a term whose truth is zero must come back as
  // exactly zero: the fit may not leave traces of a coil model it did not use.
  for (long double speaker::Parameters::*field :
       {&speaker::Parameters::re, &speaker::Parameters::fs, &speaker::Parameters::qms,
        &speaker::Parameters::qes, &speaker::Parameters::l2, &speaker::Parameters::r2,
        &speaker::Parameters::k, &speaker::Parameters::n})
    EXPECT_NEAR(static_cast<double>(got.*field), static_cast<double>(truth.*field),
                1e-7 * static_cast<double>(truth.*field));
  // Le has an absolute limit because one of the cases has Le = 0, for which a relative one would
  // allow no error at all.
  EXPECT_NEAR(static_cast<double>(got.le), static_cast<double>(truth.le), 1e-10);
  EXPECT_LT(r.rmsRelativeResidual, 1e-9L);
  // With no uncertainties on the points there is nothing to measure the residual against, and the
  // fit must not raise the flag.
  EXPECT_FALSE(r.unexplained);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SpeakerCoil,
    ::testing::Values(LossyCoil{"semi_inductance",
                                "speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42,L2=0.5mH,R2=2)",
                                speaker::Coil::SemiInductance},
                      LossyCoil{"leach",
                                "speaker(Re=5.6,Le=0,Fs=38,Qms=4.5,Qes=0.42,K=0.009,n=0.7)",
                                speaker::Coil::PowerLaw}),
    [](const ::testing::TestParamInfo<LossyCoil>& info) { return std::string(info.param.name); });

// A cone break-up is a resonance in the band that no coil model holds.
TEST(SpeakerCoil, WarnsWhenNoModelExplainsTheCoil) {
  // The parallel 0.1 mH and 40 uF resonate near 2.5 kHz with a peak of 20 ohms, far above the
  // driver's own 38 Hz.
  const speaker::FitResult r = speaker::FitCurve(
      CurveOf("speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42)+(0.1mH|40uF|20R)", 3e-3L, 7));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.unexplained);
  EXPECT_NE(r.warning.find("residual"), std::string::npos) << r.warning;
}

TEST(SpeakerCoil, ModelKeysReadBack) {
  for (speaker::Coil c : {speaker::Coil::Auto, speaker::Coil::Pure, speaker::Coil::SemiInductance,
                          speaker::Coil::PowerLaw}) {
    // For Auto the starting value already equals the expected one, so there it is the returned
    // true that shows the key was accepted.
    speaker::Coil back = speaker::Coil::Auto;
    EXPECT_TRUE(speaker::ParseCoil(speaker::CoilKey(c), back));
    EXPECT_EQ(back, c);
  }
  speaker::Coil unchanged = speaker::Coil::Pure;
  // An unknown key must leave the output argument as it was, so a caller can keep its default.
  EXPECT_FALSE(speaker::ParseCoil("wright", unchanged));
  EXPECT_EQ(unchanged, speaker::Coil::Pure);
}

TEST(SpeakerMechanical, AddedMassGivesMmsCmsVasAndBl) {
  const long double sd = 0.0133L, mms = 0.022L;  // 133 cm^2, 22 g
  // The mass of 22 g to 37 g lowers Fs from 42 Hz to about 32.4 Hz. From that shift and the 15 g
  // alone the method must find the 22 g again: 15 / ((42 / 32.4)^2 - 1).
  const auto [free, heavy] =
      FitBeforeAndAfter("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=22g", "Madd=15g");
  ASSERT_TRUE(free.ok && heavy.ok);
  // Arguments are in SI units, the mass in kilograms and the cone area in square metres, and the
  // added mass must match the one in the heavy element's text.
  const speaker::Mechanical m = speaker::FromAddedMass(free, heavy, 0.015L, sd);
  ASSERT_TRUE(m.ok) << m.error;
  const long double ws = 6.283185307179586477L * 42;
  // Follows from ws^2 = 1 / (Mms Cms); for 22 g at 42 Hz it is about 0.65 mm per newton.
  const long double cms = 1 / (ws * ws * mms);
  EXPECT_NEAR(static_cast<double>(m.mms.value / mms), 1, 1e-6);
  EXPECT_NEAR(static_cast<double>(m.cms.value / cms), 1, 1e-6);
  EXPECT_NEAR(static_cast<double>(m.vas.value / (kRhoC2 * sd * sd * cms)), 1, 1e-6);
  // From Qes = ws Mms Re / Bl^2, solved for Bl: about 8.9 T m here.
  EXPECT_NEAR(static_cast<double>(m.bl.value / std::sqrt(ws * 6.2L * mms / 0.45L)), 1, 1e-6);
}

TEST(SpeakerMechanical, AirFollowsItsTemperatureAndPressure) {
  const speaker::Air standard;
  EXPECT_NEAR(static_cast<double>(standard.Density()), 1.2041, 1e-4);
  EXPECT_NEAR(static_cast<double>(standard.SoundSpeed()), 343.2, 0.1);
  // Temperature in degrees Celsius, then pressure in hectopascals. Density goes as pressure over
  // absolute temperature, while the speed of sound depends on the temperature alone, so 950
  // appears in just one of the two ratios.
  const speaker::Air warm{30, 950};
  EXPECT_NEAR(static_cast<double>(warm.Density() / standard.Density()),
              950 / 1013.25 * 293.15 / 303.15, 1e-12);
  EXPECT_NEAR(static_cast<double>(warm.SoundSpeed() / standard.SoundSpeed()),
              std::sqrt(303.15 / 293.15), 1e-12);
}

// Rms = ws Mms / Qms, Kms = 1 / Cms, eta0 = 4 pi^2 Fs^3 Vas / (c^3 Qes), EBP = Fs / Qes; Vas
// scales with rho c^2.
TEST(SpeakerMechanical, DerivedFiguresFollowTheAir) {
  const long double sd = 0.0133L, mms = 0.022L, ws = 6.283185307179586477L * 42;
  const auto [free, heavy] =
      FitBeforeAndAfter("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=22g", "Madd=15g");
  ASSERT_TRUE(free.ok && heavy.ok);
  const speaker::Air warm{35, 980};
  const speaker::Mechanical m = speaker::FromAddedMass(free, heavy, 0.015L, sd, warm);
  // The same pair of fits with the default air, so the two results can differ through the air
  // alone.
  const speaker::Mechanical standard = speaker::FromAddedMass(free, heavy, 0.015L, sd);
  ASSERT_TRUE(m.ok && standard.ok);
  const long double cms = 1 / (ws * ws * mms), c = warm.SoundSpeed();
  EXPECT_NEAR(static_cast<double>(m.rms.value / (ws * mms / 3.1L)), 1, 1e-6);
  EXPECT_NEAR(static_cast<double>(m.kms.value * cms), 1, 1e-6);
  EXPECT_NEAR(static_cast<double>(m.vas.value / (warm.Density() * c * c * sd * sd * cms)), 1, 1e-6);
  EXPECT_NEAR(static_cast<double>(m.eta0.value / (4 * 9.8696044L * 42 * 42 * 42 * m.vas.value /
                                                  (c * c * c * 0.45L))),
              1, 1e-6);
  // In rho c^2 the temperature cancels and the pressure remains, so 980 against 1013.25 hPa makes
  // Vas about 3 percent smaller.
  EXPECT_LT(m.vas.value, standard.vas.value);
  // Mms follows from the added mass and the shift of the resonance, in which the air has no part.
  EXPECT_NEAR(static_cast<double>(m.mms.value / standard.mms.value), 1, 1e-12);
  EXPECT_EQ(m.air.celsius, 35);
  EXPECT_NEAR(static_cast<double>(speaker::Ebp(free).value), 42 / 0.45, 1e-4);
}

TEST(SpeakerMechanical, ClosedBoxGivesVas) {
  const long double sd = 0.0133L;
  const auto [free, boxed] =
      FitBeforeAndAfter("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Vas=40L", "Vb=20L");
  ASSERT_TRUE(free.ok && boxed.ok);
  // The box volume is in cubic metres and must match Vb. With Vas = 40 L the 20 L box raises Fs by
  // sqrt(1 + 40 / 20), from 42 Hz to about 72.7 Hz, and the method works back from that rise.
  const speaker::Mechanical m = speaker::FromClosedBox(free, boxed, 0.020L, sd);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_NEAR(static_cast<double>(m.vas.value / 0.040L), 1, 1e-6);
}

TEST(SpeakerMechanical, RefusesPairsThatCannotBeRight) {
  const speaker::FitResult free =
      speaker::FitCurve(CurveOf("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)"));
  ASSERT_TRUE(free.ok);
  // The same fit on both sides means the resonance did not move, which neither an added mass nor a
  // closed box can produce; solving for Mms or Vas would divide by zero or give zero.
  EXPECT_FALSE(speaker::FromAddedMass(free, free, 0.01L, 0.01L).ok);
  EXPECT_FALSE(speaker::FromClosedBox(free, free, 0.01L, 0.01L).ok);
  EXPECT_FALSE(speaker::FromAddedMass(free, speaker::FitResult{}, 0.01L, 0.01L).ok);
  EXPECT_FALSE(speaker::FromAddedMass(free, free, 0, 0.01L).ok);
}

TEST(SpeakerFit, RefusesACurveWithoutAResonance) {
  // A resistor, a resistor with a coil, and a capacitor: their impedance is flat, or rises or
  // falls steadily, and has no peak to fit.
  const char* const flat[] = {"8R", "8R+1mH", "100uF"};
  for (const char* e : flat) {
    const speaker::FitResult r = speaker::FitCurve(CurveOf(e));
    EXPECT_FALSE(r.ok) << e;
    EXPECT_FALSE(r.error.empty());
  }
  // An empty curve must come back as a failed fit as well, not as a crash.
  EXPECT_FALSE(speaker::FitCurve({}).ok);
}

}  // namespace
