// The desktop's own volume is the user's between runs: through the server, the programs' mixer is
// the default sink's and source's volume and mute, so a window that stands idle and a command line
// that waits for Enter leave them alone, and another program measures meanwhile; a run gives back
// exactly the raw value it found; after a restart of the server the next run binds the mixer
// again; a server that hangs stops the run with a line, and nothing waits for it for good.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "mixer/uMixer.h"
#include "output/uSignalOut.h"
#include "server_setup.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

class AlsaTakeOver : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("VARNEL_JOURNAL_DIR", journals_.path());
    SetLevels("37%", "1", "70%");
  }
  void TearDown() override {
    if (frozen_) FreezeServer(false);
    if (killed_) {
      ASSERT_TRUE(RestartServer());
    }
    ResetLevels();
    out_.reset();
    setup_.Restore();
  }
  void Freeze(bool frozen) {
    frozen_ = frozen;
    FreezeServer(frozen);
  }

  // One measurement through the server, to its end.
  void MeasureOnce() {
    QProcess cli;
    cli.setProcessEnvironment(env_);
    cli.start(VARNEL_CLI, {"measure", "--no-calibrate", "--csv", "--windows", "1"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  }

  // Waits until the process has written Text to standard error.
  static bool WaitForError(QProcess& p, const std::string& Text, std::string& Err) {
    QElapsedTimer clock;
    clock.start();
    while (Err.find(Text) == std::string::npos && clock.elapsed() < 60000) {
      p.waitForReadyRead(1000);
      Err += p.readAllStandardError().toStdString();
    }
    return Err.find(Text) != std::string::npos;
  }

  // The output chain in this process, on the ALSA driver alone.
  void MakeOut() {
    EnsureCoreApplication();
    setup_.InstallAlsa();
    bool ok = false;
    out_ = std::make_unique<TSignalOut>(nullptr, ok, [this](const std::string& t, bool info) {
      lines_ += (info ? "  " : "! ") + t + "\n";
    });
    ASSERT_TRUE(ok) << lines_;
  }

  QTemporaryDir journals_;
  QProcessEnvironment env_;
  bool frozen_ = false, killed_ = false;
  ServerSetup setup_;
  std::unique_ptr<TSignalOut> out_;
  std::string lines_;
};

TEST_F(AlsaTakeOver, ACommandLineWaitingForEnterLeavesTheMixerAloneAndAnotherMeasureRuns) {
  const std::string before = Levels();
  QProcess waiting;
  waiting.setProcessEnvironment(env_);
  waiting.start(VARNEL_CLI, {"measure", "--csv"});
  std::string err;
  ASSERT_TRUE(WaitForError(waiting, "Short the terminals of Zx, then press Enter", err)) << err;
  EXPECT_EQ(Levels(), before);
  ASSERT_NO_FATAL_FAILURE(MeasureOnce());
  EXPECT_TRUE(LevelsBecome(before)) << Levels();
  waiting.closeWriteChannel();
  ASSERT_TRUE(waiting.waitForFinished(30000));
  EXPECT_EQ(Levels(), before);
}

TEST_F(AlsaTakeOver, AnIdleWindowLeavesTheMixerAloneAndAnotherMeasureRuns) {
  const std::string before = Levels();
  // A copy of the program in a folder of its own keeps its settings and report there.
  QTemporaryDir home;
  const QString program = home.path() + "/varnel";
  ASSERT_TRUE(QFile::copy(VARNEL_APP, program));
  QProcessEnvironment env = env_;
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess window;
  window.setProcessEnvironment(env);
  window.start(program, {});
  ASSERT_TRUE(window.waitForStarted());
  // Up once it has written its mixer report, which it does after binding both mixers.
  QElapsedTimer clock;
  clock.start();
  while (!QFile::exists(home.path() + "/varnel.txt") && clock.elapsed() < 60000)
    window.waitForFinished(100);
  ASSERT_TRUE(QFile::exists(home.path() + "/varnel.txt"))
      << window.readAllStandardError().toStdString();
  EXPECT_EQ(Levels(), before);
  ASSERT_NO_FATAL_FAILURE(MeasureOnce());
  EXPECT_TRUE(LevelsBecome(before)) << Levels();
  window.terminate();
  ASSERT_TRUE(window.waitForFinished(30000));
  EXPECT_EQ(Levels(), before);
}

TEST_F(AlsaTakeOver, RunsInARowLeaveTheSinkAtItsExactRawVolume) {
  const std::string before = SetLevels("24248", "");
  ASSERT_NE(before.find("24248"), std::string::npos) << before;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NO_FATAL_FAILURE(MeasureOnce());
    EXPECT_TRUE(LevelsBecome(before)) << Levels();
  }
}

TEST_F(AlsaTakeOver, AHungServerStopsTheRunWithALineASecondSignalEndsItAndTheNextStartRestores) {
  const std::string before = SetLevels("24248", "");
  QProcess cli;
  cli.setProcessEnvironment(env_);
  cli.start(VARNEL_CLI, {"measure", "--no-calibrate", "--csv"});
  std::string err, out;
  while (out.find('\n') == std::string::npos && cli.waitForReadyRead(30000))
    out += cli.readAllStandardOutput().toStdString();
  ASSERT_NE(out.find('\n'), std::string::npos) << cli.readAllStandardError().toStdString();
  const qint64 pid = cli.processId();
  Freeze(true);
  ASSERT_TRUE(WaitForError(cli, ": stalled, no frames for ", err)) << err;
  // Whatever the program waits for now, the second signal ends it.
  kill(static_cast<pid_t>(pid), SIGTERM);
  kill(static_cast<pid_t>(pid), SIGTERM);
  ASSERT_TRUE(cli.waitForFinished(30000)) << err;
  Freeze(false);

  QProcess next;
  next.setProcessEnvironment(env_);
  next.start(VARNEL_CLI, {"-q", "devices"});
  ASSERT_TRUE(next.waitForFinished(30000));
  const std::string restored = next.readAllStandardError().toStdString();
  EXPECT_NE(restored.find("put back what process " + std::to_string(pid) + " left taken over"),
            std::string::npos)
      << restored;
  EXPECT_TRUE(LevelsBecome(before)) << Levels();
}

TEST_F(AlsaTakeOver, DevicesAnswersAgainstAHungServerAndSaysWhyTheServerIsSkipped) {
  Freeze(true);
  QProcess cli;
  cli.setProcessEnvironment(env_);
  cli.start(VARNEL_CLI, {"devices"});
  ASSERT_TRUE(cli.waitForFinished(30000));
  const std::string out = cli.readAllStandardOutput().toStdString();
  EXPECT_EQ(cli.exitCode(), 0);
  EXPECT_NE(out.find("the sound server does not answer"), std::string::npos) << out;
}

TEST_F(AlsaTakeOver, AfterTheServerRestartedTheNextRunBindsTheMixerAgainAndItWorks) {
  ASSERT_NO_FATAL_FAILURE(MakeOut());
  ASSERT_TRUE(out_->TakeOver(true)) << lines_;
  ASSERT_TRUE(out_->TakeOver(false)) << lines_;

  KillServer();
  ASSERT_TRUE(RestartServer());
  const std::string before = SetLevels("37%", "1");
  ASSERT_TRUE(out_->TakeOver(true)) << lines_;
  EXPECT_NE(lines_.find("MixerOut: The mixer's device has gone: binding it again."),
            std::string::npos)
      << lines_;
  // The run's levels reach the new server: full volume, sound on.
  EXPECT_TRUE(PumpUntil(
      [] {
        const std::string sink =
            Shell("pactl get-sink-volume @DEFAULT_SINK@; pactl get-sink-mute @DEFAULT_SINK@");
        return sink.find("100%") != std::string::npos && sink.find("Mute: no") != std::string::npos;
      },
      kPatienceSeconds))
      << Levels() << lines_;
  ASSERT_TRUE(out_->TakeOver(false)) << lines_;
  EXPECT_TRUE(LevelsBecome(before)) << Levels();
}

TEST_F(AlsaTakeOver, WithTheServerGoneTheNextRunSaysThatItCannotBindTheMixer) {
  ASSERT_NO_FATAL_FAILURE(MakeOut());
  killed_ = true;
  KillServer();
  lines_.clear();
  EXPECT_FALSE(out_->TakeOver(true));
  EXPECT_NE(lines_.find("! MixerOut: Set device 0: Open: "), std::string::npos) << lines_;
  EXPECT_FALSE(out_->Mixer()->TakenOver());
}

}  // namespace
