// The benchmark report: speed figures measured side by side in one run, and the accuracy of the
// instrument on the simulated card, printed as plain text. It reports; it never fails on a
// number. Run it through scripts/bench.sh.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <fftw3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/uCurveView.h"
#include "app/uVarnel.h"
#include "core/uInstrument.h"
#include "engine/curve_stimulus.h"
#include "engine/uEstimator.h"
#include "engine/uFour1.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/drivers/sim/sim.h"
#include "tools/bench/bench_curve.h"
#include "tools/bench/bench_fixture.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_results.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + 1e-9 * static_cast<double>(T.tv_nsec);
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? NAN : V[V.size() / 2];
}

// Seconds per call of each function, taken in alternating rounds so that both see the same
// machine state; the median round counts.
std::vector<double> SideBySide(const std::vector<std::function<void()>>& Calls, int Inner,
                               int Rounds) {
  std::vector<std::vector<double>> Times(Calls.size());
  for (int r = 0; r < Rounds; ++r)
    for (std::size_t c = 0; c < Calls.size(); ++c) {
      const auto T0 = Clock::now();
      for (int i = 0; i < Inner; ++i) Calls[c]();
      Times[c].push_back(Seconds(Clock::now() - T0) / Inner);
    }
  std::vector<double> Result;
  for (const auto& T : Times) Result.push_back(Median(T));
  return Result;
}

void TransformSpeed() {
  constexpr int N = 1024;
  std::mt19937 Gen(7);
  std::uniform_real_distribution<double> D(-1, 1);
  std::vector<long double> Input(2 * N);
  for (long double& x : Input) x = D(Gen);

  std::vector<long double> Ours = Input;
  fftwl_complex* Buf = fftwl_alloc_complex(N);
  fftwl_plan Plan = fftwl_plan_dft_1d(N, Buf, Buf, FFTW_BACKWARD, FFTW_MEASURE);
  // Both transform a fresh copy of the same data each time (the same sign: +1 is FFTW's
  // backward transform).
  const auto Times = SideBySide({[&] {
                                   std::copy(Input.begin(), Input.end(), Ours.begin());
                                   four1(Ours.data(), N, +1);
                                 },
                                 [&] {
                                   for (int i = 0; i < N; ++i) {
                                     Buf[i][0] = Input[2 * i];
                                     Buf[i][1] = Input[2 * i + 1];
                                   }
                                   fftwl_execute(Plan);
                                 }},
                                200, 31);
  long double MaxDiff = 0;
  for (int i = 0; i < N; ++i)
    MaxDiff = std::max(
        {MaxDiff, std::fabs(Ours[2 * i] - Buf[i][0]), std::fabs(Ours[2 * i + 1] - Buf[i][1])});
  fftwl_destroy_plan(Plan);
  fftwl_free(Buf);
  std::printf("Transform, 1024 complex points, long double:\n");
  std::printf("  four1               %9.2f us\n", Times[0] * 1e6);
  std::printf("  FFTW fftwl (MEASURE) %8.2f us\n", Times[1] * 1e6);
  std::printf("  four1 / FFTW        %9.2f   (largest difference of the results %.2Le)\n\n",
              Times[0] / Times[1], MaxDiff);
}

class TNullView : public IEstimatorView {
 public:
  void ClearSeries(int) override {}
  void AddPoint(int, double, double) override {}
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string&) override {}
};

void BlockCost() {
  constexpr std::uint32_t Rate = 48000, Frames = 2048;
  const TDataMatrix Source = FixtureBlock();
  TDataMatrix Block = Source;
  TNullView View;
  double Now = 0.5;
  TImpedanceEstimator Estimator(
      &View,
      {[] { return false; }, [] { return 10.0L; }, [] { return Rate; }, [] { return Frames; }},
      [&] { return Now; });
  TCalibrIn Correction;
  Correction.SetChannelCount(2);
  Correction.AddHandler([&](TDataMatrix& D) { return Estimator.MeasureBlock(D); });
  // The clock moves one block per block, so windows close once a second as in a run.
  const auto Times = SideBySide({[&] {
                                   Block = Source;
                                   Now += static_cast<double>(Frames) / Rate / 86400;
                                   Correction.Process(Block);
                                 },
                                 [&] { Block = Source; }},
                                100, 31);
  const double Cost = Times[0] - Times[1];
  const double RealTime = static_cast<double>(Frames) / Rate;
  std::printf("Correction plus estimator, one block of 2048 frames at 48000 Hz (%.1f ms):\n",
              RealTime * 1e3);
  std::printf("  cost per block      %9.1f us = %.2f %% of the block's real time\n\n", Cost * 1e6,
              100 * Cost / RealTime);
}

// Runs the event loop until Done or Limit seconds of wall time.
bool RunUntil(const std::function<bool()>& Done, double Limit = 120) {
  const auto T0 = Clock::now();
  while (!Done()) {
    if (Seconds(Clock::now() - T0) > Limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

// The measurement (or, with a resolution, the curve mode) on the free-running card: simulated
// seconds per CPU second, that is times real time, over the windows after the first.
void PipelineSpeed(sim::Config C, const char* Title, int PerOctave = 0, int Timed = 0) {
  C.clock = sim::ClockMode::FreeRunning;
  C.zx = PerOctave ? "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)" : "2.2mH";
  sim::SimCard& Card = sim::UseSimulatorOnly(C);
  TCollectingDisplay Display;
  QObject Owner;
  TInstrument I(&Owner, Display, {}, {[] { return false; }, [] { return 10.0L; }, {}, {}, {}});
  int Windows = 0;
  I.SetOnWindowClosed([&](int) { ++Windows; });
  I.SetOnCurveClosed([&](int) { ++Windows; });
  if (!I.CreateChains()) return void(std::printf("Pipeline: the simulated card failed\n\n"));
  std::string Error;
  if (PerOctave && !I.SetCurveMode(curve::StimulusRequest{48000, PerOctave, 10, 0}, Error))
    return void(std::printf("Pipeline: no curve mode (%s)\n\n", Error.c_str()));
  I.Run().RunModeClick(1);
  I.Run().StartClick();
  RunUntil([&] { return Windows >= 1; });
  const double Sim0 = Card.Seconds(), Cpu0 = CpuSeconds();
  const auto Wall0 = Clock::now();
  const int Last = 1 + (Timed ? Timed : PerOctave ? 3 : 20);
  RunUntil([&] { return Windows >= Last; });
  const double Sim = Card.Seconds() - Sim0, Cpu = CpuSeconds() - Cpu0;
  const double Wall = Seconds(Clock::now() - Wall0);
  I.Run().StartClick();
  RunUntil([&] { return !I.SignalIn()->WaveIn()->FActive && !I.SignalOut()->WaveOut()->FActive; });
  I.FreeChains();
  if (PerOctave)
    std::printf("Free-running simulated curve mode (1/%d octave from 10 Hz, a woofer; %s):\n",
                PerOctave, Title);
  else
    std::printf("Free-running simulated pipeline (capture, correction, estimator; 2.2 mH; %s):\n",
                Title);
  std::printf("  %.1f simulated s in %.3f CPU s (%.3f s wall): %.1f times real time\n\n", Sim, Cpu,
              Wall, Sim / Cpu);
}

// The window, so that the times are those of the program itself.
class TTimedWindow : public TfmLCR {
 public:
  using TfmLCR::TfmLCR;
  void AddMessage(const std::string& Text, bool IsInfo) override {
    TfmLCR::AddMessage(Text, IsInfo);
    if (Text == "- Creation is done. -") Created = Clock::now();
    if (Text == "Calibration done.") Calibrated = true;
  }
  void SetResultText(const std::string& Text) override {
    TfmLCR::SetResultText(Text);
    if (!Text.empty()) Results.push_back(Clock::now());
  }
  Clock::time_point Created{};
  bool Calibrated = false;
  std::vector<Clock::time_point> Results;
};

// The program's own files in a folder of their own, and its card (the typical one).
struct TWindowSetup {
  QTemporaryDir Dir;
  TProgramFiles Files{
      (Dir.path() + "/varnel.ini").toStdString(), (Dir.path() + "/varnel.txt").toStdString(), {}};
};

// Calibrates on the free-running card, then leaves the card in real time with a 2.2 mH coil.
bool CalibrateQuickly(TTimedWindow& W, sim::SimCard& Card) {
  Card.SetMode(sim::ClockMode::FreeRunning);
  W.btnStart->click();
  if (!RunUntil([&] { return W.Calibrated; })) return false;
  RunUntil([&] { return !W.SignalIn()->WaveIn()->FActive && !W.SignalOut()->WaveOut()->FActive; });
  Card.SetMode(sim::ClockMode::RealTime);
  Card.SetZx("2.2mH");
  return true;
}

void StopWindow(TTimedWindow& W) {
  W.btnStart->click();
  RunUntil([&] { return !W.SignalIn()->WaveIn()->FActive; }, 10);
}

void StartTimes() {
  TWindowSetup Setup;
  sim::Config C = sim::TypicalConfig();
  C.clock = sim::ClockMode::RealTime;
  sim::SimCard& Card = sim::UseSimulatorOnly(C);
  const auto T0 = Clock::now();
  TTimedWindow W(Setup.Files);
  W.show();
  RunUntil([&] { return W.Created != Clock::time_point{}; }, 30);
  const double Startup = Seconds(W.Created - T0);
  if (!CalibrateQuickly(W, Card)) return void(std::printf("Start times: no calibration\n\n"));
  W.Results.clear();
  const auto T1 = Clock::now();
  W.btnStart->click();
  RunUntil([&] { return W.Results.size() >= 2; }, 30);
  std::printf("Start-up and first reading, window on the simulated card (typical) in real time:\n");
  std::printf(
      "  start-up to \"- Creation is done. -\"  %7.3f s (500 ms of it the designed "
      "delay)\n",
      Startup);
  if (W.Results.size() >= 2)
    std::printf(
        "  Start to first full window          %7.3f s\n"
        "  Start to the second window          %7.3f s\n\n",
        Seconds(W.Results[0] - T1), Seconds(W.Results[1] - T1));
  StopWindow(W);
  W.close();
  W.close();
}

// Waits for `Wait` seconds of wall time in the event loop, which sleeps between events as the
// program's own loop does.
void RunFor(double Wait) {
  QEventLoop Loop;
  QTimer::singleShot(static_cast<int>(Wait * 1000), &Loop, &QEventLoop::quit);
  Loop.exec();
}

// The share of a core that the process takes while the window runs, after `Settle` seconds.
double CpuShare(double Settle, double Span) {
  RunFor(Settle);
  const double Cpu0 = CpuSeconds();
  const auto T0 = Clock::now();
  RunFor(Span);
  return 100 * (CpuSeconds() - Cpu0) / Seconds(Clock::now() - T0);
}

// The window at 1920x1080 on the real-time card: measuring the ten tones, then the curve at
// 1/24 octave (its stimulus made before the span is timed).
void WindowCpu() {
  TWindowSetup Setup;
  sim::Config C = sim::TypicalConfig();
  C.clock = sim::ClockMode::RealTime;
  sim::SimCard& Card = sim::UseSimulatorOnly(C);
  TTimedWindow W(Setup.Files);
  W.resize(1920, 1080);
  W.show();
  RunUntil([&] { return W.Created != Clock::time_point{}; }, 30);
  if (!CalibrateQuickly(W, Card)) return void(std::printf("Window CPU: no calibration\n\n"));
  std::printf("The window's CPU, 1920x1080, simulated card (typical) in real time (%s):\n",
              qgetenv("QT_QPA_PLATFORM").constData());
  W.Results.clear();
  W.btnStart->click();
  const double Tones = CpuShare(1.5, 10);
  std::printf("  measuring the ten tones       %5.2f %% of a core (%zu windows)\n", Tones,
              W.Results.size());
  StopWindow(W);
  W.cbMeasure->setCurrentIndex(1);
  W.cbMeasureChange();
  if (W.CurveView() == nullptr) return void(std::printf("  no curve view\n\n"));
  W.CurveView()->cbResolution->setCurrentIndex(3);
  W.btnStart->click();
  const double Curve = CpuShare(3, 15);
  std::printf("  curve at 1/24 octave          %5.2f %% of a core (%s)\n\n", Curve,
              W.CurveView()->Live().empty() ? "no curve yet" : "curves drawn");
  StopWindow(W);
  W.close();
  W.close();
}

struct TComponent {
  const char* Text;
  char Kind;
  double Value;
};

const TComponent kComponents[] = {
    {"10uH", 'L', 10e-6}, {"100uH", 'L', 100e-6}, {"1mH", 'L', 1e-3},  {"10mH", 'L', 10e-3},
    {"100mH", 'L', 0.1},  {"1H", 'L', 1},         {"1nF", 'C', 1e-9},  {"10nF", 'C', 10e-9},
    {"100nF", 'C', 1e-7}, {"1uF", 'C', 1e-6},     {"10uF", 'C', 1e-5}, {"100uF", 'C', 1e-4},
    {"1mF", 'C', 1e-3}};

// One component through the command line's measure, in this process: calibration on the
// shorted fixture, one window to settle, then ten windows, returned without the first. Code is
// measure's exit code.
// How the card is calibrated before a run: the offset and amplitude runs alone, with the short
// step (the default), or with short, open and a load of R (through a saved calibration).
enum class TCalibration { Plain, Short, Full };

std::vector<QJsonObject> MeasureWindows(const sim::Config& Card, const char* Fixture, double R,
                                        int& Code, TCalibration Steps = TCalibration::Short,
                                        double RTolerance = 0.01, int Windows = 11) {
  sim::UseSimulatorOnly(Card);
  TCliOptions O;
  O.Sim = true;  // the simulated card by choice: measure refuses one it falls back to
  O.ShortStep = Steps != TCalibration::Plain;
  O.RTolerance = RTolerance;
  if (Steps == TCalibration::Full) {
    TCliOptions C;
    C.Sim = true;
    C.RTolerance = RTolerance;
    C.Command = TCommand::Calibrate;
    C.HaveR = true;
    C.R = R;
    C.Open = C.HaveLoad = true;
    C.Load = R;
    C.Save = QDir::temp().filePath("varnel-report.cal").toStdString();
    std::ostringstream Ignored;
    Code = RunMeasure(C, Ignored, [](const std::string&, bool) {});
    if (Code != 0) return {};
    O.Calibration = C.Save;
  }
  O.Command = TCommand::Measure;
  O.Fixture = Fixture;
  O.Windows = Windows;
  O.HaveR = true;
  O.R = R;
  O.Format = TOutputFormat::Json;
  std::ostringstream Out;
  Code = RunMeasure(O, Out, [](const std::string&, bool) {});
  std::vector<QJsonObject> Readings;
  std::istringstream Lines(Out.str());
  int Index = 0;
  for (std::string Line; std::getline(Lines, Line);)
    if (++Index > 1)
      Readings.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(Line)).object());
  return Readings;
}

void AccuracyRow(const sim::Config& Card, const TComponent& Component, TCalibration Steps) {
  int Code = 0;
  std::vector<double> Values;
  std::string Label, Other;  // UTF-8, as printed
  for (const QJsonObject& W : MeasureWindows(Card, Component.Text, 10, Code, Steps)) {
    Label = W["label"].toString().toStdString();
    const QJsonValue Fit = W["fit"];
    if (Fit.isObject() && Fit["kind"].toString() == QString(QChar(Component.Kind)))
      Values.push_back(Fit["value"].toDouble());
    else
      Other = Label;
  }
  std::printf("  %-6s ", Component.Text);
  if (Code != 0 || Values.empty()) {
    std::printf("  no %c fit (exit %d, last label \"%s\")\n", Component.Kind, Code, Label.c_str());
    return;
  }
  double Mean = 0;
  for (double V : Values) Mean += V;
  Mean /= static_cast<double>(Values.size());
  double Var = 0;
  for (double V : Values) Var += (V - Mean) * (V - Mean);
  const double Sd = Values.size() > 1 ? std::sqrt(Var / static_cast<double>(Values.size() - 1)) : 0;
  const auto [Min, Max] = std::minmax_element(Values.begin(), Values.end());
  std::printf("%+10.4f %% %10.4f %% %10.4f %%   %2zu   %s%s%s\n",
              100 * (Mean / Component.Value - 1), 100 * Sd / Component.Value,
              100 * (*Max - *Min) / Component.Value, Values.size(), Label.c_str(),
              Other.empty() ? "" : "  (some windows: ", Other.empty() ? "" : (Other + ")").c_str());
}

void Accuracy(const char* Title, const sim::Config& Card,
              TCalibration Steps = TCalibration::Short) {
  std::printf("Accuracy, %s, R = 10 ohm, after calibration (10 windows after one to settle):\n",
              Title);
  std::printf("  part    mean error   std dev    max-min    windows  label\n");
  for (const TComponent& Component : kComponents) AccuracyRow(Card, Component, Steps);
  std::printf("\n");
}

// The reading's accuracy: each part through measure, one window to settle, then ten; the mean
// of the main and secondary values against the part, the reported expanded uncertainty (k = 2,
// the mean over the windows) and the observed scatter (standard deviation over the windows).
struct TReadingComponent {
  const char* Text;
  double Main;       // the part's L, C or R; NaN when it has none
  double Secondary;  // its series or parallel resistance; NaN when it has none
};

const TReadingComponent kReadingComponents[] = {
    {"10uH", 10e-6, 0}, {"100uH", 100e-6, 0}, {"1mH", 1e-3, 0},
    {"10mH", 10e-3, 0}, {"100mH", 0.1, 0},    {"1H", 1, 0},
    {"1nF", 1e-9, 0},   {"10nF", 10e-9, 0},   {"100nF", 1e-7, 0},
    {"1uF", 1e-6, 0},   {"10uF", 1e-5, 0},    {"100uF", 1e-4, 0},
    {"1mF", 1e-3, 0},   {"1mH+2R", 1e-3, 2},  {"10uF+0.1R", 1e-5, 0.1},
    {"47R", 47, NAN},   {"1kR", 1000, NAN},   {"100nF|1MR", 1e-7, 1e6}};

struct TStatistics {
  double Mean = NAN, Sd = NAN, U = NAN;  // U: mean expanded uncertainty
  int N = 0;
};

// Over the windows whose value has the name most windows gave it ("L", "Lp", ...): a window that
// chose another model holds another quantity, which must not be averaged in.
TStatistics Statistics(const std::vector<QJsonObject>& Readings, const char* Which) {
  std::map<QString, int> Names;
  for (const QJsonObject& R : Readings) ++Names[R[Which]["name"].toString()];
  QString Usual;
  for (const auto& [Name, Count] : Names)
    if (Usual.isNull() || Count > Names[Usual]) Usual = Name;
  std::vector<double> V, U;
  for (const QJsonObject& R : Readings) {
    const QJsonValue Q = R[Which];
    if (!Q.isObject() || Q["lower_bound"].toBool() || !Q["value"].isDouble()) continue;
    if (Q["name"].toString() != Usual) continue;
    V.push_back(Q["value"].toDouble());
    const double K = R["budget"]["k"].isDouble() ? R["budget"]["k"].toDouble() : 2;
    if (Q["u"].isDouble()) U.push_back(K * Q["u"].toDouble());
  }
  TStatistics S;
  S.N = static_cast<int>(V.size());
  if (V.empty()) return S;
  S.Mean = 0;
  for (double x : V) S.Mean += x / V.size();
  double Var = 0;
  for (double x : V) Var += (x - S.Mean) * (x - S.Mean);
  S.Sd = V.size() > 1 ? std::sqrt(Var / (V.size() - 1)) : NAN;
  if (!U.empty()) {
    S.U = 0;
    for (double x : U) S.U += x / U.size();
  }
  return S;
}

// "1.00000e-03 (+0.0012 %) U 0.0008 % sd 0.0004 %", relative to the mean.
std::string Figures(const TStatistics& S, double Expected) {
  if (S.N == 0) return "-";
  char Text[160];
  const double Scale = std::fabs(S.Mean) > 0 ? 100 / std::fabs(S.Mean) : NAN;
  if (std::isfinite(Expected) && Expected != 0)
    std::snprintf(Text, sizeof Text, "%11.5e (%+8.4f %%) U %8.4f %% sd %8.4f %%", S.Mean,
                  100 * (S.Mean / Expected - 1), S.U * Scale, S.Sd * Scale);
  else
    std::snprintf(Text, sizeof Text, "%11.5e U %9.3g sd %9.3g", S.Mean, S.U, S.Sd);
  return Text;
}

void ReadingAccuracyRow(const sim::Config& Card, const TReadingComponent& Component, double R) {
  int Code = 0;
  std::vector<QJsonObject> Readings;
  for (const QJsonObject& W : MeasureWindows(Card, Component.Text, R, Code))
    Readings.push_back(W["reading"].toObject());
  std::printf("  %-10s ", Component.Text);
  if (Code != 0 || Readings.empty()) {
    std::printf("no reading (exit %d)\n", Code);
    return;
  }
  const QJsonObject& Last = Readings.back();
  const std::string Model = Last["model"].toString().toStdString();
  const std::string Main = Last["main"]["name"].toString().toStdString();
  const std::string Second = Last["secondary"]["name"].toString().toStdString();
  std::printf("%-5s %-3s %s", Model.empty() ? "-" : Model.c_str(), Main.c_str(),
              Figures(Statistics(Readings, "main"), Component.Main).c_str());
  if (!Second.empty())
    std::printf("  %-3s %s", Second.c_str(),
                Figures(Statistics(Readings, "secondary"), Component.Secondary).c_str());
  const QJsonArray Status = Last["status"].toArray();
  if (!Status.isEmpty()) std::printf("  [%s]", Last["text"].toString().toStdString().c_str());
  std::printf("\n");
}

void ReadingAccuracy(const sim::Config& Card, double R) {
  std::printf(
      "Reading, simulated card with its default converters, R = %g ohm, after "
      "calibration (10 windows after one to settle):\n"
      "  part       model main value (error) U = expanded uncertainty (k = 2), sd = "
      "scatter over the windows; secondary likewise; [status]\n",
      R);
  for (const TReadingComponent& Component : kReadingComponents)
    ReadingAccuracyRow(Card, Component, R);
  std::printf("\n");
}

// Repeatability at a noise floor below the 16-bit step: the scatter of the main value of 1 mH
// over one-second windows, at each resolution of the card. At 32 bits the quantisation is far
// below the noise: that row is the bound the noise alone sets.
void Repeatability() {
  constexpr int kWindows = 31;
  std::printf(
      "Repeatability, 1mH at R = 10 ohm, simulated card with noise 1e-6 of full scale, after "
      "calibration (%d one-second windows after one to settle):\n"
      "  bits  main   sd (ppm)\n",
      kWindows - 1);
  double Sd16 = NAN;
  for (int Bits : {16, 24, 32}) {
    sim::Config Card;
    Card.clock = sim::ClockMode::FreeRunning;
    Card.noise = 1e-6L;
    Card.bits = Bits;
    int Code = 0;
    std::vector<QJsonObject> Readings;
    for (const QJsonObject& W :
         MeasureWindows(Card, "1mH", 10, Code, TCalibration::Short, 0.01, kWindows))
      Readings.push_back(W["reading"].toObject());
    const TStatistics S = Statistics(Readings, "main");
    if (Code != 0 || S.N < 2) {
      std::printf("  %4d  no reading (exit %d)\n", Bits, Code);
      continue;
    }
    const double Ppm = 1e6 * S.Sd / std::fabs(S.Mean);
    if (Bits == 16) Sd16 = Ppm;
    const QJsonObject& Last = Readings.back();
    std::printf("  %4d  %-4s %9.3f", Bits, Last["main"]["name"].toString().toStdString().c_str(),
                Ppm);
    if (Bits != 16 && std::isfinite(Sd16) && Ppm > 0)
      std::printf("  %.1f times better than 16 bits%s", Sd16 / Ppm,
                  Bits == 32 ? ": the bound of the noise alone" : "");
    std::printf("\n");
  }
  std::printf("\n");
}

// The budget against the part: per part and calibration path, R taken as exact, the observed
// error of the main value (mean over the windows), the stated expanded uncertainty (mean) and
// the share of windows whose main value lies within it of the part's.
void BudgetRow(const sim::Config& Card, const TReadingComponent& Component, double R,
               TCalibration Steps) {
  int Code = 0, In = 0, N = 0;
  double Error = 0, U = 0;
  for (const QJsonObject& W : MeasureWindows(Card, Component.Text, R, Code, Steps, 0)) {
    const QJsonObject Reading = W["reading"].toObject();
    const QJsonValue Main = Reading["main"];
    if (!Main.isObject() || Main["lower_bound"].toBool()) continue;
    const double K = Reading["budget"]["k"].isDouble() ? Reading["budget"]["k"].toDouble() : 2;
    const double Value = Main["value"].toDouble(), Expanded = K * Main["u"].toDouble();
    ++N;
    Error += Value / Component.Main - 1;
    U += Expanded / std::fabs(Component.Main);
    if (std::fabs(Value - Component.Main) <= Expanded) ++In;
  }
  std::printf("  %-10s %-16s ", Component.Text,
              Steps == TCalibration::Full ? "short+open+load" : "default");
  if (Code != 0 || N == 0) {
    std::printf("no reading (exit %d)\n", Code);
    return;
  }
  std::printf("%+10.4f %% %10.4f %%   %2d of %2d\n", 100 * Error / N, 100 * U / N, In, N);
}

void BudgetCoverage(const sim::Config& Card, double R) {
  std::printf(
      "Budget, typical card, R = %g ohm taken as exact (--r-tolerance 0), 10 windows after one "
      "to settle:\n  part       calibration      mean error  expanded U   within U\n",
      R);
  for (const TReadingComponent& Component : kReadingComponents) {
    if (!std::isfinite(Component.Main)) continue;
    for (TCalibration Steps : {TCalibration::Short, TCalibration::Full})
      BudgetRow(Card, Component, R, Steps);
  }
  std::printf("\n");
}

std::string Machine() {
  std::FILE* F = std::fopen("/proc/cpuinfo", "r");
  std::string Model = "unknown processor";
  char Line[256];
  while (F && std::fgets(Line, sizeof Line, F)) {
    const std::string L = Line;
    if (L.rfind("model name", 0) != 0) continue;
    Model = L.substr(L.find(':') + 2);
    if (!Model.empty() && Model.back() == '\n') Model.pop_back();
    break;
  }
  if (F) std::fclose(F);
  return "Machine: " + Model + ", " + std::to_string(std::thread::hardware_concurrency()) +
         " threads; one thread used";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  QCoreApplication::setApplicationName("varnel-report");
  std::setlocale(LC_NUMERIC, "C");

  std::printf("Varnel benchmark report\n%s\n\n", Machine().c_str());
  // "--window": the window's CPU alone, for a profiler.
  if (argc > 1 && std::string(argv[1]) == "--window") return WindowCpu(), 0;
  // "--pipeline [N]": the free-running pipeline on the typical card alone over 200 windows, or
  // with N the curve mode at 1/N octave over 12 windows, for a profiler.
  if (argc > 1 && std::string(argv[1]) == "--pipeline") {
    const int PerOctave = argc > 2 ? std::atoi(argv[2]) : 0;
    return PipelineSpeed(sim::TypicalConfig(), "typical card", PerOctave, PerOctave ? 12 : 200), 0;
  }
  // "--repeatability": the repeatability at a low noise floor alone.
  if (argc > 1 && std::string(argv[1]) == "--repeatability") return Repeatability(), 0;
  // "--speaker": the loudspeaker figures alone.
  if (argc > 1 && std::string(argv[1]) == "--speaker") return SpeakerReport(), 0;
  TransformSpeed();
  BlockCost();
  PipelineSpeed(sim::Config(), "ideal card");
  PipelineSpeed(sim::TypicalConfig(), "typical card");
  PipelineSpeed(sim::TypicalConfig(), "typical card", 12);
  StartTimes();
  WindowCpu();
  CurveSpeedReport();
  // "--speed": the speed figures alone.
  if (argc > 1 && std::string(argv[1]) == "--speed") return 0;

  Repeatability();
  sim::Config Default;
  Default.clock = sim::ClockMode::FreeRunning;
  Accuracy("simulated card with its default converters (noise 3e-5 rms, 16 bit)", Default);
  sim::Config Ideal = Default;
  Ideal.noise = 0;
  Ideal.inputGain[0] = Ideal.inputGain[1] = 1;
  Ideal.inputOffset[0] = Ideal.inputOffset[1] = 0;
  Accuracy("zero noise and no mismatch (16 bit)", Ideal);
  // What the calibration is for: converters that differ between the channels.
  sim::Config Mismatched = Default;
  Mismatched.inputGain[0] = 1.01L;
  Mismatched.inputGain[1] = 0.99L;
  Mismatched.inputOffset[0] = 1e-3L;
  Mismatched.inputOffset[1] = -1e-3L;
  Accuracy("default noise, gains 1.01 and 0.99, offsets +1e-3 and -1e-3", Mismatched);
  // A card like a real one: what each calibration step removes.
  sim::Config Typical = sim::TypicalConfig();
  Typical.clock = sim::ClockMode::FreeRunning;
  Accuracy("typical card, offset and amplitude calibration alone", Typical, TCalibration::Plain);
  Accuracy("typical card, plus the short step", Typical, TCalibration::Short);
  Accuracy("typical card, plus short, open and a 10 ohm load", Typical, TCalibration::Full);
  ReadingAccuracy(Default, 10);
  ReadingAccuracy(Default, 1000);
  BudgetCoverage(Typical, 10);
  BudgetCoverage(Typical, 1000);
  CurveAccuracyReport();
  return 0;
}
