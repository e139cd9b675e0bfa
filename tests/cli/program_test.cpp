// varnel-cli as a user runs it, on the simulated card: as a separate process for what the shell
// sees (exit codes, standard output and error), and in this process where the simulated card's
// mixer has to be looked at after a run.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calibration_file.h"
#include "platform/accounting.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_mixer.h"
#include "platform/faults.h"
#include "tests/cli/child_process.h"
#include "tests/support/qt_core.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_options.h"

namespace {

// Checks the command-line program from two sides. The Cli fixtures start it as a child with a
// settings file and journal folder of their own, then compare exit code, standard output and
// standard error; the InProcess fixtures call RunMeasure directly, so that the simulated mixer and
// the resource counts can be read once it returns. Exit codes follow one scheme throughout: 0 for
// success, 1 for a run that failed, 2 for a bad argument and 128 plus the number for a signal.
// Tests that interrupt a run first wait for a complete line of output, so that the signal or fault
// meets a measurement in progress.
struct TRun {
  // -1 is no exit code that a test expects, so a run that never ended properly cannot pass for one
  // that did.
  int Code = -1;
  std::string Out, Err;
};

// Splits at the newlines and drops them. A newline at the very end adds no empty line: "a\nb\n"
// gives two entries, so back() is the last line with text. A carriage return would stay in its
// line.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> L;
  std::istringstream S(Text);
  for (std::string Line; std::getline(S, Line);) L.push_back(Line);
  return L;
}

// googletest builds a new fixture for each test, so each one has its own folder, settings and
// journals, and files from one test cannot reach another.
class Cli : public ::testing::Test {
 protected:
  // The variable is set in this process and inherited by the children started later, so it has to
  // be in place before the first start.
  Cli() {
    testsupport::EnsureCoreApplication();
    // The programs started here keep their mixer journals in the test's folder, never in the
    // user's, also when this executable runs outside CTest.
    qputenv("VARNEL_JOURNAL_DIR", (Dir.path() + "/journals").toLocal8Bit());
    // The ideal card, whatever the machine's own file says: these tests are about the program,
    // not about the card's imperfections.
    Settings = (Dir.path() + "/varnel.ini").toStdString();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a child reads it.
    std::ofstream(Settings) << "[Simulator]\nProfile=ideal\n";
  }

  // Puts the fixture's settings file in front, which works because options may stand before the
  // command. A test that needs another --config has to start the child itself.
  QStringList Args(const QStringList& Extra) const {
    return QStringList{"--config", QString::fromStdString(Settings)} + Extra;
  }

  // Runs the program to its end and returns all it wrote, with the two streams kept apart. A test
  // that must act while the program runs uses TChild directly.
  TRun Run(const QStringList& Extra) {
    TChild P;
    P.start(VARNEL_CLI, Args(Extra));
    // A fatal ASSERT is not possible in a function that returns a value, so a run that exceeds two
    // minutes is noted here and the result still goes back to the test.
    EXPECT_TRUE(P.Finish(120000));
    // Qt's exit code means something only after a normal exit; a crash is turned into -1 instead.
    return {P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1,
            P.readAllStandardOutput().toStdString(), P.readAllStandardError().toStdString()};
  }

  QTemporaryDir Dir;
  // Tests write to this path again before a run to try other settings. That replaces the whole
  // file, the ideal profile included.
  std::string Settings;
};

// What a test gives up on is ended with everything it started, not only the shell in front.
TEST_F(Cli, AChildThatDoesNotEndIsEndedWithItsWholeGroup) {
  TChild P;
  // The shell starts a grandchild in the background, prints its process number and waits, so that
  // there are two processes to end and the test knows the one behind the shell.
  P.start("bash", {"-c", "sleep 600 & echo $!; wait"});
  ASSERT_TRUE(P.waitForReadyRead(60000));
  const pid_t Sleeper = static_cast<pid_t>(P.readLine().trimmed().toLong());
  // toLong gives 0 for text that is not a number, and 0 would not name the sleeping process.
  ASSERT_GT(Sleeper, 0);
  // No time at all is allowed, so Finish has to report failure, and the shell must be gone when it
  // returns.
  EXPECT_FALSE(P.Finish(0));
  EXPECT_EQ(P.state(), QProcess::NotRunning);
  // Killed; a zombie until whoever adopted it reaps it.
  const auto Alive = [Sleeper] {
    // The line begins like "1234 (sleep) S": number, name, state. Reading by blanks works because
    // this name has none in it. Once the process has been reaped the file is gone, the reads fail
    // and the result is false.
    std::ifstream Stat("/proc/" + std::to_string(Sleeper) + "/stat");
    std::string Pid, Name, State;
    return Stat >> Pid >> Name >> State && State != "Z" && State != "X";
  };
  // The grandchild is not ours to wait for, so its end can only be polled; the limit keeps a
  // survivor from hanging the test.
  QDeadlineTimer Limit(30000);
  while (Alive() && !Limit.hasExpired()) QThread::yieldCurrentThread();
  EXPECT_FALSE(Alive());
}

// A calibration saved by one run and used by the next; one made for another R is refused.
TEST_F(Cli, CalibratesOnceAndMeasuresWithTheSavedCalibration) {
  const QString File = Dir.path() + "/card.cal";
  // No -R is given, so the file is made with the default of 10 ohm, which the refusal further down
  // names.
  const TRun C = Run({"--sim", "-q", "calibrate", "--open", "--load", "10", "--save", File});
  ASSERT_EQ(C.Code, 0) << C.Err;
  EXPECT_EQ(C.Out, "");
  // A second process that shares nothing with the first but the file, so the right label shows
  // that the saved values were read back and used.
  const TRun M = Run({"--sim", "-q", "measure", "--calibration", File, "--fixture", "2.2mH",
                      "--windows", "2", "--csv"});
  ASSERT_EQ(M.Code, 0) << M.Err;
  EXPECT_NE(M.Out.find("\"Lx= 2.2 mH\""), std::string::npos) << M.Out;

  // A different R is a failed run and not a bad argument: the option itself is well formed, and
  // the mismatch shows only when the file is read. Hence 1 and not 2.
  const TRun Other =
      Run({"--sim", "-q", "measure", "--calibration", File, "-R", "4.7", "--windows", "1"});
  EXPECT_EQ(Other.Code, 1);
  EXPECT_EQ(Other.Out, "");
  EXPECT_NE(Other.Err.find("refused: made with R = 10 ohm, not 4.7 ohm"), std::string::npos)
      << Other.Err;
  const TRun None = Run({"--sim", "-q", "measure", "--calibration", File + ".none"});
  EXPECT_EQ(None.Code, 1);
  EXPECT_NE(None.Err.find("refused: cannot read"), std::string::npos) << None.Err;
}

// A saved calibration whose short ratio is 0, written with a checksum that matches: no
// calibration run keeps such a short, so it is refused as the step would have been.
TEST_F(Cli, ASavedCalibrationWithValuesNoRunCouldMakeIsRefused) {
  const QString File = Dir.path() + "/card.cal";
  // A real run makes the file, so that the ratios changed below are the only implausible thing in
  // it.
  ASSERT_EQ(Run({"--sim", "-q", "calibrate", "--save", File}).Code, 0);
  calibration::Record Record;
  // Read and Write return the reason for a failure as text, and an empty text on success.
  ASSERT_EQ(calibration::Read(File.toStdString(), Record), "");
  // The reference matters: with a plain auto the loop would set copies to 0 and leave the record
  // as it was.
  for (auto& Ratio : Record.vector.shorted.ratio) Ratio = 0;
  ASSERT_EQ(calibration::Write(File.toStdString(), Record), "");
  const TRun M = Run(
      {"--sim", "-q", "measure", "--calibration", File, "--fixture", "2.2mH", "--windows", "1"});
  EXPECT_EQ(M.Code, 1);
  EXPECT_EQ(M.Out, "");
  EXPECT_NE(M.Err.find("refused: implausible values: Short refused: "), std::string::npos) << M.Err;
}

// Compares the whole of standard error, so one extra line would fail. The wording of the other
// refusals is tested on the parser alone; this test adds the program's name, the hint and the exit
// code.
TEST_F(Cli, BadArgumentsExitWithTwoAndOneMessageOnStandardError) {
  const TRun R = Run({"measure", "--windows", "0"});
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err,
            "varnel-cli: option '--windows' needs a whole number above 0, not '0'\n"
            "Try 'varnel-cli --help'.\n");
}

TEST_F(Cli, ListsTheSimulatedCardsDevicesWithTheirNegotiatedFormat) {
  const TRun R = Run({"--sim", "devices"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  // Compared as a whole, which fixes the order of the rows and the tabs between kind, index, name
  // and format, as a script would rely on them.
  EXPECT_EQ(R.Out,
            "output\t0\tSimulated sound card\tChannels=2, Sampling=48000, Bits=16\n"
            "input\t0\tSimulated sound card\tChannels=2, Sampling=48000, Bits=16\n"
            "mixer\t0\tSimulated sound card\t2 destinations\n");
  EXPECT_EQ(R.Err.find("error: "), std::string::npos) << R.Err;
}

TEST_F(Cli, TheDeviceListNamesTheWideFormatThatTheInputRecords) {
  // Replaces the settings the constructor wrote. Only the input's format follows Bits; the output
  // is still listed with 16.
  std::ofstream(Settings) << "[Simulator]\nBits=24\n";
  const TRun R = Run({"--sim", "devices"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Out.find("output\t0\tSimulated sound card\tChannels=2, Sampling=48000, Bits=16\n"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("input\t0\tSimulated sound card\tChannels=2, Sampling=48000, Bits=24\n"),
            std::string::npos)
      << R.Out;
}

// ALSA without any configuration: no real device opens, so the simulated card is all there is.
class CliWithoutAlsa : public Cli {
 protected:
  // Does what Run does, but with a changed environment for this one child; the test process keeps
  // its own.
  TRun RunWithoutAlsa(const QStringList& Extra) {
    const QString Empty = Dir.path() + "/empty-alsa.conf";
    // Creates the empty file: the stream opens it for writing and closes it again at once.
    std::ofstream(Empty.toStdString());
    TChild P;
    // A process environment replaces the inherited one entirely, so it starts as a full copy. That
    // also carries over the journal folder that the constructor set.
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("ALSA_CONFIG_PATH", Empty);
    P.setProcessEnvironment(Env);
    P.start(VARNEL_CLI, Args(Extra));
    EXPECT_TRUE(P.Finish(120000));
    return {P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1,
            P.readAllStandardOutput().toStdString(), P.readAllStandardError().toStdString()};
  }
};

TEST_F(CliWithoutAlsa, DevicesListsEverySkippedDeviceWithItsReason) {
  const TRun R = RunWithoutAlsa({"devices"});
  // Skipped devices are part of the listing and no failure of the command.
  EXPECT_EQ(R.Code, 0) << R.Err;
  bool Input = false, Output = false;
  for (const std::string& L : Lines(R.Out)) {
    // rfind with position 0 tests for a prefix. The reason after "open: " is left open, and the
    // rows may come in any order among the others.
    Input |= L.rfind("skipped\t-1\tinput default\topen: ", 0) == 0;
    Output |= L.rfind("skipped\t-1\toutput default\topen: ", 0) == 0;
  }
  EXPECT_TRUE(Input && Output) << R.Out;
}

TEST_F(CliWithoutAlsa, RunsOnTheSimulatedCardThatNobodyChoseAreRefusedWithEverySkippedDevice) {
  for (const char* Command : {"measure", "calibrate", "curve", "speaker"}) {
    SCOPED_TRACE(Command);
    // The commands take different options: calibrate needs --save and refuses --windows, while the
    // other three accept --windows and --csv.
    const bool Calibrate = std::string(Command) == "calibrate";
    const TRun R = Calibrate ? RunWithoutAlsa({"-q", Command, "--save", "never-written.cal"})
                             : RunWithoutAlsa({"-q", Command, "--windows", "1", "--csv"});
    EXPECT_EQ(R.Code, 1) << R.Err;
    EXPECT_EQ(R.Out, "") << "no simulated number may pass for a reading";
    // The name is relative, so parent and child look in the same working directory.
    EXPECT_FALSE(QFileInfo::exists("never-written.cal"));
    EXPECT_NE(R.Err.find("varnel-cli: no real sound card could be opened, only the simulated one"),
              std::string::npos)
        << R.Err;
    EXPECT_NE(R.Err.find("error:   input default: open: Unknown PCM default"), std::string::npos)
        << R.Err;
    EXPECT_NE(R.Err.find("error:   output default: open: Unknown PCM default"), std::string::npos)
        << R.Err;
  }
  // The same environment with --sim added: what was refused above is allowed as soon as the user
  // asks for the simulated card.
  const TRun Chosen = RunWithoutAlsa({"-q", "measure", "--sim", "--windows", "1", "--csv"});
  EXPECT_EQ(Chosen.Code, 0) << Chosen.Err;
  EXPECT_EQ(Chosen.Err.find("no real sound card"), std::string::npos) << Chosen.Err;
}

TEST_F(Cli, EveryLineOfTheSettingsFileThatIsNotReadIsNamedByItsNumber) {
  std::ofstream(Settings) << "[Simulator]\nR=0\nnot a key\nSeed=4294967296\n  Noise=0\n";
  const TRun R = Run({"--sim", "-q", "devices"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  const std::string File = "varnel-cli: Settings file " + Settings + ", line ";
  EXPECT_EQ(R.Err, File + "2: [Simulator] Bad value for R: 0\n" + File +
                       "3: 'not a key' is neither a [section], a key=value pair nor a "
                       "comment; it is not read\n" +
                       File + "4: [Simulator] Bad value for Seed: 4294967296\n");
}

TEST_F(Cli, AnUnusableSettingsFileIsABadArgument) {
  // An empty name, a folder and a file that does not exist: three ways in which the option fails
  // before any command runs.
  for (const QString& Config : {QString(), Dir.path(), Dir.path() + "/none.ini"}) {
    TChild P;
    // Started without Args, which would put the fixture's own valid --config in front.
    P.start(VARNEL_CLI, {"--config", Config, "--sim", "devices"});
    ASSERT_TRUE(P.Finish(60000));
    EXPECT_EQ(P.exitCode(), 2) << Config.toStdString();
    EXPECT_EQ(P.readAllStandardOutput(), "");
    EXPECT_NE(P.readAllStandardError().indexOf("option '--config'"), -1);
  }
}

TEST_F(Cli, ADeviceTheUserNamesIsEchoedAsGiven) {
  // The literals are broken after \xA9 because a hex escape takes in every hex digit that follows,
  // and the f of "fault" is one. 12345678901 does not fit into 32 bits, so it has to come back as
  // typed and not as a wrapped number.
  struct Case {
    const char* Given;
    const char* Says;
  } Cases[] = {
      {"D\xC3\xA9"
       "fault",
       "no output device matches 'D\xC3\xA9"
       "fault'"},
      {"12345678901", "there is no output device 12345678901"},
      {"7", "there is no output device 7"},
  };
  for (const Case& C : Cases) {
    const TRun R = Run({"--sim", "measure", "--output", QString::fromUtf8(C.Given)});
    // The parser lets these values through, since any text may name a device. They are refused
    // when the card's devices are known, yet still count as bad arguments.
    EXPECT_EQ(R.Code, 2) << C.Given;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
  }
}

TEST_F(Cli, WritesTheMixerReportToStandardOutput) {
  const TRun R = Run({"--sim", "-q", "mixer-report"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("--- Data mask ---\r\n", 0), 0u) << R.Out;
  EXPECT_NE(R.Out.find("\r\nDevice 0, Simulated sound card\r\n"), std::string::npos);
  EXPECT_NE(R.Out.find(" Destination 1, \"Recording\""), std::string::npos);
  // 19 is the length of the closing line: 17 characters and the carriage return and newline behind
  // them.
  EXPECT_EQ(R.Out.substr(R.Out.size() - 19), "------ End ------\r\n");
  EXPECT_EQ(R.Err, "");
}

TEST_F(Cli, MeasuresAnInductorAsCsv) {
  const TRun R = Run({"-q", "measure", "--sim", "--fixture", "2.2mH", "--windows", "2", "--csv"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const std::vector<std::string> L = Lines(R.Out);
  // The header and at least two rows; the rows themselves are counted at the end.
  ASSERT_GT(L.size(), 2u) << R.Out;
  // The window's fields, then the reading's.
  EXPECT_EQ(L[0],
            "window,frequency_hz,re_ohm,im_ohm,fit,fit_value,label,model,main,main_value,main_u,"
            "secondary,secondary_value,secondary_u,status,z_ohm,u_z_ohm,theta_deg,u_theta_deg,"
            "rs_ohm,u_rs_ohm,xs_ohm,u_xs_ohm,in_range,k,u_main_scatter,u_main_calibration,"
            "u_main_r_tolerance,u_main_input,u_main_stray,u_main_quantisation,input_device,"
            "output_device,simulated");
  // Windows are numbered from 1, so entry 0 stays unused.
  int Windows[3] = {0, 0, 0};
  for (std::size_t i = 1; i < L.size(); ++i) {
    std::vector<std::string> F;
    std::istringstream S(L[i]);
    // Splits at every comma without regard to quotes, which holds as long as no label or device
    // name in these rows contains one. The field count below would catch it.
    for (std::string Field; std::getline(S, Field, ',');) F.push_back(Field);
    ASSERT_EQ(F.size(), 34u) << L[i];
    const int W = std::stoi(F[0]);
    // Must stop the test, because W is used as an index right after it.
    ASSERT_TRUE(W == 1 || W == 2) << L[i];
    ++Windows[W];
    const double F0 = std::stod(F[1]), Im = std::stod(F[3]);
    // An inductor's reactance is 2 * pi * f * L: 2.2 mH at 1000 Hz gives about 13.8 ohm, with 0.14
    // ohm allowed. The tolerance is taken from the measured value, so a negative reactance fails
    // as well.
    EXPECT_NEAR(Im, 2 * M_PI * F0 * 2.2e-3, 0.01 * Im) << L[i];
    EXPECT_EQ(F[4], "L");
    // The fit may be off by 0.2 percent, 4.4 uH here. The reading's main value in field 9 is held
    // to 0.05 percent, or 1.1 uH.
    EXPECT_NEAR(std::stod(F[5]), 2.2e-3, 2.2e-3 * 0.002);
    EXPECT_EQ(F[6], "\"Lx= 2.2 mH\"");
    EXPECT_EQ(F[7], "\"R+L\"");
    EXPECT_EQ(F[8], "\"L\"");
    EXPECT_NEAR(std::stod(F[9]), 2.2e-3, 2.2e-3 * 5e-4);
    EXPECT_EQ(F[14], "\"\"");  // no status
    // The series reactance of the reading repeats the im_ohm of the same row; the narrow margin
    // leaves room for the rounding of printed numbers and no more.
    EXPECT_NEAR(std::stod(F[21]), Im, 1e-9 * Im);
    EXPECT_EQ(F[23], "1");
    EXPECT_EQ(F[31], "\"Simulated sound card\"");
    EXPECT_EQ(F[32], "\"Simulated sound card\"");
    EXPECT_EQ(F[33], "1") << "a simulated run says so in every row";
  }
  // A window gives one row for each of its frequencies: at least five, and the same number in both
  // windows.
  EXPECT_GE(Windows[1], 5);
  EXPECT_EQ(Windows[1], Windows[2]);
}

TEST_F(Cli, MeasuresACapacitorAsOneJsonObjectPerWindow) {
  const TRun R = Run({"-q", "measure", "--sim", "--fixture", "470nF", "--windows=2", "--json"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  const std::vector<std::string> L = Lines(R.Out);
  // One object per line and nothing else on standard output, so a reader can parse line by line.
  ASSERT_EQ(L.size(), 2u) << R.Out;
  for (int i = 0; i < 2; ++i) {
    QJsonParseError Error;
    const QJsonDocument D = QJsonDocument::fromJson(QByteArray::fromStdString(L[i]), &Error);
    ASSERT_EQ(Error.error, QJsonParseError::NoError) << L[i];
    const QJsonObject W = D.object();
    EXPECT_EQ(W["window"].toInt(), i + 1);
    // Every window, the first included, holds a second of blocks of one period each.
    EXPECT_EQ(W["block_frames"].toInt(), 2048);
    EXPECT_EQ(W["rate_hz"].toInt(), 48000);
    // 48000 / 2048 is about 23.4, so at least 24 blocks are needed to fill the second.
    EXPECT_GE(W["blocks"].toInt() * 2048, 48000);
    EXPECT_EQ(W["label"].toString(), "Cx= 470 nF");
    EXPECT_EQ(W["input_device"].toString(), "Simulated sound card");
    EXPECT_EQ(W["output_device"].toString(), "Simulated sound card");
    EXPECT_TRUE(W["simulated"].toBool());
    EXPECT_EQ(W["fit"]["kind"].toString(), "C");
    EXPECT_NEAR(W["fit"]["value"].toDouble(), 470e-9, 470e-9 * 0.002);
    const QJsonArray Points = W["points"].toArray();
    ASSERT_GE(Points.size(), 5);
    for (const QJsonValue& P : Points) {
      // A capacitor's reactance is negative: -1 / (2 * pi * f * C), about -339 ohm for 470 nF at
      // 1000 Hz. That is why the tolerance below needs the absolute value.
      const double Expected = -1 / (2 * M_PI * P["frequency_hz"].toDouble() * 470e-9);
      EXPECT_NEAR(P["im_ohm"].toDouble(), Expected, 0.01 * std::fabs(Expected));
    }
  }
}

TEST_F(Cli, PrintsTheMicroSignOfTheLabelInUtf8) {
  const TRun R = Run({"-q", "measure", "--sim", "--fixture", "22uH", "--windows", "1"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("Window 1 (", 0), 0u) << R.Out;
  // C2 B5 is the micro sign in UTF-8. The H can follow the escape directly because it is not a hex
  // digit.
  EXPECT_NE(R.Out.find("): Lx= 22 \xC2\xB5H  L = "), std::string::npos) << R.Out;
}

// The termination signals a user sends (Ctrl-C, kill, closing the terminal).
struct SignalCase {
  // Becomes the last part of the test's name, for which googletest takes letters, digits and
  // underscores.
  const char* name;
  int signal;
};

// googletest finds this by argument type and prints the name in its messages instead of the bytes
// of the struct.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

std::string SignalName(const ::testing::TestParamInfo<SignalCase>& i) { return i.param.name; }

// Shared by the test on the child process and the one in this process, so both cover the same
// signals.
const auto kSignals = ::testing::Values(
    SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGHUP", SIGHUP});

class CliSignal : public Cli, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignal, DuringAMeasurementStopsItCleanly) {
  const int Number = GetParam().signal;
  TChild P;
  // Without --windows the measurement has no end of its own; the signal has to stop it.
  P.start(VARNEL_CLI, Args({"measure", "--sim", "--fixture", "2.2mH", "--json"}));
  ASSERT_TRUE(P.waitForStarted());
  std::string Out;
  // Waits for a whole line, so the signal arrives while windows are being measured. The wait
  // returns false on a timeout or when the child ends, and the loop then leaves the verdict to the
  // ASSERT below.
  while (Out.find('\n') == std::string::npos && P.waitForReadyRead(60000))
    Out += P.readAllStandardOutput().toStdString();
  ASSERT_NE(Out.find('\n'), std::string::npos) << P.readAllStandardError().toStdString();
  kill(static_cast<pid_t>(P.processId()), Number);
  ASSERT_TRUE(P.Finish(60000));
  // A signal that nobody handled would show as a crash exit. A normal one means that the program
  // caught it and chose its code by the shell's custom: 130 for SIGINT, 143 for SIGTERM and 129
  // for SIGHUP.
  EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(P.exitCode(), 128 + Number);
  const std::vector<std::string> Err = Lines(P.readAllStandardError().toStdString());
  ASSERT_FALSE(Err.empty());
  std::size_t Signal = 0;
  // Start-up messages may come before this line, so it is searched for; from there on the order
  // counts.
  const std::string Said = "Signal " + std::to_string(Number) + ": stopping.";
  while (Signal < Err.size() && Err[Signal] != Said) ++Signal;
  ASSERT_LT(Signal, Err.size());
  EXPECT_EQ(Err[Signal + 1], "Stop measurement.");
  // The mixer's farewell as the last line shows that the program was taken down in order and not
  // left halfway.
  EXPECT_EQ(Err.back(), "MixerOut destroyed.");
  for (const std::string& Line : Err) EXPECT_NE(Line.rfind("error: ", 0), 0u) << Line;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, kSignals, SignalName);

// Standard output that fails: a full disk, a reader that has gone away.
struct OutputCase {
  const char* name;
  // The place of the command is marked by %1, which QString::arg fills in.
  const char* shell;  // %s: the command; prints the program's exit code last
  // The system's own text for the error, as it has to appear in brackets at the end of the
  // message.
  const char* reason;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CliOutput : public Cli, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CliOutput, EndsTheRunInOrderWithExitOne) {
  QStringList Quoted;
  // Single quotes keep the shell from changing an argument; they hold as long as no argument
  // contains one itself.
  for (const QString& A : Args({"measure", "--sim", "--fixture", "2.2mH", "--csv"}))
    Quoted << "'" + A + "'";
  const QString Command = QString(GetParam().shell).arg("'" VARNEL_CLI "' " + Quoted.join(' '));
  TChild P;
  // bash by name, because PIPESTATUS does not exist in every shell. It gives the code of the
  // program, where $? would give that of head.
  P.start("bash", {"-c", Command});
  ASSERT_TRUE(P.Finish(120000));
  const std::vector<std::string> Out = Lines(P.readAllStandardOutput().toStdString());
  const std::vector<std::string> Err = Lines(P.readAllStandardError().toStdString());
  ASSERT_FALSE(Out.empty());
  // The program's own rows go to the full device or to head, so the echoed code is what arrives
  // here. Death by SIGPIPE would have given 141; 1 means that the failed write was noticed and
  // handled.
  EXPECT_EQ(Out.back(), "1");
  bool Said = false;
  for (const std::string& L : Err)
    Said |= L == std::string("varnel-cli: standard output cannot be written (") +
                     GetParam().reason + ")";
  EXPECT_TRUE(Said) << P.readAllStandardError().toStdString();
  ASSERT_FALSE(Err.empty());
  // Even without a usable standard output the run goes through its normal ending.
  EXPECT_EQ(Err.back(), "MixerOut destroyed.");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliOutput,
    ::testing::Values(OutputCase{"FullDisk", "%1 >/dev/full; echo $?", "No space left on device"},
                      OutputCase{"ReaderGone", "%1 | head -n 3 >/dev/null; echo ${PIPESTATUS[0]}",
                                 "Broken pipe"}),
    [](const ::testing::TestParamInfo<OutputCase>& i) { return std::string(i.param.name); });

struct ListCase {
  const char* name;
  // Split at each blank before the start, so a single argument cannot contain one.
  const char* args;  // blank-separated
  // The last line on standard error is exactly "standard output cannot be written", or, when a
  // text held until the final flush fails there, that line with the reason in brackets.
  bool reasonMayFollow;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class CliList : public Cli, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CliList, ThatCannotBeWrittenFailsWithExitOne) {
  TChild P;
  // Opening /dev/full works and writing to it fails, so the error appears only when the text is
  // written out.
  P.setStandardOutputFile("/dev/full");
  P.start(VARNEL_CLI, Args(QString(GetParam().args).split(' ')));
  ASSERT_TRUE(P.Finish(60000));
  EXPECT_EQ(P.exitCode(), 1);
  const std::vector<std::string> Err = Lines(P.readAllStandardError().toStdString());
  ASSERT_FALSE(Err.empty());
  const std::string Said = "varnel-cli: standard output cannot be written";
  // With reasonMayFollow both forms pass: the bare sentence, or the sentence continued by a
  // bracket. Without it the last line has to match exactly.
  if (GetParam().reasonMayFollow && Err.back() != Said)
    EXPECT_EQ(Err.back().rfind(Said + " (", 0), 0u) << Err.back();
  else
    EXPECT_EQ(Err.back(), Said);
}

INSTANTIATE_TEST_SUITE_P(Lists, CliList,
                         ::testing::Values(ListCase{"Devices", "--sim devices", false},
                                           ListCase{"MixerReport", "--sim mixer-report", false},
                                           ListCase{"Help", "--help", true}),
                         [](const ::testing::TestParamInfo<ListCase>& i) {
                           return std::string(i.param.name);
                         });

// Standard output closed by the shell (">&-"): a command that prints says so at once; one that
// prints nothing runs.
struct ClosedCase {
  const char* name;
  const char* args;  // blank-separated
  // Also decides what is expected on standard error: the message belongs to code 1 and must be
  // absent with 0.
  int code;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class CliClosedOutput : public Cli, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(CliClosedOutput, IsSaidAsClosed) {
  QStringList Quoted;
  QStringList Extra = QString(GetParam().args).split(' ');
  // The cases are built before any fixture has a folder, so DIR holds its place until here.
  for (QString& A : Extra) A.replace("DIR", Dir.path());
  for (const QString& A : Args(Extra)) Quoted << "'" + A + "'";
  TChild P;
  // The redirection closes standard output for the program alone; the echo behind it still writes
  // to the pipe that this test reads.
  P.start("bash", {"-c", "'" VARNEL_CLI "' " + Quoted.join(' ') + " >&-; echo $?"});
  ASSERT_TRUE(P.Finish(120000));
  const std::vector<std::string> Err = Lines(P.readAllStandardError().toStdString());
  EXPECT_EQ(P.readAllStandardOutput().toStdString(), std::to_string(GetParam().code) + "\n");
  const std::string Said = "varnel-cli: standard output cannot be written (it is closed)";
  // Compares two truths: the message is the last line exactly when the expected code is 1.
  EXPECT_EQ(!Err.empty() && Err.back() == Said, GetParam().code == 1) << Err.size();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliClosedOutput,
    ::testing::Values(ClosedCase{"Devices", "--sim devices", 1},
                      ClosedCase{"Measure", "--sim measure --fixture 2.2mH --windows 1", 1},
                      ClosedCase{"Help", "--help", 1},
                      ClosedCase{"CalibrateToAFile", "--sim -q calibrate --save DIR/c.cal", 0}),
    [](const ::testing::TestParamInfo<ClosedCase>& i) { return std::string(i.param.name); });

// Every start puts back what a crashed run left taken over, --help too.
TEST_F(Cli, HelpAlsoLooksAtTheMixerJournal) {
  // The constructor only names this folder, and a stream does not create missing folders.
  QDir().mkpath(Dir.path() + "/journals");
  const std::string Journal =
      (Dir.path() + "/journals/Simulated_sound_card-12.journal").toStdString();
  std::ofstream(Journal) << "not a journal\n";
  // No --sim and no command: the journal must be looked at even by a run that prints the help and
  // ends.
  const TRun R = Run({"--help"});
  EXPECT_EQ(R.Code, 0);
  EXPECT_NE(R.Err.find("Mixer journal: " + Journal + " cannot be read; it is left alone."),
            std::string::npos)
      << R.Err;
}

// In this process the simulated card can be asked afterwards what its mixer holds.
class InProcess : public ::testing::Test {
 protected:
  // Before is read once the simulated card is in place. A test that installs another card later
  // must not compare with it.
  InProcess() {
    testsupport::EnsureCoreApplication();
    sim::Config C;
    C.clock = sim::ClockMode::FreeRunning;
    sim::UseSimulatorOnly(C);
    Before = sim::Mixer()->Values();
  }
  // Takes the options by value and sets the command and Sim itself, so it serves for measure only.
  // The log keeps the order of the messages and marks those that are not information with "error:
  // ".
  int Measure(TCliOptions O) {
    O.Command = TCommand::Measure;
    O.Sim = true;  // the simulated card alone, as --sim has it
    return RunMeasure(O, Out, [this](const std::string& Text, bool IsInfo) {
      Log.push_back((IsInfo ? "" : "error: ") + Text);
    });
  }
  // Looks for the complete line, the "error: " in front included.
  bool Logged(const std::string& Line) const {
    for (const std::string& L : Log)
      if (L == Line) return true;
    return false;
  }

  std::ostringstream Out;
  std::vector<std::string> Log;
  std::map<DWORD, std::vector<DWORD>> Before;
};

// Calls RunMeasure itself, because Measure would overwrite the command that the loop sets.
TEST_F(InProcess, ACalibrationThatFindsNoSignalEndsMeasureAndCalibrateWithExitOne) {
  for (const TCommand Command : {TCommand::Measure, TCommand::Calibrate}) {
    SCOPED_TRACE(Command == TCommand::Measure ? "measure" : "calibrate");
    // Starts from the card's present settings, so nothing but the gain and the noise changes.
    sim::Config C = sim::Card()->GetConfig();
    C.inputGain[0] = C.inputGain[1] = 0;  // nothing reaches the inputs
    C.noise = 0;
    sim::Card()->SetConfig(C);
    // Both rounds use the same fixture, and the first round's messages would be counted again in
    // the second.
    Log.clear();
    Out.str("");
    TCliOptions O;
    O.Command = Command;
    O.Sim = true;
    O.Save = Command == TCommand::Calibrate ? "never-written.cal" : "";
    // One window, so that the run would still end if the calibration let the silence through.
    O.Windows = 1;
    const int Code = RunMeasure(O, Out, [this](const std::string& Text, bool IsInfo) {
      Log.push_back((IsInfo ? "" : "error: ") + Text);
    });
    EXPECT_EQ(Code, 1);
    EXPECT_EQ(Out.str(), "");
    EXPECT_FALSE(QFileInfo::exists("never-written.cal"));
    int NoSignal = 0;
    // Each line that contains the text adds 1, so NoSignal is a number of lines and not just a yes
    // or no.
    for (const std::string& L : Log)
      NoSignal += L.find("No signal on amplitude calibration: input channel") != std::string::npos;
    std::string All;
    for (const std::string& L : Log) All += L + "\n";
    // Both channels are silent, yet one message is expected: the run ends at the first complaint
    // instead of going on.
    EXPECT_EQ(NoSignal, 1) << "said once, with its channel and the hint\n" << All;
    // A run that fails during calibration must still have given the mixer back.
    EXPECT_EQ(sim::Mixer()->Values(), Before);
  }
}

class InProcessSignal : public InProcess, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(InProcessSignal, DuringAMeasurementGivesBackEveryMixerControl) {
  const int Number = GetParam().signal;
  // The timer fires only while events are handled in this thread, so it acts from within the
  // running measurement.
  QTimer Poll;
  std::map<DWORD, std::vector<DWORD>> During;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Out.str().find('\n') == std::string::npos) return;
    // Stopped first, so that the signal is raised once.
    Poll.stop();
    // Read before the signal, while the run still holds the controls.
    During = sim::Mixer()->Values();
    // The handler runs in this same process; without one the signal would end the tests.
    raise(Number);
  });
  Poll.start(1);
  TCliOptions O;
  O.Input = "simulated";  // a part of the name, any case
  O.Fixture = "2.2mH";
  O.Format = TOutputFormat::Csv;
  EXPECT_EQ(Measure(O), 128 + Number);
  EXPECT_TRUE(Logged("Stop measurement."));
  // Gives the next line its meaning: had the run never touched the mixer, the values would be
  // equal at the end as well.
  EXPECT_NE(During, Before);  // the run had taken the controls over
  EXPECT_EQ(sim::Mixer()->Values(), Before);
  // The counts are kept for the whole process, so a handle or allocation left behind by the run
  // would show here.
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(platform::Accounts().allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, InProcessSignal, kSignals, SignalName);

// The sound server goes away in the middle of a measurement, on either side.
struct StreamCase {
  const char* name;
  // The name under which the fault is injected; line is the prefix that the error message carries
  // for the same side.
  const char* stream;
  const char* line;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class InProcessStream : public InProcess, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(InProcessStream, FaultEndsTheMeasurementWithExitOneAndGivesEverythingBack) {
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Out.str().find('\n') == std::string::npos) return;
    Poll.stop();
    // Set after the first line of output, so the device opens and runs normally before its stream
    // fails.
    platform::faults::Fail(GetParam().stream, MMSYSERR_NODRIVER);
  });
  Poll.start(1);
  TCliOptions O;
  O.Fixture = "2.2mH";
  O.Format = TOutputFormat::Csv;
  EXPECT_EQ(Measure(O), 1);
  EXPECT_TRUE(Logged(std::string("error: ") + GetParam().line +
                     ": Device error: the simulated card's stream has stopped (injected fault)"));
  // A fault ends in the same stop as a signal does; the exit code tells them apart.
  EXPECT_TRUE(Logged("Stop measurement."));
  EXPECT_EQ(sim::Mixer()->Values(), Before);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(platform::Accounts().allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, InProcessStream,
                         ::testing::Values(StreamCase{"Input", "waveInStream", "WaveIn"},
                                           StreamCase{"Output", "waveOutStream", "WaveOut"}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InProcess, AMonoInputIsRefusedAtOnce) {
  sim::Config C;
  C.clock = sim::ClockMode::FreeRunning;
  C.inFormats = 0x555;  // mono formats only
  // Replaces the card from the constructor, which would have recorded two channels.
  sim::UseSimulatorOnly(C);
  TCliOptions O;
  O.Fixture = "2.2mH";
  EXPECT_EQ(Measure(O), 1);
  bool Said = false;
  for (const std::string& L : Log)
    Said |= L.rfind("error: The input device records 1 channel: the instrument needs two", 0) == 0;
  EXPECT_TRUE(Said);
  // Refused before anything was printed, and the next line shows that no device stayed open.
  EXPECT_EQ(Out.str(), "");
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
}

TEST_F(InProcess, ACardWithoutDevicesFailsWithTheChainsOwnErrorLine) {
  sim::Config C;
  C.devices = false;
  sim::UseSimulatorOnly(C);
  // Default options name no device, so the failure comes from the card and gives 1; a name that
  // matches nothing gives 2.
  EXPECT_EQ(Measure(TCliOptions()), 1);
  EXPECT_TRUE(Logged("error: WaveOut: Devices not found.")) << Log.size();
  EXPECT_EQ(Out.str(), "");
}

TEST_F(InProcess, ADeviceNameThatMatchesNoDeviceIsABadArgument) {
  TCliOptions O;
  O.Output = "USB headset";
  // Returned as a code to the caller, with nothing printed and no device left open.
  EXPECT_EQ(Measure(O), 2);
  EXPECT_EQ(Out.str(), "");
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
}

}  // namespace
