// The instrument without its front end: the output and input chains with the run control's
// ports onto them, the impedance estimator and the run control, wired together the way the
// program starts up. The window and the command line both drive one of these; the front end
// supplies the display (IRunDisplay), the message sink, and what the user chose for the swap
// box and R.
//
// Start-up makes the output chain first and then the input chain, and each logs its own
// progress; a front end that lists the output devices before the input chain exists calls
// CreateOutput and CreateInput itself. Everything runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "calibration/calibration_file.h"
#include "core/uCalibrationFixture.h"
#include "core/uRunControl.h"
#include "engine/curve.h"
#include "engine/types.h"
#include "engine/uEstimator.h"

class QObject;
namespace curve {
class Estimator;
struct StimulusRequest;
}  // namespace curve
class TSignalIn;
class TSignalOut;
class TSignalInPort;
class TSignalOutPort;

struct TInstrumentControls {
  std::function<bool()> SwapChannels;  // read for every block
  TRefResistor RefResistor;            // read at every window close
  // Model choice and spot frequency of the reading, read at every window close; the
  // calibration state is the instrument's own. Empty: automatic model, spot near 1 kHz.
  std::function<reading::Options()> ReadingOptions;
  // The uncertainty budget's inputs, read at every window close: the tolerance of R (or of the
  // load after a load step) as a fraction, default 1 %; the card's input impedance across R as
  // the user entered it (not known: none entered), corrected when there is no load step.
  std::function<long double()> RTolerance;
  std::function<correction::InputImpedance()> InputImpedance;
};

// The default tolerance of R: an ordinary metal-film resistor.
constexpr long double kDefaultRTolerance = 0.01L;

class TInstrument {
 public:
  // Owner owns the chains' device and mixer objects (a window, or any QObject of the front end).
  TInstrument(QObject* Owner, IRunDisplay& Display, TLogEvent OnLog, TInstrumentControls Controls);
  ~TInstrument();
  TInstrument(const TInstrument&) = delete;
  TInstrument& operator=(const TInstrument&) = delete;

  // False when the chain could not be made (it has logged why). CreateInput needs the output
  // chain and wires the two chains, the estimator and the run control together.
  bool CreateOutput();
  bool CreateInput();
  // CreateInput in its two steps, for a front end that lists the input devices in between;
  // WireChains needs both chains made.
  bool CreateInputChain();
  void WireChains();
  bool CreateChains() { return CreateOutput() && CreateInput(); }
  // Input chain first, then the output chain; a run still going ends on the plain stop
  // handler. Safe to call again.
  void FreeChains();

  TSignalIn* SignalIn() const { return FSignalIn.get(); }
  TSignalOut* SignalOut() const { return FSignalOut.get(); }
  TImpedanceEstimator& Estimator() { return FEstimator; }
  TRunControl& Run() { return FRun; }
  const TInstrumentControls& Controls() const { return FControls; }

  // Both chains on the simulated card: its fixture is switched by the program.
  bool UsesSimulatedCard() const;
  // Who switches the terminals on a real card (the command line's prompt); null: the run
  // control asks in the message box.
  void SetRealFixture(ICalibrationFixture* Fixture) { FRealFixture = Fixture; }

  // The calibration in use with the devices, sources, rate, format and R now chosen.
  calibration::Context CalibrationContext() const;
  calibration::Record CalibrationRecord() const;
  // Saves the calibration in use; "" or why not.
  std::string SaveCalibration(const std::string& Path) const;
  // Reads a saved calibration and, when it matches what is in use (in the curve mode also the
  // curve's tones), applies all of it; else nothing changes. "" or why it is refused.
  std::string LoadCalibration(const std::string& Path);
  // When the calibration in use was made, local time "YYYY-MM-DD hh:mm:ss": a loaded file's
  // date, or the end of the last calibration run; empty before either.
  const std::string& CalibrationMade() const { return FCalibrationMade; }

  // A calibration is valid for the devices, sources, rate, format and R it was made with: a
  // completed calibration run records what is in use then, a loaded one what its file says.
  void MarkCalibrated(const calibration::Context& For) {
    FCalibrated = true;
    FCalibratedFor = For;
  }
  // None before any calibration since start-up, Other when the set-up has changed since.
  reading::Calibration CalibrationState() const;
  // What differs between the calibration in use and the set-up now ("made with R = 10 ohm,
  // not 4.7 ohm"); empty when nothing does or there is no calibration.
  std::string CalibrationDifference() const;
  // The tones measured now: the ten tones, or the curve's grid in the curve mode.
  correction::Grid Tones() const { return FCurve ? FCurveGrid : correction::Grid(); }
  // The calibration in use was made for the set-up now and has its vector steps on the tones
  // measured now: nothing better can be loaded for it.
  bool CalibratedForTones() const;
  // The id of the set-up's own calibration file (calibration::SetupId).
  std::string SetupId() const { return calibration::SetupId(CalibrationContext(), Tones()); }
  // Called once a calibration run has completed (after it is marked), for the front end.
  void SetOnCalibrated(std::function<void()> Handler) { FOnCalibrated = std::move(Handler); }
  // Called when a calibration run's result replaces the calibration in use (it is marked
  // then); a run that fails before leaves the one before in use and unmarked.
  void SetOnCalibrationInUse(std::function<void()> Handler) {
    FOnCalibrationInUse = std::move(Handler);
  }

  // Why Step of the calibration in use cannot be redone alone now (TRunControl::RedoStep);
  // empty when it can: there is a calibration, made for the setup in use, and the run control
  // can redo the step.
  std::string RedoRefusal(TCalibrationStep Step) const;
  // Redoes the step, or logs why it cannot; the saved calibration follows through
  // SetOnCalibrated as after a calibration.
  bool RedoStep(TCalibrationStep Step);

  // The estimator's block handler, as the input chain runs it.
  std::int32_t MeasureBlock(TDataMatrix& Data);
  // The curve mode: from the next start on, measurement runs play the curve's stimulus at
  // SampleRate and feed their blocks to its estimate instead of the ten-tone estimator; every
  // closed curve window goes to the curve handler. False with the reason (nothing changes)
  // when the request gives no stimulus; the stimulus and its crest factor are logged.
  bool SetCurveMode(const curve::StimulusRequest& Request, std::string& Error);
  // Back to the ten tones from the next start on.
  void ClearCurveMode();
  // The curve mode's estimate (its stimulus and last curve), or nullptr.
  const curve::Estimator* Curve() const { return FCurve.get(); }
  // R in ohms as the estimates read it; 0 when not wired.
  long double RefResistor() const { return FControls.RefResistor(); }
  // What a fit of the last curve needs beyond its points: its blocks, R and the systematic
  // errors the curve's calibration leaves (empty outside the curve mode).
  curve::FitFacts CurveFacts() const;
  // Each curve window averages every block of its run (kept across curve modes).
  void SetCurveAveraging(bool On);
  // The curve mode is on and corrected by vector steps measured on its own tones.
  bool CurveCorrected() const;
  // The card's input impedance across R in use: measured by the load step, else as entered;
  // not known when neither.
  correction::InputImpedance InputImpedance() const;
  void SetOnCurveClosed(std::function<void(int Blocks)> Handler) {
    FOnCurveClosed = std::move(Handler);
  }
  // Called after a block that closed an estimator window, once its results have been shown,
  // with the number of blocks in that window. The first window of a run can hold a single
  // block: the estimator measures it from the close of the previous run's last window.
  void SetOnWindowClosed(std::function<void(int Blocks)> Handler) {
    FOnWindowClosed = std::move(Handler);
  }

 private:
  TEstimatorInputs EstimatorInputs();
  // Why the window just closed does not look like shorted terminals; empty when it does.
  std::string NotShortText() const;
  // What the check of the short says when the channels are skewed; empty when they are not.
  std::string SkewNote() const;
  reading::Options ReadingOptions() const;
  // The run control's watchdog clock in seconds: on the simulated card in a simulated mode its
  // simulated time, else the steady wall clock.
  double WatchSeconds() const;
  reading::Systematics Systematics() const;
  correction::InputImpedance EnteredInput() const;
  // The frequency of ten-tone bin i in the blocks being measured; 0 before the chains exist.
  long double BinFrequency(int Bin) const;
  // After a calibration with a load step: the input impedance it shows, kept and reported.
  void ReportMeasuredInput();

  QObject* FOwner;
  TLogEvent FOnLog;
  TInstrumentControls FControls;
  std::unique_ptr<TSignalOut> FSignalOut;
  std::unique_ptr<TSignalIn> FSignalIn;
  TImpedanceEstimator FEstimator;
  TRunControl FRun;
  std::unique_ptr<TSignalInPort> FInPort;
  std::unique_ptr<TSignalOutPort> FOutPort;
  std::function<void(int Blocks)> FOnWindowClosed;
  TSimulatedFixture FSimulatedFixture;
  ICalibrationFixture* FRealFixture = nullptr;
  std::unique_ptr<curve::Estimator> FCurve;
  correction::Grid FCurveGrid;  // of FCurve's stimulus
  bool FCurveAveraging = false;
  std::function<void(int Blocks)> FOnCurveClosed;
  bool FCalibrated = false;
  calibration::Context FCalibratedFor;
  std::string FCalibrationMade;
  std::function<void()> FOnCalibrated;
  std::function<void()> FOnCalibrationInUse;
};
