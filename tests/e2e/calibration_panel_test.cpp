// The calibration as the user runs it and keeps it, on the simulated card in free-running time:
// the calibration panel's steps with the fixture switched by the program, the status after a
// first calibration, and the saved calibrations, one for each setup.
#include "tests/e2e/e2e_support.h"

#include <QFile>

#include "tests/support/file_text.h"

using testsupport::ReadAll;

namespace {

// Helpers for tests that calibrate, close the program and start it again. What was loaded is
// judged from the log, what was measured from the run's vectors, and what the user sees from the
// texts of the panels.
class Calibrations : public Program {
 protected:
  void ChooseTenTones() {
    W->cbMeasure->setCurrentIndex(0);
    W->cbMeasureChange();
  }
  void EnterR(const char* Text) {
    W->edR->setText(Text);
    // Setting the text from code does not emit this signal in Qt, so it is sent by hand, as
    // leaving the box or pressing Enter would do.
    emit W->edR->editingFinished();
  }
  int LoadedLines() const {
    int N = 0;
    // The line must both begin with "Calibration of " and report the loading, so other lines about
    // a calibration are not counted. The number grows through a test, which is why one test can
    // expect 2 and later 3.
    for (const std::string& L : Log())
      N += L.rfind("Calibration of ", 0) == 0 && L.find(" loaded.") != std::string::npos;
    return N;
  }
  std::string ResultOf(TCalibrationStep Step) const {
    // Latin-1 keeps one byte for each character it covers, so prefixes can be compared as plain
    // bytes.
    return W->CalibrationPanel->Result(Step)->text().toLatin1().toStdString();
  }
  std::string PanelLines() const { return PanelTextLines(W->ReadingPanel->Texts()); }
};

TEST_F(Calibrations, ThePanelRunsEveryStepOnTheSwitchedFixtureShowsEachResultAndPutsThePartBack) {
  sim::Config Card = Shorted();
  Card.zx = "1mH+2R";  // the user's part stays connected: the program switches the fixture
  Start(Card);
  W->ShowCalibrationPanel();
  TCalibrationPanel* Panel = W->CalibrationPanel;
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Panel->lblFixture->text().left(60),
            "On the simulated card the program switches the fixture for e");
  EXPECT_EQ(Panel->Connect(TCalibrationStep::Offset)->text(), "Short the terminals of Zx");
  // A failed ASSERT inside the helper only returns from the helper. The wrapper ends this test
  // too, so the checks below do not run on a half-finished calibration.
  ASSERT_NO_FATAL_FAILURE(CalibrateEveryStep(*Panel));
  EXPECT_TRUE(LoggedInOrder({"Offset calibration...", "Amplitude calibration...",
                             "Checking the short...", "Short calibration...", "Open calibration...",
                             "Load calibration...", "Calibration done."}))
      << Dump();
  // The cast relies on the steps being numbered from 0 up to kCalibrationSteps - 1 without gaps.
  for (int i = 0; i < kCalibrationSteps; ++i)
    EXPECT_EQ(ResultOf(static_cast<TCalibrationStep>(i)).rfind("OK: ", 0), 0u)
        << i << ": " << ResultOf(static_cast<TCalibrationStep>(i));
  EXPECT_NE(ResultOf(TCalibrationStep::Short).find(": skew "), std::string::npos)
      << ResultOf(TCalibrationStep::Short);
  EXPECT_NE(ResultOf(TCalibrationStep::Open).find("|Z| >= "), std::string::npos);
  EXPECT_EQ(ResultOf(TCalibrationStep::Load).rfind("OK: reads 47.0", 0), 0u)
      << ResultOf(TCalibrationStep::Load);
  // The steps put other parts on the fixture, such as the short and the load, so finding the
  // user's text here shows that it was restored after the last one.
  EXPECT_EQ(sim::Card()->GetConfig().zx, "1mH+2R");
  EXPECT_TRUE(W->Run().Vector().open.measured);
  EXPECT_TRUE(W->Run().Vector().load.measured);
  // Item 1 is measurement and item 0 calibration: a finished calibration moves the run mode on by
  // itself.
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 1);
  EXPECT_EQ(Panel->lblCalibration->text().left(11), "Calibrated ");

  // Again with the short alone: the open and the load are not chosen, and not measured.
  Panel->cbOpen->setChecked(false);
  Panel->cbLoad->setChecked(false);
  // Without this the "Calibration done." of the first run would end the wait below at once, and
  // its "Open calibration..." line would fail the check that follows.
  W->reMes->clear();
  ASSERT_TRUE(Panel->CalibrateClick());
  ASSERT_TRUE(RunUntil([this] { return Logged("Calibration done."); }, 60)) << Dump();
  WaitIdle();
  EXPECT_FALSE(Logged("Open calibration...")) << Dump();
  EXPECT_EQ(ResultOf(TCalibrationStep::Open), "not chosen");
  EXPECT_EQ(ResultOf(TCalibrationStep::Load), "not chosen");
  // A new calibration replaces the whole set, so the open measured in the first run is gone. This
  // differs from the redo of a single step, which keeps the others.
  EXPECT_FALSE(W->Run().Vector().open.measured);
  EXPECT_EQ(sim::Card()->GetConfig().zx, "1mH+2R");
}

TEST_F(Calibrations, AFailedCheckOfTheShortShowsInThePanelAndTheLaterStepsAreNotReached) {
  sim::Config Card = Shorted();
  Card.zx = "1mH";
  Start(Card);
  W->ShowCalibrationPanel();
  // The run control's own calibration, on the fixture as it is (the Start button shorts it).
  W->btnStartCalibrationClick();
  // The wait is on the report's state and not on "Calibration done.", since this run is expected
  // to stop at the check.
  ASSERT_TRUE(RunUntil([this] {
    return W->Run().Report().Result(TCalibrationStep::ShortCheck).State == TStepState::Failed;
  })) << Dump();
  WaitIdle();
  // The offset comes before the check of the short and so keeps its own good result, while the
  // short, which comes after, is not reached.
  EXPECT_EQ(ResultOf(TCalibrationStep::Offset).rfind("OK: ", 0), 0u);
  EXPECT_EQ(
      ResultOf(TCalibrationStep::ShortCheck).rfind("Failed: The terminals do not look shorted", 0),
      0u)
      << ResultOf(TCalibrationStep::ShortCheck);
  EXPECT_EQ(ResultOf(TCalibrationStep::Short), "Not reached");
  EXPECT_EQ(sim::Card()->GetConfig().zx, "1mH");
}

TEST_F(Calibrations, AfterAFirstCalibrationThePanelsStatusIsNotNotCalibrated) {
  Start();
  Calibrate();
  const TPanelTexts T = W->ReadingPanel->Texts();
  // The status is checked both in the texts handed to the panel and in the label the user reads.
  EXPECT_EQ(T.Status.find("Not calibrated"), std::string::npos) << PanelLines();
  EXPECT_EQ(W->ReadingPanel->lblStatus->text().indexOf("Not calibrated"), -1);
  EXPECT_EQ(T.Calibration.rfind("Calibrated ", 0), 0u) << PanelLines();
}

TEST_F(Calibrations, ACurveRunThatTheCurveWindowCallsCalibratedIsNotNotCalibratedInTheMainWindow) {
  Start();
  // A reading made before any calibration says "Not calibrated".
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH"));
  W->Run().RunModeClick(1);
  Measure(2);
  // Makes sure that the words appear without a calibration; otherwise their absence at the end
  // would prove nothing.
  ASSERT_NE(PanelLines().find("Not calibrated"), std::string::npos);
  // The button toggles: with a measurement running, this click stops it.
  ClickStart();
  WaitIdle();
  // The calibration below runs on the fixture as it is set here, so the part is replaced by a
  // short first and put back afterwards.
  ASSERT_TRUE(W->SimPanel->SetComponent("short"));
  W->Run().RunModeClick(0);
  ChooseCurve();
  W->reMes->clear();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH"));
  ASSERT_EQ(W->Run().StartAction(), TStartAction::StartMeasurement);
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return !W->CurveView()->Live().empty(); })) << Dump();
  EXPECT_EQ(W->CurveView()->lblCalibration->text(), "Calibrated on the curve's tones");
  EXPECT_EQ(PanelLines().find("Not calibrated"), std::string::npos) << PanelLines();
  ClickStart();
  WaitIdle();
}

TEST_F(Calibrations, AStartWithAMatchingSavedCalibrationIsInMeasurement) {
  Start();
  Calibrate();
  CloseTwice();
  Start();
  // Nothing has been calibrated since the restart, so a current calibration can only come from the
  // saved file.
  ASSERT_EQ(W->CalibrationState(), reading::Calibration::Current) << Dump();
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 1);
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartMeasurement);
  EXPECT_TRUE(W->ShCC->isHidden());
}

TEST_F(Calibrations, TheTenToneCalibrationIsLoadedWhenSwitchingBackFromTheCurve) {
  Start();
  Calibrate();
  // The path depends on the setup in use, so it is taken now, before the curve is chosen.
  const std::string TenTones = W->CalibrationFile();
  W->Run().RunModeClick(0);
  ChooseCurve();
  W->reMes->clear();
  Calibrate();
  // The curve's steps are held in CurveVector() and those of the ten tones in Vector(), so the two
  // show which calibration is in use.
  ASSERT_TRUE(W->Run().CurveVector().shorted.measured);
  const std::string Curve = W->CalibrationFile();
  EXPECT_NE(Curve, TenTones);
  CloseTwice();
  ASSERT_FALSE(ReadAll(TenTones).empty());
  ASSERT_FALSE(ReadAll(Curve).empty());

  // The curve was the last choice: its calibration is loaded at the start...
  Start();
  EXPECT_EQ(W->CurveView()->CalibrationText(), "Calibrated on the curve's tones") << Dump();
  EXPECT_FALSE(W->Run().Vector().shorted.measured);
  // ...and the ten tones' own when switching back, and the curve's again after that.
  ChooseTenTones();
  EXPECT_TRUE(W->Run().Vector().shorted.measured) << Dump();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration.rfind("Calibrated ", 0), 0u);
  // One line from the start, for the curve, and one from switching back to the ten tones. Applying
  // the curve mode again below adds the third.
  EXPECT_EQ(LoadedLines(), 2) << Dump();
  ChooseCurve();
  ASSERT_TRUE(W->CurveView()->ApplyCurveMode());
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return !W->CurveView()->Live().empty(); })) << Dump();
  EXPECT_EQ(W->CurveView()->lblCalibration->text(), "Calibrated on the curve's tones") << Dump();
  EXPECT_EQ(LoadedLines(), 3) << Dump();
}

TEST_F(Calibrations, TheCurveWindowsOwnStartLoadsTheCalibrationOfItsTones) {
  Start();
  ChooseCurve();
  Calibrate();
  ChooseTenTones();
  // The first calibration left the run mode in measurement, so calibration has to be chosen again.
  W->Run().RunModeClick(0);
  W->reMes->clear();
  Calibrate();  // the ten tones' calibration replaces the curve's in use
  // With the curve's steps no longer in use, the "Calibrated" text seen below must come from
  // loading the file again.
  ASSERT_FALSE(W->Run().CurveVector().shorted.measured);
  ASSERT_TRUE(W->CurveView()->StartClick());
  ASSERT_TRUE(RunUntil([this] { return !W->CurveView()->Live().empty(); })) << Dump();
  EXPECT_EQ(W->CurveView()->lblCalibration->text(), "Calibrated on the curve's tones") << Dump();
  EXPECT_EQ(LoadedLines(), 1) << Dump();
  W->CurveView()->StartClick();
  WaitIdle();
}

TEST_F(Calibrations, AnRChangeMarksTheCalibrationAsMadeForAnotherRAndEachRKeepsItsOwn) {
  Start();
  Calibrate();
  const std::string TenOhm = W->CalibrationFile();
  EnterR("4.7");
  // The calibration made at 10 ohm is still held, but it no longer fits the R entered, so the
  // state is Other and not Current.
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Other);
  EXPECT_NE(W->ReadingPanel->Texts().Calibration.find(
                "for another setup: made with R = 10 ohm, not 4.7 ohm"),
            std::string::npos)
      << W->ReadingPanel->Texts().Calibration;
  // R is part of what selects the file, so calibrating at 4.7 ohm does not overwrite the one for
  // 10 ohm.
  EXPECT_NE(W->CalibrationFile(), TenOhm);
  // A calibration for 4.7 ohm is a file of its own; back at 10 ohm, the first is loaded.
  W->Run().RunModeClick(0);
  W->reMes->clear();
  Calibrate();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
  EnterR("10");
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current) << Dump();
  // The log was cleared at 4.7 ohm, so the single line belongs to the return to 10 ohm.
  EXPECT_EQ(LoadedLines(), 1) << Dump();
  EXPECT_FALSE(ReadAll(TenOhm).empty());
}

TEST_F(Calibrations, TheOneFileOfEarlierVersionsIsStillRead) {
  Start();
  Calibrate();
  const std::string File = W->CalibrationFile();
  CloseTwice();
  const std::string Old = Dir.path().toStdString() + "/varnel.cal";
  // The file is moved, not copied: nothing is left under the name for this setup, so the load can
  // only have used the old name.
  ASSERT_TRUE(QFile::rename(QString::fromStdString(File), QString::fromStdString(Old)));
  Start();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current) << Dump();
  EXPECT_EQ(LoadedLines(), 1);
}

}  // namespace
