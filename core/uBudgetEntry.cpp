/*
 * Turns typed text into the tolerance and impedance the budget uses, and keeps the value in use
 * apart from the text last judged. An edit is parsed into a local first, so a refusal changes only
 * the error and the judged text. The tooltips and status lines are built from the same fields.
 * SetChoice loads both values without an edit and forgets what was judged, so the pending checks
 * fall back to the value in use.
 */
#include "core/uBudgetEntry.h"

#include "engine/uNumText.h"

bool ParseRTolerance(const std::string& Text, double& Pct) {
  double Value = 0;
  // The comparisons are negated so that a NaN, for which both are false, is refused as well. Pct
  // is written only on success: 50 is taken, 50.5 leaves it alone.
  if (!TextToFloat(Text, Value) || !(Value >= 0) || !(Value <= kMaxRTolerancePct)) return false;
  Pct = Value;
  return true;
}

bool ParseEnteredInput(const std::string& Text, correction::InputImpedance& Input) {
  if (TrimBlanks(Text).empty()) {
    Input = {};
    return true;
  }
  correction::InputImpedance Parsed;
  if (!correction::ParseInputImpedance(TrimBlanks(Text), Parsed)) return false;
  Input = Parsed;
  return true;
}

TBudgetEntry::TResult TBudgetEntry::EnterTolerance(const std::string& Text) {
  // The error stays set when a refused text comes again, so the field still shows as refused
  // although the caller gets Unchanged and has nothing new to log.
  if (FToleranceJudged && Text == FToleranceEntered) return TResult::Unchanged;
  FToleranceJudged = true;
  FToleranceEntered = Text;
  FToleranceError.clear();
  double Pct = 0;
  if (ParseRTolerance(Text, Pct)) {
    FInUse.RTolerancePct = Pct;
    return TResult::Taken;
  }
  FToleranceError = "R tolerance '" + Text + "' refused: enter a tolerance in percent from 0 to " +
                    FloatToText(kMaxRTolerancePct) + "; still using " + ToleranceText() + " %.";
  return TResult::Refused;
}

TBudgetEntry::TResult TBudgetEntry::EnterInput(const std::string& Text) {
  if (FInputJudged && Text == FInputEntered) return TResult::Unchanged;
  FInputJudged = true;
  FInputEntered = Text;
  FInputError.clear();
  correction::InputImpedance Parsed;
  if (ParseEnteredInput(Text, Parsed)) {
    FInput = Parsed;
    // The trimmed text and the parsed value must change together: the field is compared with the
    // text, the correction uses the value.
    FInUse.InputImpedance = TrimBlanks(Text);
    return TResult::Taken;
  }
  FInputError = "Input impedance '" + Text +
                "' refused: enter an impedance such as 22k or 22k||100p, or nothing; still " +
                (FInput.known ? "correcting " + correction::InputImpedanceText(FInput)
                              : std::string("none entered")) +
                ".";
  return TResult::Refused;
}

void TBudgetEntry::SetChoice(const TBudgetChoice& Choice) {
  double Pct = FInUse.RTolerancePct;
  // Going through text applies the same range check as typing does; a stored 60 leaves the
  // tolerance in use as it is.
  if (ParseRTolerance(FloatToText(Choice.RTolerancePct), Pct)) FInUse.RTolerancePct = Pct;
  correction::InputImpedance Parsed;
  if (ParseEnteredInput(Choice.InputImpedance, Parsed)) {
    FInput = Parsed;
    FInUse.InputImpedance = TrimBlanks(Choice.InputImpedance);
  }
  FToleranceJudged = FInputJudged = false;
  FToleranceError.clear();
  FInputError.clear();
}

std::string TBudgetEntry::ToleranceText() const { return FloatToText(FInUse.RTolerancePct, 6); }

std::string TBudgetEntry::ToleranceToolTip() const {
  if (ToleranceRefused()) return FToleranceError;
  return "The tolerance of R (of the load after a load step) in percent, 0 to " +
         FloatToText(kMaxRTolerancePct) + "; the budget uses " + ToleranceText() + " %.";
}

std::string TBudgetEntry::InputToolTip() const {
  if (InputRefused()) return FInputError;
  return "The card's input impedance across R, e.g. 22k||100p, corrected when there is no load "
         "step; " +
         (FInput.known ? "in use: " + correction::InputImpedanceText(FInput) + "."
                       : std::string("none entered: the budget states a bound for it."));
}

bool TBudgetEntry::TolerancePending(const std::string& Text) const {
  // After a refusal the comparison is with the refused text, so leaving it in the field does not
  // count as pending.
  return Text != (FToleranceJudged ? FToleranceEntered : ToleranceText());
}

bool TBudgetEntry::InputPending(const std::string& Text) const {
  return Text != (FInputJudged ? FInputEntered : InputText());
}

std::string TBudgetEntry::TolerancePendingTip() const {
  return "Press Enter to take this tolerance; the budget still uses " + ToleranceText() + " %.";
}

std::string TBudgetEntry::InputPendingTip() const {
  return "Press Enter to take this input impedance; still " +
         (FInput.known ? "correcting " + correction::InputImpedanceText(FInput)
                       : std::string("none entered")) +
         ".";
}

std::string TBudgetEntry::InputStatus(const correction::VectorCalibration& V) const {
  // The load step is asked first because it outranks an entered impedance, which is named only
  // when no load was measured.
  if (V.load.measured && V.input.known)
    return "measured by the load step: " + correction::InputImpedanceText(V.input) +
           " (the load step corrects it)";
  if (V.load.measured) return "the load step corrects it";
  if (FInput.known) return "corrected as entered (no load step)";
  return "not measured (no load step), none entered: the budget bounds it";
}
