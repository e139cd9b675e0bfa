/*
 * Checks how windows of measured bins become readings: number display, choice of model, values,
 * statuses, spot frequency and uncertainty. Many tests pass a synthetic block from CleanBlock to
 * Windows, which takes a noise level and a number of blocks and gives back the reading; options
 * set on it beforehand apply to the next window. Where the uncertainty of single frequencies
 * matters, ExactBins builds the bins directly for reading::Analyse. The later tests compare the
 * reported uncertainty with the real scatter and look at which term of its budget dominates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/prefix.h"
#include "engine/reading.h"
#include "tests/engine/reading_support.h"

namespace {

using reading::Model;
using reading::Status;
using readingtest::CleanBlock;
using readingtest::Windows;

// Test names may hold only letters, digits and underscores, so "1mH+2R" becomes "1mH_2R". Two
// parts that differ only in the replaced characters would get the same name. The cast is needed
// because isalnum is undefined for negative char values.
std::string Name(std::string n) {
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// The per-frequency data of a reading, for failure messages.
std::string Dump(const reading::Reading& rd) {
  std::ostringstream o;
  o << reading::ModelName(rd.model) << " chi2 " << static_cast<double>(rd.chi2) << "/" << rd.dof
    << " " << rd.MainLine() << "\n";
  for (const reading::Point& p : rd.points)
    o << "  " << static_cast<double>(p.frequency) << " Hz plotted " << p.plotted << " in "
      << p.inRange << " ratio " << static_cast<double>(p.ratio) << " |Z| "
      << static_cast<double>(p.z.value) << " rel " << static_cast<double>(p.z.Relative()) << " Rs "
      << static_cast<double>(p.rs.value) << " Xs " << static_cast<double>(p.xs.value) << "\n";
  return o.str();
}

// ---- number display ------------------------------------------------------------------------

struct PrefixCase {
  const char* name;
  long double x;
  // Significant digits asked for; a carry into the next prefix can show more, as the cases do.
  int digits;
  const char* unit;
  const char* text;
};

void PrintTo(const PrefixCase& c, std::ostream* os) {
  *os << static_cast<double>(c.x) << " at " << c.digits << " digits";
}

class PrefixText : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixText, RoundsAndCarriesIntoTheNextPrefix) {
  const PrefixCase& c = GetParam();
  EXPECT_EQ(prefix::Significant(c.x, c.digits, c.unit), c.text);
}

// clang-format off
const PrefixCase kPrefixCases[] = {
    {"MicrohenriesCarryIntoMillihenries",     999.96e-6L, 4, "H",   "1.0000 mH"},
    {"MillihenriesRoundToFourDigits",         1.23456e-3L, 4, "H",  "1.235 mH"},
    {"NanofaradsKeepTrailingZeros",           470e-9L,    5, "F",   "470.00 nF"},
    {"OhmsWithoutAPrefixKeepTrailingZeros",   47,         5, "Ohm", "47.000 Ohm"},
    {"OhmsCarryIntoKiloohms",                 999.5L,     3, "Ohm", "1.000 kOhm"},
    {"ANegativeValueKeepsItsSign",            -2.5e-3L,   2, "H",   "-2.5 mH"},
    {"MicrofaradsTakeTheMicroSign",           2.2e-5L,    2, "F",   "22 \xB5" "F"},
    {"ANumberWithoutAUnitTakesNoPrefix",      0.00021L,   2, "",    "0.00021"},
    {"ANumberWithoutAUnitRoundsToItsDigits",  12.345L,    3, "",    "12.3"},
    {"MegohmsRoundToThreeDigits",             1234567,    3, "Ohm", "1.23 MOhm"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Values, PrefixText, ::testing::ValuesIn(kPrefixCases),
                         [](const ::testing::TestParamInfo<PrefixCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(PrefixTest, DigitsFollowTheUncertainty) {
  // The last digit shown stands at the place of the uncertainty's first digit: 2e-7 H is 0.0002
  // mH, hence four decimals, and 0.004 Ohm gives three.
  EXPECT_EQ(prefix::WithUncertainty(1e-3L, 2e-7L, "H"), "1.0000 mH");
  EXPECT_EQ(prefix::WithUncertainty(2.0003L, 0.004L, "Ohm"), "2.000 Ohm");
  // A value below its uncertainty is shown at the uncertainty's resolution.
  EXPECT_EQ(prefix::WithUncertainty(2e-5L, 3e-4L, "Ohm"), "0.0 mOhm");
  // An unknown uncertainty gives no place to round to, and the value gets four significant digits.
  EXPECT_EQ(prefix::WithUncertainty(1.5L, NAN, "Ohm"), "1.500 Ohm");
  // The resolution is a power of ten in the base unit: -4 means 1e-4 Ohm, or 0.1 mOhm, so even a
  // zero shows one decimal.
  EXPECT_EQ(prefix::AtResolution(0, -4, "Ohm"), "0.0 mOhm");
}

// ---- parts on synthetic blocks ---------------------------------------------------------------

struct PartCase {
  const char* zx;
  // The known resistor of the divider, used both to make the block and to read it.
  long double r;
  Model model;
  const char* main;
  long double mainValue;
  const char* secondary;  // "" for none
  long double secondaryValue;
};

void PrintTo(const PartCase& c, std::ostream* os) {
  *os << c.zx << " at R = " << static_cast<double>(c.r);
}

class ReadingComponents : public ::testing::TestWithParam<PartCase> {};

TEST_P(ReadingComponents, ExactResponsesReadTheModelAndItsValues) {
  const PartCase& c = GetParam();
  Windows w(c.r);
  // Three blocks without noise, so any deviation comes from the analysis itself.
  const reading::Reading& rd = w.Window(CleanBlock(c.zx, c.r), 0, 3);
  EXPECT_EQ(rd.model, c.model) << Dump(rd);
  EXPECT_EQ(rd.main.name, c.main);
  EXPECT_NEAR(static_cast<double>(rd.main.value.value / c.mainValue), 1, 5e-4);
  if (*c.secondary) {
    EXPECT_EQ(rd.secondary.name, c.secondary);
    // One percent of the value, with a floor of 1e-3 Ohm for parts whose loss is exactly zero: 2
    // Ohm allows 0.02, while 0 and 0.1 Ohm both allow 0.001.
    const long double tol = std::max(1e-3L, 0.01L * std::fabs(c.secondaryValue));
    EXPECT_NEAR(static_cast<double>(rd.secondary.value.value),
                static_cast<double>(c.secondaryValue), static_cast<double>(tol));
  } else {
    EXPECT_FALSE(rd.secondary.present);
  }
  EXPECT_TRUE(rd.status.empty()) << Dump(rd);
  // Exact responses: every frequency the estimator plots is in range.
  int inRange = 0;
  for (const reading::Point& p : rd.points) {
    EXPECT_EQ(p.inRange, p.plotted) << static_cast<double>(p.frequency) << " Hz";
    inRange += p.inRange;
  }
  // Without this the comparison above would also pass if no frequency were plotted at all.
  EXPECT_GE(inRange, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Components, ReadingComponents,
    ::testing::Values(PartCase{"2.2mH", 10, Model::SeriesRL, "L", 2.2e-3L, "Rs", 0},
                      PartCase{"470nF", 10, Model::SeriesRC, "C", 470e-9L, "ESR", 0},
                      PartCase{"47R", 10, Model::R, "R", 47, "", 0},
                      PartCase{"1mH+2R", 10, Model::SeriesRL, "L", 1e-3L, "Rs", 2},
                      PartCase{"10uF+0.1R", 10, Model::SeriesRC, "C", 1e-5L, "ESR", 0.1L},
                      PartCase{"100nF|1kR", 100, Model::ParallelRC, "Cp", 1e-7L, "Rp", 1000},
                      PartCase{"1mH|100R", 10, Model::ParallelRL, "Lp", 1e-3L, "Rp", 100}),
    [](const ::testing::TestParamInfo<PartCase>& i) { return Name(i.param.zx); });

// ---- statuses -------------------------------------------------------------------------------

struct StatusCase {
  const char* name;
  const char* zx;
  // Exchanges the two channels, as crossed input wires would.
  bool crossed;
  reading::Calibration calibration;
  // Compared as a whole, so the order counts and a status too many also fails.
  std::vector<Status> expected;
  const char* text;  // the first status text, "" for none
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ReadingStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReadingStatus, NoisyBlocksGiveTheRightStatus) {
  const StatusCase& c = GetParam();
  Windows w(10);
  // Has to be set before Window, which makes the reading from the options as they then stand.
  w.options.calibration = c.calibration;
  const reading::Reading& rd = w.Window(CleanBlock(c.zx, 10, c.crossed), 2e-6L);
  std::vector<Status> got;
  for (const reading::StatusLine& s : rd.status) got.push_back(s.kind);
  EXPECT_EQ(got, c.expected) << Dump(rd);
  // An empty text only skips this check: other_calibration does expect a status line but leaves
  // its wording open.
  if (*c.text) {
    ASSERT_FALSE(rd.status.empty());
    EXPECT_EQ(rd.status[0].text, c.text);
  }
}

using C = reading::Calibration;
const char kCrossed[] =
    "Re Z < 0: input wires crossed (tick Swap) or calibration not made with the terminals "
    "shorted.";
// Against R = 10, the 10 MOhm part is a ratio of 1e6 and the 10 uOhm part one of 1e-6, while 47
// Ohm at 4.7 needs no status.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingStatus,
    ::testing::Values(
        StatusCase{"open", "open", false, C::Current, {Status::Open}, "OPEN"},
        // Measured roughly, but far above what R = 10 can resolve: a better R is suggested.
        StatusCase{
            "ten_megohm", "10MR", false, C::Current, {Status::Open, Status::OutOfRange}, "OPEN"},
        StatusCase{"short", "short", false, C::Current, {Status::Short}, "SHORT"},
        StatusCase{"ten_microohm", "10uR", false, C::Current, {Status::Short}, "SHORT"},
        StatusCase{"forty_seven_ohm", "47R", false, C::Current, {}, ""},
        StatusCase{
            "crossed_wires", "1mH", true, C::Current, {Status::NegativeResistance}, kCrossed},
        StatusCase{
            "uncalibrated", "1mH", false, C::None, {Status::NotCalibrated}, "Not calibrated"},
        StatusCase{"other_calibration", "47R", false, C::Other, {Status::NotCalibrated}, ""}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return i.param.name; });

// The exact impedance of a part at the ten test frequencies, each known to a relative standard
// uncertainty `u` in both parts, all plotted.
std::vector<reading::BinInput> ExactBins(const std::string& zx, long double u) {
  const circuit::Element e = *circuit::Parse(zx);
  std::vector<reading::BinInput> bins;
  for (int i = 0; i < 10; ++i) {
    reading::BinInput b;
    b.frequency = readingtest::BinFrequency(i);
    b.plotted = true;
    const std::complex<long double> z = circuit::Impedance(e, b.frequency);
    const std::complex<long double> y = 1.0L / z;
    b.mean.usable = true;
    b.mean.z = {z.real(), z.imag()};
    b.mean.y = {y.real(), y.imag()};
    b.mean.weight = 1;
    b.mean.blocks = 20;
    // std::norm is the squared magnitude, so these are variances: |z| = 100 with u = 1e-4 gives
    // 0.01^2 = 1e-4. Since y = 1 / z, it has the same relative uncertainty as z.
    const long double vz = std::norm(u * std::abs(z)), vy = std::norm(u * std::abs(y));
    // Equal variances for the real and imaginary parts, and no covariance between them.
    b.mean.covZ = {vz, vz, 0};
    b.mean.covY = {vy, vy, 0};
    bins.push_back(b);
  }
  return bins;
}

TEST(ReadingTest, PartFarAboveRAtLowFrequenciesIsOutOfRangeThereAndGetsABetterResistor) {
  // 1 uF at R = 0.1: |Zx| / R runs from 68000 down to 130; above 10^4 no converter keeps up.
  const reading::Reading rd = reading::Analyse(ExactBins("1uF", 1e-4L), 0.1L, {});
  // The ratio halves with each octave: about 67900, 33950, 16980 and then 8490, so the first three
  // frequencies lie above 10^4 and the fourth is the first one in range.
  std::vector<bool> inRange;
  for (const reading::Point& p : rd.points) inRange.push_back(p.inRange);
  EXPECT_EQ(inRange,
            std::vector<bool>({false, false, false, true, true, true, true, true, true, true}))
      << Dump(rd);
  ASSERT_TRUE(rd.Has(Status::OutOfRange)) << Dump(rd);
  // Near the geometric middle of the part's impedance over the band: sqrt(6790 * 13.3) is about
  // 300 Ohm.
  EXPECT_EQ(rd.suggestedR, 330);
  EXPECT_EQ(rd.StatusText(),
            "Out of range at 3 of 10 frequencies; R = 330 Ohm would suit this part");
  EXPECT_EQ(rd.model, Model::SeriesRC);
  EXPECT_NEAR(static_cast<double>(rd.main.value.value / 1e-6L), 1, 5e-4);
}

TEST(ReadingTest, UncertainFrequenciesAreLeftOutOfTheFit) {
  // Every frequency but one known to 1e-4; that one at 10 % and far off: it must not count.
  std::vector<reading::BinInput> bins = ExactBins("2.2mH", 1e-4L);
  // Bin 5 is 750 Hz, where 2.2 mH has about 10.4 Ohm; this makes it about 13.5 Ohm, far more than
  // the final tolerance of 5e-4 on L could hide.
  bins[5].mean.z.im *= 1.3L;
  // Taken from the altered z: a standard uncertainty of 5 % of |z| in each part, 500 times that of
  // the other bins.
  const long double v = std::norm(0.05L * std::hypot(bins[5].mean.z.re, bins[5].mean.z.im));
  bins[5].mean.covZ = {v, v, 0};
  const reading::Reading rd = reading::Analyse(bins, 10, {});
  EXPECT_FALSE(rd.points[5].inRange);
  EXPECT_TRUE(rd.points[4].inRange);
  EXPECT_NEAR(static_cast<double>(rd.main.value.value / 2.2e-3L), 1, 5e-4) << Dump(rd);
}

TEST(ReadingTest, AWindowOfOneBlockReadsWithoutAnUncertainty) {
  Windows w(10);
  // A single block has no scatter to judge by. The value must still be right, but its uncertainty
  // counts as unknown.
  const reading::Reading& rd = w.Window(CleanBlock("1mH+2R", 10), 2e-6L, 1);
  EXPECT_TRUE(rd.Has(Status::NoUncertainty)) << Dump(rd);
  EXPECT_EQ(rd.model, Model::SeriesRL);
  EXPECT_NEAR(static_cast<double>(rd.main.value.value / 1e-3L), 1, 5e-4);
  EXPECT_FALSE(rd.main.value.Known());
  // 0xB1 is the plus-minus sign as a single byte; it must not appear when there is no uncertainty
  // to follow it.
  EXPECT_EQ(rd.ValuesText().find("\xB1"), std::string::npos) << rd.ValuesText();
}

// ---- spot frequency ---------------------------------------------------------------------------

TEST(ReadingTest, SpotDefaultsToThePlottedFrequencyNearestOneKilohertz) {
  Windows w(10);
  const reading::Reading& near = w.Window(CleanBlock("1mH+2R", 10), 0, 3);
  // spot is used as an index into points, so a negative one must stop the test here.
  ASSERT_GE(near.spot, 0);
  // The bins on either side of 1 kHz are 750 and 1500 Hz, and 750 is the nearer.
  EXPECT_EQ(near.points[near.spot].frequency, 750);
  EXPECT_TRUE(near.spotSeries);
  EXPECT_EQ(near.spotMain.name, "Ls");
  EXPECT_EQ(near.spotFactor.name, "Q");
  EXPECT_NEAR(static_cast<double>(near.spotResistance.value.value), 2, 1e-6);
  // Q of a series circuit is w L / Rs: 2 pi * 750 * 0.001 / 2, about 2.36.
  const long double q = readingtest::kTwoPi * 750 * 1e-3L / 2;
  EXPECT_NEAR(static_cast<double>(near.spotFactor.value.value / q), 1, 1e-6);

  // A requested frequency is moved to a measured one: 6100 Hz becomes the bin at 6000 Hz.
  w.options.spotHz = 6100;
  // The choice governs both the fit over all frequencies and the values at the spot, as the checks
  // on model and spotMain show.
  w.options.model = reading::ModelChoice::Parallel;
  const reading::Reading& chosen = w.Window(CleanBlock("1mH+2R", 10), 0, 3);
  EXPECT_EQ(chosen.points[chosen.spot].frequency, 6000);
  EXPECT_FALSE(chosen.spotSeries);
  EXPECT_EQ(chosen.spotMain.name, "Lp");
  EXPECT_EQ(chosen.model, Model::ParallelRL) << Dump(chosen);  // forced, though R+L fits
}

TEST(ReadingTest, MainLineNamesTheValuesWithTheirUncertainty) {
  Windows w(10);
  w.options.calibration = reading::Calibration::None;
  const reading::Reading& rd = w.Window(CleanBlock("1mH+2R", 10), 2e-6L);
  const std::string line = rd.MainLine();
  // rfind from position 0 asks whether the line starts with this text. Only the leading digits are
  // fixed, because noise can change the later ones and their number.
  EXPECT_EQ(line.rfind("L = 1.000", 0), 0u) << line;
  EXPECT_NE(line.find(" mH \xB1"), std::string::npos) << line;
  EXPECT_NE(line.find(", Rs = 2.00"), std::string::npos) << line;
  EXPECT_NE(line.find("; Q = "), std::string::npos) << line;
  EXPECT_NE(line.find(" at 750 Hz | Not calibrated"), std::string::npos) << line;
}

// ---- uncertainty against the scatter over windows ---------------------------------------------

struct ScatterCase {
  const char* zx;
  // Noise level handed to Window, chosen per part.
  long double noise;
};

void PrintTo(const ScatterCase& c, std::ostream* os) { *os << c.zx; }

class ReadingScatter : public ::testing::TestWithParam<ScatterCase> {};

// Reads forty windows of the same block under noise, averages the standard uncertainty each one
// reports, and divides it by the standard deviation of the forty values. A ratio near 1 means that
// the reported uncertainty is honest. The standard deviation of forty values is itself known only
// to about 1 / sqrt(2 * 39), or 11 %, hence the wide limits of 0.7 and 1.4.
TEST_P(ReadingScatter, ReportedUncertaintyMatchesTheScatterOverWindows) {
  const ScatterCase& c = GetParam();
  Windows w(10);
  const TDataMatrix clean = CleanBlock(c.zx, 10);
  std::vector<long double> main, secondary;
  long double uMain = 0, uSecondary = 0;
  constexpr int kWindows = 40;
  Model model = Model::None;
  for (int n = 0; n < kWindows; ++n) {
    const reading::Reading& rd = w.Window(clean, c.noise);
    // The first window settles the model. A later change would mix values of different meaning in
    // one list, so it ends the test.
    if (n == 0) model = rd.model;
    ASSERT_EQ(rd.model, model) << "window " << n;
    ASSERT_TRUE(rd.main.value.Known());
    main.push_back(rd.main.value.value);
    // Every part listed for this test needs a model with a second value, since its scatter is
    // checked as well.
    secondary.push_back(rd.secondary.value.value);
    uMain += rd.main.value.u / kWindows;
    uSecondary += rd.secondary.value.u / kWindows;
  }
  const auto sd = [](const std::vector<long double>& v) {
    long double m = 0, s = 0;
    for (long double x : v) m += x / v.size();
    // Divided by n - 1, here 39, because the mean comes from the same values.
    for (long double x : v) s += (x - m) * (x - m) / (v.size() - 1);
    return std::sqrt(s);
  };
  const double ratioMain = static_cast<double>(uMain / sd(main));
  const double ratioSecondary = static_cast<double>(uSecondary / sd(secondary));
  EXPECT_GT(ratioMain, 0.7);
  EXPECT_LT(ratioMain, 1.4);
  EXPECT_GT(ratioSecondary, 0.7);
  EXPECT_LT(ratioSecondary, 1.4);
}

INSTANTIATE_TEST_SUITE_P(Components, ReadingScatter,
                         ::testing::Values(ScatterCase{"1mH+0.5R", 2e-5L},
                                           ScatterCase{"2.2uF", 2e-5L},
                                           ScatterCase{"10R+1mH", 1e-4L}),
                         [](const ::testing::TestParamInfo<ScatterCase>& i) {
                           return Name(i.param.zx);
                         });

}  // namespace

namespace {

struct CoverageCase {
  // Degrees of freedom and the coverage factor expected for them.
  long double dof, k;
};

class StudentT : public ::testing::TestWithParam<CoverageCase> {};

// The 95 % are two-sided, with 2.5 % in each tail: infinite degrees of freedom give the normal
// distribution's 1.960, while a single one needs 12.706.
TEST_P(StudentT, CoverageFactorIsTheNinetyFivePercentQuantile) {
  EXPECT_NEAR(static_cast<double>(reading::budget::Coverage(GetParam().dof)),
              static_cast<double>(GetParam().k), 2e-3);
}

// The name carries the row's index and not its degrees of freedom, so Dof2 is the row for 9;
// infinity would not make a usable name.
INSTANTIATE_TEST_SUITE_P(
    Table, StudentT,
    ::testing::Values(CoverageCase{1, 12.706L}, CoverageCase{4, 2.776L}, CoverageCase{9, 2.262L},
                      CoverageCase{22, 2.074L}, CoverageCase{100, 1.984L},
                      CoverageCase{std::numeric_limits<long double>::infinity(), 1.960L}),
    [](const auto& info) { return "Dof" + std::to_string(info.index); });

// R's tolerance is a scale: it widens L by its share and leaves the loss alone.
TEST(Budget, RsToleranceWidensTheMainValueAndNotTheLoss) {
  readingtest::Windows plain(10), toleranced(10);
  toleranced.options.systematics.stated = true;
  toleranced.options.systematics.rTolerance = 0.01L;
  // Both steps count as done, so that no bound for a missing one can outweigh the tolerance; the
  // next test shows the input term doing that without a load step.
  toleranced.options.systematics.openStep = toleranced.options.systematics.loadStep = true;
  // Both readings are copied, since they come from separate windows and are compared below.
  const reading::Reading a = plain.Window(readingtest::CleanBlock("1mH+2R", 10), 2e-6L);
  const reading::Reading b = toleranced.Window(readingtest::CleanBlock("1mH+2R", 10), 2e-6L);
  ASSERT_EQ(b.model, reading::Model::SeriesRL);
  // The terms are indexed by the budget's constants, so the full number has to be there before one
  // is picked.
  ASSERT_EQ(b.budget.terms.size(), static_cast<std::size_t>(reading::budget::kTerms));
  const reading::BudgetTerm& tol = b.budget.terms[reading::budget::kRTolerance];
  // A tolerance of 1 % is taken as evenly spread between its limits, which makes its standard
  // uncertainty 1 % / sqrt(3), or 0.577 %: about 5.8 uH on 1 mH.
  EXPECT_NEAR(static_cast<double>(tol.main / 1e-3L), 0.01 / std::sqrt(3.0), 1e-4);
  EXPECT_EQ(b.budget.Largest(), reading::budget::kRTolerance);
  EXPECT_GT(b.main.value.u, 10 * a.main.value.u);
  // Rs scales with the same factor: 2 Ohm's own share.
  EXPECT_NEAR(static_cast<double>(tol.secondary / 2), 0.01 / std::sqrt(3.0), 1e-4);
}

// Without a load step an unknown card's input across R bounds the reading, and says so.
TEST(Budget, WithoutALoadStepTheInputBoundIsStated) {
  // R is 1000 and not 10 because the share of an input resistance across R grows with R, here a
  // hundredfold.
  readingtest::Windows w(1000);
  w.options.systematics.stated = true;
  // With no tolerance on R, that term cannot be the largest and hide the input's.
  w.options.systematics.rTolerance = 0;
  const reading::Reading r = w.Window(readingtest::CleanBlock("100mH", 1000), 2e-6L);
  ASSERT_EQ(r.model, reading::Model::SeriesRL);
  EXPECT_EQ(r.budget.Largest(), reading::budget::kInput);
  EXPECT_TRUE(r.Has(reading::Status::InputLoading)) << r.MainLine();
  EXPECT_NE(r.StatusText().find("No load step: up to \xB1"), std::string::npos) << r.StatusText();
}

}  // namespace

namespace {

// A 2.2 nF part wants R near its 22 kOhm; without a load step that R would put the card's input
// across it: the suggestion stops where the input's term stays within the reading's now.
TEST(Budget, TheSuggestedRNeverTakesInMoreOfTheCardsInputThanTheReadingHasNow) {
  // The two differ only in the stated systematics, so any difference in the suggested R comes from
  // the input bound.
  readingtest::Windows plain(10), stated(10);
  stated.options.systematics.stated = true;
  stated.options.systematics.rTolerance = 0;
  const reading::Reading a = plain.Window(readingtest::CleanBlock("2.2nF", 10), 2e-6L);
  const reading::Reading b = stated.Window(readingtest::CleanBlock("2.2nF", 10), 2e-6L);
  EXPECT_GE(a.suggestedR, 10e3L);
  // The bound holds the suggestion back but must still allow a larger R than the present 10 Ohm.
  ASSERT_GT(b.suggestedR, 10);
  // The input takes at most a share of about R / kInputMinOhm. Divided by sqrt(3) this is a
  // standard uncertainty, doubled an expanded one, and it may reach 5 %. R must therefore stay
  // below about 0.043 of kInputMinOhm.
  EXPECT_LE(2 * b.suggestedR / reading::budget::kInputMinOhm / std::sqrt(3.0L), 0.05L)
      << b.suggestedR;
}

}  // namespace
