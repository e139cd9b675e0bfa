// Pictures of the window for the README and for looking at a layout: the program on the
// simulated card in free-running time, calibrated with the terminals shorted, then measuring a
// part (or caught during its calibration), grabbed at a chosen size. Run it under Xvfb for the
// fonts a desktop has; QT_SCALE_FACTOR scales it as it does the program.
//
//   varnel-shots OUT.png [--size WxH] [--fixture ZX] [--r OHM] [--windows N] [--during-calibration]
//                [--calibration-panel]
//
// --calibration-panel draws the calibration panel instead, after a calibration from it with
// the open and a 47 ohm load on the typical simulated card, the fixture switched by the program.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/uVarnel.h"
#include "platform/drivers/sim/sim.h"

namespace {

bool RunUntil(const std::function<bool()>& Done, double SimSeconds) {
  sim::SimCard* Card = sim::Card();
  const double Until = Card->Seconds() + SimSeconds;
  double Last = Card->Seconds();
  int Still = 0;
  while (!Done()) {
    if (Card->Seconds() > Until || Still > 20000) return false;
    QApplication::processEvents(QEventLoop::AllEvents);
    Still = Card->Seconds() == Last ? Still + 1 : 0;
    Last = Card->Seconds();
  }
  return true;
}

bool Logged(TfmLCR& W, const char* Line) {
  return W.reMes->toPlainText().split('\n').contains(QString::fromLatin1(Line));
}

int Fail(const char* What) {
  std::fprintf(stderr, "varnel-shots: %s\n", What);
  return 1;
}

int ShootCalibrationPanel(TfmLCR& W, const QString& Out, const std::string& Fixture) {
  if (!W.SimPanel || !W.SimPanel->SetComponent(Fixture)) return Fail("the fixture was refused");
  W.SimPanel->hide();
  W.ShowCalibrationPanel();
  TCalibrationPanel& Panel = *W.CalibrationPanel;
  Panel.cbOpen->setChecked(true);
  Panel.cbLoad->setChecked(true);
  Panel.edLoad->setText("47");
  if (!Panel.CalibrateClick()) return Fail("the calibration did not start");
  if (!RunUntil([&] { return Logged(W, "Calibration done."); }, 60))
    return Fail("the calibration did not finish");
  RunUntil([&] { return !W.Run().Running(); }, 5);
  Panel.adjustSize();
  Panel.btnClose->setFocus();
  QApplication::processEvents();
  if (!Panel.grab().save(Out)) return Fail("the picture could not be written");
  std::printf("%s: %dx%d\n", qPrintable(Out), Panel.width(), Panel.height());
  W.close();
  W.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  if (argc < 2) return Fail("usage: varnel-shots OUT.png [--size WxH] [--fixture ZX] [--r OHM]");
  const QString Out = QString::fromLocal8Bit(argv[1]);
  int Width = TfmLCR::kClientWidth, Height = TfmLCR::kClientHeight, Windows = 3;
  std::string Fixture = "1mH+2R", R = "10";
  bool DuringCalibration = false, CalibrationPanel = false;
  for (int i = 2; i < argc; ++i) {
    const bool HasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--size") && HasValue) {
      if (std::sscanf(argv[++i], "%dx%d", &Width, &Height) != 2) return Fail("--size WxH");
    } else if (!std::strcmp(argv[i], "--fixture") && HasValue) {
      Fixture = argv[++i];
    } else if (!std::strcmp(argv[i], "--r") && HasValue) {
      R = argv[++i];
    } else if (!std::strcmp(argv[i], "--windows") && HasValue) {
      Windows = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--during-calibration")) {
      DuringCalibration = true;
    } else if (!std::strcmp(argv[i], "--calibration-panel")) {
      CalibrationPanel = true;
    } else {
      return Fail("unknown option");
    }
  }
  QTemporaryDir Dir;
  TProgramFiles Files;
  Files.Settings = (Dir.path() + "/varnel.ini").toStdString();
  Files.MixerReport = (Dir.path() + "/varnel.txt").toStdString();
  // The panel on the program's own default card, whose input impedance its load step measures.
  sim::Config Card = CalibrationPanel ? sim::TypicalConfig() : sim::Config();
  Card.clock = sim::ClockMode::FreeRunning;
  Card.zx = "short";
  Card.r = std::atof(R.c_str());
  sim::UseSimulatorOnly(Card);
  TfmLCR W(Files);
  W.DelayTimer->stop();
  W.OnDelayTimer();
  W.show();
  W.resize(Width, Height);
  if (W.SimPanel) W.SimPanel->hide();
  W.edR->setText(QString::fromStdString(R));
  emit W.edR->editingFinished();
  if (CalibrationPanel) return ShootCalibrationPanel(W, Out, Fixture);
  W.btnStart->click();
  if (DuringCalibration) {
    RunUntil([&] { return W.Run().Progress().Done() >= 2; }, 30);
  } else {
    if (!RunUntil([&] { return Logged(W, "Calibration done."); }, 60))
      return Fail("the calibration did not finish");
    RunUntil([&] { return !W.Run().Running(); }, 5);
    if (!W.SimPanel || !W.SimPanel->SetComponent(Fixture)) return Fail("the fixture was refused");
    W.SimPanel->hide();
    if (W.Run().StartAction() != TStartAction::StartMeasurement) W.rgRunMode->Button(1)->click();
    W.btnStart->click();
    for (int i = 0; i < Windows; ++i) {
      W.SetResultText("");
      if (!RunUntil([&] { return !W.lblZ->text().isEmpty(); }, 10))
        return Fail("no reading arrived");
    }
  }
  W.Chart1->Flush();
  QApplication::processEvents();
  if (!W.grab().save(Out)) return Fail("the picture could not be written");
  std::printf("%s: %dx%d\n", qPrintable(Out), W.width(), W.height());
  W.close();
  W.close();
  return 0;
}
