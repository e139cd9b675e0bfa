// Export of the last estimator window: what the recorder keeps of the view calls, and the CSV
// text of a known set of points.
#include <gtest/gtest.h>

#include <string>

#include "app/uWindowPoints.h"

namespace {

struct TCsvCase {
  const char* Name;
  TExportWindow Window;
  const char* Csv;
};

const char* const kHeader = "Frequency (Hz),Re Z (Ohm),Im Z (Ohm),Fit X (Ohm),Result\n";

void PrintTo(const TCsvCase& C, std::ostream* Os) { *Os << C.Name; }

class CsvText : public ::testing::TestWithParam<TCsvCase> {};

}  // namespace

TEST_P(CsvText, HasTheHeaderAndOneLinePerPoint) {
  EXPECT_EQ(ExportWindowCsv(GetParam().Window), std::string(kHeader) + GetParam().Csv);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CsvText,
    ::testing::Values(
        TCsvCase{"Inductor",
                 {{{23.4375, 0.1, 0.32397674, true, 0.32397674},
                   {12000, -1.5e-05, 165.876, true, 165.87609}},
                  "Lx= 2.2 \xB5H"},
                 "23.4375,0.1,0.32397674,0.32397674,\"Lx= 2.2 \xB5H\"\n"
                 "12000,-1.5e-05,165.876,165.87609,\"Lx= 2.2 \xB5H\"\n"},
        // Neither fit: the fit column stays empty and the comma of the label is quoted.
        TCsvCase{"NoFit", {{{93.75, 4.7, -2, false, 0}}, "Lx, Cx= ?"},
                 "93.75,4.7,-2,,\"Lx, Cx= ?\"\n"},
        TCsvCase{"NoPoints", {{}, "Cx= 470 nF"}, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(WindowRecorder, KeepsWhatTheLastWindowCloseDrewAndPairsBySeriesFrequency) {
  TWindowRecorder R;
  // A calibration drew raw channels before the measurement.
  R.AddPoint(1, 0.5, 0.25);
  R.AddPoint(2, 0.5, -0.25);
  // The close: Re and Im per plotted bin (the Im of 200 Hz did not fit the chart), then the
  // fit, which has no point at 400 Hz.
  R.ClearSeries(1);
  R.ClearSeries(2);
  R.AddPoint(1, 100, 1);
  R.AddPoint(2, 100, 2);
  R.AddPoint(1, 200, 3);
  R.AddPoint(1, 400, 5);
  R.AddPoint(2, 400, 6);
  R.ClearSeries(3);
  R.SetResultText("Lx= 1 mH");
  R.AddPoint(3, 100, 2.5);
  R.AddPoint(3, 200, 3.5);

  const TExportWindow W = R.Window();
  EXPECT_EQ(W.Label, "Lx= 1 mH");
  ASSERT_EQ(W.Points.size(), 2u);
  EXPECT_EQ(W.Points[0].Frequency, 100);
  EXPECT_EQ(W.Points[0].Re, 1);
  EXPECT_EQ(W.Points[0].Im, 2);
  EXPECT_TRUE(W.Points[0].HasFit);
  EXPECT_EQ(W.Points[0].Fit, 2.5);
  EXPECT_EQ(W.Points[1].Frequency, 400);
  EXPECT_EQ(W.Points[1].Im, 6);
  EXPECT_FALSE(W.Points[1].HasFit);
}
