// varnel-cli on a real card asks the user to short the terminals and press Enter: a terminal
// that hangs up meanwhile ends the input and sends SIGHUP, and the signal is the reason given;
// a calibration on a source that carries no signal is refused and saves nothing.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <QFileInfo>

#include <string>

#include "event_loop.h"
#include "server_setup.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

TEST(CliPrompt, AHangUpAtTheEnterPromptExitsAsTheSignal) {
  EnsureCoreApplication();
  REQUIRE_SOUND_SERVER();
  QTemporaryDir journals;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VARNEL_JOURNAL_DIR", journals.path());
  QProcess cli;
  cli.setProcessEnvironment(env);
  cli.setReadChannel(QProcess::StandardError);
  cli.start(VARNEL_CLI, {"-q", "measure", "--csv"});
  ASSERT_TRUE(cli.waitForStarted());
  std::string err;
  while (err.find("press Enter") == std::string::npos && cli.waitForReadyRead(30000))
    err += cli.readAllStandardError().toStdString();
  ASSERT_NE(err.find("Short the terminals of Zx, then press Enter"), std::string::npos) << err;
  // The end of the input first, as a hang-up may show it before its signal arrives.
  cli.closeWriteChannel();
  kill(static_cast<pid_t>(cli.processId()), SIGHUP);
  ASSERT_TRUE(cli.waitForFinished(30000));
  err += cli.readAllStandardError().toStdString();
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 128 + SIGHUP) << err;
  EXPECT_EQ(err.find("standard input has ended"), std::string::npos) << err;
  EXPECT_EQ(cli.readAllStandardOutput(), "");
}

TEST(CliPrompt, ACalibrationOnASilentSourceIsRefusedAndWritesNoFile) {
  EnsureCoreApplication();
  REQUIRE_SOUND_SERVER();
  // The recording side becomes the monitor of a sink nothing plays into.
  ServerSetup setup;
  setup.Load("module-null-sink sink_name=silent");
  setup.SetDefaultSource("silent.monitor");
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VARNEL_JOURNAL_DIR", dir.path() + "/journals");
  const QString file = dir.path() + "/silent.cal";
  QProcess cli;
  cli.setProcessEnvironment(env);
  cli.start(VARNEL_CLI, {"-q", "calibrate", "--save", file});
  ASSERT_TRUE(cli.waitForStarted());
  cli.write("\n");  // the terminals are shorted
  cli.closeWriteChannel();
  ASSERT_TRUE(cli.waitForFinished(120000));
  const std::string err = cli.readAllStandardError().toStdString();
  setup.Restore();
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 1) << err;
  EXPECT_NE(err.find("error: Calibration failed: "), std::string::npos) << err;
  EXPECT_EQ(err.find("Calibration saved"), std::string::npos) << err;
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_FALSE(QFileInfo::exists(file + ".new"));
}

}  // namespace
