// The calibration panel's fields without chains: the budget's R tolerance and input impedance,
// taken when an edit is finished, and the redo of each step, which needs a calibration.
#include <gtest/gtest.h>

#include <QTextBlock>

#include <ostream>

#include "app/uVarnel.h"
#include "tests/app/window_fixture.h"

namespace {

class CalibrationFields : public WindowWithoutChains {
 protected:
  CalibrationFields() {
    W->ShowCalibrationPanel();
    Panel = W->CalibrationPanel;
  }

  int Lines() const {
    return W->reMes->document()->isEmpty() ? 0 : W->reMes->document()->blockCount();
  }
  // Types the text and finishes the edit twice, as Enter followed by a focus change does.
  static void Type(QLineEdit* Box, const char* Text) {
    Box->setText(Text);
    emit Box->editingFinished();
    emit Box->editingFinished();
  }

  TCalibrationPanel* Panel = nullptr;
};

struct TFieldCase {
  const char* Name;
  bool Tolerance;  // else the input impedance
  const char* Text;
  bool Taken;
  double Pct;       // the tolerance in use afterwards
  double InputOhm;  // the entered input's resistance in use afterwards; 0: none entered
  const char* Tip;  // begins the field's tooltip
};

void PrintTo(const TFieldCase& C, std::ostream* Out) { *Out << C.Name; }

class BudgetField : public CalibrationFields, public ::testing::WithParamInterface<TFieldCase> {};

}  // namespace

TEST_P(BudgetField, IsTakenWhenItsEditIsFinishedAndARefusedTextKeepsTheValueInUse) {
  const TFieldCase& C = GetParam();
  ASSERT_NE(Panel, nullptr);
  // A value in use before, for the refusals to keep.
  Type(Panel->edRTolerance, "2");
  Type(Panel->edInputImpedance, "47k");
  ASSERT_EQ(Lines(), 0);
  QLineEdit* Box = C.Tolerance ? Panel->edRTolerance : Panel->edInputImpedance;
  // Keystrokes alone change nothing.
  Box->setText(C.Text);
  EXPECT_EQ(W->Budget().Choice().RTolerancePct, 2);
  EXPECT_EQ(W->Budget().Choice().InputImpedance, "47k");
  EXPECT_TRUE(Box->toolTip().startsWith("Press Enter to take this "))
      << Box->toolTip().toStdString();
  EXPECT_FALSE(Box->styleSheet().contains("#ffd0d0"));
  Type(Box, C.Text);
  EXPECT_DOUBLE_EQ(W->Budget().Choice().RTolerancePct, C.Pct);
  EXPECT_DOUBLE_EQ(static_cast<double>(W->Budget().Tolerance()), C.Pct / 100);
  const correction::InputImpedance In = W->Budget().Input();
  EXPECT_EQ(In.known, C.InputOhm > 0);
  if (C.InputOhm > 0) {
    EXPECT_NEAR(static_cast<double>(1 / In.g), C.InputOhm, 1e-6);
  }
  EXPECT_TRUE(Box->toolTip().startsWith(C.Tip)) << Box->toolTip().toStdString();
  EXPECT_EQ(Box->styleSheet().contains("#ffd0d0"), !C.Taken);
  // One red line for a refused text, however often its edit is finished.
  EXPECT_EQ(Lines(), C.Taken ? 0 : 1);
  const QString Last = Lines() ? W->reMes->document()->lastBlock().text() : QString();
  EXPECT_EQ(Last, C.Taken ? QString() : Box->toolTip());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BudgetField,
    ::testing::Values(
        TFieldCase{"ToleranceTenthOfAPercent", true, "0.1", true, 0.1, 47e3,
                   "The tolerance of R (of the load after a load step) in percent, 0 to 50; the budget uses 0.1 %."},
        TFieldCase{"ToleranceZero", true, "0", true, 0, 47e3, "The tolerance of R"},
        TFieldCase{"ToleranceWithAComma", true, "4,7", false, 2, 47e3,
                   "R tolerance '4,7' refused: enter a tolerance in percent from 0 to 50; still using 2 %."},
        TFieldCase{"ToleranceAboveFifty", true, "60", false, 2, 47e3, "R tolerance '60' refused"},
        TFieldCase{"ToleranceNegative", true, "-1", false, 2, 47e3, "R tolerance '-1' refused"},
        TFieldCase{"ToleranceEmpty", true, "", false, 2, 47e3, "R tolerance '' refused"},
        TFieldCase{"InputWithCapacitance", false, "22k||100p", true, 2, 22e3,
                   "The card's input impedance across R, e.g. 22k||100p, corrected when there is no load step; in use: 22 kOhm || 100 pF."},
        TFieldCase{"InputCleared", false, "", true, 2, 0, "The card's input impedance"},
        TFieldCase{"InputHalfTyped", false, "22k||", false, 2, 47e3,
                   "Input impedance '22k||' refused: enter an impedance such as 22k or 22k||100p, or nothing; still correcting 47 kOhm"},
        TFieldCase{"InputNoNumber", false, "abc", false, 2, 47e3, "Input impedance 'abc' refused"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

TEST_F(CalibrationFields, WithoutACalibrationNoStepCanBeRedoneAndEachRedoSaysWhy) {
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Panel->RedoButton(TCalibrationStep::ShortCheck), nullptr);
  for (TCalibrationStep Step :
       {TCalibrationStep::Offset, TCalibrationStep::Amplitude, TCalibrationStep::Short,
        TCalibrationStep::Open, TCalibrationStep::Load}) {
    QPushButton* Redo = Panel->RedoButton(Step);
    ASSERT_NE(Redo, nullptr);
    EXPECT_EQ(Redo->text(), "Redo");
    EXPECT_FALSE(Redo->isEnabled());
    EXPECT_TRUE(Redo->toolTip().endsWith("Not now: There is no calibration to redo a step of."))
        << Redo->toolTip().toStdString();
    EXPECT_FALSE(Panel->RedoClick(Step));
    EXPECT_FALSE(W->Run().Running());
  }
}
