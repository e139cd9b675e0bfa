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
  // Set only when it changes: under the window's style sheet every setting repolishes.
  const QString Style = Agrees ? QString() : QString("color: gray;");
  for (QLabel* L : {lblZ, lblZCaption})
    if (L->styleSheet() != Style) L->setStyleSheet(Style);
  Chart1->SetFitShown(!FHaveReading || Inductive || Capacitive);
}

void TfmLCR::RefreshReading() {
  ShowFitAgreement();
  const TReadingStamp Now{static_cast<double>(FRefResistor), FCalibrationSerial, FRunning};
  const bool Stale = FHaveReading && ReadingStale(FReadingStamp, Now);
  // A curve run answers in the curve window: no ten-tone reading of earlier stands for it.
  const bool Shown = FHaveReading && !(FRunning && FInstrument.Curve());
  ReadingPanel->Show(
      MakePanelTexts(Shown ? &FReading : nullptr, FReadingTime, CalibrationText(), Stale));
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
      return "Calibrated " + FCalibrationTime +
             " for another setup: " + FInstrument.CalibrationDifference();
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
  if (CalibrationPanel) CalibrationPanel->Refresh();
}

namespace {

// The settings' path without its extension: the calibration files are named after it.
std::string FilesBase(const std::string& Settings) {
  std::string Path = Settings;
  const std::size_t Dot = Path.find_last_of('.');
  const std::size_t Slash = Path.find_last_of('/');
  if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash)) Path.erase(Dot);
  return Path;
}

bool FileExists(const std::string& Path) {
  return QFileInfo::exists(QString::fromLocal8Bit(Path.c_str()));
}

}  // namespace

std::string TfmLCR::CalibrationFile() const {
  // Beside the settings, one for each setup: "varnel-<setup id>.cal".
  return FilesBase(FFiles.Settings) + "-" + FInstrument.SetupId() + ".cal";
}

void TfmLCR::SaveCalibration() {
  const std::string Why = FInstrument.SaveCalibration(CalibrationFile());
  if (!Why.empty())
    AddMessage("Can not save the calibration to " + CalibrationFile() + ": " + Why + ".", false);
}

void TfmLCR::LoadCalibration() {
  // The setup's own file; else the single file that earlier versions kept for every setup.
  std::string File = CalibrationFile();
  if (!FileExists(File)) File = FilesBase(FFiles.Settings) + ".cal";
  if (!FileExists(File)) return;
  const std::string Why = FInstrument.LoadCalibration(File);
  if (!Why.empty()) {
    AddMessage("The saved calibration is not used: " + Why + ".", false);
    return;
  }
  CalibrationLoaded();
  // Start measures with it: a click must not calibrate over it with the part connected.
  Run().RunModeClick(1);
}

void TfmLCR::CalibrationLoaded() {
  const std::string& Made = FInstrument.CalibrationMade();
  AddMessage("Calibration of " + Made + " loaded.", true);
  OnCalibrated(Made.substr(0, 16));
  if (FCurveView) FCurveView->ShowCalibration();
}

void TfmLCR::SetupChanged() {
  // Start-up loads once, at its end; a run goes on with what it started with, and a calibration
  // made for another setup is marked as such (CalibrationText).
  if (!FCreating && !Run().Running() && !FInstrument.CalibratedForTones()) {
    const std::string File = CalibrationFile();
    if (FileExists(File)) {
      const std::string Why = FInstrument.LoadCalibration(File);
      if (Why.empty())
        CalibrationLoaded();
      else
        AddMessage("The saved calibration " + File + " is not used: " + Why + ".", false);
    }
  }
  RefreshReading();
  if (CalibrationPanel) CalibrationPanel->Refresh();
}

reading::Options TfmLCR::ReadingChoices() const {
  reading::Options O;
  O.model = FModel;
  O.spotHz = FSpotHz;
  return O;
}
