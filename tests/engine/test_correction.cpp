// The vector calibration on exact circuit responses: a card model whose channels differ by
// frequency-dependent factors, whose input R loads the reference resistor and whose inputs
// cross-talk; the steps measured on it and the correction of a reading.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/circuit.h"
#include "engine/correction.h"
#include "engine/uEstimator.h"
#include "engine/uFour1.h"

namespace {

using correction::Complex;
using correction::kBins;
constexpr long double kTwoPi = 6.283185307179586477L;
constexpr std::size_t kN = 2048;
constexpr long double kRate = 48000;
constexpr long double kR = 10;

long double Frequency(int i) { return (1 << i) * kRate / kN; }

std::vector<long double> Frequencies() {
  std::vector<long double> f(kBins);
  for (int i = 0; i < kBins; ++i) f[i] = Frequency(i);
  return f;
}

// What a card of this kind makes of Zx: channel A = Ha (Vt + c Vn), B = Hb (Vn + c Vt), with
// the node loaded by Zin across R.
struct Card {
  long double skew = 0;      // s: input B lags input A by this (a phase of -w skew)
  long double mismatch = 0;  // relative gain of B, rising with frequency: 1 + m f / 10 kHz
  long double zinOhm = 0;    // 0: none
  long double crosstalk = 0;
  long double zinFarad = 0;  // in parallel with zinOhm
  long double r = kR;
  Complex Ratio(const std::string& zx, int bin) const {  // B/A
    const long double f = Frequency(bin);
    const Complex z = circuit::Impedance(*circuit::Parse(zx), f);
    const Complex yn =
        1.0L / r + (zinOhm > 0 ? Complex(1 / zinOhm, kTwoPi * f * zinFarad) : Complex(0));
    const Complex zn = 1.0L / yn;
    Complex vt = 1, vn = 0;
    if (!circuit::IsOpen(z)) vn = zn / (z + zn);
    const Complex hb = std::polar(1.0L + mismatch * f / 1e4L, -kTwoPi * f * skew);
    return hb * (vn + crosstalk * vt) / (vt + crosstalk * vn);
  }
  correction::StepRatios Step(const std::string& zx) const {
    correction::StepRatios s;
    s.measured = true;
    for (int i = 0; i < kBins; ++i) {
      s.present[i] = true;
      s.ratio[i] = Ratio(zx, i);
    }
    return s;
  }
  // The estimator's mean admittance for R: B / (A - B) / R.
  Complex Admittance(const std::string& zx, int bin) const {
    const Complex k = Ratio(zx, bin);
    return k / (1.0L - k) / r;
  }
};

// A part within 0.1 R .. 10 R somewhere, and the card's worst effects.
const Card kSkewed{100e-9L, 0.02L, 0, 0};
const Card kLoaded{20e-9L, 0.01L, 1000, 0};
const Card kCrossed{20e-9L, 0.01L, 0, 1e-3L};
const Card kEverything{20e-9L, 0.01L, 22e3L, 3.16e-5L};

struct CorrectionCase {
  const char* name;
  Card card;
  const char* zx;
  bool open, load;
  long double error;  // the largest relative error of Z left over the ten bins
};

void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }

const CorrectionCase kCases[] = {
    {"ShortRemovesSkewAndMismatchOnACoil", kSkewed, "10uH", false, false, 1e-15L},
    {"ShortRemovesSkewAndMismatchOnACapacitor", kSkewed, "10uF", false, false, 1e-15L},
    {"ShortRemovesSkewAndMismatchOnALossyPart", kSkewed, "1mH+0.5R", false, false, 1e-15L},
    // Short and open model the card as a series impedance and a stray admittance; crosstalk
    // also tilts the scale by about twice its level, which only the load sees.
    {"OpenRemovesMostOfTheCrosstalkOnAHighImpedance", kCrossed, "100nF", true, false, 2.5e-3L},
    {"OpenAndLoadRemoveTheCrosstalk", kCrossed, "100nF", true, true, 1e-12L},
    {"LoadRemovesTheInputAcrossR", kLoaded, "47R", false, true, 1e-15L},
    {"AllThreeTogetherOnACoil", kEverything, "2.2mH", true, true, 1e-13L},
    {"AllThreeTogetherOnACapacitor", kEverything, "470nF", true, true, 1e-13L},
    {"AllThreeTogetherOnAResistor", kEverything, "1kR", true, true, 1e-13L},
};

class Correction : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(Correction, GivesTheExactImpedanceAtEveryTestFrequency) {
  const CorrectionCase& c = GetParam();
  correction::VectorCalibration cal;
  cal.shorted = c.card.Step("short");
  if (c.open) cal.open = c.card.Step("open");
  if (c.load) {
    cal.load = c.card.Step("100R");
    cal.loadOhm = 100;
  }
  long double worst = 0, before = 0;
  for (int i = 0; i < kBins; ++i) {
    const Complex exact = circuit::Impedance(*circuit::Parse(c.zx), Frequency(i));
    const Complex y = c.card.Admittance(c.zx, i);
    const Complex z = 1.0L / cal.Correct(i, y, kR);
    worst = std::max(worst, std::abs(z / exact - 1.0L));
    before = std::max(before, std::abs(1.0L / y / exact - 1.0L));
  }
  EXPECT_LT(worst, c.error);
  EXPECT_GT(before, 1e-3L);  // the card's effects were there to remove
}

INSTANTIATE_TEST_SUITE_P(OnAnExactCard, Correction, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Correction, WithoutTheOpenTheCrosstalkStays) {
  correction::VectorCalibration cal;
  cal.shorted = kCrossed.Step("short");
  const Complex z = 1.0L / cal.Correct(1, kCrossed.Admittance("1nF", 1), kR);
  const Complex exact = circuit::Impedance(*circuit::Parse("1nF"), Frequency(1));
  EXPECT_GT(std::abs(z / exact - 1.0L), 0.5L);
}

TEST(Correction, WithoutAShortTheReadingIsLeftAsItIs) {
  correction::VectorCalibration cal;
  const Complex y(0.01L, -0.2L);
  EXPECT_EQ(cal.Correct(3, y, kR), y);
  cal.shorted = kSkewed.Step("short");
  cal.shorted.present[3] = false;  // a bin without a tone of its own
  EXPECT_EQ(cal.Correct(3, y, kR), y);
  EXPECT_NE(cal.Correct(4, y, kR), y);
}

// Blocks of cosines through the card: the meter finds B/A per bin, in the estimator's sign.
TEST(RatioMeter, FindsTheRatioOfTheChannelsPerTestFrequency) {
  for (bool swap : {false, true}) {
    correction::RatioMeter meter;
    for (int block = 0; block < 3; ++block) {
      TDataMatrix data(2, TDataVector(kN, 0));
      for (int i = 0; i < kBins; ++i) {
        const Complex k = kSkewed.Ratio("2.2mH", i);
        const long double amp = 0.04L * (1 + i % 3), phase = 0.3L * i + block;
        for (std::size_t n = 0; n < kN; ++n) {
          const long double t = kTwoPi * (1 << i) * n / kN + phase;
          data[swap ? 1 : 0][n] += amp * std::cos(t);
          data[swap ? 0 : 1][n] += amp * std::abs(k) * std::cos(t + std::arg(k));
        }
      }
      EXPECT_TRUE(meter.Add(data, swap));
    }
    const correction::StepRatios s = meter.Ratios();
    ASSERT_TRUE(s.measured);
    EXPECT_EQ(meter.Blocks(), 3);
    for (int i = 0; i < kBins; ++i) {
      EXPECT_TRUE(s.present[i]) << i;
      EXPECT_LT(std::abs(s.ratio[i] - kSkewed.Ratio("2.2mH", i)), 1e-15L) << i << " " << swap;
    }
  }
}

TEST(RatioMeter, MarksABinWithoutToneAndRefusesAShortBlock) {
  correction::RatioMeter meter;
  TDataMatrix data(2, TDataVector(kN, 0));
  for (std::size_t n = 0; n < kN; ++n)
    data[0][n] = data[1][n] = 0.4L * std::cos(kTwoPi * 8 * n / kN);  // test frequency 3 only
  EXPECT_TRUE(meter.Add(data, false));
  TDataMatrix shortBlock(2, TDataVector(1000, 0.1L));
  EXPECT_FALSE(meter.Add(shortBlock, false));
  const correction::StepRatios s = meter.Ratios();
  EXPECT_TRUE(s.present[3]);
  EXPECT_FALSE(s.present[2]);
  EXPECT_FALSE(s.present[4]);
  EXPECT_LT(std::abs(s.ratio[3] - 1.0L), 1e-15L);
  EXPECT_FALSE(correction::RatioMeter().Ratios().measured);
}

// A grid of any tones: the meter reads those bins of blocks of the grid's period only.
TEST(RatioMeter, ReadsTheTonesOfAGridInBlocksOfItsPeriodOnly) {
  correction::Grid grid;
  grid.rate = 48000;
  grid.period = 4096;
  grid.perOctave = 12;
  grid.bins = {3, 7, 50, 311, 1500};
  correction::RatioMeter meter(grid);
  TDataMatrix data(2, TDataVector(grid.period, 0));
  for (std::size_t k = 0; k < grid.bins.size(); ++k) {
    const Complex ratio = std::polar(0.5L + 0.1L * k, -0.2L * k);
    for (std::size_t n = 0; n < grid.period; ++n) {
      const long double t = kTwoPi * grid.bins[k] * n / grid.period + 0.7L * k;
      data[0][n] += 0.05L * std::cos(t);
      data[1][n] += 0.05L * std::abs(ratio) * std::cos(t + std::arg(ratio));
    }
  }
  TDataMatrix tenTones(2, TDataVector(kN, 0.1L));
  EXPECT_FALSE(meter.Add(tenTones, false));
  EXPECT_EQ(tenTones[0][0], 0.1L);  // not transformed
  ASSERT_TRUE(meter.Add(data, false));
  const correction::StepRatios s = meter.Ratios();
  ASSERT_TRUE(s.measured);
  ASSERT_EQ(s.ratio.size(), grid.bins.size());
  for (std::size_t k = 0; k < grid.bins.size(); ++k) {
    EXPECT_TRUE(s.present[k]);
    EXPECT_LT(std::abs(s.ratio[k] - std::polar(0.5L + 0.1L * k, -0.2L * k)), 1e-15L) << k;
  }
  EXPECT_EQ(correction::GridText(grid),
            "1/12 octave from 35.16 Hz to 17.58 kHz (4096 frames at "
            "48000 Hz)");
}

TEST(Correction, AStepOfOtherTonesIsNotApplied) {
  correction::Grid grid;
  grid.rate = 48000;
  grid.period = 4096;
  grid.bins = {3, 7, 50};
  correction::VectorCalibration cal = correction::VectorCalibration::For(grid);
  cal.shorted = kSkewed.Step("short");  // the ten tones' step
  const Complex y(0.01L, -0.2L);
  EXPECT_EQ(cal.Correct(1, y, kR), y);
}

// Blocks of cosines through a card: A the tones, B each tone times the card's B/A.
TDataMatrix CardBlock(const Card& card, const std::string& zx, long double phase) {
  TDataMatrix data(2, TDataVector(kN, 0));
  for (int i = 0; i < kBins; ++i) {
    const Complex k = card.Ratio(zx, i);
    for (std::size_t n = 0; n < kN; ++n) {
      const long double t = kTwoPi * (1 << i) * n / kN + phase * (i + 1);
      data[0][n] += 0.04L * std::cos(t);
      data[1][n] += 0.04L * std::abs(k) * std::cos(t + std::arg(k));
    }
  }
  return data;
}

// The estimator's window close with the calibration's hook reads the part itself.
TEST(Correction, AtTheEstimatorsWindowCloseGivesThePartsImpedanceAndFit) {
  correction::VectorCalibration cal;
  cal.shorted = kSkewed.Step("short");
  const TAdmittanceCorrection hook = [&cal](int bin, TComplex y, long double r) {
    const Complex c = cal.Correct(bin, {y.re, y.im}, r);
    return TComplex{c.real(), c.imag()};
  };
  std::vector<std::size_t> bins;
  for (int i = 0; i < kBins; ++i) bins.push_back(std::size_t{1} << i);
  bins::Accumulator sums(bins);
  for (int block = 0; block < 4; ++block) {
    TDataMatrix data = CardBlock(kSkewed, "10uH", 0.1L * block);
    for (TDataVector& v : data) four1(v.data(), static_cast<int>(kN / 2), +1);
    sums.Add(data[0], data[1]);
  }
  const TEstimatorWindow plain = CloseEstimatorWindow(sums, kR, 48000, kN);
  const TEstimatorWindow corrected = CloseEstimatorWindow(sums, kR, 48000, kN, hook);
  ASSERT_EQ(corrected.Fit.Kind, 'L');
  EXPECT_NEAR(corrected.Fit.Value, 10e-6L, 1e-15L);
  EXPECT_GT(std::fabs(plain.Fit.Value / 10e-6L - 1), 0.05L);  // 100 ns skew: about +1 uH
  for (int i = 0; i < kBins; ++i) {
    const Complex exact = circuit::Impedance(*circuit::Parse("10uH"), Frequency(i));
    const TComplex z = corrected.Bins[i].Mean.z;
    EXPECT_LT(std::abs(Complex(z.re, z.im) / exact - 1.0L), 1e-12L) << i;
  }
}

// Steps whose reading says the terminals were not in the state asked for.
struct CheckCase {
  const char* name;
  char step;            // 'S', 'O', 'L'
  const char* zx;       // what was between the terminals
  long double loadOhm;  // entered for 'L'
  const char* refusal;  // the start of the line, or "" when the step is good
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const CheckCase kChecks[] = {
    {"AGoodShort", 'S', "short", 0, ""},
    {"AShortOfSixTenthsOfAnOhmIsNone", 'S', "0.6R", 0, "Short refused: the terminals read 0.59"},
    {"ACoilIsNoShort", 'S', "10uH", 0, "Short refused: the terminals read "},
    {"AGoodOpen", 'O', "open", 0, ""},
    {"AHundredOhmIsNoOpen", 'O', "100R", 0, "Open refused: the terminals read 100 ohm at "},
    {"AGoodLoad", 'L', "100R", 100, ""},
    {"ALoadFarFromItsValue", 'L', "47R", 100,
     "Load refused: the load reads 47 ohm at 23.44 Hz, not 100 ohm (more than 25 % off)."},
    {"ALoadWithoutValue", 'L', "100R", 0, "Load refused: no value for the load."},
};

class Plausibility : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Plausibility, RefusesAStepThatIsNotWhatItShouldBe) {
  const CheckCase& c = GetParam();
  correction::VectorCalibration cal;
  cal.shorted = kEverything.Step("short");
  cal.open = kEverything.Step("open");
  const correction::StepRatios step = kSkewed.Step(c.zx);  // the steps' own card is skewed
  cal.shorted = c.step == 'S' ? correction::StepRatios() : kSkewed.Step("short");
  cal.open = c.step == 'L' ? kSkewed.Step("open") : correction::StepRatios();
  std::string why;
  if (c.step == 'S') why = correction::CheckShort(cal, step, kR, Frequencies());
  if (c.step == 'O') why = correction::CheckOpen(cal, step, kR, Frequencies());
  if (c.step == 'L') why = correction::CheckLoad(cal, step, kR, c.loadOhm, Frequencies());
  if (std::string(c.refusal).empty())
    EXPECT_EQ(why, "");
  else
    EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << why;
}

INSTANTIATE_TEST_SUITE_P(Steps, Plausibility, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Plausibility, AStepWithoutSignalIsRefused) {
  const correction::StepRatios none;
  const correction::VectorCalibration cal;
  EXPECT_EQ(correction::CheckShort(cal, none, kR, Frequencies()), "Short refused: no signal.");
  EXPECT_EQ(correction::CheckOpen(cal, none, kR, Frequencies()), "Open refused: no signal.");
  EXPECT_EQ(correction::CheckLoad(cal, none, kR, 100, Frequencies()), "Load refused: no signal.");
}

}  // namespace

namespace {

struct ImpedanceText {
  const char* text;
  bool ok;
  long double ohm, farad;
};

void PrintTo(const ImpedanceText& c, std::ostream* os) { *os << c.text; }

class InputImpedanceText : public ::testing::TestWithParam<ImpedanceText> {};

TEST_P(InputImpedanceText, ReadsOhmsInParallelWithFarads) {
  const ImpedanceText& c = GetParam();
  correction::InputImpedance in;
  ASSERT_EQ(correction::ParseInputImpedance(c.text, in), c.ok);
  if (!c.ok) return;
  EXPECT_NEAR(static_cast<double>(1 / in.g / c.ohm), 1, 1e-15);
  EXPECT_NEAR(static_cast<double>(in.c), static_cast<double>(c.farad), 1e-24);
}

INSTANTIATE_TEST_SUITE_P(Texts, InputImpedanceText,
                         ::testing::Values(ImpedanceText{"22k||100p", true, 22e3L, 100e-12L},
                                           ImpedanceText{"47000", true, 47e3L, 0},
                                           ImpedanceText{"1M||4.7n", true, 1e6L, 4.7e-9L},
                                           ImpedanceText{"22k||", false, 0, 0},
                                           ImpedanceText{"-1k", false, 0, 0},
                                           ImpedanceText{"k", false, 0, 0},
                                           ImpedanceText{"22x", false, 0, 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The input impedance the load step measures: crosstalk between the inputs tilts the load's
// reading by about twice its level, which reads as input across R too, and most so at a small
// R. What the load shows lies within its stated uncertainty of the card's real input, and the
// uncertainty is small only where the load can tell.
struct MeasuredInputCase {
  const char* name;
  long double r, crosstalk;
  bool open;
  long double widest;  // the largest relative uncertainty of the conductance that may be stated
};

void PrintTo(const MeasuredInputCase& c, std::ostream* os) { *os << c.name; }

class MeasuredInput : public ::testing::TestWithParam<MeasuredInputCase> {};

TEST_P(MeasuredInput, LiesWithinItsUncertaintyOfTheCardsInput) {
  const MeasuredInputCase& c = GetParam();
  const Card card{20e-9L, 0.01L, 22e3L, c.crosstalk, 100e-12L, c.r};
  correction::VectorCalibration cal;
  cal.shorted = card.Step("short");
  if (c.open) cal.open = card.Step("open");
  const std::string load = std::to_string(static_cast<int>(c.r)) + "R";
  cal.load = card.Step(load);
  cal.loadOhm = c.r;
  const correction::InputImpedance in = cal.MeasuredInput(c.r, Frequencies());
  ASSERT_TRUE(in.known);
  EXPECT_LE(std::fabs(in.g - 1 / 22e3L), in.ug) << correction::InputImpedanceText(in);
  EXPECT_LE(std::fabs(in.c - 100e-12L), in.uc) << correction::InputImpedanceText(in);
  EXPECT_LT(in.ug * 22e3L, c.widest) << correction::InputImpedanceText(in);
}

const MeasuredInputCase kMeasuredInputs[] = {
    {"CrosstalkAtItsBoundAtTenOhm", 10, 1e-4L, true, 1},
    {"CrosstalkAtItsBoundAtTenOhmWithoutTheOpen", 10, 1e-4L, false, 5},
    {"CrosstalkOfATypicalCardAtTenOhm", 10, 3.16e-5L, true, 1},
    {"CrosstalkAtItsBoundAtOneKiloOhm", 1000, 1e-4L, true, 0.01L},
    {"NoCrosstalkAtTwentyTwoKiloOhm", 22000, 0, true, 1e-3L},
};

INSTANTIATE_TEST_SUITE_P(LoadSteps, MeasuredInput, ::testing::ValuesIn(kMeasuredInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeasuredInputText, GivesEachPartsUncertaintyOrALimit) {
  const struct {
    correction::InputImpedance in;
    const char* text;
  } cases[] = {
      {{true, 1 / 25.7e3L, 96.1e-12L, 0.45L / 25.7e3L, 0.6L * 96.1e-12L},
       "25.7 kOhm \xB1"
       "45 % || 96.1 pF \xB1"
       "60 %"},
      {{true, 1 / 22e3L, 100e-12L, 0.0051L / 22e3L, 0.15e-12L},
       "22 kOhm \xB1"
       "0.51 % || 100 pF \xB1"
       "0.15 %"},
      {{true, 1 / 25.7e3L, 96.1e-12L, 2 / 25.7e3L, 2.3e-9L},
       "at least 8.57 kOhm || at most 2.4 nF"},
      {{true, 1 / 22e3L, 100e-12L, 0, 0}, "22 kOhm || 100 pF"},
  };
  for (const auto& c : cases) EXPECT_EQ(correction::InputImpedanceText(c.in), c.text);
}

// The entered input impedance takes the card's input out of R when there is no load step.
TEST(EnteredInput, IsTakenOutOfTheReferenceWithoutALoadStep) {
  correction::VectorCalibration cal;
  const correction::InputImpedance in{true, 1 / 22e3L, 100e-12L};
  const long double r = 1000, f = 1500;
  const correction::Complex yx = 1.0L / correction::Complex(50, 30);
  // What the estimator reads: the current through R and through the card's input.
  const correction::Complex measured = yx / (1.0L + r * in.Admittance(f));
  const correction::Complex corrected = cal.Correct(3, measured, r, f, in);
  EXPECT_LT(std::abs(corrected / yx - 1.0L), 1e-15L);
}

// The steps' own scatter reaches the corrected admittance in proportion.
TEST(CalibrationNoise, GrowsWithTheScatterOfTheShort) {
  correction::VectorCalibration cal;
  cal.shorted.measured = true;
  cal.shorted.present.assign(correction::kBins, true);
  cal.shorted.ratio.assign(correction::kBins, {0.985L, 1e-3L});
  const correction::Complex y = 1.0L / correction::Complex(10, 5);
  EXPECT_EQ(cal.Noise(2, y, 10), 0);
  cal.shorted.u.assign(correction::kBins, 1e-5L);
  const long double one = cal.Noise(2, y, 10);
  cal.shorted.u.assign(correction::kBins, 2e-5L);
  EXPECT_GT(one, 0);
  EXPECT_NEAR(static_cast<double>(cal.Noise(2, y, 10) / one), 2, 1e-6);
}

}  // namespace

namespace {

std::vector<long double> TenFrequencies() {
  std::vector<long double> f;
  for (int i = 1; i < correction::kBins; ++i) f.push_back((1 << i) * 48000.0L / 2048);
  return f;
}

// Two samples between the channels: |B/A| stays 1 and the phase turns with the frequency.
TEST(Skew, TwoSamplesOfDelayAreFoundAndACoilIsNot) {
  const std::vector<long double> f = TenFrequencies();
  std::vector<correction::Complex> delayed, coil;
  const long double tau = 2 / 48000.0L, r = 10, l = 33e-6L;
  for (long double x : f) {
    const long double w = 2 * M_PIl * x;
    delayed.push_back(std::polar(1.0L, -w * tau));
    coil.push_back(r / (r + correction::Complex(0, w * l)));
  }
  const correction::Skew skew = correction::FindSkew(delayed, f);
  ASSERT_TRUE(skew.found);
  EXPECT_NEAR(static_cast<double>(skew.seconds / tau), 1, 1e-9);
  EXPECT_EQ(correction::SkewText(skew, 48000, "R", "L"),
            "Channel R lags channel L by 41.7 \xB5s (2.0 samples); the calibration corrects it.");
  EXPECT_FALSE(correction::FindSkew(coil, f).found);
}

}  // namespace
