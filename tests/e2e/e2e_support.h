// The whole program on the simulated card in free-running time: a window with its files in a
// temporary folder, and the waits and clicks of a user.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/uVarnel.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/accounting.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_mixer.h"
#include "tests/app/window_fixture.h"

class Program : public ::testing::Test {
 protected:
  Program() {
    TestApp();
    Files = ProgramFilesIn(Dir);
  }
  ~Program() override {
    if (W) CloseTwice();
  }

  static sim::Config Shorted() {
    sim::Config C;
    C.clock = sim::ClockMode::FreeRunning;
    C.zx = "short";
    return C;
  }

  // Makes the card, then the window, and runs start-up as the delay timer would.
  void Start(const sim::Config& Card = Shorted(), const sim::SimMixerOptions* Mixer = nullptr) {
    sim::UseSimulatorOnly(Card);
    if (Mixer && sim::Mixer()) sim::Mixer()->Configure(*Mixer);
    if (sim::SimMixer* M = sim::Mixer()) MixerBefore = M->Values();
    W = std::make_unique<TfmLCR>(Files);
    W->DelayTimer->stop();
    W->OnDelayTimer();
  }

  // Lets the program run until Done holds or SimSeconds of simulated time have passed.
  bool RunUntil(const std::function<bool()>& Done, double SimSeconds = 30) {
    sim::SimCard* Card = sim::Card();
    const double Until = Card->Seconds() + SimSeconds;
    // Simulated time stands still when nothing records: a run that stopped ends the wait too.
    double Last = Card->Seconds();
    int Still = 0;
    while (!Done()) {
      if (Card->Seconds() > Until || Still > 20000) return false;
      QApplication::processEvents(QEventLoop::AllEvents);
      // A curve's stimulus made on its worker takes real time, not simulated time.
      const bool Making = W && W->CurveView() && W->CurveView()->MakingStimulus();
      Still = Card->Seconds() == Last && !Making ? Still + 1 : 0;
      Last = Card->Seconds();
    }
    return true;
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> Lines;
    for (const QString& L : W->reMes->toPlainText().split('\n'))
      Lines.push_back(L.toLatin1().toStdString());
    return Lines;
  }
  bool Logged(const std::string& Line) const {
    for (const std::string& L : Log())
      if (L == Line) return true;
    return false;
  }
  int CountLogged(const std::string& Line) const {
    int N = 0;
    for (const std::string& L : Log()) N += L == Line;
    return N;
  }
  // True when the lines appear in this order (others may lie between them).
  bool LoggedInOrder(const std::vector<std::string>& Lines) const {
    std::size_t Next = 0;
    for (const std::string& L : Log())
      if (Next < Lines.size() && L == Lines[Next]) ++Next;
    return Next == Lines.size();
  }

  // True when the log ends with exactly these lines.
  bool EndsTheLog(const std::vector<std::string>& Lines) const {
    const std::vector<std::string> All = Log();
    return All.size() >= Lines.size() &&
           std::equal(Lines.begin(), Lines.end(), All.end() - Lines.size());
  }

  void ClickStart() { W->btnStart->click(); }

  // The curve chosen at 1/3 octave: the shortest period.
  void ChooseCurve() {
    W->cbMeasure->setCurrentIndex(1);
    W->cbMeasureChange();
    ASSERT_NE(W->CurveView(), nullptr);
    W->CurveView()->cbResolution->setCurrentIndex(0);
  }

  void Calibrate() {
    ASSERT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
    ClickStart();
    ASSERT_TRUE(RunUntil([this] { return Logged("Calibration done."); })) << Dump();
    WaitIdle();
  }

  // Every step from the calibration panel, the open and a load of 47 ohm included.
  void CalibrateEveryStep(TCalibrationPanel& Panel) {
    Panel.cbOpen->setChecked(true);
    Panel.cbLoad->setChecked(true);
    Panel.edLoad->setText("47");
    ASSERT_TRUE(Panel.CalibrateClick());
    ASSERT_TRUE(RunUntil([this] { return Logged("Calibration done."); }, 60)) << Dump();
    WaitIdle();
  }

  // A user's next click comes long after the devices have closed.
  void WaitIdle() {
    ASSERT_TRUE(RunUntil(
        [this] { return !W->SignalOut()->WaveOut()->FActive && !W->SignalIn()->WaveIn()->FActive; },
        5))
        << Dump();
  }

  // Starts a measurement and waits for `Windows` estimator windows after the first result.
  void Measure(int Windows = 3) {
    ASSERT_EQ(W->Run().StartAction(), TStartAction::StartMeasurement);
    ClickStart();
    for (int i = 0; i < Windows; ++i) {
      W->SetResultText("");
      ASSERT_TRUE(RunUntil([this] { return !W->lblZ->text().isEmpty(); }, 10)) << Dump();
    }
  }

  std::string Result() const { return W->lblZ->text().toLatin1().toStdString(); }

  // The fitted L (or C) from the fitted reactance series at its first point.
  double FittedL() const {
    const auto Data = W->Chart1->Series(3)->data();
    if (Data->isEmpty()) return NAN;
    const auto P = Data->constBegin();
    return P->value / (2 * M_PI * P->key);
  }
  double FittedC() const {
    const auto Data = W->Chart1->Series(3)->data();
    if (Data->isEmpty()) return NAN;
    const auto P = Data->constBegin();
    return -1 / (2 * M_PI * P->key * P->value);
  }

  void CloseTwice() {
    W->close();
    W->close();
    W.reset();
  }

  std::string Dump() const {
    std::string S;
    for (const std::string& L : Log()) S += L + "\n";
    return S;
  }

  QTemporaryDir Dir;
  TProgramFiles Files;
  std::unique_ptr<TfmLCR> W;
  std::map<DWORD, std::vector<DWORD>> MixerBefore;
};
