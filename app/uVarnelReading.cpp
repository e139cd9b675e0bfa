// The window's reading panel: what the estimator's reading says, whether it still answers to
// what is set now, the calibration it was made with, and the user's model and spot choices.
#include <QFileInfo>

#include "app/uVarnel.h"
#include "input/uSignalIn.h"

void TfmLCR::ShowReading(const reading::Reading& Reading) {
  // The check of the short measures the terminals, not a part: the panel shows the
  // calibration's progress, and no reading of it stays behind.
  if (Run().StartAction() == TStartAction::StopCalibration) return;
  FReading = Reading;
  FHaveReading = true;
  FReadingStamp = {static_cast<double>(FRefResistor), FCalibrationSerial, true};
  FReadingTime = LocalTimeText("%H:%M:%S");
  RefreshReading();
}

void TfmLCR::ShowFitAgreement() {
  using reading::Model;
  const Model M = FReading.model;
  const bool Inductive = M == Model::SeriesRL || M == Model::ParallelRL;
  const bool Capacitive = M == Model::SeriesRC || M == Model::ParallelRC;
  const QString Fit = lblZ->text();
  // The ten-tone fit is a series L or C: a parallel reading is another value of the same part.
  const bool Agrees = !FHaveReading || (M == Model::SeriesRL && Fit.startsWith("Lx")) ||
                      (M == Model::SeriesRC && Fit.startsWith("Cx"));
  // The ten-tone fit stays as it always was, but it is not a second answer beside the reading.
  lblZ->setStyleSheet(Agrees ? QString() : QString("color: gray;"));
  lblZCaption->setStyleSheet(lblZ->styleSheet());
  Chart1->SetFitShown(!FHaveReading || Inductive || Capacitive);
}

void TfmLCR::RefreshReading() {
  ShowFitAgreement();
  const TReadingStamp Now{static_cast<double>(FRefResistor), FCalibrationSerial, FRunning};
  const bool Stale = FHaveReading && ReadingStale(FReadingStamp, Now);
  ReadingPanel->Show(
      MakePanelTexts(FHaveReading ? &FReading : nullptr, FReadingTime, CalibrationText(), Stale));
  std::vector<double> Spots;
  int Selected = -1;
  for (std::size_t i = 0; FHaveReading && i < FReading.points.size(); ++i) {
    if (!FReading.points[i].plotted) continue;
    if (static_cast<int>(i) == FReading.spot) Selected = static_cast<int>(Spots.size());
    Spots.push_back(static_cast<double>(FReading.points[i].frequency));
  }
  ReadingPanel->SetSpotFrequencies(Spots, Selected);
}

std::string TfmLCR::CalibrationText() const {
  // In the curve choice only steps measured on the curve's own tones correct what is shown.
  if (cbMeasure->currentIndex() == 1 && !FInstrument.CurveCorrected()) return "Not calibrated";
  switch (CalibrationState()) {
    case reading::Calibration::None: return "Not calibrated";
    case reading::Calibration::Other:
      return "Calibrated " + FCalibrationTime + " for other devices, rate or format";
    case reading::Calibration::Current: break;
  }
  std::string Text =
      "Calibrated " + FCalibrationTime + ": " + cbIn->currentText().toLatin1().toStdString();
  if (SignalIn()) Text += ", " + std::to_string(SignalIn()->GetSampleRate()) + " Hz";
  return Text;
}

void TfmLCR::OnCalibrated(const std::string& When) {
  ++FCalibrationSerial;
  FCalibrationTime = When.empty() ? LocalTimeText("%H:%M") : When;
  RefreshReading();
}

std::string TfmLCR::CalibrationFile() const {
  // Beside the settings: the same name with ".cal".
  std::string Path = FFiles.Settings;
  const std::size_t Dot = Path.find_last_of('.');
  const std::size_t Slash = Path.find_last_of('/');
  if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash)) Path.erase(Dot);
  return Path + ".cal";
}

void TfmLCR::SaveCalibration() {
  const std::string Why = FInstrument.SaveCalibration(CalibrationFile());
  if (!Why.empty())
    AddMessage("Can not save the calibration to " + CalibrationFile() + ": " + Why + ".", false);
}

void TfmLCR::LoadCalibration() {
  if (!QFileInfo::exists(QString::fromLocal8Bit(CalibrationFile().c_str()))) return;
  const std::string Why = FInstrument.LoadCalibration(CalibrationFile());
  if (!Why.empty()) {
    AddMessage("The saved calibration is not used: " + Why + ".", false);
    return;
  }
  const std::string& Made = FInstrument.CalibrationMade();
  AddMessage("Calibration of " + Made + " loaded.", true);
  OnCalibrated(Made.substr(0, 16));
  if (FCurveView) FCurveView->ShowCalibration();
}

reading::Options TfmLCR::ReadingChoices() const {
  reading::Options O;
  O.model = FModel;
  O.spotHz = FSpotHz;
  return O;
}
