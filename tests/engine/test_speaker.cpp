// The loudspeaker element: its key text, and its impedance against the textbook form of the
// lumped model.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "engine/circuit.h"

namespace {

using circuit::Complex;
constexpr long double kTwoPi = 6.283185307179586477L;

// Re + j w Le + Res / (1 + j Qms (f/Fs - Fs/f)), Res = Re Qms / Qes.
Complex Textbook(long double re, long double le, long double fs, long double qms, long double qes,
                 long double f) {
  // With Re = 6.2, Qms = 3.1 and Qes = 0.45 this is about 42.7 ohms, so at f = Fs, where the
  // bracket below vanishes, the real part peaks near 48.9. Because of Fs / f, f must not be zero.
  const long double res = re * qms / qes;
  return Complex{re, kTwoPi * f * le} + res / Complex{1, qms * (f / fs - fs / f)};
}

// The text may use loose order, case and units; canonical is the one spelling that ToText must
// give for it.
struct KeyCase {
  const char* name;
  const char* text;
  const char* canonical;
  long double fs, qms, qes;  // what a measurement of the loaded driver reads
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.text; }

class SpeakerKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SpeakerKeys, ParseToTheTextbookImpedanceAndPrintBack) {
  const KeyCase c = GetParam();
  std::string error;
  const auto e = circuit::Parse(c.text, &error);
  ASSERT_TRUE(e.has_value()) << error;
  EXPECT_EQ(circuit::ToText(*e), c.canonical);
  ASSERT_TRUE(circuit::Parse(c.canonical).has_value());
  // The canonical text must be a fixed point: parsing and printing it again changes nothing.
  EXPECT_EQ(circuit::ToText(*circuit::Parse(c.canonical)), c.canonical);
  const speaker::Parameters& p = e->driver;
  for (long double f : {5.0L, 20.0L, 41.0L, 42.0L, 60.0L, 300.0L, 5000.0L}) {
    // Re and Le come from the parsed element, but Fs and both Q come from the case. An added mass
    // or a box that Impedance failed to apply would therefore show up here.
    const Complex want = Textbook(p.re, p.le, c.fs, c.qms, c.qes, f);
    const Complex got = circuit::Impedance(*e, f);
    EXPECT_NEAR(static_cast<double>(std::abs(got - want)), 0, 1e-12 * std::abs(want)) << f;
  }
  // Zero frequency is checked apart because the textbook form divides by f. The coil and the
  // motional part both vanish there, and Re must remain exactly.
  EXPECT_EQ(circuit::Impedance(*e, 0), Complex(p.re));
}

// Adding mass m to Mms lowers Fs by sqrt(Mms / (Mms + m)) and raises both Q by the inverse; a
// box of volume Vb raises Fs and both Q by sqrt(1 + Vas / Vb).
const long double kMass = std::sqrt(12.0L / 22.0L);
// This is exactly 2, so the closed box case with Fs = 30, Qms = 5 and Qes = 0.3 must read 60 Hz,
// 10 and 0.6. By kMass, about 0.739, the added mass case falls from 42 Hz to about 31 Hz.
const long double kBox = std::sqrt(1 + 30.0L / 10.0L);

// The cases also fix how values print: a bare Vas reads as litres, a zero inductance prints as 0H,
// and 0.5kg prints as 500g. Mms without Madd is accepted and leaves the resonance where it was.
INSTANTIATE_TEST_SUITE_P(
    Elements, SpeakerKeys,
    ::testing::Values(
        KeyCase{"free_air", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
                "speaker(Re=6.2R,Le=350uH,Fs=42Hz,Qms=3.1,Qes=0.45)", 42, 3.1L, 0.45L},
        KeyCase{"any_order_units_and_case",
                "SPEAKER ( qes = 0.45 , FS=42hz, Qms=3.1, le=350uH, re=6.2R )",
                "speaker(Re=6.2R,Le=350uH,Fs=42Hz,Qms=3.1,Qes=0.45)", 42, 3.1L, 0.45L},
        KeyCase{"added_mass", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=12g,Madd=10g)",
                "speaker(Re=6.2R,Le=350uH,Fs=42Hz,Qms=3.1,Qes=0.45,Mms=12g,Madd=10g)", 42 * kMass,
                3.1L / kMass, 0.45L / kMass},
        KeyCase{"closed_box", "speaker(Re=8,Le=0,Fs=30,Qms=5,Qes=0.3,Vas=30,Vb=10L)",
                "speaker(Re=8R,Le=0H,Fs=30Hz,Qms=5,Qes=0.3,Vas=30L,Vb=10L)", 30 * kBox, 5 * kBox,
                0.3L * kBox},
        KeyCase{"mass_given_none_added", "speaker(Re=4,Le=1mH,Fs=80,Qms=2,Qes=0.6,Mms=0.5kg)",
                "speaker(Re=4R,Le=1mH,Fs=80Hz,Qms=2,Qes=0.6,Mms=500g)", 80, 2, 0.6L}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(SpeakerKeys, LoadedResonanceIsWhatTheImpedanceShows) {
  const auto e = circuit::Parse("speaker(Re=6.2,Le=0,Fs=42,Qms=3.1,Qes=0.45,Mms=12,Madd=10)");
  ASSERT_TRUE(e.has_value());
  // Loaded must agree with the impedance curve, so its result is used below as the frequency at
  // which to evaluate the element.
  const speaker::Resonance r = speaker::Loaded(e->driver);
  EXPECT_NEAR(static_cast<double>(r.fs), static_cast<double>(42 * kMass), 1e-12);
  // Without Le the impedance is real and largest at the loaded resonance.
  const Complex z = circuit::Impedance(*e, r.fs);
  EXPECT_NEAR(static_cast<double>(z.imag()), 0, 1e-12);
  // Added mass raises both Q by the same factor, so Qms / Qes and with it the peak stay as in free
  // air, about 48.9 ohms.
  EXPECT_NEAR(static_cast<double>(z.real()), static_cast<double>(6.2L * (1 + r.qms / r.qes)), 1e-9);
}

TEST(SpeakerKeys, RejectsBadKeyListsWithAReason) {
  // Each entry breaks one rule: no list or an empty one, a missing, repeated or unknown key, a
  // zero Re, a wrong or incomplete unit, Madd without Mms, Vb without Vas, bad punctuation, L2
  // without R2, K without n, and an n of 1.2. A new key that depends on another belongs here too.
  const char* const bad[] = {
      "speaker",
      "speaker()",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Re=4)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Xyz=1)",
      "speaker(Re=0,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
      "speaker(Re=6.2,Le=0.35mF,Fs=42,Qms=3.1,Qes=0.45)",
      "speaker(Re=6.2,Le=0.35m,Fs=42,Qms=3.1,Qes=0.45)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Madd=10g)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Vb=10L)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45",
      "speaker(Re=6.2,,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
      "speaker(Re=6.2 Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,L2=0.5mH)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,K=0.01)",
      "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,K=0.01,n=1.2)",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(circuit::Parse(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// The semi-inductance is the network L2 || R2 in series; K (j w)^n has the phase n 90 degrees.
TEST(SpeakerKeys, LossyCoilTermsAddTheirImpedanceAndPrintBack) {
  // This text is already in canonical form, so it can serve as both the input and the expected
  // output.
  const char* const text = "speaker(Re=5.6R,Le=250uH,Fs=38Hz,Qms=4.5,Qes=0.42,L2=500uH,R2=2R)";
  const auto semi = circuit::Parse(text);
  const auto network =
      circuit::Parse("speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42)+(0.5mH|2R)");
  ASSERT_TRUE(semi && network);
  EXPECT_EQ(circuit::ToText(*semi), text);
  const auto leach = circuit::Parse("speaker(Re=5.6,Le=0,Fs=38,Qms=4.5,Qes=0.42,K=0.009,n=0.7)");
  ASSERT_TRUE(leach.has_value());
  // The text of this element is not spelled out; printing, parsing and printing again must give
  // the same string.
  EXPECT_EQ(circuit::ToText(*circuit::Parse(circuit::ToText(*leach))), circuit::ToText(*leach));
  for (long double f : {20.0L, 38.0L, 1000.0L, 10000.0L}) {
    EXPECT_NEAR(static_cast<double>(
                    std::abs(circuit::Impedance(*semi, f) - circuit::Impedance(*network, f))),
                0, 1e-12)
        << f;
    const long double w = kTwoPi * f;
    // For n = 0.7 the phase is 63 degrees at any frequency, while the size grows with it: about
    // 4.1 ohms at 1000 Hz.
    const Complex coil = 0.009L * std::pow(w, 0.7L) * std::polar(1.0L, 0.7L * kTwoPi / 4);
    const Complex want = Textbook(5.6L, 0, 38, 4.5L, 0.42L, f) + coil;
    EXPECT_NEAR(static_cast<double>(std::abs(circuit::Impedance(*leach, f) - want)), 0,
                1e-12 * std::abs(want))
        << f;
  }
}

TEST(SpeakerKeys, TakesPartInNetworks) {
  const auto e = circuit::Parse("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)+0.5R");
  ASSERT_TRUE(e.has_value());
  // The speaker is one operand of a series sum, so the resistor adds to its impedance directly.
  const Complex want = Textbook(6.2L, 0.35E-3L, 42, 3.1L, 0.45L, 100) + Complex(0.5L);
  EXPECT_NEAR(static_cast<double>(std::abs(circuit::Impedance(*e, 100) - want)), 0, 1e-12);
}

}  // namespace
