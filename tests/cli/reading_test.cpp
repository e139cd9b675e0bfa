// The reading on the simulated card (free-running, its default noise), through the command
// line's measure as a user runs it: parts read within their tolerances, the statuses, and the
// reported uncertainty against the scatter over many windows.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drivers/sim/sim.h"
#include "tests/support/qt_core.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_options.h"

namespace {

// The reading objects of every window measure printed.
std::vector<QJsonObject> MeasureReadings(const std::string& Fixture, double R, int Windows,
                                         bool Calibrate = true,
                                         reading::ModelChoice Model = reading::ModelChoice::Auto,
                                         const std::string& InputImpedance = "") {
  testsupport::EnsureCoreApplication();
  sim::Config C;
  C.clock = sim::ClockMode::FreeRunning;
  sim::UseSimulatorOnly(C);
  TCliOptions O;
  O.Command = TCommand::Measure;
  O.Fixture = Fixture;
  O.HaveR = true;
  O.R = R;
  O.Windows = Windows;
  O.Calibrate = Calibrate;
  O.Model = Model;
  O.Format = TOutputFormat::Json;
  O.Sim = true;  // the simulated card alone, as --sim has it
  // An empty InputImpedance leaves the option at its default, so only a caller that names one
  // changes the input's bound. A text that doesn't parse is recorded as a failure, but the
  // measurement still runs.
  if (!InputImpedance.empty()) {
    EXPECT_TRUE(correction::ParseInputImpedance(InputImpedance, O.InputImpedance));
  }
  std::ostringstream Out;
  // The run writes its JSON into Out, while the callback drops the messages it is handed, so
  // nothing but output lines reaches the parser below.
  EXPECT_EQ(RunMeasure(O, Out, [](const std::string&, bool) {}), 0);
  std::vector<QJsonObject> Readings;
  std::istringstream Lines(Out.str());
  // Each output line is parsed as a JSON document of its own. A line that doesn't parse gives an
  // empty object, which still counts as a reading here and shows up later as missing values.
  for (std::string Line; std::getline(Lines, Line);)
    Readings.push_back(
        QJsonDocument::fromJson(QByteArray::fromStdString(Line)).object()["reading"].toObject());
  // One line per window is the rule the callers build on when they take the last reading or drop
  // the first. It is an EXPECT because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(Readings.size(), static_cast<std::size_t>(Windows));
  return Readings;
}

std::string Text(const QJsonObject& Reading) { return Reading["text"].toString().toStdString(); }

// Values are in base units, so 2.2mH stands beside 2.2e-3. A secondaryValue of 0 with a named
// secondary means the part must be reported, with a value near zero.
struct PartCase {
  const char* fixture;
  double r;
  const char* model;
  const char* main;
  double mainValue;
  const char* secondary;  // "" for none
  double secondaryValue;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PartCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.fixture << " at R = " << c.r; }

class SimReading : public ::testing::TestWithParam<PartCase> {};

TEST_P(SimReading, ReadsTheModelWithinItsTolerances) {
  const PartCase& c = GetParam();
  // The second window: the first one of a run may already hold a level change. The card's
  // inputs load nothing, and the user says so: without it, the bound of an unknown card's input
  // across R would hide a 1 MOhm leak at R = 1 kOhm.
  const QJsonObject R =
      MeasureReadings(c.fixture, c.r, 2, true, reading::ModelChoice::Auto, "1G").back();
  EXPECT_EQ(R["model"].toString().toStdString(), c.model) << Text(R);
  EXPECT_EQ(R["main"]["name"].toString().toStdString(), c.main);
  // Dividing by the expected value makes the bound relative, so one limit of 0.05 % serves all
  // units: 47 Ohm may be off by 0.0235 Ohm and 470 nF by 0.235 nF.
  EXPECT_NEAR(R["main"]["value"].toDouble() / c.mainValue, 1, 5e-4) << Text(R);
  if (*c.secondary) {
    EXPECT_EQ(R["secondary"]["name"].toString().toStdString(), c.secondary);
    // Within 1 % or 1 mOhm.
    const double tol = std::max(0.01 * c.secondaryValue, 1e-3);
    // The larger of the two bounds holds: an Rs of 2 Ohm gets 20 mOhm and an Rp of 1 MOhm gets 10
    // kOhm, while an expected 0 would have no room at all without the fixed 1 mOhm.
    EXPECT_NEAR(R["secondary"]["value"].toDouble(), c.secondaryValue, tol) << Text(R);
  } else {
    // The key must be there with an explicit null: Qt gives an undefined value for a missing key,
    // and isNull() is false for that.
    EXPECT_TRUE(R["secondary"].isNull());
  }
  EXPECT_TRUE(R["status"].toArray().isEmpty()) << Text(R);
}

INSTANTIATE_TEST_SUITE_P(Components, SimReading,
                         ::testing::Values(PartCase{"2.2mH", 10, "R+L", "L", 2.2e-3, "Rs", 0},
                                           PartCase{"470nF", 100, "R+C", "C", 470e-9, "ESR", 0},
                                           PartCase{"47R", 10, "R", "R", 47, "", 0},
                                           PartCase{"1mH+2R", 10, "R+L", "L", 1e-3, "Rs", 2},
                                           PartCase{"10uF+0.1R", 10, "R+C", "C", 1e-5, "ESR", 0.1},
                                           PartCase{"100nF|1MR", 1000, "R||C", "Cp", 1e-7, "Rp",
                                                    1e6},
                                           PartCase{"1mH|100R", 10, "R||L", "Lp", 1e-3, "Rp", 100}),
                         [](const ::testing::TestParamInfo<PartCase>& i) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // the other characters are replaced: "1mH|100R" at 10 Ohm becomes
                           // "1mH_100R_R10".
                           std::string n = i.param.fixture;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           // R is cut to a whole number, so two cases with the same fixture need R
                           // values that differ before the decimal point, or their names collide.
                           return n + "_R" + std::to_string(static_cast<int>(i.param.r));
                         });

// The name goes to gtest unchanged, so it may hold only letters, digits and underscores. The text
// is compared in full, so a change of wording in the reading has to be made here too.
struct StatusCase {
  const char* name;
  const char* fixture;
  bool calibrate;
  const char* status;  // kind of the first status, "" for none
  const char* text;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class SimStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SimStatus, GivesTheRightStatus) {
  const StatusCase& c = GetParam();
  // With calibrate false the same helper skips the calibration, which is how the "not_calibrated"
  // case comes about. The last of two windows is taken, as in SimReading.
  const QJsonObject R = MeasureReadings(c.fixture, 10, 2, c.calibrate).back();
  const QJsonArray Status = R["status"].toArray();
  if (!*c.status) {
    EXPECT_TRUE(Status.isEmpty()) << Text(R);
    return;
  }
  // An ASSERT, so that the test ends here instead of comparing a first status that doesn't exist.
  ASSERT_FALSE(Status.isEmpty()) << Text(R);
  // Only the first status is compared, so the order in the array matters, and further statuses
  // after it don't fail the test.
  EXPECT_EQ(Status[0]["kind"].toString().toStdString(), c.status) << Text(R);
  EXPECT_EQ(Status[0]["text"].toString().toStdString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimStatus,
    ::testing::Values(StatusCase{"open", "open", true, "open", "OPEN"},
                      StatusCase{"short", "short", true, "short", "SHORT"},
                      StatusCase{"forty_seven_ohm", "47R", true, "", ""},
                      StatusCase{"uncalibrated", "1mH", false, "not_calibrated", "Not calibrated"}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return i.param.name; });

struct ScatterCase {
  const char* fixture;
};

void PrintTo(const ScatterCase& c, std::ostream* os) { *os << c.fixture; }

class SimScatter : public ::testing::TestWithParam<ScatterCase> {};

// The budget's scatter term: what changes from window to window (the rest stays put).
TEST_P(SimScatter, ReportedUncertaintyMatchesTheScatterOverThirtyWindows) {
  // One window more than needed is measured: 33 less the first leaves 32 for the statistics.
  const std::vector<QJsonObject> All = MeasureReadings(GetParam().fixture, 10, 33);
  // The first window of a run may hold a level change.
  const std::vector<QJsonObject> R(All.begin() + 1, All.end());
  // Compares the mean scatter uncertainty the windows report with the standard deviation of their
  // values. A ratio of 1 means the report is right, above 1 that it is too cautious, below 1 that
  // it promises too much.
  const auto Check = [&R](const char* Which) {
    const QString Term = std::string(Which) == "main" ? "main_u" : "secondary_u";
    double Mean = 0, U = 0;
    for (const QJsonObject& W : R) {
      // The scatter term is taken by its position, first in the budget; the key check makes a
      // reordered budget fail by name instead of comparing another term.
      const QJsonObject Scatter = W["budget"]["terms"].toArray()[0].toObject();
      EXPECT_EQ(Scatter["key"].toString().toStdString(), "scatter");
      Mean += W[Which]["value"].toDouble() / R.size();
      U += Scatter[Term].toDouble() / R.size();
    }
    double Var = 0;
    for (const QJsonObject& W : R) Var += std::pow(W[Which]["value"].toDouble() - Mean, 2);
    // The mean comes from the same 32 windows, hence the division by 31. For independent normal
    // noise a deviation from so few values is itself uncertain by about 13 %, so the limits have
    // to be wide; 0.7 and 1.4 allow about the same factor either way.
    const double Ratio = U / std::sqrt(Var / (R.size() - 1));
    EXPECT_GT(Ratio, 0.7) << Which << " " << Text(R.back());
    EXPECT_LT(Ratio, 1.4) << Which << " " << Text(R.back());
  };
  Check("main");
  Check("secondary");
}

INSTANTIATE_TEST_SUITE_P(Components, SimScatter,
                         ::testing::Values(ScatterCase{"2.2mH"}, ScatterCase{"470nF"},
                                           ScatterCase{"10R+1mH"}),
                         [](const ::testing::TestParamInfo<ScatterCase>& i) {
                           // The same replacement as for SimReading, without R, since this suite
                           // measures at 10 Ohm throughout: "10R+1mH" becomes "10R_1mH".
                           std::string n = i.param.fixture;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
