// The calibration panel's redo of one step, the budget's fields and the main window's Start,
// on the simulated card in free-running time: the fixture is switched by the program, a step
// redone alone keeps the others in use, and what depends on a redone step is not kept stale.
#include "tests/e2e/e2e_support.h"

#include <ostream>

#include "tests/support/file_text.h"

using testsupport::ReadAll;

namespace {

// Helpers for redoing single steps. A test first calibrates everything, then compares the vector,
// the log and the panel's results from before and after the redo.
class Redo : public Program {
 protected:
  TCalibrationPanel* Panel() {
    // The panel is shown before its pointer is read, so a test may call this first thing after a
    // start.
    W->ShowCalibrationPanel();
    return W->CalibrationPanel;
  }
  // Every step from the panel, and the open and the load kept.
  void CalibrateEveryStep() {
    // The qualified name is needed: this method hides the one of the base class, which takes the
    // panel as its argument.
    ASSERT_NO_FATAL_FAILURE(Program::CalibrateEveryStep(*Panel()));
    ASSERT_TRUE(W->Run().Vector().open.measured && W->Run().Vector().load.measured);
  }
  void RedoAndWait(TCalibrationStep Step) {
    // The wait below looks for "Calibration done.", which the full calibration has already logged,
    // so the log is emptied first. The panel must have been shown before, since its pointer is
    // used directly here.
    W->reMes->clear();
    ASSERT_TRUE(W->CalibrationPanel->RedoClick(Step)) << Dump();
    ASSERT_TRUE(RunUntil([this] { return Logged("Calibration done."); }, 60)) << Dump();
    WaitIdle();
  }
  std::string ResultOf(TCalibrationStep Step) {
    return Panel()->Result(Step)->text().toLatin1().toStdString();
  }
  static void Type(QLineEdit* Box, const char* Text) {
    Box->setText(Text);
    // Qt sends this signal for a user's edit but not for setText, so without it the typed value
    // would not be taken over.
    emit Box->editingFinished();
  }
  // The budget's line for R's tolerance in the reading's tooltip.
  std::string ToleranceTerm() const {
    for (const QString& L : W->ReadingPanel->lblUncertainty->toolTip().split('\n'))
      if (L.startsWith("R tolerance: ")) return L.toLatin1().toStdString();
    // An empty text means that the tooltip has no such line. A test that compares two terms must
    // first rule this out, or two missing lines would count as equal.
    return "";
  }
};

bool Same(const correction::StepRatios& A, const correction::StepRatios& B) {
  // The ratios are compared without a tolerance. A step that was kept must carry the very same
  // numbers, while one measured again is expected to differ in at least one of them.
  return A.measured == B.measured && A.ratio == B.ratio;
}

struct TRedoCase {
  const char* Name;
  TCalibrationStep Step;
  const char* Runs;        // the line of the step's own run
  bool Short, Open, Load;  // which vector steps the redo measures again
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const TRedoCase& C, std::ostream* Out) { *Out << C.Name; }

class RedoOne : public Redo, public ::testing::WithParamInterface<TRedoCase> {};

}  // namespace

TEST_F(Redo, TheMainStartOnTheSimulatedCardShortsTheFixtureForTheCalibrationAndPutsThePartBack) {
  sim::Config Card = Shorted();
  Card.zx = "1mH+2R";  // the user's part stays connected
  Start(Card);
  ASSERT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return Logged("Calibration done."); }, 60)) << Dump();
  WaitIdle();
  // The user's part is no short, so the check can pass only because the program switched the
  // fixture before it.
  EXPECT_EQ(W->Run().Report().Result(TCalibrationStep::ShortCheck).State, TStepState::Passed);
  EXPECT_TRUE(W->Run().Vector().shorted.measured);
  EXPECT_EQ(sim::Card()->GetConfig().zx, "1mH+2R");
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 1);
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
}

TEST_P(RedoOne, MeasuresThatStepAloneKeepsTheOthersAndSavesTheCalibration) {
  const TRedoCase& C = GetParam();
  sim::Config Card = Shorted();
  Card.zx = "1mH+2R";
  Start(Card);
  CalibrateEveryStep();
  // A copy, not a reference: the redo changes the run's own vector, and a reference would compare
  // it with itself.
  const correction::VectorCalibration Before = W->Run().Vector();
  const std::string Saved = ReadAll(W->CalibrationFile());
  ASSERT_FALSE(Saved.empty());
  RedoAndWait(C.Step);
  for (const char* Other :
       {"Offset calibration...", "Amplitude calibration...", "Checking the short...",
        "Short calibration...", "Open calibration...", "Load calibration..."})
    EXPECT_EQ(Logged(Other), std::string(Other) == C.Runs) << Other << "\n" << Dump();
  // Read after the redo has ended, so a reference is enough here. For the Load row, the short and
  // the open must equal those in Before, and the load must not.
  const correction::VectorCalibration& After = W->Run().Vector();
  EXPECT_EQ(Same(After.shorted, Before.shorted), !C.Short);
  EXPECT_EQ(Same(After.open, Before.open), !C.Open);
  EXPECT_EQ(Same(After.load, Before.load), !C.Load);
  EXPECT_TRUE(After.shorted.measured && After.open.measured && After.load.measured);
  EXPECT_EQ(ResultOf(C.Step).rfind("OK: ", 0), 0u) << ResultOf(C.Step);
  EXPECT_EQ(sim::Card()->GetConfig().zx, "1mH+2R");
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 1);
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
  // The contents are compared and not just the file's presence, since the full calibration had
  // already saved one.
  EXPECT_NE(ReadAll(W->CalibrationFile()), Saved);
  // The panel, open all along, is ready for the next step.
  EXPECT_TRUE(W->CalibrationPanel->btnCalibrate->isEnabled());
  EXPECT_TRUE(W->CalibrationPanel->RedoButton(C.Step)->isEnabled());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Steps, RedoOne,
    ::testing::Values(
        TRedoCase{"Offset", TCalibrationStep::Offset, "Offset calibration...", false, false, false},
        TRedoCase{"Short", TCalibrationStep::Short, "Short calibration...", true, false, false},
        TRedoCase{"Open", TCalibrationStep::Open, "Open calibration...", false, true, false},
        TRedoCase{"Load", TCalibrationStep::Load, "Load calibration...", false, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

TEST_F(Redo, TheAmplitudeIsRedoneWithTheShortAndTheOpenAndLoadMeasuredThroughItAskForARedo) {
  sim::Config Card = Shorted();
  Card.zx = "1mH+2R";
  Start(Card);
  CalibrateEveryStep();
  // The amplitude is a case of its own and no row of RedoOne: it runs more than one step and takes
  // others out of use.
  RedoAndWait(TCalibrationStep::Amplitude);
  EXPECT_TRUE(LoggedInOrder({"Amplitude calibration...", "Checking the short...",
                             "Short calibration...", "Calibration done."}))
      << Dump();
  for (const char* Other : {"Offset calibration...", "Open calibration...", "Load calibration..."})
    EXPECT_FALSE(Logged(Other)) << Other << "\n" << Dump();
  EXPECT_TRUE(
      Logged("The amplitude step is redone with the check of the short and the short; "
             "the open and the load steps were measured through the amplitude before "
             "and are no longer used: redo them."))
      << Dump();
  EXPECT_TRUE(W->Run().Vector().shorted.measured);
  // The open and the load are dropped although neither was run again: their old values were
  // measured through an amplitude that no longer holds.
  EXPECT_FALSE(W->Run().Vector().open.measured);
  EXPECT_FALSE(W->Run().Vector().load.measured);
  for (TCalibrationStep Step : {TCalibrationStep::Open, TCalibrationStep::Load})
    EXPECT_EQ(ResultOf(Step), "needs a redo: measured through the amplitude before: redo it");
  // The short needs no redo by the user, because it was measured again in the same run, after the
  // new amplitude.
  EXPECT_EQ(ResultOf(TCalibrationStep::Short).rfind("OK: ", 0), 0u);
  // The open redone alone joins the new short.
  RedoAndWait(TCalibrationStep::Open);
  EXPECT_TRUE(W->Run().Vector().open.measured);
  EXPECT_EQ(ResultOf(TCalibrationStep::Open).rfind("OK: ", 0), 0u);
  EXPECT_EQ(sim::Card()->GetConfig().zx, "1mH+2R");
}

TEST_F(Redo, AnAbortedRedoLeavesTheCalibrationBeforeItInUse) {
  Start();
  CalibrateEveryStep();
  const correction::VectorCalibration Before = W->Run().Vector();
  W->reMes->clear();
  ASSERT_TRUE(Panel()->RedoClick(TCalibrationStep::Short));
  // The stop must fall inside the step. A click before it has begun would not show that a
  // half-measured short is discarded.
  ASSERT_TRUE(RunUntil([this] { return Logged("Short calibration..."); })) << Dump();
  ClickStart();  // Stop
  WaitIdle();
  EXPECT_TRUE(
      LoggedInOrder({"Calibration aborted.", "The calibration before the redo stays in use."}))
      << Dump();
  EXPECT_TRUE(Same(W->Run().Vector().shorted, Before.shorted));
  EXPECT_TRUE(W->Run().Vector().load.measured);
  // After the abort the next start measures, since the earlier calibration is still usable.
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartMeasurement);
  EXPECT_EQ(sim::Card()->GetConfig().zx, "short");
}

TEST_F(Redo, AfterALoadStepThePanelShowsTheMeasuredInputImpedance) {
  sim::Config Card = sim::TypicalConfig();
  // This configuration is not made by Shorted(), so the clock and the short are set here by hand.
  Card.clock = sim::ClockMode::FreeRunning;
  Card.zx = "short";
  Start(Card);
  EXPECT_EQ(Panel()->lblInputImpedance->text().toStdString(),
            "not measured (no load step), none entered: the budget bounds it");
  CalibrateEveryStep();
  // In Latin-1 the plus-minus sign is the single byte 0xB1 that is searched for below; in UTF-8 a
  // byte 0xC2 would stand before it and the search would fail.
  const std::string Text = Panel()->lblInputImpedance->text().toLatin1().toStdString();
  EXPECT_EQ(Text.rfind("measured by the load step: ", 0), 0u) << Text;
  // With what the load cannot tell from the input: crosstalk, the load's scatter.
  EXPECT_NE(Text.find(" kOhm \xB1"), std::string::npos) << Text;
  EXPECT_NE(Text.find(" || "), std::string::npos) << Text;
}

TEST_F(Redo, TheBudgetFieldsAreUsedByTheReadingAndKeptInTheSettings) {
  sim::Config Card = Shorted();
  Start(Card);
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH+2R"));
  Measure(2);
  // The term is kept from a reading made before the tolerance is changed, so that the second
  // reading has something to differ from.
  const std::string OnePercent = ToleranceTerm();
  ClickStart();
  WaitIdle();
  ASSERT_FALSE(OnePercent.empty()) << W->ReadingPanel->lblUncertainty->toolTip().toStdString();
  TCalibrationPanel* P = Panel();
  Type(P->edRTolerance, "5");
  Type(P->edInputImpedance, "22k||100p");
  EXPECT_EQ(W->Budget().Choice().RTolerancePct, 5);
  // A new reading is made with the new budget, and its tooltip is what the next check looks at.
  Measure(2);
  EXPECT_NE(ToleranceTerm(), OnePercent);
  ClickStart();
  WaitIdle();
  CloseTwice();
  // The card's configuration is the same as before, so the values found below can only come from
  // the settings.
  Start(Card);
  EXPECT_EQ(W->Budget().Choice().RTolerancePct, 5);
  EXPECT_EQ(W->Budget().Choice().InputImpedance, "22k||100p");
  // The text typed was also understood as an impedance, not merely stored.
  EXPECT_TRUE(W->Budget().Input().known);
  EXPECT_EQ(Panel()->edRTolerance->text(), "5");
  EXPECT_EQ(Panel()->edInputImpedance->text(), "22k||100p");
}

TEST_F(Redo, TheCurveModesLogLineGivesItsTopFrequencyInKilohertz) {
  Start();
  W->cbMeasure->setCurrentIndex(1);
  W->cbMeasureChange();
  ASSERT_NE(W->CurveView(), nullptr);
  ASSERT_TRUE(W->CurveView()->ApplyCurveMode()) << Dump();
  std::string Line;
  // The last matching line wins, so a line logged by choosing the curve gives way to that of the
  // mode just applied.
  for (const std::string& L : Log())
    if (L.rfind("Curve: ", 0) == 0 && L.find(" tones at ") != std::string::npos) Line = L;
  ASSERT_FALSE(Line.empty()) << Dump();
  // Looks for scientific notation: a frequency printed as 2e+04 would contain these characters,
  // while 20 kHz does not.
  EXPECT_EQ(Line.find("e+"), std::string::npos) << Line;
  EXPECT_NE(Line.find(" kHz, period "), std::string::npos) << Line;
}

TEST_F(Redo, AStepOfASavedCalibrationIsRedoneAndThePanelNamesWhatTheSavedOneHolds) {
  Start();
  CalibrateEveryStep();
  CloseTwice();
  Start();
  ASSERT_EQ(W->CalibrationState(), reading::Calibration::Current) << Dump();
  for (TCalibrationStep Step :
       {TCalibrationStep::Offset, TCalibrationStep::Amplitude, TCalibrationStep::Short,
        TCalibrationStep::Open, TCalibrationStep::Load})
    EXPECT_EQ(ResultOf(Step), "in the saved calibration") << static_cast<int>(Step);
  // The check of the short has no entry in a saved calibration, so its result stays a dash.
  EXPECT_EQ(ResultOf(TCalibrationStep::ShortCheck), "-");
  RedoAndWait(TCalibrationStep::Short);
  EXPECT_EQ(ResultOf(TCalibrationStep::Short).rfind("OK: channels ", 0), 0u)
      << ResultOf(TCalibrationStep::Short);
  // These steps still show the text of the loaded file, so the redo left their results alone.
  for (TCalibrationStep Step :
       {TCalibrationStep::Offset, TCalibrationStep::Open, TCalibrationStep::Load})
    EXPECT_EQ(ResultOf(Step), "in the saved calibration") << static_cast<int>(Step);
  // The redone short joins the open and the load from the file: a step can be redone without
  // having measured the rest since the start.
  EXPECT_TRUE(W->Run().Vector().open.measured && W->Run().Vector().load.measured);
}
