// The main window: the chart on the left, the run controls, device lists and the circuit drawing
// on the right, the message box along the bottom. It wires widgets to the plain classes it owns
// (the instrument with its chains, estimator and run control; the settings) and keeps the
// handler names a reader looks for; the logic lives in those classes.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "app/uCalibrationPanel.h"
#include "app/uChart.h"
#include "app/uCurveView.h"
#include "app/uRadioGroup.h"
#include "app/uReadingPanel.h"
#include "app/uShape.h"
#include "app/uSimPanel.h"
#include "core/uBudgetEntry.h"
#include "core/uInstrument.h"
#include "core/uREntry.h"
#include "core/uReadingText.h"
#include "core/uRunControl.h"
#include "core/uSettings.h"
#include "core/uSignalCatcher.h"
#include "core/uWindowPoints.h"
#include "engine/uEstimator.h"

class TfmLCR : public QWidget, public IRunDisplay {
  // Held by every handler that can pump messages (test opens, mixer probes): a close request
  // that arrives meanwhile is held, and asked again once the outermost of them has returned,
  // instead of freeing the chains under it.
  class TBusy {
   public:
    explicit TBusy(TfmLCR& Window);
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TfmLCR& W;
  };

 public:
  // The client area as designed; the chart, the panel and the message box follow its size.
  static constexpr int kClientWidth = 611;
  static constexpr int kClientHeight = 346;
  static constexpr int kREntryWidth = 62;

  // Files: where the settings and the mixer report live (LocateProgramFiles by default).
  explicit TfmLCR(const TProgramFiles& Files, QWidget* Parent = nullptr);
  ~TfmLCR() override;

  // The message sink of the whole program.
  void AddMessage(const std::string& Text, bool IsInfo) override;
  TLogEvent LogSink() {
    return [this](const std::string& T, bool I) { AddMessage(T, I); };
  }

  // Start-up and shutdown.
  void FormCreate();
  void OnDelayTimer();
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  // SIGINT, SIGTERM and SIGHUP end the program in order: the shutdown of the first close
  // request (settings saved, chains freed, every mixer control given back), then the event loop
  // exits with 128 + the signal.
  void CatchSignals();
  void CloseOnSignal(int Signal);

  // Runs, forwarded to the run control. A start pumps messages while it aligns the rates.
  void btnStartCalibrationClick() { Guarded(&TRunControl::btnStartCalibrationClick); }
  void btnStopCalibrationClick() { Guarded(&TRunControl::btnStopCalibrationClick); }
  void btnStartMeasurementClick() { Guarded(&TRunControl::btnStartMeasurementClick); }
  void btnStopMeasurementClick() { Guarded(&TRunControl::btnStopMeasurementClick); }
  void OnStart(void* Sender) { Run().OnStart(Sender); }
  void OnStop(void* Sender) { Run().OnStop(Sender); }
  void OnStopOffSetCalibr(void* Sender) { Run().OnStopOffSetCalibr(Sender); }
  void OnStopAmplitudeCalibr(void* Sender) { Run().OnStopAmplitudeCalibr(Sender); }
  int InputSaturation(int Channel) { return Run().InputSaturation(Channel); }
  int OutputSaturation(int Channel) { return Run().OutputSaturation(Channel); }
  int LowSignal(int Channel) { return Run().LowSignal(Channel); }
  std::int32_t ShowCalibrationData(TDataMatrix& Data) { return Run().ShowCalibrationData(Data); }
  std::int32_t MeasureBlock(TDataMatrix& Data) { return FInstrument.MeasureBlock(Data); }

  // Controls.
  void cbInChange();
  void cbOutChange();
  void cbInSrcChange();
  void cbOutSrcChange();
  void rgRunModeClick();
  // What is measured: the ten tones, or the curve of the curve view's resolution and range.
  void cbMeasureChange();
  // The Start button: in the curve choice a start goes through the curve mode.
  void btnStartClick();
  TCurveChoice CurveChoice() const;
  void cbSwapClick();
  void edRChange();
  void Chart1ClickAxis(QCPAxis* Axis);
  void cbGraphScaleClick();
  void cbFixAxisClick();
  void cbMagPhaseClick();
  void btnFixtureClick();
  // The reading as text on the clipboard; the log emptied.
  void CopyReading();
  void ClearLog();

  // Export from the chart's context menu: the dialogs, and the saves they run (false when the
  // file cannot be written, or there is no closed window to save yet).
  void Chart1SavePngClick();
  void Chart1SaveCsvClick();
  bool SaveChartPng(const QString& Path);
  bool SavePointsCsv(const QString& Path);
  // The picture the PNG holds: the chart and the reading with R, devices and date.
  QImage InstrumentImage();
  // Where the save dialog starts: the last folder saved to, a name with the date and time.
  QString DefaultExportPath(const char* What, const char* Extension) const;
  // The last estimator window, as it was shown; empty until the first window closes.
  const TExportWindow& LastWindow() const { return FLastWindow; }

  // IRunDisplay
  void ClearSeries(int Series) override {
    Chart1->ClearSeries(Series);
    FRecorder.ClearSeries(Series);
  }
  void AddPoint(int Series, double X, double Y) override {
    Chart1->AddPoint(Series, X, Y);
    FRecorder.AddPoint(Series, X, Y);
  }
  void SetSeriesTitle(int Series, const std::string& Title) override {
    Chart1->SetSeriesTitle(Series, Title);
  }
  void SetResultText(const std::string& Text) override;
  void ShowRunning(bool Running) override;
  void ShowProgress(const std::string& Text, int Done, int Total) override;
  void ShowRunMode(int Index) override;
  void SetBottomAxis(bool Logarithmic, const std::string& Title) override {
    Chart1->SetBottomAxis(Logarithmic, Title);
  }
  void ShowReading(const reading::Reading& Reading) override;

  // The calibration the chains run with, as the reading judges it.
  reading::Calibration CalibrationState() const { return FInstrument.CalibrationState(); }
  // The user's model and spot choices for the next reading.
  reading::Options ReadingChoices() const;
  // A calibration has been made (or loaded) for the devices and rate in use now.
  void OnCalibrated(const std::string& When);
  // The calibration kept across starts, beside the settings file.
  std::string CalibrationFile() const;

  TRunControl& Run() { return FInstrument.Run(); }
  TImpedanceEstimator& Estimator() { return FInstrument.Estimator(); }
  TSignalIn* SignalIn() const { return FInstrument.SignalIn(); }
  TSignalOut* SignalOut() const { return FInstrument.SignalOut(); }
  long double RefResistor() const { return FRefResistor; }
  const TREntry& REntry() const { return FREntry; }
  // R's tolerance and the card's input impedance as the budget uses them.
  const TBudgetEntry& Budget() const { return FBudget; }
  const TProgramFiles& Files() const { return FFiles; }
  bool StartupStopped() const { return FStartupStopped; }

  // The designed components.
  TChart* Chart1;
  QWidget* PnlDeviceConnection;
  TShape* shLED;
  QLabel *Label2, *Label3, *lblZ;
  // Added: says that lblZ is the ten-tone fit, not the reading.
  QLabel* lblZCaption;
  TShape *Shape1, *Shape29, *Shape2;
  QLabel *Label4, *Label5, *lblLeft;
  TShape* Shape3;
  QLabel* lblRight;
  TShape *Shape4, *shpR, *shpRGnd;
  QLabel* Label6;
  TShape *Shape23, *Shape27, *Shape28, *Shape8, *Shape14, *Shape9, *ShCC;
  QPushButton* btnStart;
  QComboBox *cbIn, *cbOut;
  TRadioGroup* rgRunMode;
  QCheckBox* cbSwap;
  QLineEdit* edR;
  QLabel *Label7, *Label8;
  QCheckBox *cbGraphScale, *cbFixAxis;
  TShape* shpRUp;
  QTimer* DelayTimer;
  QTextEdit* reMes;
  QLabel* Label1;
  QComboBox *cbOutSrc, *cbInSrc;
  QLabel* lblR;
  QMenu* ChartMenu;
  QAction *actSavePng, *actSaveCsv, *actCurve, *actCalibration;
  // Added to the design: the reading panel, the |Z| and phase view, the fixture's panel
  // (simulated card only), the log's menu.
  TReadingPanel* ReadingPanel;
  QCheckBox* cbMagPhase;
  QPushButton* btnFixture;
  // Opens the calibration panel.
  QPushButton* btnCalibration;
  QComboBox* cbMeasure;
  QMenu* LogMenu;
  QAction *actCopyLog, *actClearLog;
  // The simulated fixture's panel; made when the simulated card is first chosen.
  TSimPanel* SimPanel = nullptr;
  // The curve window, from the chart's context menu; made when first asked for, gone before
  // the chains are freed.
  TCurveView* CurveView() const { return FCurveView.get(); }
  void ShowCurveView();
  // The calibration panel, made when first asked for; its Calibrate runs CalibrateFromPanel.
  TCalibrationPanel* CalibrationPanel = nullptr;
  void ShowCalibrationPanel();
  void CalibrateFromPanel();
  void RedoFromPanel(TCalibrationStep Step);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  // A click handler of the run control, run as a handler that may pump messages.
  void Guarded(void (TRunControl::*Handler)());
  void CreateComponents();
  void CreateCircuit();
  void CreateAdditions();
  void SetToolTips();
  void ConnectEvents();
  QLabel* MakeLabel(QWidget* Parent, const char* Text, int Left, int Top,
                    const QColor& Color = QColor(), bool Bold = false);
  QComboBox* MakeList(int Left, int Top);
  void Layout();
  void UpdateSimPanel();
  void PlaceSimPanel();
  void ShowREntry();
  void RefreshReading();
  // The ten-tone label greyed, and its fit line hidden, where the reading says otherwise.
  void ShowFitAgreement();
  std::string CalibrationText() const;
  void SaveCalibration();
  // The setup's saved calibration at start-up (or the one file of earlier versions).
  void LoadCalibration();
  void CalibrationLoaded();
  // Devices, sources, R or the tones changed: the setup's own calibration is loaded when one
  // is saved and none for it is in use.
  void SetupChanged();
  // In the curve choice the curve mode is set for the next start; false when it cannot be.
  bool ApplyMeasureChoice();
  bool CreateChains();
  void RestoreSettings();
  void RestoreCurveChoice(TSettings& Settings);
  void Shutdown();
  void OnWindowClosed();
  void SaveWithDialog(const char* Title, const char* Filter, const char* What,
                      const char* Extension, bool (TfmLCR::*Save)(const QString&));
  void ReportSave(const char* What, const QString& File, bool Saved);
  std::string DevicesText() const;
  QColor ButtonFace() const;
  QColor WindowText() const;

  int FLeftLabelPos = 0;
  int FRightLabelPos = 0;
  long double FRefResistor = 10;
  TREntry FREntry;
  TBudgetEntry FBudget;
  // The text last judged by the R box, so that a finished edit is judged once.
  bool FREntered = false;
  std::string FREnteredText;
  bool FCanClose = false;

  TProgramFiles FFiles;
  TInstrument FInstrument;
  TWindowRecorder FRecorder;
  TExportWindow FLastWindow;
  QString FLastExportFolder;
  // The last reading and what it was made with; the user's choices for the next one.
  reading::Reading FReading;
  bool FHaveReading = false;
  TReadingStamp FReadingStamp;
  std::string FReadingTime;
  bool FRunning = false;
  reading::ModelChoice FModel = reading::ModelChoice::Auto;
  double FSpotHz = 0;
  // Changes with every calibration made or loaded; 0: none yet.
  int FCalibrationSerial = 0;
  std::string FCalibrationTime;
  bool FHaveWindow = false;
  bool FStartupStopped = false;
  bool FShutDown = false;
  // Handlers under way that can pump messages, and a close request held until they are done.
  int FBusy = 0;
  bool FCloseHeld = false;
  bool FCreating = false;  // inside OnDelayTimer
  std::string FSavedNumericLocale;
  std::unique_ptr<TSignalCatcher> FSignals;
  std::unique_ptr<TCurveView> FCurveView;
};
