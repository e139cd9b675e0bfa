// The curve and speaker commands on the simulated card, in this process: the curve's
// resonance, the loudspeaker parameters of two drivers, the mechanical figures from an added
// mass, and the files written beside the output.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "platform/accounting.h"
#include "platform/drivers/sim/sim.h"
#include "tests/support/qt_core.h"
#include "tools/cli/cli_curve.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_options.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Each Run replaces Out, Errors and Info, so a test reads the outcome of its last command only.
// The constructor installs the default simulated card; a test that needs another one installs it
// before it calls Run, and it then serves the runs that follow.
class CurveCli : public ::testing::Test {
 protected:
  CurveCli() {
    testsupport::EnsureCoreApplication();
    sim::Config C;
    C.clock = sim::ClockMode::FreeRunning;
    sim::UseSimulatorOnly(C);
  }

  // The command in this process; measure and calibrate through their own entry.
  int Run(const std::vector<std::string>& Args) {
    // A parse failure is recorded but does not leave the method: the ASSERT macros return without
    // a value, which a method returning int does not allow. The tests wrap the exit code in an
    // ASSERT or EXPECT of their own.
    TCliOptions O;
    std::string Error;
    EXPECT_TRUE(ParseCommandLine(Args, O, Error)) << Error;
    O.Sim = true;  // the simulated card alone, as --sim has it
    // The stream is emptied first because Json() parses the whole text; two documents in a row
    // would not parse as one.
    Out.str("");
    Errors.clear();
    Info.clear();
    const TLogEvent Log = [this](const std::string& Text, bool IsInfo) {
      (IsInfo ? Info : Errors) += Text + "\n";
    };
    ::testing::internal::CaptureStderr();
    // Only curve and speaker go to RunCurve. "calibrate --curve" is still a calibrate command and
    // goes to RunMeasure with measure.
    const bool Curve = O.Command == TCommand::Curve || O.Command == TCommand::Speaker;
    const int Code = Curve ? RunCurve(O, Out, Log) : RunMeasure(O, Out, Log);
    // This call ends the capture begun above and must be reached on each run, since googletest
    // allows one capture of standard error at a time. The captured text follows the log lines, so
    // Errors does not keep the order between the two.
    Errors += ::testing::internal::GetCapturedStderr();
    // Checked after each command, whether it succeeded or was refused: a path that returns early
    // must give back its handles and allocations too.
    EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
    EXPECT_EQ(platform::Accounts().allocations, 0);
    return Code;
  }

  // Needs a run with --json. After a parse error the object is empty, and lookups in it give zero,
  // an empty string or an empty array instead of stopping the test.
  QJsonObject Json() {
    QJsonParseError Error;
    const QJsonDocument D = QJsonDocument::fromJson(QByteArray::fromStdString(Out.str()), &Error);
    EXPECT_EQ(Error.error, QJsonParseError::NoError) << Out.str();
    return D.object();
  }

  // Has to come before the Run that is to use the typical card, as it replaces the card the
  // constructor installed. The clock is set again because the new configuration does not take over
  // the earlier one's.
  static void UseTypicalCard() {
    sim::Config C = sim::TypicalConfig();
    C.clock = sim::ClockMode::FreeRunning;
    sim::UseSimulatorOnly(C);
  }
  // The file lies in the fixture's temporary directory, which is removed with the fixture, so a
  // test may use plain names without meeting the files of another.
  std::string File(const char* Name) const { return (Dir.path() + "/" + Name).toStdString(); }

  std::ostringstream Out;
  std::string Errors;  // error lines of the log, and what went to standard error
  std::string Info;    // information lines of the log
  QTemporaryDir Dir;
};

TEST_F(CurveCli, ShowsTheResonanceOfATankWithinAHalfPercentOnATypicalCard) {
  sim::Config C = sim::TypicalConfig();
  C.clock = sim::ClockMode::FreeRunning;
  sim::UseSimulatorOnly(C);
  ASSERT_EQ(Run({"curve", "--fixture", "100mH|10nF", "-R", "1000", "--json"}), 0) << Errors;
  const QJsonArray Peaks = Json()["peaks"].toArray();
  ASSERT_EQ(Peaks.size(), 1) << Out.str();
  // The product is the found frequency over the ideal one. L * C is 1e-9, which puts the resonance
  // at 5033 Hz, so 0.005 allows about 25 Hz to either side.
  EXPECT_NEAR(Peaks[0]["frequency_hz"].toDouble() * kTwoPi * std::sqrt(100e-3 * 10e-9), 1, 0.005);
}

TEST_F(CurveCli, ShowsTheResonanceOfATankWithinAHalfPercent) {
  ASSERT_EQ(Run({"curve", "--fixture", "100mH|10nF", "-R", "1000", "--json"}), 0) << Errors;
  const QJsonObject W = Json();
  // No --resolution is given, so this also pins the default of 1/12 octave.
  EXPECT_EQ(W["resolution"].toString(), "1/12");
  EXPECT_LT(W["crest_factor"].toDouble(), 5);
  const QJsonArray Peaks = W["peaks"].toArray();
  ASSERT_EQ(Peaks.size(), 1) << Out.str();
  const double F0 = 1 / (kTwoPi * std::sqrt(100e-3 * 10e-9));
  EXPECT_NEAR(Peaks[0]["frequency_hz"].toDouble() / F0, 1, 0.005);
  // Below the resonance the tank is the coil, above it the capacitor.
  for (const QJsonValue& P : W["points"].toArray()) {
    if (!P["in_range"].toBool()) continue;
    const double F = P["frequency_hz"].toDouble();
    // The reactance of L and C in parallel. At 1 kHz, 1/628.3 - 6.283e-5 gives +654 Ohm, at 10 kHz
    // 1/6283 - 6.283e-4 gives -2131 Ohm. Since the sign turns at the resonance, the tolerance is
    // taken from the absolute value; a negative one would fail every comparison.
    const double Want = 1 / (1 / (kTwoPi * F * 100e-3) - kTwoPi * F * 10e-9);
    EXPECT_NEAR(P["im_ohm"].toDouble(), Want, 0.01 * std::fabs(Want)) << F;
  }
}

// A machine too busy to keep pace: every step of the card's time comes 60 ms of wall time after
// the last, so that a block of the curve takes longer on the wall than the run's limit for a
// missing block. The limit counts the card's time, and the curve completes.
TEST_F(CurveCli, ASlowCardCompletesAFineCurve) {
  sim::Config C;
  C.clock = sim::ClockMode::FreeRunning;
  // The delay applies to each step although the clock is free-running, so card time and wall time
  // drift apart, which is what the test needs.
  C.stepDelayMs = 60;
  sim::UseSimulatorOnly(C);
  ASSERT_EQ(Run({"curve", "--resolution", "1/24", "--from", "20", "--no-calibrate", "--fixture",
                 "10mH|10uF", "-R", "10", "--json"}),
            0)
      << Errors;
  // Looked for apart from the exit code, so that a run that completes but reports a missing block
  // on the way fails as well.
  EXPECT_EQ(Errors.find("No data from the sound card"), std::string::npos) << Errors;
  const QJsonObject W = Json();
  EXPECT_EQ(W["resolution"].toString(), "1/24");
  const QJsonArray Peaks = W["peaks"].toArray();
  ASSERT_EQ(Peaks.size(), 1) << Out.str();
  // L * C is 1e-7 here, a resonance at 503.3 Hz; the tolerance is 1 %, about 5 Hz.
  EXPECT_NEAR(Peaks[0]["frequency_hz"].toDouble() * kTwoPi * std::sqrt(10e-3 * 10e-6), 1, 0.01);
}

// The true values a fit is compared with, in the units Fixture() writes: Ohm, mH, Hz and grams.
// The tests convert grams with 1e-3 where a formula needs kilograms.
struct Driver {
  const char* name;
  double re, leMh, fs, qms, qes, mmsG;
  bool typical = false;  // on the typical card, with the short on the curve's tones
};

// Googletest finds this overload by the argument's type and uses it to print the parameter of a
// failed test; without it the struct would be shown as raw bytes.
void PrintTo(const Driver& d, std::ostream* os) {
  *os << d.name << (d.typical ? " on a typical card" : "");
}

// The two drivers lie apart in damping: Qts is 3.1 * 0.45 / 3.55 = 0.393 for the woofer and 8.5 *
// 0.9 / 9.4 = 0.814 for the midrange.
const Driver kWoofer{"woofer", 6.2, 0.35, 42, 3.1, 0.45, 22};
const Driver kMidrange{"midrange", 3.4, 0.08, 95, 8.5, 0.9, 6};

// Takes the driver by value, so the constant passed in keeps its own flag and can stand in the
// same list for the default card.
Driver OnATypicalCard(Driver d) {
  d.typical = true;
  return d;
}

// For the woofer this gives "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=22g)". Mms has to
// be in the text for a run with an added mass: the simulated speaker is refused without it.
std::string Fixture(const Driver& d) {
  std::ostringstream S;
  S << "speaker(Re=" << d.re << ",Le=" << d.leMh << "mH,Fs=" << d.fs << ",Qms=" << d.qms
    << ",Qes=" << d.qes << ",Mms=" << d.mmsG << "g)";
  return S.str();
}

class SpeakerCli : public CurveCli, public ::testing::WithParamInterface<Driver> {};

TEST_P(SpeakerCli, FitsTheDriversParametersAndVasFromAnAddedMass) {
  const Driver d = GetParam();
  if (d.typical) UseTypicalCard();
  // The mass scales with the driver, 13.2 g for the woofer and 3.6 g for the midrange, so that
  // both resonances shift by the same ratio.
  const double SdCm2 = 133, MassG = 0.6 * d.mmsG;
  ASSERT_EQ(Run({"speaker", "--fixture", Fixture(d), "--added-mass", std::to_string(MassG), "--sd",
                 std::to_string(SdCm2), "--json"}),
            0)
      << Errors;
  const QJsonObject R = Json();
  const QJsonArray Runs = R["runs"].toArray();
  // Run 0 is free air and run 1 carries the added mass. The size is asserted because both are
  // indexed below.
  ASSERT_EQ(Runs.size(), 2);
  const QJsonObject P = Runs[0]["parameters"].toObject();
  // Qts is not a parameter of the fixture but follows from the other two, which combine like
  // resistors in parallel.
  const double Qts = d.qms * d.qes / (d.qms + d.qes);
  EXPECT_NEAR(P["Fs"]["value"].toDouble() / d.fs, 1, 0.01);
  EXPECT_NEAR(P["Qms"]["value"].toDouble() / d.qms, 1, 0.01);
  EXPECT_NEAR(P["Qes"]["value"].toDouble() / d.qes, 1, 0.01);
  EXPECT_NEAR(P["Qts"]["value"].toDouble() / Qts, 1, 0.01);
  EXPECT_NEAR(P["Le"]["value"].toDouble() / d.leMh, 1, 0.05);
  EXPECT_TRUE(P["Re"]["estimated"].toBool());
  EXPECT_GT(P["Fs"]["u"].toDouble(), 0);
  // The loaded run resonates lower by sqrt(Mms / (Mms + m)).
  EXPECT_NEAR(Runs[1]["parameters"]["Fs"]["value"].toDouble() /
                  (d.fs * std::sqrt(d.mmsG / (d.mmsG + MassG))),
              1, 0.01);
  // The compliance follows from the resonance and the moving mass, in SI units. For the woofer Ws
  // is 263.9 rad/s and Cms = 1 / (263.9^2 * 0.022) = 6.53e-4 m/N.
  const double Ws = kTwoPi * d.fs, Cms = 1 / (Ws * Ws * d.mmsG * 1e-3);
  // Vas is the air's density times the speed of sound squared times Sd^2 * Cms. The woofer's 133
  // cm2 gives 0.0164 m3; the command prints litres, hence the factor 1e3 below.
  const double Sd = SdCm2 * 1e-4, Vas = 1.204 * 343.4 * 343.4 * Sd * Sd * Cms;
  EXPECT_NEAR(R["mechanical"]["Vas"]["value"].toDouble() / (Vas * 1e3), 1, 0.03);
  EXPECT_NEAR(R["mechanical"]["Mms"]["value"].toDouble() / d.mmsG, 1, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SpeakerCli,
                         ::testing::Values(kWoofer, kMidrange, OnATypicalCard(kWoofer),
                                           OnATypicalCard(kMidrange)),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           // Googletest accepts only letters, digits and underscores in a test's
                           // name, so the text of PrintTo, which has spaces, cannot serve here.
                           return std::string(info.param.name) +
                                  (info.param.typical ? "_OnATypicalCard" : "");
                         });

double FreeAirQms(QJsonObject Result) {
  const QJsonArray Runs = Result["runs"].toArray();
  return Runs[0]["parameters"]["Qms"]["value"].toDouble();
}

// What the short on the curve's tones is for: without it the card's unequal inputs show.
TEST_F(CurveCli, WithoutTheShortATypicalCardMisreadsTheWoofersQms) {
  UseTypicalCard();
  ASSERT_EQ(Run({"speaker", "--fixture", Fixture(kWoofer), "--no-short", "--json"}), 0) << Errors;
  // The limit of 1.5 % lies above the 1 % that the fits with a short have to keep, so a reading
  // cannot satisfy both this test and those.
  EXPECT_GT(std::fabs(FreeAirQms(Json()) / kWoofer.qms - 1), 0.015);
}

TEST_F(CurveCli, ASavedCurveCalibrationCorrectsTheSpeakerOnATypicalCard) {
  UseTypicalCard();
  const std::string Cal = File("curve.cal");
  // The calibration and the speaker run see the same card, because it is installed once, before
  // both. The loaded corrections would not fit a card with other errors.
  ASSERT_EQ(Run({"calibrate", "--curve", "--save", Cal}), 0) << Errors;
  ASSERT_EQ(Run({"speaker", "--calibration", Cal, "--fixture", Fixture(kWoofer), "--json"}), 0)
      << Errors;
  EXPECT_NE(Info.find("Calibration loaded from " + Cal + "."), std::string::npos);
  EXPECT_EQ(Info.find("Short calibration..."), std::string::npos);  // not calibrated again
  EXPECT_NEAR(FreeAirQms(Json()) / kWoofer.qms, 1, 0.01);
}

// A saved calibration whose steps were measured on other tones than the run's.
struct OtherTonesCase {
  const char* name;
  std::vector<std::string> calibrate;  // after "calibrate --save FILE"
  std::vector<std::string> run;        // the command that loads FILE, without --calibration
  // Compared as the text that follows "refused: " and not to the end of the line, so an entry may
  // stop early, as the one ending in "not for the curve at" does.
  const char* reason;
};

void PrintTo(const OtherTonesCase& c, std::ostream* os) { *os << c.name; }

// The printed start of a range is a multiple of rate / frames. 48000 / 65536 is 0.7324 Hz: 14 of
// them make 10.25 Hz and 27 make 19.78 Hz, the multiple nearest to the 20 Hz asked for. With
// 131072 frames the spacing halves, and 27 of them make 9.888 Hz. A change of default range or
// period therefore changes these texts.
const OtherTonesCase kOtherTones[] = {
    {"AnotherResolution",
     {"--curve", "--resolution", "1/6"},
     {"curve"},
     "made for the curve at 1/6 octave from 10.25 Hz to 20.48 kHz (65536 frames at 48000 Hz), not "
     "1/12 octave"},
    {"AnotherRange",
     {"--curve", "--from", "20"},
     {"speaker", "--resolution", "1/12"},
     "made for the curve at 1/12 octave from 19.78 Hz to 20.48 kHz (65536 frames at 48000 Hz), not "
     "1/12 octave from 9.888 Hz"},
    {"TheTenTonesForTheCurve", {}, {"curve"}, "made for the ten tones, not for the curve at"},
    {"TheCurveForTheTenTones",
     {"--curve"},
     {"measure"},
     "made for the curve at 1/12 octave from 9.888 Hz to 20.48 kHz (131072 frames at 48000 Hz), "
     "not for the ten tones"},
};

class OtherTones : public CurveCli, public ::testing::WithParamInterface<OtherTonesCase> {};

TEST_P(OtherTones, AreRefusedWithALineAndNothingIsMeasured) {
  const OtherTonesCase& c = GetParam();
  const std::string Cal = File("other.cal");
  std::vector<std::string> Calibrate = {"calibrate", "--save", Cal};
  Calibrate.insert(Calibrate.end(), c.calibrate.begin(), c.calibrate.end());
  // The calibration itself has to succeed, so that the exit code 1 below can only come from the
  // command that loads it.
  ASSERT_EQ(Run(Calibrate), 0) << Errors;
  std::vector<std::string> Args = c.run;
  Args.insert(Args.end(), {"--calibration", Cal, "--windows", "1"});
  EXPECT_EQ(Run(Args), 1);
  EXPECT_NE(Errors.find("calibration " + Cal + " refused: " + c.reason), std::string::npos)
      << Errors;
  EXPECT_EQ(Out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(SavedCalibrations, OtherTones, ::testing::ValuesIn(kOtherTones),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurveCli, TheZmaAndCsvFilesReadBackToThePrintedCurve) {
  const std::string Zma = (Dir.path() + "/driver.zma").toStdString();
  const std::string Csv = (Dir.path() + "/driver.csv").toStdString();
  ASSERT_EQ(Run({"curve", "--fixture", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
                 "--resolution", "1/6", "--zma", Zma, "--csv-file", Csv, "--json"}),
            0)
      << Errors;
  const QJsonArray Printed = Json()["points"].toArray();
  for (const std::string& File : {Zma, Csv}) {
    std::string Text, Error;
    ASSERT_TRUE(curve::ReadTextFile(File, Text, &Error)) << Error;
    curve::Curve Back;
    // The same call reads both formats, told only the text and not which of the two it is.
    ASSERT_TRUE(curve::ParseCurve(Text, Back, &Error)) << Error;
    // Asserted, because the loop takes its index from the file's points and uses it on the printed
    // ones.
    ASSERT_EQ(Back.size(), static_cast<std::size_t>(Printed.size())) << File;
    for (std::size_t i = 0; i < Back.size(); ++i) {
      const QJsonValue P = Printed[static_cast<int>(i)];
      // The output prints nine significant digits, the files twelve.
      const double F = P["frequency_hz"].toDouble(), Abs = P["abs_ohm"].toDouble();
      EXPECT_NEAR(static_cast<double>(Back[i].f), F, 1e-8 * F);
      EXPECT_NEAR(static_cast<double>(Back[i].z.real()), P["re_ohm"].toDouble(), 1e-8 * Abs);
      EXPECT_NEAR(static_cast<double>(Back[i].z.imag()), P["im_ohm"].toDouble(), 1e-8 * Abs);
    }
  }
}

// A lossy coil: the semi-inductance the fit chooses, a pure Le it can be forced to, and a fit
// range that keeps to the resonance.
struct CoilCase {
  const char* name;
  std::vector<std::string> options;
  const char* coil;
  // True when the chosen coil model leaves a residual the fit cannot explain. The flag stands for
  // three signs that have to agree: "explained" in the JSON, its "warning" text and the warning
  // line in the log.
  bool warned;
  int points;  // fitted; 0: not checked
};

void PrintTo(const CoilCase& c, std::ostream* os) { *os << c.name; }

const CoilCase kCoilCases[] = {
    {"ChosenByTheFit", {}, "lr2", false, 0},
    {"ForcedToAPureLe", {"--coil", "le"}, "le", true, 0},
    // 1/6 octave: 19 tones from 20 Hz to 200 Hz.
    {"InTheFitRange", {"--fit-from", "20", "--fit-to", "200"}, "lr2", false, 19},
};

class SpeakerCoilCli : public CurveCli, public ::testing::WithParamInterface<CoilCase> {};

TEST_P(SpeakerCoilCli, PrintsTheCoilModelAndTheResidualAndWarnsWhenItIsUnexplained) {
  const CoilCase& c = GetParam();
  // L2 and R2 make the coil lossy, so that a plain Le cannot follow it. The options of the case
  // come after these arguments.
  std::vector<std::string> Args = {
      "speaker",      "--fixture", "speaker(Re=5.6,Le=0.25mH,Fs=38,Qms=4.5,Qes=0.42,L2=0.5mH,R2=2)",
      "--resolution", "1/6",       "--json"};
  Args.insert(Args.end(), c.options.begin(), c.options.end());
  ASSERT_EQ(Run(Args), 0) << Errors;
  const QJsonObject Run0 = Json()["runs"].toArray()[0].toObject();
  EXPECT_EQ(Run0["coil"].toString().toStdString(), c.coil);
  const QJsonObject Residual = Run0["residual"].toObject();
  EXPECT_GT(Residual["rms_relative"].toDouble(), 0);
  EXPECT_GT(Residual["chi2_per_dof"].toDouble(), 0);
  EXPECT_EQ(Residual["explained"].toBool(), !c.warned);
  EXPECT_EQ(Run0["warning"].isString(), c.warned);
  EXPECT_EQ(Errors.find("warning: free air: the fit's residual") != std::string::npos, c.warned)
      << Errors;
  if (c.points > 0) {
    EXPECT_EQ(Residual["points"].toInt(), c.points);
  }
  // A fit forced onto the wrong coil model is not held to the true Qts, which is 4.5 * 0.42 / 4.92
  // = 0.384.
  if (!c.warned) {
    EXPECT_NEAR(Run0["parameters"]["Qts"]["value"].toDouble() / (4.5 * 0.42 / 4.92), 1, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(LossyCoil, SpeakerCoilCli, ::testing::ValuesIn(kCoilCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurveCli, AnAverageOfWindowsIsFittedOnAllItsBlocks) {
  ASSERT_EQ(Run({"speaker", "--fixture", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
                 "--resolution", "1/3", "--average", "3", "--json"}),
            0)
      << Errors;
  const QJsonObject Run0 = Json()["runs"].toArray()[0].toObject();
  // Three windows give six blocks, two to a window; a fit on the last window alone would report
  // fewer.
  EXPECT_EQ(Run0["blocks"].toInt(), 6);
  EXPECT_EQ(Run0["window"].toInt(), 3);
  EXPECT_NEAR(Run0["parameters"]["Fs"]["value"].toDouble() / 42, 1, 0.01);
}

// Both runs of an added mass are written, the second beside the first; fitted again from the
// files, they give the live parameters and uncertainties: to the printed digits from our CSV and
// ZMA, which carry each tone's uncertainty and the fit's facts, and within the live
// uncertainties from a ZMA without our comment lines, whose tones are weighed by |Z|.
TEST_F(CurveCli, SavedCurvesOfBothRunsFitAsTheLiveRuns) {
  const std::string Zma = File("woofer.zma"), Csv = File("woofer.csv");
  ASSERT_EQ(Run({"speaker", "--fixture", Fixture(kWoofer), "--added-mass", "12", "--sd", "133",
                 "--resolution", "1/6", "--zma", Zma, "--csv-file", Csv, "--json"}),
            0)
      << Errors;
  // Parsed before the loop below, whose runs empty the output that Json() reads.
  const QJsonObject Live = Json();
  // The command is given only the names of the first run. It makes those of the second by putting
  // "-added-mass" before the extension.
  const std::string Zma2 = File("woofer-added-mass.zma"), Csv2 = File("woofer-added-mass.csv");
  const std::string Foreign = File("foreign.zma"), Foreign2 = File("foreign-added-mass.zma");
  for (const std::string& F : {Zma, Csv, Zma2, Csv2}) {
    std::string Text, Error;
    ASSERT_TRUE(curve::ReadTextFile(F, Text, &Error)) << Error;
    EXPECT_NE(Text.find("varnel-cli speaker --fixture speaker(Re=6.2"), std::string::npos) << F;
    const bool Second = F == Zma2 || F == Csv2;
    EXPECT_NE(Text.find(Second ? "added mass run, " : "free air run, "), std::string::npos) << F;
    if (F != Zma && F != Zma2) continue;
    // What another program writes: no comment lines of ours.
    std::istringstream Lines(Text);
    std::string Line, Plain;
    // Only the lines that begin with "* varnel-" are dropped; the tones and whatever other lines
    // the file has stay as they were written.
    while (std::getline(Lines, Line))
      if (Line.rfind("* varnel-", 0) != 0) Plain += Line + "\n";
    ASSERT_TRUE(curve::WriteTextFile(F == Zma ? Foreign : Foreign2, Plain, &Error)) << Error;
  }
  struct TFromFiles {
    std::string First, Second;
    double Tolerance;  // relative, of values and uncertainties; 0: within the live uncertainty
  };
  const TFromFiles Cases[] = {{Csv, Csv2, 1e-6}, {Zma, Zma2, 1e-6}, {Foreign, Foreign2, 0}};
  for (const TFromFiles& From : Cases) {
    // No fixture is given: the curves come from the two files. The added mass and the area are
    // passed again with the same values as in the live run, so that Vas can be compared.
    ASSERT_EQ(Run({"speaker", "--file", From.First, "--file2", From.Second, "--added-mass", "12",
                   "--sd", "133", "--json"}),
              0)
        << Errors;
    const QJsonObject Saved = Json();
    const auto Expect = [&](const QJsonObject& Got, const QJsonObject& Want, const char* Name,
                            const std::string& What) {
      const double V = Want[Name]["value"].toDouble(), U = Want[Name]["u"].toDouble();
      if (From.Tolerance > 0) {
        EXPECT_NEAR(Got[Name]["value"].toDouble(), V, From.Tolerance * std::fabs(V)) << What;
        EXPECT_NEAR(Got[Name]["u"].toDouble(), U, From.Tolerance * U) << What;
      } else {
        // Without the stored uncertainties the fit weighs the tones otherwise, so only the value
        // is compared, within twice the live uncertainty, and the new uncertainty is left
        // unchecked.
        EXPECT_NEAR(Got[Name]["value"].toDouble(), V, 2 * U) << What;
      }
    };
    for (int k = 0; k < 2; ++k) {
      const QJsonObject P = Saved["runs"].toArray()[k].toObject()["parameters"].toObject();
      const QJsonObject L = Live["runs"].toArray()[k].toObject()["parameters"].toObject();
      for (const char* Name : {"Re", "Le", "Fs", "Qms", "Qes", "Qts"})
        Expect(P, L, Name, From.First + " run " + std::to_string(k) + " " + Name);
    }
    // Vas draws on both runs, so it also shows that the second file was taken as the loaded one.
    Expect(Saved["mechanical"].toObject(), Live["mechanical"].toObject(), "Vas", From.First);
  }
}

TEST_F(CurveCli, TheAirAndTheConesDiameterSetVasAndTheSetUpIsPrinted) {
  ASSERT_EQ(
      Run({"speaker", "--fixture", Fixture(kWoofer), "--added-mass", "12", "--cone-diameter", "13",
           "--air-temperature", "30", "--air-pressure", "990", "--resolution", "1/6", "--json"}),
      0)
      << Errors;
  const QJsonObject R = Json();
  const QJsonObject M = R["mechanical"].toObject();
  // The density comes from the ideal gas law and C2 is the speed of sound squared. In their
  // product the temperature cancels and 1.4 * 99000 Pa = 138600 Pa remains, so Vas here depends on
  // the pressure alone and comes to about 15.9 litres.
  const double Kelvin = 303.15, Rho = 99000 / (287.05 * Kelvin), C2 = 1.4 * 287.05 * Kelvin;
  // A diameter of 13 cm gives 0.01327 m2, printed as 132.7 cm2.
  const double Sd = 3.14159265358979 * 0.13 * 0.13 / 4;
  const double Ws = kTwoPi * kWoofer.fs, Cms = 1 / (Ws * Ws * kWoofer.mmsG * 1e-3);
  EXPECT_NEAR(M["Vas"]["value"].toDouble() / (Rho * C2 * Sd * Sd * Cms * 1e3), 1, 0.01);
  // Kms is the inverse of Cms and is printed in N/mm: 1 / 6.53e-4 m/N is 1532 N/m, or 1.53 N/mm,
  // which the factor 1e3 accounts for.
  EXPECT_NEAR(M["Kms"]["value"].toDouble() * Cms * 1e3, 1, 0.01);
  EXPECT_NEAR(M["Rms"]["value"].toDouble() / (Ws * kWoofer.mmsG * 1e-3 / kWoofer.qms), 1, 0.01);
  EXPECT_GT(M["eta0"]["value"].toDouble(), 0);
  EXPECT_DOUBLE_EQ(M["air"]["temperature_c"].toDouble(), 30);
  EXPECT_DOUBLE_EQ(M["air"]["pressure_hpa"].toDouble(), 990);
  EXPECT_NEAR(M["sd_cm2"].toDouble(), Sd * 1e4, 1e-6);
  const QJsonObject Run0 = R["runs"].toArray()[0].toObject();
  EXPECT_EQ(Run0["tones"].toInt(), Run0["points"].toArray().size());
  EXPECT_EQ(Run0["period_frames"].toInt(), 65536);
  EXPECT_EQ(Run0["rate_hz"].toInt(), 48000);
  EXPECT_GT(Run0["crest_factor"].toDouble(), 2);
  EXPECT_NEAR(Run0["parameters"]["EBP"]["value"].toDouble(), kWoofer.fs / kWoofer.qes, 0.5);
}

// The card's inputs load a large R; only a load step on the curve's tones takes that out.
TEST_F(CurveCli, ALargeRWithoutALoadStepIsWarnedOf) {
  const std::string Woofer = "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)";
  const std::string Cal = File("load.cal");
  // Made with the resolution and the R of the case that loads it; a calibration on other tones
  // would be refused before any fit.
  ASSERT_EQ(Run({"calibrate", "--curve", "--resolution", "1/3", "-R", "47", "--load", "47",
                 "--save", Cal}),
            0)
      << Errors;
  struct TCase {
    std::vector<std::string> Args;
    bool Warned;
  };
  const TCase Cases[] = {
      {{"-R", "47"}, true},
      {{"-R", "10"}, false},
      {{"-R", "47", "--calibration", Cal}, false},
      {{"-R", "47", "--input-impedance", "22k||100p"}, false},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Args = {"speaker", "--fixture", Woofer, "--resolution", "1/3"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    ASSERT_EQ(Run(Args), 0) << Errors;
    EXPECT_EQ(Errors.find("warning: with R = 47 Ohm the card's inputs load") != std::string::npos,
              C.Warned)
        << C.Args.size() << Errors;
  }
}

// The card's input across R, entered, comes out of the curve as it does out of the ten tones:
// the figures that scale with |Z| are then unbiased, where the loading lifts them without it.
TEST_F(CurveCli, AnEnteredInputImpedanceTakesTheCardsLoadingOutOfTheFit) {
  sim::Config C;
  C.clock = sim::ClockMode::FreeRunning;
  for (int Ch = 0; Ch < 2; ++Ch) {
    // Both inputs get the values that "22k||100p" names in the run below, so the entered impedance
    // is exactly the card's.
    C.inputResistance[Ch] = 22e3L;
    C.inputCapacitance[Ch] = 100e-12L;
  }
  sim::UseSimulatorOnly(C);
  // At the resonance the motional resistance Re * Qms / Qes adds to Re: 6.2 * (1 + 3.1 / 0.45) =
  // 48.9 Ohm.
  const double Re = kWoofer.re, Zmax = Re * (1 + kWoofer.qms / kWoofer.qes);
  struct TTruth {
    const char* Name;
    double Value;
  };
  const TTruth Truths[] = {{"Re", Re}, {"Le", kWoofer.leMh}, {"Zmax", Zmax}};
  for (const bool Entered : {false, true}) {
    // The model is fixed to a pure Le, which is what the fixture has, and the tolerance of R is
    // set to zero so that it does not widen the uncertainty the result is tested against.
    std::vector<std::string> Args = {
        "speaker", "--fixture", Fixture(kWoofer), "-R", "47", "--coil", "le", "--resolution",
        "1/6",     "--json",    "--r-tolerance",  "0"};
    if (Entered) Args.insert(Args.end(), {"--input-impedance", "22k||100p"});
    ASSERT_EQ(Run(Args), 0) << Errors;
    const QJsonObject P = Json()["runs"].toArray()[0].toObject()["parameters"].toObject();
    for (const TTruth& T : Truths) {
      const double Got = P[T.Name]["value"].toDouble(), U = P[T.Name]["u"].toDouble();
      if (Entered) {
        EXPECT_NEAR(Got, T.Value, 2 * U) << T.Name;
        EXPECT_NEAR(Got / T.Value, 1, 2e-4) << T.Name;
      } else {
        // 22 kOhm across 47 Ohm lowers the effective R by about 0.2 %, so the impedance reads that
        // much too high: more than the 0.1 % asked for here and ten times the 2e-4 allowed once
        // the input is entered.
        EXPECT_GT(Got / T.Value - 1, 1e-3) << T.Name;
      }
    }
    EXPECT_EQ(Errors.find("the card's inputs load") != std::string::npos, !Entered) << Errors;
  }
}

// The stated uncertainties cover on the program's default card: over fits of independent noise
// the truth lies within two of them in nine fits of ten, for every figure, although the card's
// own errors (its input across R, the crosstalk, the calibration's noise) do not average out.
TEST_F(CurveCli, TheUncertaintiesOfTheFitCoverTheTruthOnATypicalCard) {
  constexpr int kFits = 30;
  const double Qts = kWoofer.qms * kWoofer.qes / (kWoofer.qms + kWoofer.qes);
  struct TTruth {
    const char* Name;
    double Value;
  };
  const TTruth Truths[] = {{"Fs", kWoofer.fs}, {"Qms", kWoofer.qms}, {"Qes", kWoofer.qes},
                           {"Qts", Qts},       {"Re", kWoofer.re},   {"Le", kWoofer.leMh}};
  int Covered[std::size(Truths)] = {};
  for (int Fit = 0; Fit < kFits; ++Fit) {
    sim::Config C = sim::TypicalConfig();
    C.clock = sim::ClockMode::FreeRunning;
    // The seeds run from 1000 to 1029: the noise differs from fit to fit, yet repeats from one run
    // of the test to the next.
    C.seed = 1000 + static_cast<std::uint32_t>(Fit);
    sim::UseSimulatorOnly(C);
    ASSERT_EQ(Run({"speaker", "--fixture", Fixture(kWoofer), "--resolution", "1/3", "--coil", "le",
                   "--r-tolerance", "0", "--json"}),
              0)
        << Errors;
    const QJsonObject P = Json()["runs"].toArray()[0].toObject()["parameters"].toObject();
    for (std::size_t k = 0; k < std::size(Truths); ++k) {
      const double Error = P[Truths[k].Name]["value"].toDouble() - Truths[k].Value;
      const double U = P[Truths[k].Name]["u"].toDouble();
      if (std::fabs(Error) <= 2 * U) ++Covered[k];
    }
  }
  // The integer division rounds nine tenths of the fits up: (9 * 30 + 9) / 10 is 27, so at most
  // three of the thirty may miss, counted for each figure by itself.
  for (std::size_t k = 0; k < std::size(Truths); ++k)
    EXPECT_GE(Covered[k], (9 * kFits + 9) / 10) << Truths[k].Name;
}

TEST_F(CurveCli, ASavedCurveThatCannotBeReadIsNamed) {
  EXPECT_EQ(Run({"speaker", "--file", File("missing.zma")}), 1);
  EXPECT_NE(Errors.find("cannot read " + File("missing.zma")), std::string::npos) << Errors;
  EXPECT_EQ(Out.str(), "");
}

TEST_F(CurveCli, AnAddedMassNeedsASimulatedSpeakerWithItsMovingMass) {
  // The fixture text has no Mms, without which the simulation cannot tell how far an added mass
  // lowers the resonance.
  EXPECT_EQ(Run({"speaker", "--fixture", "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)",
                 "--added-mass", "10", "--sd", "133"}),
            1);
  EXPECT_EQ(Out.str(), "");
}

TEST_F(CurveCli, ACurveWithoutAResonanceGivesNoParametersAndFails) {
  // A resistor and a coil in series have an impedance that only rises with frequency, so there is
  // no peak to fit. The reason is expected on the output and not in the log, together with exit
  // code 1.
  EXPECT_EQ(Run({"speaker", "--fixture", "8R+1mH", "--resolution", "1/3"}), 1);
  EXPECT_NE(Out.str().find("no loudspeaker parameters: no resonance peak"), std::string::npos)
      << Out.str();
}

}  // namespace
