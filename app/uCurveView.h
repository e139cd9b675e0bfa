// The curve window: the curve mode's controls (resolution and range, start and stop), the live
// curve as |Z| on a log axis and its phase, or as Re and Im, against log frequency; the
// resonance peaks marked; a reference curve (kept from a run, or read from a ZMA or CSV file)
// drawn beside it in grey; a read-out of the point under the cursor; saving as ZMA or CSV.
// It only shows what the instrument's curve estimate gives and sends the choices down; the
// curve mode itself lives in TInstrument.
#pragma once

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <string>

#include "engine/curve.h"
#include "engine/types.h"

class TInstrument;

class TCurveView : public QWidget {
 public:
  // Graphs of the plot, in this order.
  enum { kLive, kLivePhase, kReference, kReferencePhase, kPeaks, kGraphs };

  TCurveView(TInstrument& Instrument, TLogEvent Log, QWidget* Parent = nullptr);
  ~TCurveView() override;

  // Start or stop the curve (the button); false with a log line when it cannot start.
  bool StartClick();
  // Puts the instrument in the curve mode with the resolution and range chosen here, for the
  // next start; false with a log line when the devices are still stopping or the choice gives
  // no stimulus.
  bool ApplyCurveMode();
  // Called once ApplyCurveMode has set the curve's tones: the window loads their calibration.
  std::function<void()> OnCurveModeSet;
  // "Not calibrated" unless the curve mode is corrected by steps measured on its own tones.
  std::string CalibrationText() const;
  void ShowCalibration();
  bool Running() const { return FRunning; }
  // A closed curve window: drawn as the live curve.
  void ShowCurve(const curve::Curve& Points);
  void cbReImClick();
  // The live curve becomes the reference.
  void btnKeepClick();
  bool LoadReference(const std::string& Path);
  bool SaveLive(const std::string& Path, bool Zma);
  // The read-out of the live point nearest f (log scale), empty without a curve.
  std::string Readout(double Frequency) const;

  const curve::Curve& Live() const { return FLive; }
  const curve::Curve& Reference() const { return FReference; }

  QCustomPlot* Plot;
  QComboBox* cbResolution;
  QLineEdit *edFrom, *edTo;
  QPushButton *btnStart, *btnKeep, *btnOpen, *btnSaveZma, *btnSaveCsv;
  QCheckBox* cbReIm;
  QLabel *lblCursor, *lblPeaks, *lblCalibration;

 private:
  void CreateComponents();
  void Draw();
  void DrawCurve(const curve::Curve& Points, int Magnitude, int Phase);
  void StopCurve();
  void Log(const std::string& Text, bool IsInfo) const;

  TInstrument& FInstrument;
  TLogEvent FLog;
  // While a curve runs: notices a stop made elsewhere (the main window's Start button, a
  // persistent saturation), so that the next run there is the ten tones again.
  QTimer FWatch;
  curve::Curve FLive, FReference;
  bool FRunning = false;
};
