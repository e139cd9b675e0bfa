// The output chain, the input chain and the estimator on the sound server: the multi-sine goes
// out with output channel 1 one attenuation step below channel 0, comes back on the sink's
// monitor, and the estimator must read the impedance that the recorded level ratio implies.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/uEstimator.h"
#include "event_loop.h"
#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "server_setup.h"
#include "sound_server.h"

namespace {

using namespace alsatest;

constexpr long double kR = 10;
constexpr int kWindowsWanted = 2;  // full windows after the first, which holds a single block

// The points of the window the estimator closed last.
class PointView : public IEstimatorView {
 public:
  std::vector<double> f, re, im;
  std::string result;
  void ClearSeries(int Series) override {
    if (Series == 1) f.clear(), re.clear();
    if (Series == 2) im.clear();
  }
  void AddPoint(int Series, double X, double Y) override {
    if (Series == 1) f.push_back(X), re.push_back(Y);
    if (Series == 2) im.push_back(Y);
  }
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string& Text) override { result = Text; }
};

// One closed estimator window: the recorded energy of each channel over its blocks, taken
// before the estimator transformed them, and the points it plotted.
struct Window {
  long double energyA = 0, energyB = 0;
  int blocks = 0;
  int silentBlocks = 0;  // blocks before the played signal reached the monitor
  std::vector<double> f, re, im;
};

class AlsaChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureCoreApplication(); }
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    ResetLevels();
    ASSERT_NE(setup_.InstallAlsa(), nullptr);
  }
  void TearDown() override {
    in_.reset();
    out_.reset();
    setup_.Restore();
  }

  TLogEvent Sink() {
    return [this](const std::string& Text, bool IsInfo) {
      lines_.push_back((IsInfo ? "  " : "! ") + Text);
    };
  }
  std::string Lines() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

  std::unique_ptr<TSignalOut> out_;
  std::unique_ptr<TSignalIn> in_;
  std::vector<std::string> lines_;
  ServerSetup setup_;
};

TEST_F(AlsaChain, BothChainsNegotiateTheServersFormatAndBindItsMixer) {
  // The server opens every doubled rate, so the search ends at 48000 Hz, as for a device that
  // takes them all.
  bool outOk = false, inOk = false;
  out_ = std::make_unique<TSignalOut>(nullptr, outOk, Sink());
  in_ = std::make_unique<TSignalIn>(nullptr, inOk, Sink());
  ASSERT_TRUE(outOk && inOk) << Lines();
  EXPECT_EQ(out_->GetSampleRate(), 48000u);
  EXPECT_EQ(in_->GetSampleRate(), 48000u);
  // The input takes the server's floats; the output plays 16 bits.
  const std::string format = "Set format: Channels=2, Sampling=48000, Bits=";
  const std::string all = Lines();
  EXPECT_NE(all.find("  WaveOut: \"Default (sound server)\": " + format + "16."), std::string::npos)
      << all;
  EXPECT_NE(all.find("  WaveIn: \"Default (sound server)\": " + format + "32 float."),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("  SignalOut: Created."), std::string::npos) << all;
  EXPECT_NE(all.find("  SignalIn: Created."), std::string::npos) << all;
  EXPECT_EQ(all.find("! "), std::string::npos) << all;
}

TEST_F(AlsaChain, TheEstimatorReadsTheImpedanceThatTheRecordedLevelRatioImplies) {
  bool outOk = false, inOk = false;
  out_ = std::make_unique<TSignalOut>(nullptr, outOk, Sink());
  in_ = std::make_unique<TSignalIn>(nullptr, inOk, Sink());
  ASSERT_TRUE(outOk && inOk) << Lines();
  out_->SetOnMixerChange([this](void* Sender) { in_->Invalidate(Sender); });
  // The server's master carries one volume per channel, so channel 1 can be stepped alone.
  ASSERT_EQ(out_->GetChannelCount(), 2) << Lines();

  PointView view;
  TEstimatorInputs inputs;
  inputs.RefResistor = [] { return kR; };
  inputs.SampleRate = [this] { return in_->GetSampleRate(); };
  inputs.BlockSize = [this] { return static_cast<std::uint32_t>(in_->BlockSize); };
  TImpedanceEstimator estimator(&view, inputs);  // the real clock: time on the server is real

  std::vector<Window> windows;
  Window open;
  in_->AddBlockHandler([&](TDataMatrix& Data) {
    long double a = 0, b = 0;
    for (std::size_t i = 0; i < Data[0].size(); ++i) a += Data[0][i] * Data[0][i];
    for (std::size_t i = 0; i < Data[1].size(); ++i) b += Data[1][i] * Data[1][i];
    open.energyA += a, open.energyB += b, ++open.blocks;
    if (a < 1e-6L * Data[0].size()) ++open.silentBlocks;
    return 0;
  });
  in_->AddBlockHandler([&](TDataMatrix& Data) { return estimator.MeasureBlock(Data); });
  in_->AddBlockHandler([&](TDataMatrix&) {
    if (estimator.BlockCount() != 0) return 0;  // the window is still open
    open.f = view.f, open.re = view.re, open.im = view.im;
    windows.push_back(open);
    open = Window();
    return 0;
  });

  // As a measurement starts: the mixers taken over, output steps 0 (channel 1 one step down
  // here), equal rates, the multi-sine, blocks of one period, input steps 0.
  in_->Stop();
  out_->Stop();
  ASSERT_TRUE(out_->TakeOver(true) && in_->TakeOver(true)) << Lines();
  ASSERT_TRUE(out_->SetAttenuationStep(0, 0));
  ASSERT_TRUE(out_->SetAttenuationStep(1, 1));
  if (out_->GetSampleRate() > in_->GetSampleRate()) out_->SetSampleRate(in_->GetSampleRate());
  if (in_->GetSampleRate() > out_->GetSampleRate()) in_->SetSampleRate(out_->GetSampleRate());
  out_->MultiSin(9, 1, 1024);
  in_->BlockSize = static_cast<std::int32_t>(out_->GetPeriodLength());
  estimator.ResetBlockCount();
  ASSERT_TRUE(in_->SetAttenuationStep(0, 0));
  ASSERT_TRUE(in_->SetAttenuationStep(1, 0));
  in_->StartMeasurement();

  // Full windows with the signal in every block; the first window is a single block.
  auto full = [&] {
    int n = 0;
    for (std::size_t w = 1; w < windows.size(); ++w)
      n += windows[w].silentBlocks == 0 && windows[w].blocks > 1;
    return n;
  };
  const bool measured = PumpUntil([&] { return full() >= kWindowsWanted; }, kPatienceSeconds);
  in_->Stop();
  out_->Stop();
  ASSERT_TRUE(measured) << "no " << kWindowsWanted << " full windows within " << kPatienceSeconds
                        << " s; " << windows.size() << " windows closed\n"
                        << Lines();

  for (const std::string& l : lines_) EXPECT_NE(l.substr(0, 2), "! ") << Lines();
  EXPECT_NE(Lines().find("  WaveIn: Start: Channels=2, Sampling=48000, Bits=32 float."),
            std::string::npos)
      << "the measurement records the server's floats\n"
      << Lines();
  for (std::size_t w = 1; w < windows.size(); ++w) {
    const Window& win = windows[w];
    if (win.silentBlocks != 0 || win.blocks <= 1) continue;
    const long double g = std::sqrt(win.energyB / win.energyA);
    const long double z = kR * (1 / g - 1);
    // One attenuation step is half the amplitude, whatever curve the server's volume follows.
    EXPECT_NEAR(double(g), 0.5, 0.005) << "window " << w;
    ASSERT_GE(win.re.size(), 8u) << "window " << w;
    ASSERT_EQ(win.im.size(), win.re.size());
    double lo = 1e300, hi = -1e300, imMax = 0;
    for (std::size_t i = 0; i < win.re.size(); ++i) {
      EXPECT_NEAR(win.re[i], double(z), 0.01 * double(z)) << "window " << w << ", " << win.f[i];
      EXPECT_LT(std::fabs(win.im[i]), 0.01 * double(z)) << "window " << w << ", " << win.f[i];
      lo = std::min(lo, win.re[i]), hi = std::max(hi, win.re[i]);
      imMax = std::max(imMax, std::fabs(win.im[i]));
    }
    std::printf(
        "window %zu: %d blocks, g = %.6Lf, R(1/g - 1) = %.4Lf ohm; %zu points, "
        "Re %.4f..%.4f, |Im| <= %.5f\n",
        w, win.blocks, g, z, win.re.size(), lo, hi, imMax);
  }
}

}  // namespace
