// The realistic card: each imperfection of a real sound card, alone on the quiet card, shows up
// in the recorded bins exactly as the circuit and the filters say; the profile and its keys.
#include <cmath>
#include <complex>
#include <functional>
#include <ostream>
#include <string>

#include "engine/circuit.h"
#include "recording.h"

namespace {

using Complex = std::complex<long double>;

Complex Jw(long double f) { return {0, 2 * kPi * f}; }

// a || b
Complex Par(Complex a, Complex b) { return a * b / (a + b); }

// The recorded ratio B/A (input R over input L) of one effect at one tone.
struct EffectCase {
  const char* name;
  const char* zx;
  std::size_t bin;
  std::function<void(sim::Config&)> configure;
  // The ratio expected from the circuit (R = 10, Zx as given) and the front ends.
  std::function<Complex(long double f, Complex zx)> ratio;
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

const EffectCase kEffects[] = {
    {"InputRLoadsTheReferenceResistor", "10R", 341,
     [](sim::Config& c) { c.inputResistance[1] = 100; },
     [](long double, Complex zx) {
       const Complex zn = Par(10, 100);
       return zn / (zx + zn);
     }},
    {"InputCLoadsTheReferenceResistor", "10R", 4097,
     [](sim::Config& c) { c.inputCapacitance[1] = 1e-6L; },
     [](long double f, Complex zx) {
       const Complex zn = Par(10, 1.0L / (Jw(f) * 1e-6L));
       return zn / (zx + zn);
     }},
    {"InputLLoadsOnlyTheTopSoTheRatioStays", "2.2mH", 341,
     [](sim::Config& c) { c.inputResistance[0] = 5; },
     [](long double, Complex zx) { return 10.0L / (zx + 10.0L); }},
    {"AcCouplingOfInputL", "short", 16, [](sim::Config& c) { c.highPass[0] = 40; },
     [](long double f, Complex) { return (1.0L + Complex(0, f / 40)) / Complex(0, f / 40); }},
    {"AcCouplingOfInputR", "short", 16, [](sim::Config& c) { c.highPass[1] = 40; },
     [](long double f, Complex) { return Complex(0, f / 40) / (1.0L + Complex(0, f / 40)); }},
    {"SecondOrderAntiAliasOfInputR", "short", 4097, [](sim::Config& c) { c.lowPass[1] = 10000; },
     [](long double f, Complex) {
       const long double x = f / 10000;
       return 1.0L / Complex(1 - x * x, std::sqrt(2.0L) * x);
     }},
    {"ThirdOrderAntiAliasOfInputR", "short", 4097,
     [](sim::Config& c) {
       c.lowPass[1] = 10000;
       c.lowPassOrder = 3;
     },
     [](long double f, Complex) {
       const Complex s(0, f / 10000);
       return 1.0L / ((s + 1.0L) * (s * s + s + 1.0L));
     }},
    {"FrontEndPoleOfInputL", "short", 341, [](sim::Config& c) { c.pole[0] = 2000; },
     [](long double f, Complex) { return Complex(1, f / 2000); }},
    {"InputRSampledLater", "short", 4097, [](sim::Config& c) { c.delay = 5e-6L; },
     [](long double f, Complex) { return std::polar(1.0L, -2 * kPi * f * 5e-6L); }},
    {"CrosstalkIntoAnOpenNode", "open", 341, [](sim::Config& c) { c.crosstalk = 0.01L; },
     [](long double, Complex) { return Complex(0.01L); }},
    {"CrosstalkBothWays", "10R", 341, [](sim::Config& c) { c.crosstalk = 0.01L; },
     [](long double, Complex) { return (0.5L + 0.01L) / (1.0L + 0.01L * 0.5L); }},
    {"CrossedWiresPutInputLsLoadAcrossR", "10R", 341,
     [](sim::Config& c) {
       c.swapInputs = true;
       c.inputResistance[0] = 100;
     },
     [](long double, Complex zx) {  // input L reads the node now: B/A is top over node
       const Complex zn = Par(10, 100);
       return (zx + zn) / zn;
     }},
};

class Effect : public ::testing::TestWithParam<EffectCase> {};

TEST_P(Effect, ShowsUpInTheRecordedRatioAsComputed) {
  const EffectCase& c = GetParam();
  sim::Config config = QuietConfig();
  config.zx = c.zx;
  c.configure(config);
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0.9L, c.bin);
  const long double f = BinFrequency(c.bin);
  const Complex zx = circuit::Impedance(*circuit::Parse(c.zx), f);
  const Complex expected = c.ratio(f, zx);
  const Complex ratio = rec.Bin(1, c.bin) / rec.Bin(0, c.bin);
  // 16-bit quantisation of a steady state that starts at an arbitrary phase of the loop.
  EXPECT_LT(std::abs(ratio - expected), 2e-5L * std::abs(expected) + 2e-6L)
      << ratio << " vs " << expected;
}

INSTANTIATE_TEST_SUITE_P(OnTheQuietCard, Effect, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return std::string(info.param.name); });

// What the estimator makes of the two inputs with only a scalar calibration: R (A - B) / B,
// here from the recorded tone; the amplitude calibration runs on the shorted fixture, where
// both inputs see one voltage, so it cannot see any of these.
struct ErrorCase {
  const char* name;
  const char* zx;
  long double r;
  std::size_t bin;
  std::function<void(sim::Config&)> configure;
  char quantity;      // 'L' or 'C' from the reactance, 'Z' the magnitude of the complex error
  long double error;  // relative, as computed by hand from the circuit
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const ErrorCase kErrors[] = {
    {"TenKilohmAcrossTenOhm", "10R", 10, 341, [](sim::Config& c) { c.inputResistance[1] = 10e3L; },
     'Z', 1e-3L},
    {"TenKilohmAcrossOneKilohm", "1kR", 1000, 341,
     [](sim::Config& c) { c.inputResistance[1] = 10e3L; }, 'Z', 0.1L},
    {"HundredNanosecondsOnTenMicrohenry", "10uH", 10, 341,
     [](sim::Config& c) { c.delay = 100e-9L; }, 'L', 0.1L},
    {"HundredNanosecondsOnTenMicrofaradAt12kHz", "10uF", 10, 4097,
     [](sim::Config& c) { c.delay = 100e-9L; }, 'Z', 0.0573L},
    {"CouplingCornersOnTwoMillihenryAt47Hz", "2.2mH", 10, 16,
     [](sim::Config& c) { c.highPass[0] = 5, c.highPass[1] = 5.5L; }, 'L', -0.164L},
    {"CouplingCornersOnTwoMillihenryAt94Hz", "2.2mH", 10, 32,
     [](sim::Config& c) { c.highPass[0] = 5, c.highPass[1] = 5.5L; }, 'L', -0.041L},
    {"CouplingCornersOnOneMillifaradAt47Hz", "1mF", 10, 16,
     [](sim::Config& c) { c.highPass[0] = 5, c.highPass[1] = 5.5L; }, 'C', -0.031L},
    {"FrontEndPolesOnTenMicrohenry", "10uH", 10, 341,
     [](sim::Config& c) { c.pole[0] = 200e3L, c.pole[1] = 210e3L; }, 'L', -0.038L},
};

class ScalarCalibration : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScalarCalibration, LeavesTheErrorOfTheEffect) {
  const ErrorCase& c = GetParam();
  sim::Config config = QuietConfig();
  config.zx = c.zx;
  config.r = c.r;
  c.configure(config);
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0.9L, c.bin);
  const long double f = BinFrequency(c.bin), w = 2 * kPi * f;
  const Complex a = rec.Bin(0, c.bin), b = rec.Bin(1, c.bin);
  const Complex z = c.r * (a - b) / b;
  const Complex exact = circuit::Impedance(*circuit::Parse(c.zx), f);
  long double error = 0;
  if (c.quantity == 'L') error = z.imag() / exact.imag() - 1;
  if (c.quantity == 'C') error = exact.imag() / z.imag() - 1;  // C = -1 / (w Im Z)
  if (c.quantity == 'Z') error = std::abs(z - exact) / std::abs(exact);
  EXPECT_NEAR(error, c.error, 0.05L * std::fabs(c.error)) << "at " << f << " Hz, w " << w;
}

INSTANTIATE_TEST_SUITE_P(OnTheQuietCard, ScalarCalibration, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Distortion, PutsTheSecondAndThirdHarmonicAtTheirLevel) {
  sim::Config config = QuietConfig();
  config.zx = "10R";
  config.distortion2 = 1e-2L;  // -40 dBc
  config.distortion3 = 1e-3L;  // -60 dBc
  sim::SimCard& card = UseQuietCard(config);
  const long double a = 0.9L;
  const Recording rec = PlayAndRecord(card, a, 341);
  const long double h1 = std::abs(rec.Bin(0, 341));
  // x + a2 x^2 + a3 x^3 on a sine of amplitude a, with a2 = 2 d2 and a3 = 4 d3.
  EXPECT_NEAR(std::abs(rec.Bin(0, 682)) / h1, 1e-2L * a / (1 + 3e-3L * a * a), 1e-4L);
  EXPECT_NEAR(std::abs(rec.Bin(0, 1023)) / h1, 1e-3L * a * a / (1 + 3e-3L * a * a), 1e-4L);
  // The same stimulus reaches both inputs: the ratio at the harmonic is the circuit's.
  EXPECT_NEAR(std::abs(rec.Bin(1, 682) / rec.Bin(0, 682)), 0.5L, 1e-3L);
}

TEST(Hum, ReachesBothInputsAtItsLevelWithNothingPlaying) {
  sim::Config config = QuietConfig();
  config.hum = 1e-3L;                      // -60 dBFS
  config.humFrequency = BinFrequency(20);  // on a bin of the record, 58.6 Hz
  sim::SimCard& card = UseQuietCard(config);
  const Recording rec = PlayAndRecord(card, 0, 341);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_NEAR(2 * std::abs(rec.Bin(ch, 20)) / kPeriod, 1e-3L, 1e-5L) << ch;
    EXPECT_LT(std::abs(rec.Bin(ch, 341)) / kPeriod, 1e-6L) << ch;
  }
}

// A profile sets every one of its fields; keys in the same section override it, in whatever
// order they come.
TEST(ProfileKey, TypicalSetsTheDocumentedCardAndOtherKeysOverrideIt) {
  sim::Config config;
  std::string error;
  ASSERT_TRUE(sim::ConfigFromMap(
      {{"Profile", "Typical"}, {"HighPassR", "6"}, {"Crosstalk", "-60"}, {"Zx", "1mH"}}, config,
      &error))
      << error;
  EXPECT_EQ(config.inputResistance[0], 22e3L);
  EXPECT_EQ(config.inputResistance[1], 22e3L);
  EXPECT_EQ(config.inputCapacitance[1], 100e-12L);
  EXPECT_EQ(config.highPass[0], 4.8L);
  EXPECT_EQ(config.highPass[1], 6);
  EXPECT_EQ(config.lowPass[0], 21.0e3L);
  EXPECT_EQ(config.lowPass[1], 21.4e3L);
  EXPECT_EQ(config.lowPassOrder, 2);
  EXPECT_EQ(config.delay, 20e-9L);
  EXPECT_NEAR(config.crosstalk, 1e-3L, 1e-15L);
  EXPECT_NEAR(config.hum, 1e-5L, 1e-17L);
  EXPECT_NEAR(config.distortion2, 3.1623e-5L, 1e-9L);
  EXPECT_EQ(config.zx, "1mH");
}

TEST(ProfileKey, IdealGivesBackTheCardTheTestsKnow) {
  sim::Config config = sim::TypicalConfig();
  ASSERT_TRUE(sim::ConfigFromMap({{"profile", "ideal"}}, config));
  const sim::Config ideal;
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(config.inputResistance[c], 0);
    EXPECT_EQ(config.highPass[c], 0);
    EXPECT_EQ(config.lowPass[c], 0);
    EXPECT_EQ(config.inputGain[c], ideal.inputGain[c]);
    EXPECT_EQ(config.inputOffset[c], ideal.inputOffset[c]);
  }
  EXPECT_EQ(config.delay, 0);
  EXPECT_EQ(config.crosstalk, 0);
  EXPECT_EQ(config.hum, 0);
  EXPECT_EQ(config.distortion3, 0);
}

TEST(ProfileKey, TheProgramsCardIsTheTypicalOne) {
  const sim::Config& program = sim::DefaultConfig();
  EXPECT_EQ(program.highPass[1], 5.3L);
  EXPECT_EQ(program.inputResistance[0], 22e3L);
}

struct BadValueCase {
  const char* key;
  const char* value;
};

void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.key << "=" << c.value; }

class RealisticKeys : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(RealisticKeys, RefuseABadValueAndKeepTheField) {
  sim::Config config = sim::TypicalConfig();
  std::string error;
  EXPECT_FALSE(sim::ConfigFromMap({{GetParam().key, GetParam().value}}, config, &error));
  EXPECT_EQ(error, std::string("Bad value for ") + GetParam().key + ": " + GetParam().value + "\n");
  const sim::Config typical = sim::TypicalConfig();
  EXPECT_EQ(config.inputResistance[1], typical.inputResistance[1]);
  EXPECT_EQ(config.lowPassOrder, typical.lowPassOrder);
  EXPECT_EQ(config.delay, typical.delay);
  EXPECT_EQ(config.crosstalk, typical.crosstalk);
  EXPECT_EQ(config.humFrequency, typical.humFrequency);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RealisticKeys,
    ::testing::Values(BadValueCase{"Profile", "realistic"}, BadValueCase{"InputRR", "-1"},
                      BadValueCase{"LowPassOrder", "0"}, BadValueCase{"LowPassOrder", "9"},
                      BadValueCase{"Delay", "0.01"}, BadValueCase{"Crosstalk", "+3"},
                      BadValueCase{"Crosstalk", "loud"}, BadValueCase{"HumFrequency", "0"},
                      BadValueCase{"HumFrequency", "1e30"}, BadValueCase{"LowPassL", "1e-9"},
                      BadValueCase{"LowPassR", "-5"}),
    [](const auto& info) {
      std::string name = std::string(info.param.key) + "_" + info.param.value;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(RealisticKeys, OffRemovesADecibelEffect) {
  sim::Config config = sim::TypicalConfig();
  ASSERT_TRUE(sim::ConfigFromMap({{"Hum", "off"}, {"Crosstalk", "OFF"}}, config));
  EXPECT_EQ(config.hum, 0);
  EXPECT_EQ(config.crosstalk, 0);
}

}  // namespace
