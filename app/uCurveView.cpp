#include "app/uCurveView.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <locale>
#include <sstream>

#include "core/uInstrument.h"
#include "engine/curve_estimator.h"
#include "engine/uNumText.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"

namespace {

const int kResolutions[] = {3, 6, 12, 24};
constexpr int kWatchMs = 200;

QString Latin1(const std::string& Text) { return QString::fromLatin1(Text.c_str()); }

std::string Num(long double v, int Digits = 4) {
  return FloatToText(static_cast<double>(v), Digits);
}

// A frequency field: empty reads as `Default`; anything else must be a positive number.
bool ReadHz(const QLineEdit* Edit, double Default, double& Value) {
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
  CreateComponents();
  FWatch.setInterval(kWatchMs);
  connect(&FWatch, &QTimer::timeout, this, [this] {
    if (FRunning && FInstrument.Run().StartAction() != TStartAction::StopMeasurement) StopCurve();
  });
  FInstrument.SetOnCurveClosed([this](int) {
    if (FInstrument.Curve()) ShowCurve(FInstrument.Curve()->LastCurve());
  });
  Draw();
  ShowCalibration();
}

TCurveView::~TCurveView() {
  FInstrument.SetOnCurveClosed(nullptr);
  if (FRunning) StopCurve();
}

void TCurveView::CreateComponents() {
  Plot = new QCustomPlot(this);
  Plot->setMinimumSize(480, 300);
  for (int g = 0; g < kGraphs; ++g) {
    const bool Phase = g == kLivePhase || g == kReferencePhase;
    QCPGraph* G = Plot->addGraph(Plot->xAxis, Phase ? Plot->yAxis2 : Plot->yAxis);
    const QColor Color = g == kReference || g == kReferencePhase ? Qt::gray
                         : Phase                                 ? Qt::blue
                                                                 : Qt::red;
    G->setPen(QPen(Color, g == kReferencePhase ? 0 : 1,
                   g == kReferencePhase ? Qt::DashLine : Qt::SolidLine));
  }
  Plot->graph(kPeaks)->setLineStyle(QCPGraph::lsNone);
  Plot->graph(kPeaks)->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::black, 8));
  Plot->xAxis->setScaleType(QCPAxis::stLogarithmic);
  Plot->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
  Plot->xAxis->setLabel("Hz");
  Plot->yAxis2->setVisible(true);
  Plot->setMouseTracking(true);
  connect(Plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* Event) {
    lblCursor->setText(Latin1(Readout(Plot->xAxis->pixelToCoord(Event->position().x()))));
  });

  cbResolution = new QComboBox(this);
  for (int n : kResolutions) cbResolution->addItem(QString("1/%1 octave").arg(n));
  cbResolution->setCurrentIndex(2);
  edFrom = new QLineEdit("10", this);
  edTo = new QLineEdit(this);
  edTo->setPlaceholderText("0.45 x rate");
  btnStart = new QPushButton("Start curve", this);
  cbReIm = new QCheckBox("Re/Im", this);
  btnKeep = new QPushButton("Keep as reference", this);
  btnOpen = new QPushButton("Open reference...", this);
  btnSaveZma = new QPushButton("Save ZMA...", this);
  btnSaveCsv = new QPushButton("Save CSV...", this);
  lblCursor = new QLabel(this);
  lblPeaks = new QLabel(this);
  lblCalibration = new QLabel(this);

  auto* Controls = new QHBoxLayout;
  Controls->addWidget(cbResolution);
  Controls->addWidget(new QLabel("from", this));
  Controls->addWidget(edFrom);
  Controls->addWidget(new QLabel("to", this));
  Controls->addWidget(edTo);
  Controls->addWidget(new QLabel("Hz", this));
  Controls->addWidget(btnStart);
  Controls->addWidget(cbReIm);
  auto* Files = new QHBoxLayout;
  for (QPushButton* B : {btnKeep, btnOpen, btnSaveZma, btnSaveCsv}) Files->addWidget(B);
  auto* All = new QVBoxLayout(this);
  All->addLayout(Controls);
  All->addWidget(Plot, 1);
  All->addWidget(lblCursor);
  All->addWidget(lblPeaks);
  All->addWidget(lblCalibration);
  All->addLayout(Files);

  connect(btnStart, &QPushButton::clicked, this, [this] { StartClick(); });
  connect(cbReIm, &QCheckBox::toggled, this, [this] { cbReImClick(); });
  connect(btnKeep, &QPushButton::clicked, this, [this] { btnKeepClick(); });
  connect(btnOpen, &QPushButton::clicked, this, [this] {
    const QString Path = QFileDialog::getOpenFileName(this, "Open reference curve", QString(),
                                                      "Curves (*.zma *.csv);;All files (*)");
    if (!Path.isEmpty()) LoadReference(Path.toLocal8Bit().toStdString());
  });
  const auto Save = [this](bool Zma) {
    const QString Path =
        QFileDialog::getSaveFileName(this, Zma ? "Save curve as ZMA" : "Save curve as CSV",
                                     QString(), Zma ? "ZMA (*.zma)" : "CSV (*.csv)");
    if (!Path.isEmpty()) SaveLive(Path.toLocal8Bit().toStdString(), Zma);
  };
  connect(btnSaveZma, &QPushButton::clicked, this, [Save] { Save(true); });
  connect(btnSaveCsv, &QPushButton::clicked, this, [Save] { Save(false); });
}

void TCurveView::Log(const std::string& Text, bool IsInfo) const {
  if (FLog) FLog(Text, IsInfo);
}

bool TCurveView::StartClick() {
  if (FRunning) {
    StopCurve();
    return true;
  }
  TRunControl& Run = FInstrument.Run();
  if (!FInstrument.SignalIn() || Run.StartAction() == TStartAction::StopMeasurement ||
      Run.StartAction() == TStartAction::StopCalibration) {
    Log("Curve: stop the running measurement or calibration first.", false);
    return false;
  }
  if (!ApplyCurveMode()) return false;
  Run.RunModeClick(1);
  Run.StartClick();
  FRunning = Run.StartAction() == TStartAction::StopMeasurement;
  if (FRunning)
    FWatch.start();
  else
    FInstrument.ClearCurveMode();
  btnStart->setText(FRunning ? "Stop curve" : "Start curve");
  return FRunning;
}

bool TCurveView::ApplyCurveMode() {
  if (!FInstrument.SignalIn() || !FInstrument.SignalOut()) {
    Log("Curve: there are no sound devices to measure with.", false);
    return false;
  }
  // A stop closes the devices asynchronously; a start before they rest would find the output
  // still playing the old period.
  if (FInstrument.SignalIn()->WaveIn()->FActive || FInstrument.SignalOut()->WaveOut()->FActive) {
    Log("Curve: the devices are still stopping; start again in a moment.", false);
    return false;
  }
  curve::StimulusRequest Request;
  Request.sampleRate = FInstrument.SignalIn()->GetSampleRate();
  Request.perOctave = kResolutions[std::max(0, cbResolution->currentIndex())];
  double From = 0, To = 0;
  if (!ReadHz(edFrom, 10, From) || !ReadHz(edTo, 0, To)) {
    Log("Curve: the range needs frequencies in Hz above 0.", false);
    return false;
  }
  Request.from = From;
  Request.to = To;
  std::string Error;
  const bool Applied = FInstrument.SetCurveMode(Request, Error);
  if (!Applied) Log("Curve: " + Error + ".", false);
  if (Applied && OnCurveModeSet) OnCurveModeSet();
  ShowCalibration();
  return Applied;
}

std::string TCurveView::CalibrationText() const {
  return FInstrument.CurveCorrected() ? "Calibrated on the curve's tones" : "Not calibrated";
}

void TCurveView::ShowCalibration() { lblCalibration->setText(Latin1(CalibrationText())); }

void TCurveView::StopCurve() {
  TRunControl& Run = FInstrument.Run();
  if (Run.StartAction() == TStartAction::StopMeasurement) Run.StartClick();
  FInstrument.ClearCurveMode();
  FRunning = false;
  FWatch.stop();
  btnStart->setText("Start curve");
}

void TCurveView::ShowCurve(const curve::Curve& Points) {
  FLive = Points;
  ShowCalibration();
  Draw();
}

void TCurveView::cbReImClick() { Draw(); }

void TCurveView::btnKeepClick() {
  FReference = FLive;
  Draw();
}

bool TCurveView::LoadReference(const std::string& Path) {
  std::string Text, Error;
  curve::Curve Points;
  if (!curve::ReadTextFile(Path, Text, &Error) || !curve::ParseCurve(Text, Points, &Error)) {
    Log("Curve: " + Path + ": " + Error + ".", false);
    return false;
  }
  FReference = std::move(Points);
  Draw();
  return true;
}

bool TCurveView::SaveLive(const std::string& Path, bool Zma) {
  std::string Error;
  if (FLive.empty()) {
    Log("Curve: there is no curve to save yet.", false);
    return false;
  }
  const std::string Text =
      Zma ? curve::ZmaText(FLive, {"varnel impedance curve"}) : curve::CsvText(FLive);
  if (!curve::WriteTextFile(Path, Text, &Error)) {
    Log("Curve: " + Error + ".", false);
    return false;
  }
  return true;
}

std::string TCurveView::Readout(double Frequency) const {
  if (FLive.empty() || !(Frequency > 0)) return "";
  const curve::Point* Best = &FLive[0];
  for (const curve::Point& P : FLive)
    if (std::fabs(std::log(P.f / Frequency)) < std::fabs(std::log(Best->f / Frequency))) Best = &P;
  return "f = " + Num(Best->f) + " Hz   |Z| = " + Num(std::abs(Best->z)) +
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
  Plot->graph(Magnitude)->setData(F, A, true);
  Plot->graph(Phase)->setData(F, B, true);
}

void TCurveView::Draw() {
  const bool ReIm = cbReIm->isChecked();
  Plot->yAxis->setScaleType(ReIm ? QCPAxis::stLinear : QCPAxis::stLogarithmic);
  if (ReIm)
    Plot->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
  else
    Plot->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
  Plot->yAxis->setLabel(ReIm ? "Re(Z) Ohm" : "|Z| Ohm");
  Plot->yAxis2->setLabel(ReIm ? "Im(Z) Ohm" : "phase deg");
  DrawCurve(FLive, kLive, kLivePhase);
  DrawCurve(FReference, kReference, kReferencePhase);
  QVector<double> F, A;
  std::string Text;
  for (const curve::Peak& P : curve::Peaks(FLive)) {
    F << static_cast<double>(P.f);
    A << static_cast<double>(P.magnitude);
    Text += (Text.empty() ? "Peaks: " : ", ") + Num(P.f) + " Hz " + (P.atLeast ? ">= " : "") +
            Num(P.magnitude) + " Ohm";
  }
  // The markers sit on |Z|: in the Re/Im view they would mark nothing.
  Plot->graph(kPeaks)->setData(ReIm ? QVector<double>() : F, ReIm ? QVector<double>() : A, true);
  lblPeaks->setText(Latin1(Text));
  Plot->rescaleAxes();
  // Room above the highest point, so that a peak's marker is not cut off.
  Plot->yAxis->scaleRange(1.15);
  Plot->yAxis2->scaleRange(1.1);
  Plot->replot(QCustomPlot::rpQueuedReplot);
}
