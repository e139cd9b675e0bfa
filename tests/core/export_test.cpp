// Export of the last estimator window: what the recorder keeps of the view calls, and the CSV
// text of a known set of points.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <ostream>
#include <string>

#include "core/uWindowPoints.h"

namespace {

// Header and Rows are what must stand before and after the line of column names, to the byte, line
// ends included.
struct TCsvCase {
  const char* Name;
  TExportWindow Window;
  const char* Header;  // the lines above the column names
  const char* Rows;    // the lines below them
};

void PrintTo(const TCsvCase& C, std::ostream* Out) { *Out << C.Name; }

// Ends with its own newline, so what follows it in the CSV begins directly with the first row.
const char* const kColumns =
    "Frequency (Hz),Re Z (Ohm),Im Z (Ohm),|Z| (Ohm),Phase (deg),u Re Z (Ohm),u Im Z (Ohm),"
    "u |Z| (Ohm),u Phase (deg),In range,Fit X (Ohm)\n";

// Leaves the uncertainties and the range flag at their defaults, which the CSV writes as empty
// fields.
TExportPoint Point(double F, double Re, double Im, bool HasFit, double Fit) {
  TExportPoint P;
  P.Frequency = F;
  P.Re = Re;
  P.Im = Im;
  P.HasFit = HasFit;
  P.Fit = Fit;
  return P;
}

// Takes the point by value and returns the filled copy, so that it can wrap Point() inside the
// case table. InRange is 1 or 0 here and is printed as that number.
TExportPoint Measured(TExportPoint P, double URe, double UIm, double UZ, double UPhase,
                      int InRange) {
  P.URe = URe;
  P.UIm = UIm;
  P.UMagnitude = UZ;
  P.UPhase = UPhase;
  P.InRange = InRange;
  return P;
}

class CsvText : public ::testing::TestWithParam<TCsvCase> {};

}  // namespace

// Splits the CSV at the column line and compares both sides whole, so a stray line or a missing
// comma fails as well as a wrong number.
TEST_P(CsvText, HasTheHeaderLinesTheColumnsAndOneLineOfNumbersPerPoint) {
  const std::string Csv = ExportWindowCsv(GetParam().Window);
  const std::size_t At = Csv.find(kColumns);
  ASSERT_NE(At, std::string::npos) << Csv;
  EXPECT_EQ(Csv.substr(0, At), GetParam().Header);
  EXPECT_EQ(Csv.substr(At + std::string(kColumns).size()), GetParam().Rows);
}

// Magnitude and phase are worked out from Re and Im: 3 and 4 give 5 at 53.13 degrees, and 0 and -2
// give 2 at -90. Absent values keep their commas, so the columns stay aligned. \xB5 is the single
// Latin-1 byte of the micro sign and must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Windows, CsvText,
    ::testing::Values(
        TCsvCase{"Inductor",
                 {{Point(750, 3, 4, true, 4.1), Point(12000, 0, 165.876, true, 165.87609)},
                  "Lx= 2.2 \xB5H",
                  {{"R", "10 Ohm"}, {"Date", "2026-12-24 05:12:03"}}},
                 "# R: 10 Ohm\n# Date: 2026-12-24 05:12:03\n# Result: Lx= 2.2 \xB5H\n",
                 "750,3,4,5,53.130102354156,,,,,,4.1\n"
                 "12000,0,165.876,165.876,90,,,,,,165.87609\n"},
        // No fit and no reading: the fit, uncertainty and range columns stay empty.
        TCsvCase{"NoFit",
                 {{Point(93.75, 0, -2, false, 0)}, "Lx, Cx= ?", {}},
                 "# Result: Lx, Cx= ?\n",
                 "93.75,0,-2,2,-90,,,,,,\n"},
        TCsvCase{"WithUncertainties",
                 {{Measured(Point(1500, 1, 0, false, 0), 0.001, 0.002, 0.001, 0.1146, 1),
                   Measured(Point(3000, 1, 0, false, 0), 0.5, 0.5, 0.5, 28.6, 0)},
                  "",
                  {}},
                 "",
                 "1500,1,0,1,0,0.001,0.002,0.001,0.1146,1,\n"
                 "3000,1,0,1,0,0.5,0.5,0.5,28.6,0,\n"},
        TCsvCase{"NoPoints", {{}, "Cx= 470 nF", {}}, "# Result: Cx= 470 nF\n", ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ExportNames, CarryTheDateAndTimeAndTheirExtension) {
  // std::tm counts years from 1900 and months from 0, so 11 is December. The one-digit hour,
  // minute and second check the padding: 5:02:09 must become 050209.
  std::tm When{};
  When.tm_year = 2026 - 1900;
  When.tm_mon = 11;
  When.tm_mday = 24;
  When.tm_hour = 5;
  When.tm_min = 2;
  When.tm_sec = 9;
  EXPECT_EQ(ExportFileName("chart", When, ".png"), "varnel-2026-12-24-050209-chart.png");
  EXPECT_EQ(ExportFileName("points", When, ".csv"), "varnel-2026-12-24-050209-points.csv");
}

// The match ignores case and looks only at the end of the file name: ".png" in a directory name
// doesn't count, another extension is kept and added to, and a name that is nothing but ".png"
// still gets one.
TEST(ExportNames, GetTheExtensionOnlyWhenItIsMissing) {
  struct Case {
    const char* Path;
    const char* Png;
  } Cases[] = {{"/tmp/chart", "/tmp/chart.png"},
               {"/tmp/chart.png", "/tmp/chart.png"},
               {"/tmp/CHART.PNG", "/tmp/CHART.PNG"},
               {"/tmp/chart.csv", "/tmp/chart.csv.png"},
               {"/tmp/dir.png/chart", "/tmp/dir.png/chart.png"},
               {".png", ".png.png"},
               {"chart", "chart.png"}};
  for (const Case& C : Cases) EXPECT_EQ(WithExtension(C.Path, ".png"), C.Png) << C.Path;
}

// Series 1 holds Re, 2 holds Im and 3 the fit. A point is exported only where Re and Im share a
// frequency: 200 Hz has Re and a fit but no Im and drops out, while 400 Hz stays without a fit.
TEST(WindowRecorder, KeepsWhatTheLastWindowCloseDrewAndPairsBySeriesFrequency) {
  TWindowRecorder R;
  // A calibration drew raw channels before the measurement.
  R.AddPoint(1, 0.5, 0.25);
  R.AddPoint(2, 0.5, -0.25);
  // The close: Re and Im per plotted bin (the Im of 200 Hz did not fit the chart), then the
  // fit, which has no point at 400 Hz.
  R.ClearSeries(1);
  // Clearing both series discards the calibration's pair at 0.5, which would otherwise come out as
  // a point of its own.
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

// Joins a reading to an exported window: one point in range, one out of range with an unknown
// uncertainty, and one that the reading did not plot.
TEST(ExportReading, GivesThePointsTheReadingsUncertaintiesAndRangeFlags) {
  reading::Reading R;
  reading::Point A;
  A.frequency = 750;
  A.plotted = true;
  A.inRange = true;
  // The second number of each pair is the uncertainty; the four pairs end up in URe, UIm,
  // UMagnitude and UPhase.
  A.rs = {3, 0.01L};
  A.xs = {4, 0.02L};
  A.z = {5, 0.03L};
  A.theta = {53.13L, 0.2L};
  reading::Point B = A;
  B.frequency = 1500;
  B.inRange = false;
  B.z = {5, NAN};
  reading::Point Unplotted = A;
  Unplotted.frequency = 3000;
  Unplotted.plotted = false;
  R.points = {A, B, Unplotted};
  TExportWindow W{
      {Point(750, 3, 4, false, 0), Point(1500, 3, 4, false, 0), Point(3000, 3, 4, false, 0)},
      "",
      {}};
  AddReading(W, R);
  EXPECT_EQ(W.Points[0].URe, 0.01);
  EXPECT_EQ(W.Points[0].UIm, 0.02);
  EXPECT_EQ(W.Points[0].UMagnitude, 0.03);
  EXPECT_EQ(W.Points[0].UPhase, 0.2);
  EXPECT_EQ(W.Points[0].InRange, 1);
  EXPECT_EQ(W.Points[1].InRange, 0);
  // NaN is not equal even to itself, so EXPECT_EQ can't be used. The NaN has to come through as it
  // is, not as 0, which would claim a perfect value.
  EXPECT_TRUE(std::isnan(W.Points[1].UMagnitude));
  EXPECT_EQ(W.Points[2].InRange, -1);  // the reading has no value there
  EXPECT_TRUE(std::isnan(W.Points[2].URe));
}
