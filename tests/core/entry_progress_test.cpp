// The plain parts of the window: the R box's states, the calibration's progress, the short
// frequency texts of the chart's ticks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/uCalibrationProgress.h"
#include "core/uREntry.h"
#include "core/uReadingText.h"

namespace {

// Each case starts from a fresh entry at 10 Ohm, so an InUse of 10 means that the text changed
// nothing.
struct TEntryCase {
  const char* Name;
  const char* Text;
  TREntry::TState State;
  double InUse;       // starting from 10
  const char* Error;  // a part of the red line, or "" for none
};

void PrintTo(const TEntryCase& C, std::ostream* Out) { *Out << C.Name << " '" << C.Text << "'"; }

class REntryText : public ::testing::TestWithParam<TEntryCase> {};

using S = TREntry::TState;

}  // namespace

// Enters one text and checks the state, the R in use, the error and the tooltip together, because
// a refused text must change the state and the error but leave the R that the instrument measures
// with.
TEST_P(REntryText, IsTakenOrRefusedWithTheRInUseKept) {
  const TEntryCase& C = GetParam();
  TREntry Entry(10);
  EXPECT_EQ(Entry.Enter(C.Text), C.State);
  // The comparison is exact: the typed text has to give the very double that the compiler makes of
  // the literal, with no rounding on the way.
  EXPECT_EQ(Entry.InUse(), C.InUse);
  if (*C.Error) {
    EXPECT_NE(Entry.Error().find(C.Error), std::string::npos) << Entry.Error();
  } else {
    EXPECT_TRUE(Entry.Error().empty()) << Entry.Error();
  }
  // The tooltip always says which R the instrument measures with.
  EXPECT_NE(Entry.ToolTip().find("R = " + OhmText(C.InUse)), std::string::npos) << Entry.ToolTip();
}

// Both limits belong to the range: 0.001 and 1e7 are taken, 1e-4 is refused. Infinity and NaN get
// the message for text that is no number, while 1e99 parses and fails on the range. A decimal
// comma is refused, not read as a point.
INSTANTIATE_TEST_SUITE_P(
    Texts, REntryText,
    ::testing::Values(
        TEntryCase{"Plain", "4.7", S::Valid, 4.7, ""},
        TEntryCase{"Wide", "100000.5", S::Valid, 100000.5, ""},
        TEntryCase{"Exponent", "1e3", S::Valid, 1000, ""},
        TEntryCase{"Smallest", "0.001", S::Valid, 0.001, ""},
        TEntryCase{"Largest", "1e7", S::Valid, 1e7, ""}, TEntryCase{"Empty", "", S::Empty, 10, ""},
        TEntryCase{"Letters", "abc", S::Invalid, 10, "is not a valid floating point value"},
        TEntryCase{"Comma", "4,7", S::Invalid, 10, "is not a valid floating point value"},
        TEntryCase{"Zero", "0", S::Invalid, 10, "R must lie between 1 mOhm and 10 MOhm"},
        TEntryCase{"Negative", "-1", S::Invalid, 10, "R must lie between 1 mOhm and 10 MOhm"},
        TEntryCase{"Infinite", "inf", S::Invalid, 10, "not a valid"},
        TEntryCase{"NotANumber", "nan", S::Invalid, 10, "not a valid"},
        TEntryCase{"Huge", "1e99", S::Invalid, 10, "R must lie between 1 mOhm and 10 MOhm"},
        TEntryCase{"Tiny", "1e-4", S::Invalid, 10, "R must lie between 1 mOhm and 10 MOhm"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Starts at 10, takes 47 and then refuses "abc": the R in use must be 47, which a fallback to the
// starting value would miss.
TEST(REntry, ARefusalKeepsTheLastGoodRNotTheFirst) {
  TREntry Entry(10);
  Entry.Enter("47");
  Entry.Enter("abc");
  EXPECT_EQ(Entry.InUse(), 47);
  EXPECT_EQ(Entry.State(), S::Invalid);
  // Setting R from the program also clears the refusal, so no error stays behind beside a value
  // that is good.
  Entry.SetInUse(4.7);
  EXPECT_EQ(Entry.State(), S::Valid);
  EXPECT_TRUE(Entry.Error().empty());
}

namespace {

// Text counts within the stage, while Done and Total count over the whole run. With 5 attenuation
// steps the total is 5 offset, 9 amplitude and 1 short check captures, 15 in all.
struct TProgressCase {
  const char* Name;
  int Steps;  // attenuation steps of the input
  TCalibrationProgress::TStage Stage;
  int Captures;  // started in that stage
  const char* Text;
  int Done, Total;
};

void PrintTo(const TProgressCase& C, std::ostream* Out) { *Out << C.Name; }

class Progress : public ::testing::TestWithParam<TProgressCase> {};

using St = TCalibrationProgress::TStage;

}  // namespace

// Goes straight to the stage without stepping through those before it. Done must still include
// them: the ninth amplitude capture gives 5 + 9 = 14, though Step was called only nine times.
TEST_P(Progress, CountsTheCapturesOfEachStageAndOfTheWhole) {
  const TProgressCase& C = GetParam();
  TCalibrationProgress P;
  P.Begin(C.Steps);
  P.Enter(C.Stage);
  // Step is called as a capture starts, so the first call already shows "step 1" and not step 0.
  for (int i = 0; i < C.Captures; ++i) P.Step();
  EXPECT_EQ(P.Text(), C.Text);
  EXPECT_EQ(P.Done(), C.Done);
  EXPECT_EQ(P.Total(), C.Total);
}

// With a single attenuation step each stage has one capture: the first of the amplitude stage is 1
// + 1 = 2 of 3. Twelve captures in a stage of nine stay at 9 and 14, so the bar can't run into the
// next stage's share.
INSTANTIATE_TEST_SUITE_P(
    Stages, Progress,
    ::testing::Values(
        TProgressCase{"OffsetFirst", 5, St::Offset, 1, "Offset calibration: step 1 of 5", 1, 15},
        TProgressCase{"OffsetThird", 5, St::Offset, 3, "Offset calibration: step 3 of 5", 3, 15},
        TProgressCase{"AmplitudeNinth", 5, St::Amplitude, 9, "Amplitude calibration: step 9 of 9",
                      14, 15},
        // More captures than a stage has (a restart) never run past its end.
        TProgressCase{"AmplitudeBeyond", 5, St::Amplitude, 12, "Amplitude calibration: step 9 of 9",
                      14, 15},
        TProgressCase{"Check", 5, St::ShortCheck, 1, "Short check: step 1 of 1", 15, 15},
        TProgressCase{"OneStep", 1, St::Amplitude, 1, "Amplitude calibration: step 1 of 1", 2, 3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// After End the text is empty and the total is 0, and a late Step is ignored, so a capture that
// starts after the run can't bring the progress back.
TEST(CalibrationProgress, IsEmptyWhenIdle) {
  TCalibrationProgress P;
  P.Begin(5);
  P.End();
  EXPECT_EQ(P.Text(), "");
  EXPECT_EQ(P.Total(), 0);
  P.Step();
  EXPECT_EQ(P.Done(), 0);
}

namespace {

struct TFrequencyCase {
  const char* Name;
  double Hz;
  const char* Text;
};

void PrintTo(const TFrequencyCase& C, std::ostream* Out) { *Out << C.Name; }

class ShortFrequencyText : public ::testing::TestWithParam<TFrequencyCase> {};

}  // namespace

// Rounding to three digits comes before the choice of prefix: 999.6 rounds to 1000 and so reads
// "1k". Trailing zeros are dropped, which makes 6000 "6k" while 1500 keeps its "1.5k".
TEST_P(ShortFrequencyText, HasThreeDigitsAtMostAndAKiloPrefix) {
  EXPECT_EQ(ShortFrequency(GetParam().Hz), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, ShortFrequencyText,
                         ::testing::Values(TFrequencyCase{"LowestBin", 23.4375, "23.4"},
                                           TFrequencyCase{"Fourth", 187.5, "188"},
                                           TFrequencyCase{"Sixth", 750, "750"},
                                           TFrequencyCase{"Seventh", 1500, "1.5k"},
                                           TFrequencyCase{"Ninth", 6000, "6k"},
                                           TFrequencyCase{"Top", 12000, "12k"},
                                           TFrequencyCase{"RoundsUpToKilo", 999.6, "1k"},
                                           TFrequencyCase{"At44100", 21.533203125, "21.5"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
