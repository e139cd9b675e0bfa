// Faults on the sound server: the server killed in the middle of a capture reaches the user in
// ALSA's own words and the device stops; a server that hangs is seen by the stream itself; a
// varnel-cli killed with the mixer taken over leaves a journal that the next start puts back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "event_loop.h"
#include "fakes.h"
#include "input/uWaveIn.h"
#include "platform/drivers/alsa/alsa_driver.h"
#include "platform/registry.h"
#include "server_setup.h"
#include "sound_server.h"
#include "tests/support/pcm_format.h"

namespace {

using namespace alsatest;

class AlsaFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override { REQUIRE_SOUND_SERVER(); }
  void TearDown() override {
    in_.reset();
    setup_.Restore();
    // The next test finds a server as every test does.
    if (killed_) {
      ASSERT_TRUE(RestartServer());
    }
  }
  void UseAlsaOnly() { ASSERT_NE(setup_.InstallAlsa(), nullptr); }
  bool Logged(const std::string& prefix) const {
    for (const std::string& l : lines_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string Lines() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  // varnel-cli measuring through the server, with its journals where the test keeps them, until
  // its first window is out.
  static void Measuring(QProcess& cli, const QProcessEnvironment& env) {
    cli.setProcessEnvironment(env);
    cli.start(VARNEL_CLI, {"measure", "--no-calibrate", "--csv"});
    ASSERT_TRUE(cli.waitForStarted());
    std::string out;
    while (out.find('\n') == std::string::npos && cli.waitForReadyRead(kPatienceMs))
      out += cli.readAllStandardOutput().toStdString();
    ASSERT_NE(out.find('\n'), std::string::npos) << cli.readAllStandardError().toStdString();
  }
  void Kill() {
    killed_ = true;
    KillServer();
  }

  // What the device's events count lives as long as the fixture: a device still open when a
  // test body gives up reports its stop from TearDown, after the body's own variables are gone.
  int blocks_ = 0, faults_ = 0, stops_ = 0;
  std::unique_ptr<TWaveIn> in_;
  std::vector<std::string> lines_;
  bool killed_ = false;
  ServerSetup setup_;
};

TEST_F(AlsaFault, AServerKilledMidCaptureIsSaidInAlsasWordsAndTheDeviceStops) {
  UseAlsaOnly();
  bool success = false;
  in_ = std::make_unique<TWaveIn>(nullptr, success, [this](const std::string& t, bool info) {
    lines_.push_back((info ? "  " : "! ") + t);
  });
  ASSERT_TRUE(success) << Lines();
  in_->FOnData = [this](TDataMatrix&) { return ++blocks_, 0; };
  in_->FOnFault = [this](void*) { ++faults_; };
  in_->FOnStop = [this](void*) { ++stops_; };
  in_->Open();
  ASSERT_TRUE(PumpUntil([&] { return blocks_ >= 3; }, kPatienceSeconds)) << Lines();
  Kill();
  // Bounded by the stream's own detection, not by a guess at the server's latency.
  ASSERT_TRUE(PumpUntil([&] { return stops_ > 0; }, kPatienceSeconds)) << Lines();
  EXPECT_TRUE(Logged("! WaveIn: Device error: ")) << Lines();
  EXPECT_EQ(faults_, 1);
  EXPECT_TRUE(Logged("  WaveIn: Stop.")) << Lines();
  EXPECT_FALSE(in_->FActive);
}

TEST_F(AlsaFault, ACliWhoseServerIsKilledSaysWhyAndExitsWithOne) {
  QTemporaryDir journals;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VARNEL_JOURNAL_DIR", journals.path());
  QProcess cli;
  ASSERT_NO_FATAL_FAILURE(Measuring(cli, env));
  Kill();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
  const std::string err = cli.readAllStandardError().toStdString();
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 1) << err;
  EXPECT_NE(err.find(": Device error: "), std::string::npos) << err;
  EXPECT_NE(err.find("the measurement has stopped"), std::string::npos) << err;
  RecordProperty("SecondsToExit", std::to_string(clock.elapsed() / 1000.0));
}

TEST_F(AlsaFault, ACliKilledMidMeasurementHasItsMixerPutBackByTheNextStart) {
  QTemporaryDir journals;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VARNEL_JOURNAL_DIR", journals.path());
  const std::string before = SetLevels("40%", "1", "70%");

  QProcess cli;
  ASSERT_NO_FATAL_FAILURE(Measuring(cli, env));
  ASSERT_NE(Levels(), before);  // the run has the mixer
  const qint64 pid = cli.processId();
  kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
  ASSERT_NE(Levels(), before);  // nothing gave it back

  QProcess next;
  next.setProcessEnvironment(env);
  next.start(VARNEL_CLI, {"-q", "devices"});
  ASSERT_TRUE(next.waitForFinished(kPatienceMs));
  const std::string err = next.readAllStandardError().toStdString();
  EXPECT_NE(err.find("put back what process " + std::to_string(pid) + " left taken over"),
            std::string::npos)
      << err;
  EXPECT_TRUE(LevelsBecome(before)) << Levels();
  EXPECT_TRUE(QDir(journals.path()).entryList({"*.journal"}).isEmpty());
}

// A server that hangs says nothing at all, through any plugin: the stream that stops moving
// must tell on its own.
struct StallCase {
  const char* name;
  bool capture;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class AlsaStall : public ::testing::TestWithParam<StallCase> {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    driver_ = platform::MakeAlsaDriver();
    ASSERT_NE(driver_, nullptr);
  }
  // The server goes on before the stream is closed: closing on a frozen server may wait for it.
  void TearDown() override {
    if (frozen_) FreezeServer(false);
    stream_.reset();
  }
  void Freeze() {
    frozen_ = true;
    FreezeServer(true);
  }

  RecordingSink sink_{2};
  LoopSource source_{MultiSine(480, 2), 2};
  std::unique_ptr<platform::Driver> driver_;
  std::unique_ptr<platform::WaveStream> stream_;
  bool frozen_ = false;
};

TEST_P(AlsaStall, AStreamWhoseServerHangsSaysInOurWordsThatItHasStalled) {
  const bool capture = GetParam().capture;
  const WAVEFORMATEX f = testsupport::PcmFormat(48000, 16, 2);
  ASSERT_EQ(capture ? driver_->OpenWaveIn(0, f, 0, sink_, stream_)
                    : driver_->OpenWaveOut(0, f, 0, source_, stream_),
            MMSYSERR_NOERROR);
  ASSERT_EQ(stream_->Start(), MMSYSERR_NOERROR);
  // Moving for a while, past the idle null sink's slow start and, for playback, past the
  // driver's buffer (200 ms), which fills before the device takes anything.
  ASSERT_TRUE(capture ? sink_.WaitFrames(24000, Seconds(kPatienceSeconds))
                      : source_.WaitRendered(48000, Seconds(kPatienceSeconds)));
  Freeze();
  FaultRecord& record = capture ? static_cast<FaultRecord&>(sink_) : source_;
  ASSERT_TRUE(record.WaitFault(Seconds(kPatienceSeconds)));
  EXPECT_THAT(record.FaultText(),
              ::testing::StartsWith(std::string(GetParam().name) + ": stalled, no frames for "));
}

INSTANTIATE_TEST_SUITE_P(Directions, AlsaStall,
                         ::testing::Values(StallCase{"capture", true},
                                           StallCase{"playback", false}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
