/*
 * Drives the impedance curve window: it turns the choices in its fields into a stimulus request,
 * starts and stops the instrument's run with it, and draws, fits, saves and compares the curves
 * that come back. A start passes through ApplyCurveModeThen, which goes on at once when the
 * stimulus is in the shared cache and otherwise makes it on a worker thread and resumes in
 * StimulusMade. Each closed curve arrives through the instrument's callback in ShowCurve, which
 * submits a fit job and draws; the finished fits come back in Fitted, which draws again. A timer
 * calls Follow so that the button and fields keep up with runs started or stopped elsewhere.
 * Widgets are touched on the window's thread alone, and the destructor has to end the fitter, the
 * worker and the callback before the members go.
 */
#include "app/uCurveView.h"

#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <initializer_list>
#include <locale>
#include <sstream>

#include "app/uSpeakerTable.h"
#include "core/uInstrument.h"
#include "core/uSpeakerFitter.h"
#include "engine/curve_estimator.h"
#include "engine/curve_stimulus_cache.h"
#include "engine/uNumText.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"

namespace {

// Tones per octave, in the order of the entries in cbResolution: the combo's index picks the value
// here, so index 2 means 12.
const int kResolutions[] = {3, 6, 12, 24};
constexpr int kWatchMs = 200;

QString Latin1(const std::string& Text) { return QString::fromLatin1(Text.c_str()); }

std::string Num(long double v, int Digits = 4) {
  return FloatToText(static_cast<double>(v), Digits);
}

std::string Hz(long double F) { return FrequencyText(static_cast<double>(F)); }

// A frequency field: empty reads as `Default`; anything else must be a positive number.
bool ReadHz(const QLineEdit* Edit, double Default, double& Value) {
  // The classic locale makes the decimal sign a point whatever the user's settings. The whole text
  // has to be the number: "1e3" gives 1000, while "750 Hz" and "1,5" are refused because
  // characters remain. fail() is tested before peek(), since peeking at the end of the stream sets
  // the fail bit itself. An empty field gives Default unchecked, so a caller passing 0 must test
  // for it.
  const std::string Text = Edit->text().trimmed().toStdString();
  if (Text.empty()) return Value = Default, true;
  std::istringstream In(Text);
  In.imbue(std::locale::classic());
  In >> Value;
  return !In.fail() && In.peek() == std::char_traits<char>::eof() && std::isfinite(Value) &&
         Value > 0;
}

}  // namespace

TCurveView::TCurveView(TInstrument& Instrument, TLogEvent Log, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FInstrument(Instrument), FLog(std::move(Log)) {
  setWindowTitle("Impedance curve");
  // The callback holds this window's pointer, which is why the destructor resets the fitter before
  // anything else.
  FFitter = std::make_unique<TSpeakerFitter>([this](const TSpeakerFits& Fits) { Fitted(Fits); });
  CreateComponents();
  FWatch.setInterval(kWatchMs);
  connect(&FWatch, &QTimer::timeout, this, [this] { Follow(); });
  FWatch.start();
  FInstrument.SetOnCurveClosed([this](int) {
    if (!FInstrument.Curve()) return;
    // The facts are taken before ShowCurve because the fit it submits reads FLiveFacts; the other
    // way round, the new points would be fitted with the facts of the previous window.
    FLiveFacts = FInstrument.CurveFacts();
    ShowCurve(FInstrument.Curve()->LastCurve());
  });
  Draw();
  ShowCalibration();
}

TCurveView::~TCurveView() {
  // A fit in progress reads only its job's copies; it is let finish and delivers nothing.
  FFitter.reset();
  // The worker writes only the shared cache and FStimulusError: it is let finish.
  if (FWorker) {
    FWorker->wait();
    delete FWorker;
  }
  // The callback captures this window, so the instrument must drop it before the window is gone.
  FInstrument.SetOnCurveClosed(nullptr);
  // The child widgets still exist here, as QWidget's destructor deletes them after this body, so
  // StopCurve can still set the button and fields.
  if (FRunning) StopCurve();
}

void TCurveView::CreateComponents() {
  Plot = new QCustomPlot(this);
  Plot->setMinimumSize(480, 300);
  static const char* const kNames[kGraphs] = {"live",  "live phase", "reference", "ref. phase",
                                              "peaks", "fit",        "fit phase", "cursor"};
  // addGraph appends, and the rest of the code finds a graph by its enum value, so the graphs must
  // be added in the enum's order; kNames follows the same order.
  for (int g = 0; g < kGraphs; ++g) {
    const bool Phase = g == kLivePhase || g == kReferencePhase || g == kFitPhase;
    // The three phase graphs use the right axis and the others the left one; in the Re/Im view the
    // same graphs carry Im on the right and Re on the left.
    QCPGraph* G = Plot->addGraph(Plot->xAxis, Phase ? Plot->yAxis2 : Plot->yAxis);
    const QColor Color = g == kReference || g == kReferencePhase ? Qt::gray
                         : g == kFit || g == kFitPhase           ? QColor(0, 150, 0)
                         : Phase                                 ? Qt::blue
                                                                 : Qt::red;
    const bool Dashed = g == kReferencePhase || g == kFit || g == kFitPhase;
    G->setPen(QPen(Color, g == kReferencePhase ? 0 : 1, Dashed ? Qt::DashLine : Qt::SolidLine));
    G->setName(kNames[g]);
  }
  // Peaks and cursor are separate points: a line between them would suggest measured values where
  // there are none.
  for (int g : {kPeaks, kCursor}) Plot->graph(g)->setLineStyle(QCPGraph::lsNone);
  Plot->graph(kPeaks)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::black, 8));
  Plot->graph(kCursor)->setScatterStyle(
      QCPScatterStyle(QCPScatterStyle::ssCrossCircle, QColor(200, 0, 200), 10));
  Plot->legend->setVisible(true);
  Plot->legend->setFont(QFont(font().family(), 8));
  Plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
  Plot->xAxis->setScaleType(QCPAxis::stLogarithmic);
  // Setting the scale type does not change the ticker in QCustomPlot, so a logarithmic axis needs
  // its logarithmic ticker set as well.
  Plot->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
  Plot->xAxis->setLabel("Hz");
  Plot->yAxis2->setVisible(true);
  // Qt sends mouse moves without a pressed button only to widgets that track the mouse, and the
  // read-out follows the bare pointer.
  Plot->setMouseTracking(true);
  connect(Plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* Event) {
    const double F = Plot->xAxis->pixelToCoord(Event->position().x());
    lblCursor->setText(Latin1(Readout(F)));
    MarkCursor(F);
  });

  cbResolution = new QComboBox(this);
  for (int n : kResolutions) cbResolution->addItem(QString("1/%1 octave").arg(n));
  cbResolution->setCurrentIndex(2);
  edFrom = new QLineEdit("10", this);
  // Left empty on purpose: an empty field reads as 0 in ReadRequest, which stands for the upper
  // limit named in the placeholder.
  edTo = new QLineEdit(this);
  edTo->setPlaceholderText("0.45 x rate");
  btnStart = new QPushButton("Start curve", this);
  cbReIm = new QCheckBox("Re/Im", this);
  // Each window then adds its blocks to the run's average: every tone's uncertainty gains
  // degrees of freedom until the run is stopped.
  cbAverage = new QCheckBox("Average", this);
  cbAverage->setChecked(true);
  // The checkbox is set before its toggled signal is connected, so the instrument has to be told
  // the initial state directly.
  FInstrument.SetCurveAveraging(true);
  btnKeep = new QPushButton("Keep as reference", this);
  btnOpen = new QPushButton("Open reference...", this);
  btnSaveZma = new QPushButton("Save ZMA...", this);
  btnSaveCsv = new QPushButton("Save CSV...", this);
  lblCursor = new QLabel(this);
  lblPeaks = new QLabel(this);
  lblCalibration = new QLabel(this);
  lblStimulus = new QLabel(this);

  auto* Controls = new QHBoxLayout;
  Controls->addWidget(cbResolution);
  Controls->addWidget(new QLabel("from", this));
  Controls->addWidget(edFrom);
  Controls->addWidget(new QLabel("to", this));
  Controls->addWidget(edTo);
  Controls->addWidget(new QLabel("Hz", this));
  Controls->addWidget(btnStart);
  Controls->addWidget(cbAverage);
  Controls->addWidget(cbReIm);
  auto* Files = new QHBoxLayout;
  for (QPushButton* B : {btnKeep, btnOpen, btnSaveZma, btnSaveCsv}) Files->addWidget(B);
  auto* All = new QVBoxLayout(this);
  All->addLayout(Controls);
  All->addWidget(Plot, 1);
  All->addWidget(lblCursor);
  All->addWidget(lblPeaks);
  All->addWidget(lblCalibration);
  All->addWidget(lblStimulus);
  All->addLayout(Files);
  // Called with the window's vertical layout, which CreateSpeakerComponents casts to a QBoxLayout;
  // the speaker rows land below the file buttons.
  CreateSpeakerComponents(All);

  connect(btnStart, &QPushButton::clicked, this, [this] { StartClick(); });
  connect(cbReIm, &QCheckBox::toggled, this, [this] { cbReImClick(); });
  connect(cbAverage, &QCheckBox::toggled, this,
          [this](bool On) { FInstrument.SetCurveAveraging(On); });
  connect(btnKeep, &QPushButton::clicked, this, [this] { btnKeepClick(); });
  connect(btnOpen, &QPushButton::clicked, this, [this] {
    const QString Path = QFileDialog::getOpenFileName(this, "Open reference curve", QString(),
                                                      "Curves (*.zma *.csv);;All files (*)");
    if (!Path.isEmpty()) LoadReference(Path.toLocal8Bit().toStdString());
  });
  const auto Save = [this](bool Zma) {
    const QString Path = QFileDialog::getSaveFileName(
        this, Zma ? "Save curve as ZMA" : "Save curve as CSV",
        QString::fromStdString(DefaultExportName(Zma)), Zma ? "ZMA (*.zma)" : "CSV (*.csv)");
    if (!Path.isEmpty()) SaveLive(Path.toLocal8Bit().toStdString(), Zma);
  };
  connect(btnSaveZma, &QPushButton::clicked, this, [Save] { Save(true); });
  connect(btnSaveCsv, &QPushButton::clicked, this, [Save] { Save(false); });
}

void TCurveView::Log(const std::string& Text, bool IsInfo) const {
  if (FLog) FLog(Text, IsInfo);
}

// One button with three outcomes: it stops a running curve, does nothing while a stimulus is being
// made, or asks for a start. True means the request was accepted; whether a run really began shows
// in FRunning, because the start may come later from StimulusMade.
bool TCurveView::StartClick() {
  if (FRunning) {
    StopCurve();
    return true;
  }
  if (FWorker) return true;  // the start follows the stimulus
  TRunControl& Run = FInstrument.Run();
  if (!FInstrument.SignalIn() || Run.Running()) {
    Log("Curve: stop the running measurement or calibration first.", false);
    return false;
  }
  return ApplyCurveModeThen([this] {
    TRunControl& Run = FInstrument.Run();
    // A run may have started from the main window while the stimulus was made.
    if (Run.Running()) {
      Log("Curve: stop the running measurement or calibration first.", false);
      return;
    }
    Run.RunModeClick(1);
    Run.StartClick();
    // The run control's own state tells whether the start succeeded. If it did not, the curve mode
    // is cleared again, so that the next start in the main window is not a curve by surprise.
    FRunning = Run.StartAction() == TStartAction::StopMeasurement;
    FStartedHere = FRunning;
    if (!FRunning) FInstrument.ClearCurveMode();
    EnableChoices(!FRunning);
    btnStart->setText(FRunning ? "Stop curve" : "Start curve");
  });
}

bool TCurveView::ReadRequest(curve::StimulusRequest& Request) const {
  if (!FInstrument.SignalIn() || !FInstrument.SignalOut()) {
    Log("Curve: there are no sound devices to measure with.", false);
    return false;
  }
  Request.sampleRate = FInstrument.SignalIn()->GetSampleRate();
  // currentIndex() is -1 when nothing is selected; max turns that into the first entry instead of
  // an index before the array.
  Request.perOctave = kResolutions[std::max(0, cbResolution->currentIndex())];
  double From = 0, To = 0;
  // An empty start reads as 10 Hz and an empty end as 0, meaning no limit of the user's own. A
  // typed 0 is refused in both fields.
  if (!ReadHz(edFrom, 10, From) || !ReadHz(edTo, 0, To)) {
    Log("Curve: the range needs frequencies in Hz above 0.", false);
    return false;
  }
  Request.from = From;
  Request.to = To;
  return true;
}

bool TCurveView::ApplyCurveMode() {
  curve::StimulusRequest Request;
  if (!ReadRequest(Request)) return false;
  // A stop closes the devices asynchronously; a start before they rest would find the output
  // still playing the old period.
  if (FInstrument.SignalIn()->WaveIn()->FActive || FInstrument.SignalOut()->WaveOut()->FActive) {
    Log("Curve: the devices are still stopping; start again in a moment.", false);
    return false;
  }
  std::string Error;
  const bool Applied = FInstrument.SetCurveMode(Request, Error);
  if (!Applied) Log("Curve: " + Error + ".", false);
  // Kept only after success, so that the comment lines of a saved file describe the request that
  // was last applied and not one that was refused.
  if (Applied) FRequest = Request;
  // The hook runs before ShowCalibration because it loads the calibration for the new tones, which
  // the label then reports.
  if (Applied && OnCurveModeSet) OnCurveModeSet();
  ShowCalibration();
  return Applied;
}

bool TCurveView::ApplyCurveModeThen(std::function<void()> Then) {
  curve::StimulusRequest Request;
  if (!ReadRequest(Request)) return false;
  // There is one worker at a time. A further call while it runs starts no second one but replaces
  // the pending continuation, so only the latest Then is run.
  if (FWorker) {
    FThen = std::move(Then);
    return true;
  }
  if (curve::SharedStimuli().Has(Request)) {
    if (!ApplyCurveMode()) return false;
    if (Then) Then();
    return true;
  }
  FThen = std::move(Then);
  // Cleared before the thread starts and read after it has ended: the worker writes this string
  // without a lock, so nothing else may touch it in between.
  FStimulusError.clear();
  const std::string Line =
      "Curve: making the stimulus for 1/" + std::to_string(Request.perOctave) +
      " octave at this rate and range (once; it is kept for the next start)...";
  lblStimulus->setText(Latin1(Line));
  Log(Line, true);
  btnStart->setEnabled(false);
  EnableChoices(false);
  // The request is captured by value, so the worker does not read the fields. Its local stimulus
  // is dropped; what counts is the entry left in the shared cache, which ApplyCurveMode uses
  // later.
  FWorker = QThread::create([this, Request] {
    curve::Stimulus Made;
    std::string Error;
    if (!curve::SharedStimuli().Get(Request, Made, &Error)) FStimulusError = Error;
  });
  // With this window as the context object the slot runs on the window's thread, although the
  // signal comes from the worker. Connecting before start() keeps a quick finish from being
  // missed.
  connect(FWorker, &QThread::finished, this, [this] { StimulusMade(); });
  FWorker->start();
  return true;
}

void TCurveView::StimulusMade() {
  // finished is emitted shortly before the thread has really ended; waiting makes it certain that
  // FStimulusError is complete and the thread object may go.
  FWorker->wait();
  FWorker->deleteLater();
  FWorker = nullptr;
  lblStimulus->clear();
  btnStart->setEnabled(true);
  EnableChoices(true);
  // The continuation is taken out of the member before it can run, so a failure below drops it and
  // no later stimulus can trigger it again. The explicit reset is needed because a moved-from
  // std::function has no defined content.
  std::function<void()> Then = std::move(FThen);
  FThen = nullptr;
  if (!FStimulusError.empty()) {
    Log("Curve: " + FStimulusError + ".", false);
    return;
  }
  Log("Curve: the stimulus is ready.", true);
  curve::StimulusRequest Now;
  // The request is read afresh, since the sample rate may differ from the one the stimulus was
  // made for. If the present request is not in the cache, nothing starts, rather than the stimulus
  // being computed on the window's thread.
  if (!ReadRequest(Now) || !curve::SharedStimuli().Has(Now)) return;
  if (ApplyCurveMode() && Then) Then();
}

std::string TCurveView::CalibrationText() const {
  return FInstrument.CurveCorrected() ? "Calibrated on the curve's tones" : "Not calibrated";
}

void TCurveView::ShowCalibration() { lblCalibration->setText(Latin1(CalibrationText())); }

void TCurveView::StopCurve() {
  TRunControl& Run = FInstrument.Run();
  // StartClick toggles, so it is pressed only while a measurement runs: when Follow calls here
  // after a stop made elsewhere, another click would start a new run.
  if (Run.StartAction() == TStartAction::StopMeasurement) Run.StartClick();
  // A curve the main window started keeps its curve mode for the main window's next start.
  if (FStartedHere) FInstrument.ClearCurveMode();
  FRunning = FStartedHere = false;
  EnableChoices(true);
  btnStart->setText("Start curve");
}

void TCurveView::EnableChoices(bool Enabled) {
  // These choices settle what a run measures, so they are locked while a stimulus is made or a
  // curve runs. The fit fields stay usable, as they only change how existing points are evaluated.
  for (QWidget* W : std::initializer_list<QWidget*>{cbResolution, edFrom, edTo, btnSecond})
    W->setEnabled(Enabled);
}

void TCurveView::Follow() {
  // A curve counts as running only if the instrument is in curve mode and a measurement is going
  // on; an ordinary measurement leaves this window alone.
  const bool Measuring =
      FInstrument.Curve() && FInstrument.Run().StartAction() == TStartAction::StopMeasurement;
  if (FRunning && !Measuring) {
    StopCurve();
  } else if (!FRunning && Measuring && !FWorker) {
    FRunning = true;
    // An adopted run is not this window's own, so StopCurve will leave the curve mode in place for
    // the main window.
    FStartedHere = false;
    EnableChoices(false);
    btnStart->setText("Stop curve");
  }
}

void TCurveView::ShowCurve(const curve::Curve& Points) {
  FLive = Points;
  ShowCalibration();
  // Only the live curve is new, so the reference keeps its fit. The drawing below still uses the
  // previous live fit, evaluated at the new points, until Fitted brings the new one and draws
  // again.
  Refit(false);
  Draw();
}

void TCurveView::cbReImClick() { Draw(); }

void TCurveView::btnKeepClick() {
  FReference = FLive;
  FReferenceFacts = FLiveFacts;
  // An ordinary reference ends a second run: its mechanical figures would otherwise be worked out
  // against a curve that is not the free-air one.
  FSecond = false;
  Refit();
  Draw();
}

bool TCurveView::LoadReference(const std::string& Path) {
  std::string Text, Error;
  // Points and facts are parsed into locals first, so a file that cannot be read or parsed leaves
  // the present reference as it was.
  curve::Curve Points;
  curve::FitFacts Facts;
  if (!curve::ReadTextFile(Path, Text, &Error) ||
      !curve::ParseCurve(Text, Points, &Error, &Facts)) {
    Log("Curve: " + Path + ": " + Error + ".", false);
    return false;
  }
  FReference = std::move(Points);
  FReferenceFacts = Facts;
  FSecond = false;
  Refit();
  Draw();
  return true;
}

bool TCurveView::SaveLive(const std::string& Path, bool Zma) {
  std::string Error;
  if (FLive.empty()) {
    Log("Curve: there is no curve to save yet.", false);
    return false;
  }
  const std::string Extension = Zma ? ".zma" : ".csv";
  std::string File = Path;
  // The extension is appended unless the name already ends in it, in either case: for ZMA, "run1"
  // becomes "run1.zma", "run1.ZMA" stays, and "run1.csv" becomes "run1.csv.zma".
  if (!QString::fromStdString(File).endsWith(QString::fromStdString(Extension),
                                             Qt::CaseInsensitive))
    File += Extension;
  const std::string Text = Zma ? curve::ZmaText(FLive, FileComment(), FLiveFacts)
                               : curve::CsvText(FLive, FileComment(), FLiveFacts);
  if (!curve::WriteTextFile(File, Text, &Error)) {
    Log("Curve: " + Error + ".", false);
    return false;
  }
  Log("Curve saved to " + File + ".", true);
  return true;
}

std::vector<std::string> TCurveView::FileComment() const {
  // Resolution and range come from the last applied request, while the resistor, the calibration
  // and the date are read at the moment of saving.
  const curve::StimulusRequest& Q = FRequest;
  return {
      "varnel impedance curve", "R = " + Num(FInstrument.RefResistor(), 6) + " Ohm",
      "resolution 1/" + std::to_string(Q.perOctave) + " octave, from " + Num(Q.from) + " Hz to " +
          (Q.to > 0 ? Num(Q.to) + " Hz" : "0.45 x the rate") + ", " + std::to_string(Q.sampleRate) +
          " Hz",
      "calibration: " + CalibrationText(),
      "date: " +
          QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toLatin1().toStdString()};
}

std::string TCurveView::DefaultExportName(bool Zma) {
  return "varnel-curve-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString() +
         (Zma ? ".zma" : ".csv");
}

std::string TCurveView::Readout(double Frequency) const {
  // Written as a negation so that NaN is turned away along with zero and negative frequencies, for
  // which the logarithm below has no use.
  if (FLive.empty() || !(Frequency > 0)) return "";
  const curve::Point* Best = &FLive[0];
  // Distance is measured as a frequency ratio, matching the logarithmic axis. Between points at
  // 100 and 200 Hz a cursor at 145 Hz picks 200: ln(200/145) is 0.32 and ln(145/100) is 0.37,
  // although 100 is nearer in Hz.
  for (const curve::Point& P : FLive)
    if (std::fabs(std::log(P.f / Frequency)) < std::fabs(std::log(Best->f / Frequency))) Best = &P;
  return "f = " + Hz(Best->f) + "   |Z| = " + Num(std::abs(Best->z)) +
         " Ohm   phase = " + Num(curve::PhaseDegrees(Best->z), 3) +
         " deg   Re = " + Num(Best->z.real()) + " Ohm   Im = " + Num(Best->z.imag()) + " Ohm" +
         (Best->inRange ? "" : "   (out of range)");
}

void TCurveView::DrawCurve(const curve::Curve& Points, int Magnitude, int Phase) {
  const bool ReIm = cbReIm->isChecked();
  QVector<double> F, A, B;
  for (const curve::Point& P : Points) {
    F << static_cast<double>(P.f);
    A << static_cast<double>(ReIm ? P.z.real() : std::abs(P.z));
    B << static_cast<double>(ReIm ? P.z.imag() : curve::PhaseDegrees(P.z));
  }
  // The true tells QCustomPlot that the keys are already sorted, so the points must come in
  // ascending frequency. An empty curve empties both graphs, which is how an old reference or fit
  // disappears.
  Plot->graph(Magnitude)->setData(F, A, true);
  Plot->graph(Phase)->setData(F, B, true);
}

void TCurveView::Draw() {
  const bool ReIm = cbReIm->isChecked();
  // |Z| suits a logarithmic axis, but Re may be zero or negative, which such an axis cannot show;
  // hence the linear scale and its own ticker in the Re/Im view.
  Plot->yAxis->setScaleType(ReIm ? QCPAxis::stLinear : QCPAxis::stLogarithmic);
  if (ReIm)
    Plot->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
  else
    Plot->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
  Plot->yAxis->setLabel(ReIm ? "Re(Z) Ohm" : "|Z| Ohm");
  Plot->yAxis2->setLabel(ReIm ? "Im(Z) Ohm" : "phase deg");
  DrawCurve(FLive, kLive, kLivePhase);
  DrawCurve(FReference, kReference, kReferencePhase);
  curve::Curve Fitted;
  if (FLiveFit.ok) {
    const speaker::Parameters P = FLiveFit.AsParameters();
    // The model is evaluated at the measured frequencies, so the fitted line spans the live curve
    // even when the fit used a narrower range. Without a good fit the list stays empty and the
    // graph is cleared.
    for (const curve::Point& Q : FLive) {
      curve::Point M = Q;
      M.z = speaker::Impedance(P, Q.f);
      Fitted.push_back(M);
    }
  }
  DrawCurve(Fitted, kFit, kFitPhase);
  QVector<double> F, A;
  std::string Text;
  for (const curve::Peak& P : curve::Peaks(FLive)) {
    F << static_cast<double>(P.f);
    A << static_cast<double>(P.magnitude);
    Text += (Text.empty() ? "Peaks (zero reactance): " : ", ") + Hz(P.f) + " " +
            (P.atLeast ? ">= " : "") + Num(P.magnitude) + " Ohm";
    // A peak marked atLeast is known only as a lower bound: it is printed with ">=" and the
    // separate |Z| maximum is left out.
    if (!P.atLeast) Text += " (|Z| max " + Num(P.magnitudeMax) + " Ohm at " + Hz(P.fMax) + ")";
  }
  // The markers sit on |Z|: in the Re/Im view they would mark nothing.
  Plot->graph(kPeaks)->setData(ReIm ? QVector<double>() : F, ReIm ? QVector<double>() : A, true);
  lblPeaks->setText(Latin1(Text));
  Plot->rescaleAxes();
  // Room above the highest point, so that a peak's marker is not cut off.
  Plot->yAxis->scaleRange(1.15);
  // scaleRange widens about the middle of the range, on both sides: a phase from -50 to 50 degrees
  // gets an axis from -55 to 55.
  Plot->yAxis2->scaleRange(1.1);
  // Queued replots are merged until the event loop runs, so several calls within one event, such
  // as Refit and Draw after a changed field, paint once.
  Plot->replot(QCustomPlot::rpQueuedReplot);
}

void TCurveView::MarkCursor(double Frequency) {
  QVector<double> F, A;
  // Starts from no point, unlike Readout, so an empty curve or a frequency not above 0 writes
  // empty data and removes the marker.
  const curve::Point* Best = nullptr;
  for (const curve::Point& P : FLive)
    if (Frequency > 0 &&
        (!Best || std::fabs(std::log(P.f / Frequency)) < std::fabs(std::log(Best->f / Frequency))))
      Best = &P;
  if (Best) {
    F << static_cast<double>(Best->f);
    // The marker's graph belongs to the left axis, so it takes whichever quantity that axis shows
    // at present.
    A << static_cast<double>(cbReIm->isChecked() ? Best->z.real() : std::abs(Best->z));
  }
  Plot->graph(kCursor)->setData(F, A, true);
  Plot->replot(QCustomPlot::rpQueuedReplot);
}

void TCurveView::CreateSpeakerComponents(QLayout* Into) {
  cbCoil = new QComboBox(this);
  // The order must match kCoils in ReadFitOptions, which turns the combo's index back into the
  // model.
  for (speaker::Coil C : {speaker::Coil::Auto, speaker::Coil::Pure, speaker::Coil::SemiInductance,
                          speaker::Coil::PowerLaw})
    cbCoil->addItem(QString("coil: ") + speaker::CoilName(C));
  edFitFrom = new QLineEdit(this);
  edFitTo = new QLineEdit(this);
  edFitFrom->setPlaceholderText("curve's start");
  edFitTo->setPlaceholderText("curve's end");
  edAirC = new QLineEdit("20", this);
  edAirHpa = new QLineEdit("1013.25", this);
  cbSecond = new QComboBox(this);
  // Refit and btnSecondClick take index 0 as the added mass and the other entry as the box, so the
  // order matters.
  cbSecond->addItems({"added mass, g", "closed box, L"});
  edSecond = new QLineEdit(this);
  edSd = new QLineEdit(this);
  btnSecond = new QPushButton("Start second run", this);
  btnCopy = new QPushButton("Copy parameters", this);
  tblSpeaker = new TSpeakerTable(this);
  // Room for 24 rows of the present font plus 4 pixels each: a text height of 16 gives 480 pixels.
  tblSpeaker->setMinimumHeight(24 * (fontMetrics().height() + 4));

  auto* Fit = new QHBoxLayout;
  Fit->addWidget(new QLabel("Fit", this));
  Fit->addWidget(cbCoil);
  Fit->addWidget(new QLabel("from", this));
  Fit->addWidget(edFitFrom);
  Fit->addWidget(new QLabel("to", this));
  Fit->addWidget(edFitTo);
  Fit->addWidget(new QLabel("Hz   air", this));
  Fit->addWidget(edAirC);
  Fit->addWidget(new QLabel("C", this));
  Fit->addWidget(edAirHpa);
  Fit->addWidget(new QLabel("hPa", this));
  auto* Second = new QHBoxLayout;
  Second->addWidget(new QLabel("Second run:", this));
  Second->addWidget(cbSecond);
  Second->addWidget(edSecond);
  Second->addWidget(new QLabel("Sd cm^2", this));
  Second->addWidget(edSd);
  Second->addWidget(btnSecond);
  Second->addWidget(btnCopy);
  auto* Box = static_cast<QBoxLayout*>(Into);
  Box->addLayout(Fit);
  Box->addWidget(tblSpeaker);
  Box->addLayout(Second);

  // Connected only after the combos are filled, because adding the first item changes the current
  // index and would already submit a fit.
  const auto Changed = [this] {
    Refit();
    Draw();
  };
  connect(cbCoil, &QComboBox::currentIndexChanged, this, Changed);
  connect(cbSecond, &QComboBox::currentIndexChanged, this, Changed);
  // editingFinished comes on Return or when the focus leaves, so a half-typed number is not fitted
  // at each key.
  for (QLineEdit* E : {edFitFrom, edFitTo, edAirC, edAirHpa, edSecond, edSd})
    connect(E, &QLineEdit::editingFinished, this, Changed);
  connect(btnSecond, &QPushButton::clicked, this, [this] { btnSecondClick(); });
  connect(btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
}

namespace {

// A field that may be empty (then Default) or a number within [Low, High].
bool ReadNumber(const QLineEdit* Edit, double Default, double Low, double High, double& Value) {
  const std::string Text = Edit->text().trimmed().toStdString();
  if (Text.empty()) return Value = Default, true;
  std::istringstream In(Text);
  In.imbue(std::locale::classic());
  In >> Value;
  // Both limits are included, and NaN fails the comparisons. The default of an empty field is not
  // checked against them.
  return !In.fail() && In.peek() == std::char_traits<char>::eof() && Value >= Low && Value <= High;
}

}  // namespace

bool TCurveView::ReadFitOptions(speaker::FitOptions& Options, speaker::Air& Air) const {
  static const speaker::Coil kCoils[] = {speaker::Coil::Auto, speaker::Coil::Pure,
                                         speaker::Coil::SemiInductance, speaker::Coil::PowerLaw};
  Options.coil = kCoils[std::max(0, cbCoil->currentIndex())];
  double From = 0, To = 0, Celsius = 20, Hpa = 1013.25;
  // A fit limit of 0, typed or from an empty field, stands for the curve's own end. One unusable
  // field rejects the whole set, and Refit then submits nothing, so the fits already shown remain.
  if (!ReadNumber(edFitFrom, 0, 0, 1e6, From) || !ReadNumber(edFitTo, 0, 0, 1e6, To) ||
      !ReadNumber(edAirC, 20, -40, 60, Celsius) || !ReadNumber(edAirHpa, 1013.25, 500, 1100, Hpa))
    return false;
  Options.from = From;
  Options.to = To;
  Air = {Celsius, Hpa};
  return true;
}

void TCurveView::Refit(bool Reference) {
  TSpeakerJob Job;
  if (!ReadFitOptions(Job.ReferenceOptions, Job.Air)) {
    Log("Curve: the fit range needs frequencies in Hz, the air -40 to 60 C and 500 to 1100 hPa.",
        false);
    return;
  }
  // The curve's blocks and set-up belong to the live curve alone; a reference read from a file
  // of ours brings its own.
  Job.LiveOptions = Job.ReferenceOptions;
  Job.LiveOptions.Take(FLiveFacts);
  Job.ReferenceOptions.Take(FReferenceFacts);
  // The flag is only added to here and is cleared when fits arrive. If a reference change is
  // followed by a new live window before its fit is shown, the second job replaces the first and
  // must still fit the reference.
  FReferenceStale = FReferenceStale || Reference;
  Job.Live = FLive;
  Job.Reference = FReference;
  Job.FitReference = FReferenceStale;
  // The existing result travels with the job, so that an unchanged reference keeps its fit without
  // being computed again.
  Job.ReferenceFit = FReferenceFit;
  Job.Second = FSecond;
  Job.Mass = cbSecond->currentIndex() == 0;
  // Amount and Sd are usable only as a pair: if either text cannot be read both become 0, as they
  // are when the fields are empty.
  if (!ReadHz(edSecond, 0, Job.Amount) || !ReadHz(edSd, 0, Job.Sd)) Job.Amount = Job.Sd = 0;
  FFitter->Submit(std::move(Job));
}

bool TCurveView::Fitting() const { return FFitter->Pending(); }

void TCurveView::Fitted(const TSpeakerFits& Fits) {
  FLiveFit = Fits.Live;
  FReferenceFit = Fits.Reference;
  FReferenceStale = false;
  FMechanical = Fits.Mechanical;
  // The mechanical figures compare two curves, so they are shown only during a second run that has
  // a live curve; a null pointer tells the table that a part is absent.
  const bool Second = FSecond && !FLive.empty();
  tblSpeaker->Show(FLive.empty() ? nullptr : &FLiveFit,
                   FReference.empty() ? nullptr : &FReferenceFit, Second ? &FMechanical : nullptr);
  Draw();
}

bool TCurveView::btnSecondClick() {
  if (FRunning || FWorker) {
    Log("Curve: stop the curve first; the second run starts from a measured free-air curve.",
        false);
    return false;
  }
  double Amount = 0, Sd = 0;
  if (!FLiveFit.ok) {
    Log("Curve: the second run needs a fitted free-air curve first.", false);
    return false;
  }
  // Empty fields pass ReadHz as 0, so the values are tested once more; nothing has been changed
  // when this refuses.
  if (!ReadHz(edSecond, 0, Amount) || !ReadHz(edSd, 0, Sd) || !(Amount > 0) || !(Sd > 0)) {
    Log("Curve: the second run needs the added mass in g (or the box in L) and Sd in cm^2.", false);
    return false;
  }
  // The free-air curve is set aside before the start, because the first closed window of the new
  // run overwrites FLive. It stays the reference even if the start below is refused.
  FReference = FLive;
  FReferenceFacts = FLiveFacts;
  FSecond = true;
  Refit();
  Draw();
  Log(std::string("Curve: the free-air curve is now the reference; ") +
          (cbSecond->currentIndex() == 0 ? "put the added mass on the cone"
                                         : "mount the driver in the box") +
          " for the second run.",
      true);
  return StartClick();
}

void TCurveView::btnCopyClick() {
  QGuiApplication::clipboard()->setText(Latin1(tblSpeaker->Text()));
  Log("Curve: the loudspeaker parameters are on the clipboard.", true);
}
