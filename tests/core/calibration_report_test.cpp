// What the calibration panel shows of a run: the steps' states as a run goes and stops, and the
// results of the short, the open and the load from their measured ratios.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/uCalibrationReport.h"

namespace {

using Step = TCalibrationStep;
using State = TStepState;

std::vector<long double> TenTones() {
  std::vector<long double> F;
  for (int i = 0; i < correction::kBins; ++i) F.push_back(23.4375L * (1 << i));
  return F;
}

// The ratio B/A that an inverse divider of impedance Z over R gives: B/A = R / (Z + R).
correction::Complex RatioOf(correction::Complex Z, long double R) { return R / (Z + R); }

}  // namespace

TEST(CalibrationReport, AStoppedRunFailsItsRunningStepAndLeavesTheRestNotReached) {
  TCalibrationReport Report;
  EXPECT_TRUE(Report.Empty());
  Report.Begin(false, true);
  EXPECT_FALSE(Report.Empty());
  EXPECT_EQ(Report.Result(Step::Open).State, State::Skipped);
  EXPECT_EQ(Report.Result(Step::Load).State, State::Waiting);
  Report.Set(Step::Offset, State::Passed, "5 attenuation steps measured");
  Report.Set(Step::Amplitude, State::Running);
  Report.Stop("Aborted");
  EXPECT_EQ(Report.Result(Step::Offset).State, State::Passed);
  EXPECT_EQ(Report.Result(Step::Amplitude).State, State::Failed);
  EXPECT_EQ(Report.Result(Step::Amplitude).Text, "Aborted");
  EXPECT_EQ(Report.Result(Step::Short).Text, "Not reached");
  EXPECT_EQ(Report.Result(Step::Open).Text, "");
  // The next run starts afresh.
  Report.Begin(true, false);
  EXPECT_EQ(Report.Result(Step::Offset).State, State::Waiting);
  EXPECT_EQ(Report.Result(Step::Open).State, State::Waiting);
  EXPECT_EQ(Report.Result(Step::Load).State, State::Skipped);
}

TEST(CalibrationReport, TheShortsResultNamesTheChannelsGainAndSkewAtTheTopTone) {
  const std::vector<long double> F = TenTones();
  correction::StepRatios Short;
  Short.measured = true;
  for (int i = 0; i < correction::kBins; ++i) {
    Short.present[i] = i < 9;  // the top tone without a signal: the next one down is used
    Short.ratio[i] = std::polar(1.0002L, -2 * M_PIl * F[i] * 20e-9L);
  }
  EXPECT_EQ(ShortStepText(Short, F), "channels 1.00020 : 1, -0.043 deg at 6 kHz: skew 20 ns");
  Short.present.assign(correction::kBins, false);
  EXPECT_EQ(ShortStepText(Short, F), "no tone with a signal");
}

TEST(CalibrationReport, TheOpenAndTheLoadSayWhatTheyReadAfterTheShort) {
  const std::vector<long double> F = TenTones();
  const long double R = 10;
  correction::VectorCalibration With;
  With.shorted.measured = true;
  With.shorted.present.assign(correction::kBins, true);
  With.shorted.ratio.assign(correction::kBins, 1);
  correction::StepRatios Open;
  Open.measured = true;
  Open.present.assign(correction::kBins, true);
  // 100 pF across the terminals: |Z| is least at the top tone.
  for (int i = 0; i < correction::kBins; ++i)
    Open.ratio[i] = RatioOf({0, -1 / (2 * M_PIl * F[i] * 100e-12L)}, R);
  const std::string OpenText = OpenStepText(With, Open, R, F);
  EXPECT_EQ(OpenText.rfind("|Z| >= 133 kOhm (least at 12 kHz)", 0), 0u) << OpenText;
  correction::StepRatios Load;
  Load.measured = true;
  Load.present.assign(correction::kBins, true);
  for (int i = 0; i < correction::kBins; ++i) Load.ratio[i] = RatioOf(47, R);
  EXPECT_EQ(LoadStepText(With, Load, R, F), "reads 47.000 Ohm at 750 Hz");
}
