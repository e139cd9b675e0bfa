// The curve window: the curve mode's controls (resolution and range, start and stop), the live
// curve as |Z| on a log axis and its phase, or as Re and Im, against log frequency; the
// resonance peaks marked; a reference curve (kept from a run, or read from a ZMA or CSV file)
// drawn beside it in grey; a read-out of the point under the cursor, marked; saving as ZMA or
// CSV. A loudspeaker's curve is fitted (the live one and the reference) and its figures shown
// in a table with the fitted curve drawn over the measured one; a second run with an added mass
// or in a box keeps the free-air curve as the reference and adds the mechanical figures.
// It only shows what the instrument's curve estimate gives and sends the choices down; the
// curve mode itself lives in TInstrument.
#pragma once

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/curve_stimulus.h"
#include "engine/speaker_fit.h"
#include "engine/types.h"

class TInstrument;
class TSpeakerFitter;
class TSpeakerTable;
struct TSpeakerFits;

class TCurveView : public QWidget {
 public:
  // Graphs of the plot, in this order.
  enum {
    kLive,
    kLivePhase,
    kReference,
    kReferencePhase,
    kPeaks,
    kFit,
    kFitPhase,
    kCursor,
    kGraphs
  };

  TCurveView(TInstrument& Instrument, TLogEvent Log, QWidget* Parent = nullptr);
  ~TCurveView() override;

  // Start or stop the curve (the button); false with a log line when it cannot start. A
  // stimulus not made before is made first on a worker thread (the window goes on handling
  // events, a line says so) and the start follows when it is ready: true then.
  bool StartClick();
  // Puts the instrument in the curve mode with the resolution and range chosen here, for the
  // next start; false with a log line when the devices are still stopping or the choice gives
  // no stimulus. Makes the stimulus here when it was not made before.
  bool ApplyCurveMode();
  // As ApplyCurveMode, but a stimulus not made before is made on the worker first; Then runs
  // once the mode is applied (at once when the stimulus was made before). False with a log
  // line when the choice is not usable.
  bool ApplyCurveModeThen(std::function<void()> Then);
  // A stimulus is being made on the worker.
  bool MakingStimulus() const { return FWorker != nullptr; }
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
  // The read-out of the live point nearest f (log scale), empty without a curve; the marker
  // goes to that point.
  std::string Readout(double Frequency) const;
  void MarkCursor(double Frequency);
  // The loudspeaker fits of the live curve and the reference with the window's fit range, coil
  // model and air, and the mechanical figures after a second run, made on a worker thread and
  // shown in the table when they are done (a newer curve supersedes a fit not yet shown).
  // Reference false: the reference's fit stands (a new live window).
  void Refit(bool Reference = true);
  // A fit asked for has not been shown yet.
  bool Fitting() const;
  const speaker::FitResult& LiveFit() const { return FLiveFit; }
  const speaker::FitResult& ReferenceFit() const { return FReferenceFit; }
  const speaker::Mechanical& MechanicalFit() const { return FMechanical; }
  // The live curve (of the driver in free air) becomes the reference and the run with the added
  // mass or in the box starts; false with a log line without a fitted live curve or a usable
  // mass or volume and Sd.
  bool btnSecondClick();
  // The table's text to the clipboard, with a log line.
  void btnCopyClick();
  // "varnel-curve-20261226-093012.zma": the file dialogs' proposal.
  static std::string DefaultExportName(bool Zma);
  // The button and fields as the run leaves them: a run started from the main window shows here
  // as running; one that stopped elsewhere ends the curve started here.
  void Follow();

  const curve::Curve& Live() const { return FLive; }
  const curve::Curve& Reference() const { return FReference; }

  QCustomPlot* Plot;
  QComboBox* cbResolution;
  QLineEdit *edFrom, *edTo;
  QPushButton *btnStart, *btnKeep, *btnOpen, *btnSaveZma, *btnSaveCsv;
  QCheckBox *cbReIm, *cbAverage;
  QLabel *lblCursor, *lblPeaks, *lblCalibration, *lblStimulus;
  TSpeakerTable* tblSpeaker;
  QComboBox *cbCoil, *cbSecond;
  QLineEdit *edFitFrom, *edFitTo, *edSecond, *edSd, *edAirC, *edAirHpa;
  QPushButton *btnSecond, *btnCopy;

 private:
  void CreateComponents();
  void Draw();
  void DrawCurve(const curve::Curve& Points, int Magnitude, int Phase);
  void CreateSpeakerComponents(QLayout* Into);
  bool ReadFitOptions(speaker::FitOptions& Options, speaker::Air& Air) const;
  void EnableChoices(bool Enabled);
  std::vector<std::string> FileComment() const;
  void StopCurve();
  bool ReadRequest(curve::StimulusRequest& Request) const;
  // On the window's thread when the worker is done.
  void StimulusMade();
  void Log(const std::string& Text, bool IsInfo) const;
  // On the window's thread: the newest fits into the table and the plot.
  void Fitted(const TSpeakerFits& Fits);

  TInstrument& FInstrument;
  TLogEvent FLog;
  // While a curve runs: notices a stop made elsewhere (the main window's Start button, a
  // persistent saturation), so that the next run there is the ten tones again.
  QTimer FWatch;
  curve::Curve FLive, FReference;
  bool FRunning = false;
  bool FStartedHere = false;  // the curve mode is this window's to clear at the stop
  bool FSecond = false;       // the reference is the free-air curve of a second run
  speaker::FitResult FLiveFit, FReferenceFit;
  speaker::Mechanical FMechanical;
  curve::StimulusRequest FRequest;  // of the last start, for the files' comment lines
  QThread* FWorker = nullptr;       // making a stimulus; owned by this window
  std::function<void()> FThen;
  std::string FStimulusError;  // the worker's reason, when it made none
  // What the fits of the live curve and the reference need beyond their points.
  curve::FitFacts FLiveFacts, FReferenceFacts;
  bool FReferenceStale = true;  // the reference changed since its fit was shown
  std::unique_ptr<TSpeakerFitter> FFitter;
};
