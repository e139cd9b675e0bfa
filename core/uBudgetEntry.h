// The uncertainty budget's two inputs as the user types them (the calibration panel's fields):
// R's tolerance in percent and the card's input impedance across R. Each text is either taken,
// and the budget uses it from the next window on, or refused with a line that names why while
// the value in use stays. The settings file and the command line read through the same parsers.
#pragma once

#include <string>

#include "core/uSettings.h"
#include "engine/correction.h"

// R's tolerance: a percentage from 0 to this.
constexpr double kMaxRTolerancePct = 50;
// The whole text is a tolerance in percent from 0 to kMaxRTolerancePct.
bool ParseRTolerance(const std::string& Text, double& Pct);
// The whole text is an input impedance ("22k||100p"), or blank: none entered.
bool ParseEnteredInput(const std::string& Text, correction::InputImpedance& Input);

class TBudgetEntry {
 public:
  // What a finished edit did: the text is in use, was refused (log Error()), or is the text
  // judged last (Enter and then a focus change finish the same edit twice).
  enum class TResult { Taken, Refused, Unchanged };

  TResult EnterTolerance(const std::string& Text);
  TResult EnterInput(const std::string& Text);
  // From the settings file, as valid entries.
  void SetChoice(const TBudgetChoice& Choice);
  TBudgetChoice Choice() const { return FInUse; }

  // As the budget reads them: a fraction, and the impedance (not known when none entered).
  long double Tolerance() const { return static_cast<long double>(FInUse.RTolerancePct) / 100; }
  correction::InputImpedance Input() const { return FInput; }
  // The last refused text of each field; false while the one in use was the last entered.
  bool ToleranceRefused() const { return !FToleranceError.empty(); }
  bool InputRefused() const { return !FInputError.empty(); }
  // The red log line of the last refused text; empty otherwise.
  const std::string& ToleranceError() const { return FToleranceError; }
  const std::string& InputError() const { return FInputError; }
  // The fields' tooltips: what each takes, what is in use, and why a text was refused.
  std::string ToleranceToolTip() const;
  std::string InputToolTip() const;
  // The field's text is not the one last judged (nor, before any, the value in use): typed but
  // not taken yet; the tooltip then says so.
  bool TolerancePending(const std::string& Text) const;
  bool InputPending(const std::string& Text) const;
  std::string TolerancePendingTip() const;
  std::string InputPendingTip() const;
  // Where the input impedance in use comes from, after the calibration V: measured by its load
  // step, entered, or only bounded.
  std::string InputStatus(const correction::VectorCalibration& V) const;
  // The text each field shows for the value in use.
  std::string ToleranceText() const;
  const std::string& InputText() const { return FInUse.InputImpedance; }

 private:
  TBudgetChoice FInUse;
  correction::InputImpedance FInput;
  std::string FToleranceEntered, FInputEntered;
  bool FToleranceJudged = false, FInputJudged = false;
  std::string FToleranceError, FInputError;
};
