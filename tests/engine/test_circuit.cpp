/*
 * Checks the circuit notation and the maths behind it against closed formulas. Parse turns text
 * into an element, which ToText prints in canonical form, Impedance evaluates at a frequency and
 * Divider places in the fixture between the source resistance and R. PeriodicResponse is tested
 * apart from these: it passes one period of a signal through a gain and phase given as a function
 * of frequency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/circuit.h"

namespace {

using circuit::Complex;

constexpr long double kTwoPi = 6.283185307179586477L;

struct GoodCase {
  const char* text;
  const char* canonical;
  Complex z1k;  // impedance at 1 kHz
};

// About 6283 rad/s. In the table below, 2.2 mH thus comes to +13.8j ohm and 470 nF to -339j ohm.
const long double kW = kTwoPi * 1000;

// The rows also fix the grammar. "|" binds tighter than "+", so 1R+2R|2R is 1 + 1 = 2 ohm, while
// the parentheses in (1R+2R)|3R make it 1.5. The micro sign is accepted as one Latin-1 byte or as
// two UTF-8 bytes and printed as "u"; needless parentheses and spaces disappear, and keywords
// ignore case.
const GoodCase kGood[] = {
    {"short", "short", 0},
    {"10R", "10R", 10},
    {"4.7kR", "4.7kR", 4700},
    {"4.7 k R", "4.7kR", 4700},
    {"1e3R", "1kR", 1000},
    {".5R", "500mR", 0.5L},
    {"2.2mH", "2.2mH", {0, kW * 2.2E-3L}},
    {"2.2\xB5H", "2.2uH", {0, kW * 2.2E-6L}},
    {"2.2\xC2\xB5H", "2.2uH", {0, kW * 2.2E-6L}},
    {"470nF", "470nF", {0, -1 / (kW * 470E-9L)}},
    {"100pF", "100pF", {0, -1 / (kW * 100E-12L)}},
    {"1MR", "1MR", 1E6L},
    {"1mH+0.5R", "1mH+500mR", {0.5L, kW * 1E-3L}},
    {"1R+2R|2R", "1R+2R|2R", 2},
    {"(1R+2R)|3R", "(1R+2R)|3R", 1.5L},
    {"((10R))", "10R", 10},
    {"10R|open", "10R|open", 10},
    {"10R|SHORT", "10R|short", 0},
};

TEST(CircuitParse, AcceptsTheGrammarAndPrintsTheCanonicalForm) {
  for (const GoodCase& c : kGood) {
    std::string error;
    const auto e = circuit::Parse(c.text, &error);
    ASSERT_TRUE(e.has_value()) << c.text << ": " << error;
    EXPECT_EQ(circuit::ToText(*e), c.canonical) << c.text;
    const Complex z = circuit::Impedance(*e, 1000);
    // The tolerance is relative for large impedances and absolute near zero: about 1.6e-6 ohm for
    // 100 pF, whose reactance is 1.6 megohm, but 1e-12 for the short.
    EXPECT_NEAR(static_cast<double>(z.real()), static_cast<double>(c.z1k.real()),
                1e-12 * (1 + std::abs(c.z1k)))
        << c.text;
    EXPECT_NEAR(static_cast<double>(z.imag()), static_cast<double>(c.z1k.imag()),
                1e-12 * (1 + std::abs(c.z1k)))
        << c.text;
    // Canonical text must parse and print as itself, so saving and reloading it cannot drift.
    const auto again = circuit::Parse(c.canonical);
    ASSERT_TRUE(again.has_value()) << c.canonical;
    EXPECT_EQ(circuit::ToText(*again), c.canonical);
  }
}

TEST(CircuitParse, RejectsMalformedTextWithAReason) {
  // Besides plain syntax errors, the list holds a number too large even for an 80-bit long double
  // (1e9999R), a doubled prefix, two parts with no operator between them and a keyword with a unit
  // attached.
  const char* const bad[] = {"",      "10",      "10X",    "abc",     "1mH+",  "+1R",
                             "(1R",   "1R)",     "-1R",    "1..2R",   "1R 2R", "e3R",
                             "1kk R", "1e9999R", "shortR", "1mH||1R", "()"};
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(circuit::Parse(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // The parentheses balance, so it is the depth that is refused: "((10R))" parses, 200 levels do
  // not.
  EXPECT_FALSE(circuit::Parse(std::string(200, '(') + "1R" + std::string(200, ')')));
}

TEST(CircuitImpedance, OpenBranchesAndResonancesComeOutOpenOrShort) {
  const auto cap = circuit::Parse("1uF");
  EXPECT_TRUE(circuit::IsOpen(circuit::Impedance(*cap, 0)));
  EXPECT_TRUE(circuit::IsOpen(circuit::Impedance(*circuit::Parse("open+10R"), 50)));
  EXPECT_TRUE(circuit::IsOpen(circuit::Impedance(*circuit::Parse("open|open"), 50)));
  EXPECT_EQ(circuit::Impedance(*circuit::Parse("2.2mH"), 0), Complex(0));
  // 1 H with 1 F resonates at 1/(2 pi): the parallel pair is open there.
  const long double f0 = 1 / kTwoPi;
  // At f0 the reactances are +1 and -1 ohm, but f0 is rounded. The sum may cancel exactly, which
  // reads as open, or leave a tiny rest, which gives a huge finite value; both are right.
  EXPECT_TRUE(circuit::IsOpen(circuit::Impedance(*circuit::Parse("1H|1F"), f0)) ||
              std::abs(circuit::Impedance(*circuit::Parse("1H|1F"), f0)) > 1E15L);
  EXPECT_LT(std::abs(circuit::Impedance(*circuit::Parse("1H+1F"), f0)), 1E-15L);
}

// Both gains are relative to the source: top is taken after rout, node across r. Here the part is
// 13.8j ohm, so |node| = 10 / |12 + 13.8j| = 0.55.
TEST(CircuitDivider, GivesTopAndNodeOfTheFixture) {
  const long double f = 1000, r = 10, rout = 2;
  const Complex zx(0, kTwoPi * f * 2.2E-3L);
  const circuit::DividerGains g = circuit::Divider(*circuit::Parse("2.2mH"), r, rout, f);
  EXPECT_LT(std::abs(g.top - (zx + r) / (rout + zx + r)), 1E-15L);
  EXPECT_LT(std::abs(g.node - r / (rout + zx + r)), 1E-15L);

  // No current flows through an open part, so rout drops nothing and top sees the full source.
  const circuit::DividerGains open = circuit::Divider(*circuit::Parse("open"), r, rout, f);
  EXPECT_EQ(open.top, Complex(1));
  EXPECT_EQ(open.node, Complex(0));
  // With every resistance zero the formulas become 0 / 0; the result is defined as 0 instead of
  // NaN.
  const circuit::DividerGains dead = circuit::Divider(*circuit::Parse("short"), 0, 0, f);
  EXPECT_EQ(dead.top, Complex(0));
  EXPECT_EQ(dead.node, Complex(0));
}

// A cosine at harmonic k through a constant gain and phase comes out with exactly that
// amplitude and phase, for power-of-two, even and odd period lengths.
TEST(CircuitPeriodicResponse, ShiftsAHarmonicByTheResponseAtItsFrequency) {
  struct Case {
    std::size_t length;
    std::size_t k;
  };
  // The lengths include odd ones and 106 = 2 * 53, which a power-of-two transform alone cannot
  // handle. {96, 47} lies just below the half-rate harmonic, and {1, 0} is a pure constant.
  const Case cases[] = {{2048, 3}, {2048, 1000}, {106, 5}, {96, 47}, {7, 2}, {1, 0}};
  const long double rate = 48000, gain = 0.75L, phase = 0.6L;
  for (const Case& c : cases) {
    std::vector<long double> period(c.length), out;
    const auto arg = [&](std::size_t n) {
      return kTwoPi * static_cast<long double>(c.k * n) / static_cast<long double>(c.length);
    };
    for (std::size_t n = 0; n < c.length; ++n) period[n] = std::cos(arg(n));
    // The start value is negative because 0 Hz is a valid answer, the one expected for k = 0.
    long double seen = -1;
    circuit::PeriodicResponse(
        period, rate,
        [&](long double f) {
          if (std::fabs(f - c.k * rate / c.length) < 1E-9L) seen = f;
          return std::polar(gain, phase);
        },
        out);
    ASSERT_EQ(out.size(), c.length);
    EXPECT_GE(seen, 0) << "H was not asked at the harmonic's frequency";
    // A constant has no phase to shift, and the output is real, so only the real part of the
    // response counts: 0.75 * cos(0.6) = 0.619.
    const bool realOnly = c.k == 0;
    for (std::size_t n = 0; n < c.length; ++n) {
      const long double want = realOnly ? gain * std::cos(phase) : gain * std::cos(arg(n) + phase);
      ASSERT_NEAR(static_cast<double>(out[n]), static_cast<double>(want), 1E-15)
          << "L=" << c.length << " k=" << c.k << " n=" << n;
    }
  }
}

// Samples alternating between 1 and -1 are the harmonic at half the rate, 24 kHz here. A sine of
// that frequency is zero at every sample, so the imaginary part 3 cannot show and only the gain
// 0.5 remains. The length must be even for this harmonic to exist.
TEST(CircuitPeriodicResponse, TakesTheRealPartAtTheHalfRateHarmonic) {
  for (std::size_t length : {std::size_t{16}, std::size_t{106}}) {
    std::vector<long double> period(length), out;
    for (std::size_t n = 0; n < length; ++n) period[n] = (n % 2) ? -1.0L : 1.0L;
    circuit::PeriodicResponse(
        period, 48000, [](long double) { return Complex(0.5L, 3); }, out);
    for (std::size_t n = 0; n < length; ++n)
      ASSERT_NEAR(static_cast<double>(out[n]), (n % 2) ? -0.5 : 0.5, 1E-15) << length;
  }
}

}  // namespace
