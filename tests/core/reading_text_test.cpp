// The reading panel's texts and the check of the short, on readings of exact circuit responses
// with a little noise (the engine's synthetic windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "core/uReadingText.h"
#include "core/uShortCheck.h"
#include "tests/engine/reading_support.h"

namespace {

// One component with the texts its reading must give. Main is compared as a beginning, Secondary
// and Status as contained text, so the cases need not spell out digits or wording that they do not
// test.
struct TPanelCase {
  const char* Name;
  const char* Zx;
  reading::Calibration Calibration;
  const char* Main;       // the start of the main text
  const char* Secondary;  // a part of the secondary line, "" for an empty one
  const char* Status;
  TStatusLevel Level;
};

void PrintTo(const TPanelCase& C, std::ostream* Out) { *Out << C.Name << " " << C.Zx; }

class PanelTexts : public ::testing::TestWithParam<TPanelCase> {};

using L = TStatusLevel;
using Cal = reading::Calibration;

}  // namespace

TEST_P(PanelTexts, ShowTheValuesAndTheStatusOfTheReading) {
  const TPanelCase& C = GetParam();
  // The 10 is the resistance that comes back in the line "R = 10 Ohm" below; the blocks are made
  // with the same value, so the reading fits the component.
  readingtest::Windows W(10);
  // Set before any window is fed, because the status depends on it: the same 1mH+2R is "In range"
  // with Cal::Current and "Not calibrated" with Cal::None.
  W.options.calibration = C.Calibration;
  W.Window(readingtest::CleanBlock(C.Zx, 10), 1e-6);
  // The reading judged is that of the second window; the first is fed to the same object and its
  // result dropped.
  const reading::Reading R = W.Window(readingtest::CleanBlock(C.Zx, 10), 1e-6);
  const TPanelTexts T = MakePanelTexts(&R, "05:12:03", "Calibrated 05:10: card, 48000 Hz", false);
  EXPECT_EQ(T.Main.rfind(C.Main, 0), 0u) << T.Main;
  // An empty text is found in any string, so a plain find would pass for whatever the panel shows.
  // The case "" therefore asks for an exactly empty line, as for open terminals.
  if (*C.Secondary) {
    EXPECT_NE(T.Secondary.find(C.Secondary), std::string::npos) << T.Secondary;
  } else {
    EXPECT_EQ(T.Secondary, "");
  }
  EXPECT_NE(T.Status.find(C.Status), std::string::npos) << T.Status;
  EXPECT_EQ(T.Level, C.Level) << T.Status;
  EXPECT_EQ(T.Made, "R = 10 Ohm, 05:12:03");
  EXPECT_EQ(T.Calibration, "Calibrated 05:10: card, 48000 Hz");
  EXPECT_FALSE(T.Stale);
}

// The quality follows from the component at 750 Hz, the frequency the resistor case names: 2 pi *
// 750 Hz * 1 mH = 4.71 Ohm, divided by 2 Ohm gives 2.356, which begins with 2.35. Without a
// calibration the values are still shown, but at level Error.
INSTANTIATE_TEST_SUITE_P(
    Components, PanelTexts,
    ::testing::Values(TPanelCase{"Inductor", "1mH+2R", Cal::Current, "L = 1.000", "Rs = 2.00",
                                 "In range", L::Good},
                      TPanelCase{"InductorsQuality", "1mH+2R", Cal::Current, "L = 1.000",
                                 "Q = 2.35", "In range", L::Good},
                      TPanelCase{"Capacitor", "470nF", Cal::Current, "C = 470.0",
                                 "ESR = ", "In range", L::Good},
                      TPanelCase{"Resistor", "47R", Cal::Current, "R = 47.00",
                                 "phase 0.0\xB0 at 750 Hz", "In range", L::Good},
                      TPanelCase{"Open", "open", Cal::Current, "OPEN", "", "OPEN", L::Error},
                      TPanelCase{"Uncalibrated", "1mH+2R", Cal::None, "L = 1.000", "Rs = 2.00",
                                 "Not calibrated", L::Error}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(PanelTexts, MarkAReadingMadeWithOtherSettingsAsStale) {
  readingtest::Windows W(10);
  W.Window(readingtest::CleanBlock("1mH+2R", 10), 1e-6);
  const reading::Reading R = W.Window(readingtest::CleanBlock("1mH+2R", 10), 1e-6);
  // The stamp holds the resistance, a number that changes with a new calibration, and whether the
  // run is going on. The cases change one of them at a time, and each change alone makes the
  // reading stale.
  const TReadingStamp Made{10, 1, true};
  struct Case {
    const char* Name;
    TReadingStamp Now;
    bool Stale;
  } Cases[] = {{"unchanged", {10, 1, true}, false},
               {"R changed", {4.7, 1, true}, true},
               {"recalibrated", {10, 2, true}, true},
               {"run stopped", {10, 1, false}, true}};
  for (const Case& C : Cases) {
    const bool Stale = ReadingStale(Made, C.Now);
    EXPECT_EQ(Stale, C.Stale) << C.Name;
    const TPanelTexts T = MakePanelTexts(&R, "05:12:03", "Not calibrated", Stale);
    EXPECT_EQ(T.Stale, C.Stale) << C.Name;
    EXPECT_EQ(T.Made.find("(stale)") != std::string::npos, C.Stale) << C.Name;
    // The values stay readable; the panel greys them.
    EXPECT_EQ(T.Main.rfind("L = 1.000", 0), 0u) << C.Name;
    EXPECT_NE(PanelTextLines(T).find("stale"), C.Stale ? std::string::npos : 0) << C.Name;
  }
}

// The two calls differ only in the calibration text, so the level must come from it. Without a
// reading "Not calibrated" is a Warning; with one, in the table above, it is an Error.
TEST(PanelTexts, BeforeTheFirstReadingSayWhatTheCalibrationIs) {
  const TPanelTexts None = MakePanelTexts(nullptr, "", "Not calibrated", false);
  EXPECT_EQ(None.Main, "");
  EXPECT_EQ(None.Status, "Not calibrated");
  EXPECT_EQ(None.Level, L::Warning);
  const TPanelTexts Done = MakePanelTexts(nullptr, "", "Calibrated 05:10: card, 48000 Hz", false);
  EXPECT_EQ(Done.Level, L::Good);
}

namespace {

struct TShortCase {
  const char* Name;
  const char* Zx;
  long double Noise;
  const char* Says;  // a part of the line, "" for a short
};

void PrintTo(const TShortCase& C, std::ostream* Out) { *Out << C.Name << " " << C.Zx; }

class ShortCheck : public ::testing::TestWithParam<TShortCase> {};

}  // namespace

TEST_P(ShortCheck, PassesOnlyShortedTerminals) {
  const TShortCase& C = GetParam();
  readingtest::Windows W(10);
  W.Window(readingtest::CleanBlock(C.Zx, 10), C.Noise);
  // An empty text means that the terminals pass as shorted; the run control's OnShortCheckWindow
  // is given "" in the same sense.
  const std::string Text = NotShortText(W.Window(readingtest::CleanBlock(C.Zx, 10), C.Noise));
  if (*C.Says) {
    EXPECT_EQ(Text.rfind("The terminals do not look shorted: |Z| = ", 0), 0u) << Text;
    EXPECT_NE(Text.find(C.Says), std::string::npos) << Text;
    EXPECT_NE(Text.find("Short them and calibrate again."), std::string::npos) << Text;
  } else {
    EXPECT_EQ(Text, "");
  }
}

// A coil's impedance grows with frequency, so 1 mH stands out at the top tone: 2 pi * 12 kHz * 1
// mH = 75.4 Ohm. NoisyShort has 30 times the noise of Short and must still pass.
INSTANTIATE_TEST_SUITE_P(Components, ShortCheck,
                         ::testing::Values(TShortCase{"Short", "short", 1e-5, ""},
                                           TShortCase{"NoisyShort", "short", 3e-4, ""},
                                           // A lead of 20 mOhm is still a short against 10 Ohm.
                                           TShortCase{"Lead", "0.02R", 1e-5, ""},
                                           TShortCase{"Coil", "1mH", 1e-5, "at 12.0 kHz"},
                                           TShortCase{"Capacitor", "470nF", 1e-5, " Ohm at "},
                                           TShortCase{"Resistor", "1R", 1e-5, "|Z| = 1.00 Ohm"},
                                           TShortCase{"Open", "open", 1e-5, "at"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ShortCheck, APerfectShortWithoutNoiseHasNothingToWeighAndPasses) {
  readingtest::Windows W(10);
  // Zero noise makes the windows alike, so there is no scatter to compare the impedance with.
  W.Window(readingtest::CleanBlock("short", 10), 0);
  const reading::Reading R = W.Window(readingtest::CleanBlock("short", 10), 0);
  EXPECT_EQ(NotShortText(R), "");
  // The open follows on the same object, so the lack of noise alone cannot be what lets terminals
  // pass.
  const reading::Reading Open = W.Window(readingtest::CleanBlock("open", 10), 0);
  EXPECT_NE(NotShortText(Open), "");
}

// The reading is put together by hand, which fixes every number the texts are derived from instead
// of leaving them to an estimate.
TEST(PanelTexts, NameTheLargestTermOfTheUncertaintyAndListEveryTerm) {
  reading::Reading R;
  R.model = reading::Model::SeriesRL;
  R.r = 10;
  R.main = {"L", "H", {1e-3L, 5e-7L}, true};
  R.main.value.k = 2;
  // One term is 49 times as large as each of the others, so which one is named cannot depend on
  // their order.
  for (int t = 0; t < reading::budget::kTerms; ++t)
    R.budget.terms.push_back(
        {reading::budget::Name(t), t == reading::budget::kRTolerance ? 4.9e-7L : 1e-8L});
  const TPanelTexts T = MakePanelTexts(&R, "05:12:03", "Calibrated 05:10", false);
  // The share is the term times k over the value: 2 * 4.9e-7 / 1e-3 = 0.00098, or 0.098 %. The
  // literal is split after \xB1 because a hex escape takes in all hex digits that follow, and the
  // 0 would become part of it.
  const std::string Largest = std::string("largest term: ") +
                              reading::budget::Name(reading::budget::kRTolerance) +
                              ", \xB1"
                              "0.098 %";
  EXPECT_NE(T.Uncertainty.find(Largest), std::string::npos) << T.Uncertainty;
  // The terms stand one to a line with no line break after the last, hence one break fewer than
  // terms.
  EXPECT_EQ(std::count(T.Budget.begin(), T.Budget.end(), '\n'), reading::budget::kTerms - 1)
      << T.Budget;
  EXPECT_NE(T.Budget.find(reading::budget::Name(reading::budget::kScatter)), std::string::npos);
}
