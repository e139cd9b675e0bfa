// The calibration as the user runs it: every step in its order (offset, amplitude and the
// check of the short, the short always; the open and the load when chosen, with the load's
// value), what to connect for each, and what each found in the last run, with the calibration
// in use above them. Calibrate runs the whole calibration again with the steps chosen; on the
// simulated card the program switches the fixture itself and puts the part back afterwards.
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

#include "core/uCalibrationReport.h"

class TInstrument;

class TCalibrationPanel : public QWidget {
 public:
  struct THooks {
    std::function<std::string()> CalibrationText;  // the calibration in use, as the panel says
    std::function<void()> Calibrate;  // starts a calibration with the run control's steps
  };
  TCalibrationPanel(TInstrument& Instrument, THooks Hooks, QWidget* Parent);

  // Shows the calibration in use, each step's result and whether a run is going on.
  void Refresh();
  // The chosen steps to the run control; false (with the reason shown) when the load's value
  // is no resistance above 0.
  bool ApplySteps();
  // Calibrate: the steps applied, then the calibration started.
  bool CalibrateClick();

  QLabel* Connect(TCalibrationStep Step) const { return FConnect[static_cast<int>(Step)]; }
  QLabel* Result(TCalibrationStep Step) const { return FResult[static_cast<int>(Step)]; }

  QLabel* lblCalibration;
  // Who switches the terminals: the program on the simulated card, the user elsewhere.
  QLabel* lblFixture;
  QCheckBox *cbOpen, *cbLoad;
  QLineEdit* edLoad;
  QLabel* lblError;
  // What the instrument does not measure yet, named so that nobody reads them as missing.
  QLabel *lblRTolerance, *lblInputImpedance;
  QPushButton *btnCalibrate, *btnClose;

 private:
  void CreateRows();
  std::string ConnectText(TCalibrationStep Step) const;

  TInstrument& FInstrument;
  THooks FHooks;
  std::array<QLabel*, kCalibrationSteps> FConnect{};
  std::array<QLabel*, kCalibrationSteps> FResult{};
};
