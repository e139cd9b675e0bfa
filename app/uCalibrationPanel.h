// The calibration as the user runs it: every step in its order (offset, amplitude and the
// check of the short, the short always; the open and the load when chosen, with the load's
// value), what to connect for each, and what each found in the last run, with the calibration
// in use above them. Calibrate runs the whole calibration again with the steps chosen; each
// step's Redo measures that step alone and keeps the others; on the simulated card the program
// switches the fixture itself and puts the part back afterwards. Below the steps, the budget's
// inputs: R's tolerance and the card's input impedance, with what the load step measured.
// Its own small window; it shows what the run control reports and sends the choices down.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "core/uBudgetEntry.h"
#include "core/uCalibrationReport.h"

class TInstrument;

class TCalibrationPanel : public QWidget {
 public:
  struct THooks {
    std::function<std::string()> CalibrationText;  // the calibration in use, as the panel says
    std::function<void()> Calibrate;  // starts a calibration with the run control's steps
    std::function<void(TCalibrationStep)> Redo;  // redoes one step of the calibration in use
    // The budget's inputs (the window keeps them, the settings store them) and where a refused
    // text is logged.
    TBudgetEntry* Budget = nullptr;
    std::function<void(const std::string&)> LogError;
  };
  TCalibrationPanel(TInstrument& Instrument, THooks Hooks, QWidget* Parent);

  // Shows the calibration in use, each step's result and whether a run is going on.
  void Refresh();
  // The chosen steps to the run control; false (with the reason shown) when the load's value
  // is no resistance above 0.
  bool ApplySteps();
  // Calibrate: the steps applied, then the calibration started.
  bool CalibrateClick();
  // Redo of one step: the open or the load chosen (with the load's value) first; false when
  // nothing starts.
  bool RedoClick(TCalibrationStep Step);
  // The budget fields' texts committed (Enter, or the focus leaving them).
  void edRToleranceChange();
  void edInputImpedanceChange();
  // The fields show the values in use (after the settings were read).
  void ShowBudgetTexts();

  QLabel* Connect(TCalibrationStep Step) const { return FConnect[static_cast<int>(Step)]; }
  QLabel* Result(TCalibrationStep Step) const { return FResult[static_cast<int>(Step)]; }
  // Null for the check of the short, which is redone with the amplitude.
  QPushButton* RedoButton(TCalibrationStep Step) const { return FRedo[static_cast<int>(Step)]; }

  QLabel* lblCalibration;
  // Who switches the terminals: the program on the simulated card, the user elsewhere.
  QLabel* lblFixture;
  QCheckBox *cbOpen, *cbLoad;
  QLineEdit* edLoad;
  QLabel* lblError;
  // The budget's inputs; lblInputImpedance says which input impedance the readings use.
  QLineEdit *edRTolerance, *edInputImpedance;
  QLabel *lblRTolerance, *lblInputImpedance;
  QPushButton *btnCalibrate, *btnClose;

 private:
  void CreateRows();
  void CreateBudgetRows(class QGridLayout* Grid, int Row);
  std::string ConnectText(TCalibrationStep Step) const;
  // A step's result: the last run's, or for a calibration that no run has made since start-up
  // (a saved one) whether the step is in it.
  QString ResultText(TCalibrationStep Step, TStepState& State) const;
  void ShowBudget();
  void ShowRedo(bool Idle);

  TInstrument& FInstrument;
  THooks FHooks;
  std::array<QLabel*, kCalibrationSteps> FConnect{};
  std::array<QLabel*, kCalibrationSteps> FResult{};
  std::array<QPushButton*, kCalibrationSteps> FRedo{};
};
