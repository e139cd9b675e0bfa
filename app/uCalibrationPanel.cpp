/*
 * Builds a tool window around an instrument's calibration run and keeps it in step with that run.
 * User actions end in ApplySteps, which checks the load's text, hands the chosen steps to the run
 * control and redraws through Refresh; the buttons then call the owner's hooks, which do the
 * starting. Refresh reads everything back from the instrument, so the window holds no copy of the
 * results. The budget fields go their own way: typing only restyles them, committing enters the
 * text into the shared budget entry.
 */
#include "app/uCalibrationPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include <cmath>

#include "core/uInstrument.h"
#include "engine/uNumText.h"

namespace {

// Goes through c_str(), so a text ends at its first zero byte; each byte becomes one character,
// the counterpart of toLatin1() where the fields are read.
QString Latin1(const std::string& Text) { return QString::fromLatin1(Text.c_str()); }

// A field whose text is refused.
const char* const kRefused = "QLineEdit { background: #ffd0d0; color: #b00000; }";

// Indexed by the step's integer value, so the order must follow TCalibrationStep: CreateRows
// labels row i with entry i and takes entries 4 and 5 for the two check boxes.
const char* const kNames[kCalibrationSteps] = {"Offset", "Amplitude", "Check of the short",
                                               "Short",  "Open",      "Load"};

// A failed or skipped step may come without a text and then gets a fixed wording; a passed or
// stale one is shown with its text as it stands.
QString StateText(const TStepResult& R) {
  switch (R.State) {
    case TStepState::Waiting: return "-";
    case TStepState::Running: return "running...";
    case TStepState::Passed: return "OK: " + Latin1(R.Text);
    case TStepState::Failed: return R.Text.empty() ? "Failed" : "Failed: " + Latin1(R.Text);
    case TStepState::Skipped: return R.Text.empty() ? "not chosen" : Latin1(R.Text);
    case TStepState::Stale: return "needs a redo: " + Latin1(R.Text);
  }
  // Reached only by a value outside the states listed above.
  return "";
}

// Waiting and Skipped share the gray of the default: neither has a measurement to judge.
const char* StateColor(TStepState State) {
  switch (State) {
    case TStepState::Passed: return "color: #006400;";
    case TStepState::Failed: return "color: #b00000;";
    case TStepState::Running: return "color: #00008b;";
    case TStepState::Stale: return "color: #b05000;";
    default: return "color: gray;";
  }
}

}  // namespace

// CreateRows must come first, since the connections below need the widgets it makes. The budget
// texts and Refresh come last, when the widgets and connections are all in place.
TCalibrationPanel::TCalibrationPanel(TInstrument& Instrument, THooks Hooks, QWidget* Parent)
    : QWidget(Parent, Qt::Tool), FInstrument(Instrument), FHooks(std::move(Hooks)) {
  setWindowTitle("Calibration");
  CreateRows();
  connect(btnCalibrate, &QPushButton::clicked, this, [this] { CalibrateClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  // clicked, not toggled: setChecked() from code, as in RedoClick, does not emit it, so only the
  // user's own click applies the steps from here.
  connect(cbOpen, &QCheckBox::clicked, this, [this] { ApplySteps(); });
  connect(cbLoad, &QCheckBox::clicked, this, [this] { ApplySteps(); });
  connect(edLoad, &QLineEdit::editingFinished, this, [this] { ApplySteps(); });
  // Taken on Enter or when the focus leaves, never keystroke by keystroke.
  connect(edRTolerance, &QLineEdit::textChanged, this, [this] { ShowBudget(); });
  connect(edInputImpedance, &QLineEdit::textChanged, this, [this] { ShowBudget(); });
  connect(edRTolerance, &QLineEdit::editingFinished, this, [this] { edRToleranceChange(); });
  connect(edInputImpedance, &QLineEdit::editingFinished, this,
          [this] { edInputImpedanceChange(); });
  // The check of the short has no button and its entry is null. The index is captured by value, so
  // each button keeps its own step after the loop has ended.
  for (int i = 0; i < kCalibrationSteps; ++i)
    if (FRedo[i])
      connect(FRedo[i], &QPushButton::clicked, this,
              [this, i] { RedoClick(static_cast<TCalibrationStep>(i)); });
  ShowBudgetTexts();
  Refresh();
}

// Lays the window out in a grid: texts in rows 0 and 1, headings in 2, then one row per step. With
// six steps those are rows 3 to 8, the load's value is in 9, the budget in 10 and 11, the error in
// 12 and the buttons in 13. A row added in between shifts every offset after it.
void TCalibrationPanel::CreateRows() {
  auto* Grid = new QGridLayout(this);
  Grid->setContentsMargins(8, 8, 8, 8);
  Grid->setHorizontalSpacing(10);
  Grid->setVerticalSpacing(5);
  lblCalibration = new QLabel(this);
  lblCalibration->setWordWrap(true);
  Grid->addWidget(lblCalibration, 0, 0, 1, 3);
  lblFixture = new QLabel(this);
  lblFixture->setWordWrap(true);
  Grid->addWidget(lblFixture, 1, 0, 1, 3);
  const char* const Heads[] = {"Step", "Connect", "Last run"};
  for (int c = 0; c < 3; ++c) {
    auto* Head = new QLabel(QString("<b>%1</b>").arg(Heads[c]), this);
    Grid->addWidget(Head, 2, c);
  }
  const TVectorSteps& Steps = FInstrument.Run().VectorSteps();
  cbOpen = new QCheckBox(kNames[4], this);
  cbOpen->setChecked(Steps.Open);
  cbOpen->setToolTip("Measures the stray admittance across the open terminals (small C, high Z)");
  cbLoad = new QCheckBox(kNames[5], this);
  cbLoad->setChecked(Steps.LoadOhm > 0);
  cbLoad->setToolTip("Scales the readings to a resistor of known value");
  // Without a load step the field offers 100 as a starting value; it reaches the run control only
  // once the load box is ticked.
  edLoad = new QLineEdit(
      Latin1(FloatToText(Steps.LoadOhm > 0 ? static_cast<double>(Steps.LoadOhm) : 100.0)), this);
  edLoad->setToolTip("The load's value in ohms, as its label or a better meter says");
  edLoad->setMaximumWidth(80);
  for (int i = 0; i < kCalibrationSteps; ++i) {
    const int Row = 3 + i;
    if (i == static_cast<int>(TCalibrationStep::Open))
      Grid->addWidget(cbOpen, Row, 0);
    else if (i == static_cast<int>(TCalibrationStep::Load))
      Grid->addWidget(cbLoad, Row, 0);
    else
      Grid->addWidget(new QLabel(kNames[i], this), Row, 0);
    FConnect[i] = new QLabel(this);
    FConnect[i]->setWordWrap(true);
    FResult[i] = new QLabel(this);
    FResult[i]->setWordWrap(true);
    FConnect[i]->setMinimumWidth(240);
    FResult[i]->setMinimumWidth(390);
    Grid->addWidget(FConnect[i], Row, 1);
    Grid->addWidget(FResult[i], Row, 2);
    // Leaves this step's FRedo entry null, which the constructor and ShowRedo test before using
    // it.
    if (i == static_cast<int>(TCalibrationStep::ShortCheck)) continue;
    FRedo[i] = new QPushButton("Redo", this);
    Grid->addWidget(FRedo[i], Row, 3);
  }
  auto* LoadRow = new QHBoxLayout();
  LoadRow->addWidget(new QLabel("Load's value:", this));
  LoadRow->addWidget(edLoad);
  LoadRow->addWidget(new QLabel("Ohm", this));
  LoadRow->addStretch(1);
  Grid->addLayout(LoadRow, 3 + kCalibrationSteps, 1, 1, 2);
  CreateBudgetRows(Grid, 4 + kCalibrationSteps);
  lblError = new QLabel(this);
  lblError->setStyleSheet("color: #b00000;");
  lblError->setWordWrap(true);
  Grid->addWidget(lblError, 6 + kCalibrationSteps, 0, 1, 4);
  auto* Buttons = new QHBoxLayout();
  Buttons->addStretch(1);
  btnCalibrate = new QPushButton("Calibrate", this);
  btnCalibrate->setToolTip("Runs the whole calibration again with the steps chosen");
  btnClose = new QPushButton("Close", this);
  Buttons->addWidget(btnCalibrate);
  Buttons->addWidget(btnClose);
  Grid->addLayout(Buttons, 7 + kCalibrationSteps, 0, 1, 4);
  Grid->setColumnStretch(2, 1);
}

// Takes two grid rows, Row and Row + 1; the caller has to keep both free and place what follows
// from Row + 2.
void TCalibrationPanel::CreateBudgetRows(QGridLayout* Grid, int Row) {
  lblRTolerance = new QLabel("R tolerance:", this);
  Grid->addWidget(lblRTolerance, Row, 0);
  edRTolerance = new QLineEdit(this);
  edRTolerance->setMaximumWidth(80);
  auto* ToleranceRow = new QHBoxLayout();
  ToleranceRow->addWidget(edRTolerance);
  ToleranceRow->addWidget(new QLabel("%  of R, and of the load after a load step", this));
  ToleranceRow->addStretch(1);
  Grid->addLayout(ToleranceRow, Row, 1, 1, 3);
  Grid->addWidget(new QLabel("Input impedance:", this), Row + 1, 0);
  edInputImpedance = new QLineEdit(this);
  edInputImpedance->setMaximumWidth(140);
  edInputImpedance->setPlaceholderText("e.g. 22k||100p");
  lblInputImpedance = new QLabel(this);
  lblInputImpedance->setWordWrap(true);
  auto* InputRow = new QHBoxLayout();
  InputRow->addWidget(edInputImpedance);
  InputRow->addWidget(lblInputImpedance, 1);
  Grid->addLayout(InputRow, Row + 1, 1, 1, 3);
}

// The load's value comes from the steps last applied, not from the text in edLoad, so a newly
// typed value shows here only after ApplySteps has accepted it.
std::string TCalibrationPanel::ConnectText(TCalibrationStep Step) const {
  const TVectorSteps& Steps = FInstrument.Run().VectorSteps();
  std::string Text;
  switch (Step) {
    case TCalibrationStep::Offset:
    case TCalibrationStep::Amplitude:
    case TCalibrationStep::ShortCheck:
    case TCalibrationStep::Short: Text = FixturePrompt(TFixtureState::Short, 0); break;
    case TCalibrationStep::Open: Text = FixturePrompt(TFixtureState::Open, 0); break;
    case TCalibrationStep::Load:
      Text = Steps.LoadOhm > 0 ? FixturePrompt(TFixtureState::Load, Steps.LoadOhm)
                               : "Connect the load of the value below as Zx";
      break;
  }
  return Text;
}

// Rewrites the labels, colors and enabled states from the instrument, but leaves the check boxes
// and the field texts alone, so a choice or a half-typed value survives it.
void TCalibrationPanel::Refresh() {
  if (FHooks.CalibrationText) lblCalibration->setText(Latin1(FHooks.CalibrationText()));
  lblFixture->setText(FInstrument.UsesSimulatedCard()
                          ? "On the simulated card the program switches the fixture for every "
                            "step and puts the part back afterwards."
                          : "Connect what each step asks for; the program says when in the "
                            "message box.");
  for (int i = 0; i < kCalibrationSteps; ++i) {
    const auto Step = static_cast<TCalibrationStep>(i);
    FConnect[i]->setText(Latin1(ConnectText(Step)));
    TStepState State = TStepState::Waiting;
    FResult[i]->setText(ResultText(Step, State));
    FResult[i]->setStyleSheet(StateColor(State));
  }
  // The step choices are locked during a run, so the user cannot change them under it; Close and
  // the budget fields stay usable.
  const bool Idle = !FInstrument.Run().Running();
  for (QWidget* W : {static_cast<QWidget*>(btnCalibrate), static_cast<QWidget*>(cbOpen),
                     static_cast<QWidget*>(cbLoad), static_cast<QWidget*>(edLoad)})
    W->setEnabled(Idle);
  ShowRedo(Idle);
  ShowBudget();
}

// Gives the text and, through State, the color to go with it. The run's report has precedence;
// otherwise the answer is derived from the calibration in use and State stays Waiting, which shows
// gray.
QString TCalibrationPanel::ResultText(TCalibrationStep Step, TStepState& State) const {
  const TCalibrationReport& Report = FInstrument.Run().Report();
  const TStepResult& R = Report.Result(Step);
  // A step that waits between runs has not been measured since start-up: a redo of another
  // step of a saved calibration.
  if (!Report.Empty() && (R.State != TStepState::Waiting || FInstrument.Run().Running())) {
    State = R.State;
    return StateText(R);
  }
  State = TStepState::Waiting;
  // The check of the short has no entry among the vector's measured flags, so nothing can be said
  // of it outside a report.
  if (FInstrument.CalibrationState() == reading::Calibration::None ||
      Step == TCalibrationStep::ShortCheck)
    return "-";
  const correction::VectorCalibration& V =
      FInstrument.Curve() ? FInstrument.Run().CurveVector() : FInstrument.Run().Vector();
  // Only the open, the load and the short carry a flag of their own; offset and amplitude count as
  // present whenever a calibration is in use.
  const bool In = Step == TCalibrationStep::Open    ? V.open.measured
                  : Step == TCalibrationStep::Load  ? V.load.measured
                  : Step == TCalibrationStep::Short ? V.shorted.measured
                                                    : true;
  return In ? "in the saved calibration" : "not in the saved calibration";
}

// A button needs both an idle run control and no refusal from the instrument. The refusal goes
// into the tip, so a disabled button can still tell its reason.
void TCalibrationPanel::ShowRedo(bool Idle) {
  for (int i = 0; i < kCalibrationSteps; ++i) {
    if (!FRedo[i]) continue;
    const auto Step = static_cast<TCalibrationStep>(i);
    const std::string Why = FInstrument.RedoRefusal(Step);
    FRedo[i]->setEnabled(Idle && Why.empty());
    std::string Tip;
    switch (Step) {
      case TCalibrationStep::Offset:
        Tip = "Measures the offsets again; the other steps stay";
        break;
      case TCalibrationStep::Amplitude:
        Tip =
            "Measures the amplitude steps, the check of the short and the short again; an open "
            "and a load measured through the amplitude before are dropped";
        break;
      default: Tip = "Measures this step again; the other steps stay"; break;
    }
    FRedo[i]->setToolTip(Latin1(Why.empty() ? Tip : Tip + ". Not now: " + Why));
  }
}

// Overwrites what is in the fields, so an uncommitted text is lost. The closing ShowBudget is
// needed because setText() emits no textChanged when the text is the same.
void TCalibrationPanel::ShowBudgetTexts() {
  if (!FHooks.Budget) return;
  edRTolerance->setText(Latin1(FHooks.Budget->ToleranceText()));
  edInputImpedance->setText(Latin1(FHooks.Budget->InputText()));
  ShowBudget();
}

// Runs at every keystroke and only reads the entry: it compares the fields with it and sets
// styles, tips and status, never the texts. Without a budget both fields are disabled.
void TCalibrationPanel::ShowBudget() {
  const bool Have = FHooks.Budget != nullptr;
  edRTolerance->setEnabled(Have);
  edInputImpedance->setEnabled(Have);
  if (!Have) return;
  const TBudgetEntry& B = *FHooks.Budget;
  // A text being typed is neither taken nor refused yet.
  const bool TolerancePending = B.TolerancePending(edRTolerance->text().toLatin1().toStdString());
  edRTolerance->setStyleSheet(!TolerancePending && B.ToleranceRefused() ? kRefused : "");
  edRTolerance->setToolTip(
      Latin1(TolerancePending ? B.TolerancePendingTip() : B.ToleranceToolTip()));
  const bool InputPending = B.InputPending(edInputImpedance->text().toLatin1().toStdString());
  edInputImpedance->setStyleSheet(!InputPending && B.InputRefused() ? kRefused : "");
  edInputImpedance->setToolTip(Latin1(InputPending ? B.InputPendingTip() : B.InputToolTip()));
  lblInputImpedance->setText(Latin1(B.InputStatus(FInstrument.Run().Vector())));
}

// Only a refusal is logged. ShowBudget is called by hand because committing does not change the
// text, so no textChanged would bring the refusal's color.
void TCalibrationPanel::edRToleranceChange() {
  if (!FHooks.Budget) return;
  const auto Result = FHooks.Budget->EnterTolerance(edRTolerance->text().toLatin1().toStdString());
  if (Result == TBudgetEntry::TResult::Refused && FHooks.LogError)
    FHooks.LogError(FHooks.Budget->ToleranceError());
  ShowBudget();
}

void TCalibrationPanel::edInputImpedanceChange() {
  if (!FHooks.Budget) return;
  const auto Result = FHooks.Budget->EnterInput(edInputImpedance->text().toLatin1().toStdString());
  if (Result == TBudgetEntry::TResult::Refused && FHooks.LogError)
    FHooks.LogError(FHooks.Budget->InputError());
  ShowBudget();
}

// The order matters: the box is ticked first so that ApplySteps includes the step, and the refusal
// is asked for afterwards, against the steps just sent. If the load's value is turned down, the
// box stays ticked and the error is shown.
bool TCalibrationPanel::RedoClick(TCalibrationStep Step) {
  if (FInstrument.Run().Running()) return false;
  if (Step == TCalibrationStep::Open) cbOpen->setChecked(true);
  if (Step == TCalibrationStep::Load) cbLoad->setChecked(true);
  if (!ApplySteps()) return false;
  if (!FInstrument.RedoRefusal(Step).empty()) return false;
  if (FHooks.Redo) FHooks.Redo(Step);
  Refresh();
  // Asks the run control instead of assuming success: the hook may be unset or may have started
  // nothing.
  return FInstrument.Run().Running();
}

// Does not check for a run going on; RedoClick and CalibrateClick do so before calling it.
bool TCalibrationPanel::ApplySteps() {
  TVectorSteps Steps;
  Steps.Enabled = true;
  Steps.Open = cbOpen->isChecked();
  double Ohm = 0;
  // Parsing alone is not enough: 0, -50 or an infinite value would also be a number, and each
  // fails one of the two later tests.
  const bool Valid =
      TextToFloat(edLoad->text().toLatin1().toStdString(), Ohm) && std::isfinite(Ohm) && Ohm > 0;
  // An invalid text turns red even with the load unticked, but it blocks the steps only when the
  // load is chosen.
  edLoad->setStyleSheet(Valid ? "" : kRefused);
  if (cbLoad->isChecked() && !Valid) {
    lblError->setText("The load's value is no resistance above 0 ohm: enter it in ohms.");
    return false;
  }
  lblError->clear();
  // Zero stands for no load step; CreateRows and ConnectText read it the same way.
  Steps.LoadOhm = cbLoad->isChecked() ? Ohm : 0;
  FInstrument.Run().SetVectorSteps(Steps);
  Refresh();
  return true;
}

// The running test comes first, so the steps are not touched during a run. True means they were
// accepted and the hook, if set, was called, not that a run is under way.
bool TCalibrationPanel::CalibrateClick() {
  if (FInstrument.Run().Running() || !ApplySteps()) return false;
  if (FHooks.Calibrate) FHooks.Calibrate();
  Refresh();
  return true;
}
