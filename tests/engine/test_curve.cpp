// Curves: the resonance peaks, and the CSV and ZMA files read back to the curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/circuit.h"
#include "engine/curve.h"

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;

// Tones are spaced by a constant ratio of 2^(1/perOctave), so three per octave step by about 1.26.
// The element must parse, since the result is dereferenced unchecked.
curve::Curve LogCurve(const std::string& element, int perOctave, long double from, long double to) {
  const circuit::Element e = *circuit::Parse(element);
  curve::Curve c;
  for (long double f = from; f <= to; f *= std::pow(2.0L, 1.0L / perOctave)) {
    curve::Point p;
    p.f = f;
    p.z = circuit::Impedance(e, f);
    // The two uncertainties differ by a factor of two, so a reader that swapped their columns
    // would fail the comparisons.
    p.uRe = 1e-3L * std::abs(p.z);
    p.uIm = 2e-3L * std::abs(p.z);
    // A curve up to 20000 Hz thus holds tones of both kinds, and a round trip has to carry the
    // flag rather than a constant.
    p.inRange = f < 10000;
    c.push_back(p);
  }
  return c;
}

struct PeakCase {
  const char* name;
  const char* element;
  int perOctave;
  long double f0;         // exact resonance
  long double magnitude;  // exact |Z| there; 0: unresolved (the top is shown as at least)
};

// GoogleTest finds this by argument-dependent lookup and prints the element for a failing case
// instead of raw bytes.
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.element; }

class CurvePeaks : public ::testing::TestWithParam<PeakCase> {};

TEST_P(CurvePeaks, FindsEachResonanceWithinAHalfPercent) {
  const PeakCase c = GetParam();
  const std::vector<curve::Peak> peaks = curve::Peaks(LogCurve(c.element, c.perOctave, 10, 20000));
  ASSERT_EQ(peaks.size(), 1u);
  // The tones lie much further apart than this tolerance (26% at three per octave), so returning
  // the nearest tone would not generally pass; the peak has to be located between tones.
  EXPECT_NEAR(static_cast<double>(peaks[0].f / c.f0), 1, 0.005);
  EXPECT_EQ(peaks[0].atLeast, c.magnitude == 0);
  if (c.magnitude > 0) {
    EXPECT_NEAR(static_cast<double>(peaks[0].magnitude / c.magnitude), 1, 0.01);
  }
}

// 100 mH with 10 nF: sqrt(LC) is about 3.162e-5 s, which gives about 5033 Hz.
const long double kLc = 1 / (kTwoPi * std::sqrt(100E-3L * 10E-9L));

// A lossless tank has no finite |Z| at resonance, hence its 0. The driver peaks at Re (1 + Qms /
// Qes) = 6.2 * 7.889, about 48.9 ohm. Test names may hold only letters, digits and underscores, so
// they come from `name`, not from the element text.
INSTANTIATE_TEST_SUITE_P(
    Networks, CurvePeaks,
    ::testing::Values(PeakCase{"lossless_tank_twelfth", "100mH|10nF", 12, kLc, 0},
                      PeakCase{"lossless_tank_third", "100mH|10nF", 3, kLc, 0},
                      PeakCase{"lossy_tank", "100mH|10nF|10kR", 24, kLc, 10000},
                      PeakCase{"driver", "speaker(Re=6.2,Le=0,Fs=42,Qms=3.1,Qes=0.45)", 24, 42,
                               6.2L * (1 + 3.1L / 0.45L)}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// A parallel resonator's susceptance is a f - b / f: two tones either side give its zero and
// its conductance exactly, however far apart they are.
TEST(CurvePeaks, TheZeroOfTheReactanceOfATankIsExactAtAThirdOfAnOctave) {
  // The tones around the 5033 Hz resonance are about 4064 and 5120 Hz.
  const std::vector<curve::Peak> peaks = curve::Peaks(LogCurve("100mH|10nF|10kR", 3, 10, 20000));
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(static_cast<double>(peaks[0].f / kLc), 1, 1e-12);
  EXPECT_NEAR(static_cast<double>(peaks[0].magnitude), 10000, 1e-8);
}

// With a coil's inductance in series the |Z| maximum lies above the zero of the reactance; each
// is found near its own exact value.
TEST(CurvePeaks, NameTheZeroOfTheReactanceAndTheMaximumOfTheMagnitudeApart) {
  const std::string tweeter = "speaker(Re=5.2,Le=0.05mH,Fs=800,Qms=1.8,Qes=1.1)";
  const circuit::Element e = *circuit::Parse(tweeter);
  long double fZero = 0, fMax = 0, zMax = 0;
  // Steps of one part per million make the scanned references about a thousand times finer than
  // the tightest tolerance below.
  for (long double f = 400; f < 1600; f *= 1.000001L) {
    const circuit::Complex z = circuit::Impedance(e, f);
    // The reactance is positive below the resonance, so the first tone at or below zero marks the
    // crossing; the test on fZero keeps later tones from replacing it.
    if (fZero == 0 && z.imag() <= 0) fZero = f;
    if (std::abs(z) > zMax) zMax = std::abs(z), fMax = f;
  }
  const std::vector<curve::Peak> peaks = curve::Peaks(LogCurve(tweeter, 12, 100, 20000));
  ASSERT_EQ(peaks.size(), 1u);
  // Guards the fixture: with the two frequencies over 1% apart, one value reported for both could
  // not meet both tolerances below.
  EXPECT_GT(std::fabs(fMax / fZero - 1), 0.01L) << static_cast<double>(fMax / fZero);
  EXPECT_NEAR(static_cast<double>(peaks[0].f / fZero), 1, 1e-3);
  EXPECT_NEAR(static_cast<double>(peaks[0].fMax / fMax), 1, 5e-3);
  EXPECT_NEAR(static_cast<double>(peaks[0].magnitudeMax / zMax), 1, 1e-3);
}

TEST(CurvePeaks, NoPeakOnAResistorCoilOrCapacitor) {
  // None of these has a reactance that crosses from positive to negative: it is zero, positive or
  // negative throughout.
  for (const char* e : {"10R", "1mH+1R", "1uF"})
    EXPECT_TRUE(curve::Peaks(LogCurve(e, 12, 10, 20000)).empty()) << e;
}

TEST(CurveFiles, CsvReadsBackToTheCurveAfterItsCommentLines) {
  const curve::Curve c = LogCurve("1mH+2R|10uF", 6, 20, 20000);
  curve::Curve back;
  std::string error;
  const std::string text = curve::CsvText(c, {"varnel", "R = 10 ohm"});
  // rfind with position 0 can match only at the start, so this is a prefix test: the comment lines
  // come first, in order, then the column header.
  EXPECT_EQ(text.rfind("# varnel\n# R = 10 ohm\nfrequency_hz,", 0), 0u);
  ASSERT_TRUE(curve::ParseCurve(text, back, &error)) << error;
  ASSERT_EQ(back.size(), c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(back[i].f / c[i].f), 1, 1e-11);
    // The complex difference is compared, not the magnitudes, so an error in phase or sign shows
    // too.
    EXPECT_NEAR(static_cast<double>(std::abs(back[i].z - c[i].z) / std::abs(c[i].z)), 0, 1e-11);
    EXPECT_NEAR(static_cast<double>(back[i].uRe / c[i].uRe), 1, 1e-11);
    EXPECT_NEAR(static_cast<double>(back[i].uIm / c[i].uIm), 1, 1e-11);
    EXPECT_EQ(back[i].inRange, c[i].inRange);
  }
}

TEST(CurveFiles, ZmaReadsBackToFrequencyMagnitudeAndPhase) {
  const curve::Curve c =
      LogCurve("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", 24, 10, 20000);
  const std::string text = curve::ZmaText(c, {"varnel", "R = 10 ohm"});
  EXPECT_EQ(text.rfind("* varnel\n* R = 10 ohm\n", 0), 0u);
  std::string path = ::testing::TempDir() + "curve_test.zma", error, read;
  ASSERT_TRUE(curve::WriteTextFile(path, text, &error)) << error;
  ASSERT_TRUE(curve::ReadTextFile(path, read, &error)) << error;
  // Removed before parsing, so a failed parse leaves no file behind.
  std::remove(path.c_str());
  curve::Curve back;
  ASSERT_TRUE(curve::ParseCurve(read, back, &error)) << error;
  ASSERT_EQ(back.size(), c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(back[i].f / c[i].f), 1, 1e-11);
    // Ten times looser than for CSV: z is rebuilt from magnitude and phase, and the rounding of
    // both enters it.
    EXPECT_NEAR(static_cast<double>(std::abs(back[i].z - c[i].z) / std::abs(c[i].z)), 0, 1e-10);
  }
}

// Our ZMA keeps what a fit needs on comment lines that other programs skip; a ZMA without them
// reads as frequency, |Z| and phase alone.
TEST(CurveFiles, OurZmaCarriesEachTonesUncertaintyAndTheFitsFactsOnCommentLines) {
  const curve::Curve c = LogCurve("1mH+2R|10uF", 6, 20, 20000);
  curve::FitFacts facts;
  facts.blocks = 6;
  facts.r = 47;
  facts.systematics.stated = true;
  facts.systematics.rTolerance = 0.001L;
  facts.systematics.openStep = true;
  facts.systematics.inputEntered = true;
  facts.systematics.inputG = 1 / 22e3L;
  facts.systematics.inputC = 100e-12L;
  const std::string ours = curve::ZmaText(c, {"varnel"}, facts);
  std::string foreign, line, error;
  std::istringstream lines(ours);
  while (std::getline(lines, line)) {
    if (line[0] != '*') foreign += line + "\n";
    // Two spaces mean three columns, so each line outside the comments stays plain frequency,
    // magnitude and phase.
    EXPECT_TRUE(line[0] == '*' || std::count(line.begin(), line.end(), ' ') == 2) << line;
  }
  // The same text is parsed whole and then stripped of its comment lines; `back` and `read` are
  // new in each pass, so nothing carries over from the first.
  for (const bool Ours : {true, false}) {
    curve::Curve back;
    curve::FitFacts read;
    ASSERT_TRUE(curve::ParseCurve(Ours ? ours : foreign, back, &error, &read)) << error;
    ASSERT_EQ(back.size(), c.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
      // The tolerance scales with |Z| because the expected value is 0 in the stripped pass, where
      // a ratio would be useless.
      EXPECT_NEAR(static_cast<double>(back[i].uRe), Ours ? static_cast<double>(c[i].uRe) : 0,
                  1e-11 * static_cast<double>(std::abs(c[i].z)));
      EXPECT_NEAR(static_cast<double>(back[i].uIm), Ours ? static_cast<double>(c[i].uIm) : 0,
                  1e-11 * static_cast<double>(std::abs(c[i].z)));
      // Without the comment lines every tone counts as in range, even those above 10 kHz.
      EXPECT_EQ(back[i].inRange, Ours ? c[i].inRange : true);
    }
    EXPECT_EQ(read.blocks, Ours ? 6 : 0);
    EXPECT_EQ(read.systematics.stated, Ours);
    EXPECT_DOUBLE_EQ(static_cast<double>(read.r), Ours ? 47 : 0);
    if (!Ours) continue;
    const reading::Systematics& s = read.systematics;
    EXPECT_DOUBLE_EQ(static_cast<double>(s.rTolerance), 0.001);
    // shortStep and loadStep are not set above, so they must come back with their initial values,
    // true and false.
    EXPECT_TRUE(s.shortStep && s.openStep && !s.loadStep && s.inputEntered);
    EXPECT_NEAR(static_cast<double>(s.inputG * 22e3L), 1, 1e-11);
    EXPECT_NEAR(static_cast<double>(s.inputC / 100e-12L), 1, 1e-11);
  }
}

TEST(CurveFiles, RejectsTextThatIsNoCurveNamingTheLine) {
  const std::pair<const char*, const char*> bad[] = {
      {"", "no points"},
      {"* only a comment\n", "no points"},
      {"100 8 10\n50 8 10\n", "line 2"},
      {"100 8\n", "line 1"},
      {"100 8 x\n", "line 1"},
      {"frequency_hz,re_ohm,im_ohm\n100,1\n", "line 2"},
      {"-5 8 0\n", "line 1"},
  };
  for (const auto& [text, where] : bad) {
    curve::Curve c;
    std::string error;
    EXPECT_FALSE(curve::ParseCurve(text, c, &error)) << text;
    EXPECT_NE(error.find(where), std::string::npos) << text << ": " << error;
  }
  std::string error, text;
  EXPECT_FALSE(curve::ReadTextFile("/nonexistent/dir/x.zma", text, &error));
  EXPECT_FALSE(curve::WriteTextFile("/nonexistent/dir/x.zma", "", &error));
  // A file without end is read no further than the limit.
  EXPECT_FALSE(curve::ReadTextFile("/dev/zero", text, &error));
  EXPECT_EQ(error, "/dev/zero is larger than 64 MB: not a file of this program");
  // A refused read hands back no partial content.
  EXPECT_TRUE(text.empty());
}

}  // namespace
