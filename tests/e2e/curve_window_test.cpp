// The curve chosen in the window, on the simulated card in free-running time: a start measures
// a curve, a calibration measures its steps on the curve's tones and is kept for the next start.
#include "tests/e2e/e2e_support.h"

#include <fstream>

#include "engine/curve.h"
#include "engine/curve_stimulus_cache.h"
#include "tests/support/event_loop.h"
#include "tests/support/file_text.h"

using testsupport::EventLoopProbe;
using testsupport::ReadAll;

namespace {

class CurveWindow : public Program {
 protected:
  void ChooseMeasurement() {
    W->rgRunMode->SetItemIndex(1);
    W->rgRunModeClick();
  }
  std::string CurveCalibration() const { return W->CurveView()->CalibrationText(); }
};

TEST_F(CurveWindow, ChoosingTheCurveAndPressingStartMeasuresAnUncorrectedCurveSaidSo) {
  sim::Config Card = Shorted();
  Card.r = 1000;
  Start(Card);
  W->edR->setText("1000");
  emit W->edR->editingFinished();
  // A calibration of the ten tones does not correct the curve's tones.
  Calibrate();
  ASSERT_EQ(W->CalibrationState(), reading::Calibration::Current);
  ASSERT_TRUE(W->SimPanel->SetComponent("100mH|10nF"));
  ChooseCurve();
  ChooseMeasurement();
  EXPECT_TRUE(W->CurveView()->isVisible());
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return !W->CurveView()->Live().empty(); })) << Dump();
  EXPECT_EQ(W->btnStart->text(), "Stop");
  const std::vector<curve::Peak> Peaks = curve::Peaks(W->CurveView()->Live());
  ASSERT_EQ(Peaks.size(), 1u);
  EXPECT_NEAR(static_cast<double>(Peaks[0].f) * 2 * M_PI * std::sqrt(1e-9), 1, 0.005);
  EXPECT_EQ(CurveCalibration(), "Not calibrated");
  EXPECT_EQ(W->CurveView()->lblCalibration->text(), "Not calibrated");
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration, "Not calibrated");
  ClickStart();
  WaitIdle();

  // Back to the ten tones: the next start measures the ten tones again.
  W->cbMeasure->setCurrentIndex(0);
  W->cbMeasureChange();
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration.rfind("Calibrated ", 0), 0u);
  const std::size_t Points = W->CurveView()->Live().size();
  W->SetResultText("");
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return !W->lblZ->text().isEmpty(); }, 10)) << Dump();
  EXPECT_EQ(W->CurveView()->Live().size(), Points);
}

// The finest resolution's stimulus takes seconds to make: the first start makes it on the
// worker while the window goes on handling events and says what it is doing; the second start
// takes the one kept.
TEST_F(CurveWindow,
       AFirstStartAtAFinerResolutionKeepsTheWindowAnsweringAndTheNextTakesTheKeptStimulus) {
  Start();
  ChooseCurve();
  TCurveView& View = *W->CurveView();
  View.cbResolution->setCurrentIndex(3);  // 1/24 octave
  const int Made = curve::SharedStimuli().Made();
  EventLoopProbe Probe;
  Probe.Start();
  View.btnStart->click();
  EXPECT_NE(View.lblStimulus->text().toStdString().find("making the stimulus"), std::string::npos);
  EXPECT_FALSE(View.btnStart->isEnabled());
  ASSERT_TRUE(RunUntil([&] { return View.Running(); })) << Dump();
  Probe.Stop();
  EXPECT_LT(Probe.Longest(), testsupport::kAnswerMs) << "ms without an event";
  EXPECT_TRUE(View.lblStimulus->text().isEmpty());
  EXPECT_TRUE(View.btnStart->isEnabled());
  EXPECT_EQ(curve::SharedStimuli().Made(), Made + 1);
  View.btnStart->click();
  WaitIdle();
  View.btnStart->click();
  EXPECT_TRUE(View.Running());  // at once
  EXPECT_EQ(curve::SharedStimuli().Made(), Made + 1);
  View.btnStart->click();
  WaitIdle();
}

// The curve choice restored at start-up makes a stimulus not made before on the worker, as a
// start does: the window goes on handling events from start-up on, and the curve mode is set once
// the stimulus is ready.
TEST_F(CurveWindow, TheCurveChoiceRestoredAtStartUpMakesItsStimulusOffTheWindowsThread) {
  // 1/24 octave over a range of its own: a stimulus that nothing here has made before.
  std::ofstream(Files.Settings) << "[Curve]\nMeasure=1\nResolution=3\nFrom=13\nTo=17000\n";
  const int Made = curve::SharedStimuli().Made();
  Start();
  // The window is built before its event loop runs: from there on it must answer. A stimulus made
  // while it is built would already be there.
  EventLoopProbe Probe;
  Probe.Start();
  ASSERT_NE(W->CurveView(), nullptr);
  EXPECT_EQ(W->cbMeasure->currentIndex(), 1);
  EXPECT_TRUE(W->CurveView()->MakingStimulus());
  ASSERT_TRUE(RunUntil([this] { return !W->CurveView()->MakingStimulus(); })) << Dump();
  Probe.Stop();
  EXPECT_LT(Probe.Longest(), testsupport::kAnswerMs) << "ms without an event";
  EXPECT_EQ(curve::SharedStimuli().Made(), Made + 1);
  bool Set = false;
  for (const std::string& L : Log())
    Set = Set || (L.rfind("Curve: ", 0) == 0 &&
                  L.find(" tones at 1/24 octave from ") != std::string::npos);
  EXPECT_TRUE(Set) << Dump();
}

TEST_F(CurveWindow, TheCurveWindowFollowsACurveStartedAndStoppedFromTheMainWindow) {
  Start();
  ChooseCurve();
  ChooseMeasurement();
  TCurveView& View = *W->CurveView();
  ClickStart();
  ASSERT_TRUE(RunUntil([&] { return View.Running(); })) << Dump();
  EXPECT_EQ(View.btnStart->text(), "Stop curve");
  EXPECT_FALSE(View.cbResolution->isEnabled());
  EXPECT_FALSE(View.edFrom->isEnabled());
  ClickStart();
  ASSERT_TRUE(RunUntil([&] { return !View.Running(); })) << Dump();
  EXPECT_EQ(View.btnStart->text(), "Start curve");
  EXPECT_TRUE(View.cbResolution->isEnabled());
  WaitIdle();
}

TEST_F(CurveWindow, ACalibrationInTheCurveChoiceStoresCurveStepsThatTheNextStartLoads) {
  Start();
  ChooseCurve();
  EXPECT_EQ(CurveCalibration(), "Not calibrated");
  Calibrate();
  EXPECT_EQ(CurveCalibration(), "Calibrated on the curve's tones") << Dump();
  EXPECT_EQ(W->CurveView()->lblCalibration->text(), "Calibrated on the curve's tones");
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration.rfind("Calibrated ", 0), 0u);
  const std::string File = W->CalibrationFile();
  CloseTwice();
  EXPECT_NE(ReadAll(Files.Settings).find("[Curve]\nMeasure=1\nResolution=0\n"), std::string::npos)
      << ReadAll(Files.Settings);
  ASSERT_FALSE(ReadAll(File).empty());

  Start();
  EXPECT_EQ(W->cbMeasure->currentIndex(), 1);
  ASSERT_NE(W->CurveView(), nullptr);
  EXPECT_EQ(W->CurveView()->cbResolution->currentIndex(), 0);
  EXPECT_EQ(CurveCalibration(), "Calibrated on the curve's tones") << Dump();
  bool Loaded = false;
  for (const std::string& L : Log())
    Loaded =
        Loaded || (L.rfind("Calibration of ", 0) == 0 && L.find(" loaded.") != std::string::npos);
  EXPECT_TRUE(Loaded) << Dump();
}

TEST_F(CurveWindow, ACurveCalibrationOfOtherTonesLeavesTheCurveNotCalibrated) {
  Start();
  ChooseCurve();
  Calibrate();
  ASSERT_EQ(CurveCalibration(), "Calibrated on the curve's tones");
  W->CurveView()->cbResolution->setCurrentIndex(1);
  ChooseMeasurement();
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return !W->CurveView()->Live().empty(); })) << Dump();
  EXPECT_EQ(W->CurveView()->lblCalibration->text(), "Not calibrated");
}

}  // namespace
