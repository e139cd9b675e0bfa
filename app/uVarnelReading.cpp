// The window's reading panel: what the estimator's reading says, whether it still answers to
// what is set now, the calibration it was made with, and the user's model and spot choices.
#include <ctime>

#include "app/uVarnel.h"
#include "input/uSignalIn.h"

namespace {

std::string TimeOfDay(const char* Format) {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  char Text[32];
  std::strftime(Text, sizeof Text, Format, &Local);
  return Text;
}

}  // namespace

void TfmLCR::ShowReading(const reading::Reading& Reading) {
  FReading = Reading;
  FHaveReading = true;
  FReadingStamp = {static_cast<double>(FRefResistor), FCalibrationSerial, true};
  FReadingTime = TimeOfDay("%H:%M:%S");
  RefreshReading();
}

void TfmLCR::RefreshReading() {
  const TReadingStamp Now{static_cast<double>(FRefResistor), FCalibrationSerial, FRunning};
  const bool Stale = FHaveReading && ReadingStale(FReadingStamp, Now);
  ReadingPanel->Show(MakePanelTexts(FHaveReading ? &FReading : nullptr, FReadingTime,
                                    CalibrationText(), Stale));
  std::vector<double> Spots;
  int Selected = -1;
  for (std::size_t i = 0; FHaveReading && i < FReading.points.size(); ++i) {
    if (!FReading.points[i].plotted) continue;
    if (static_cast<int>(i) == FReading.spot) Selected = static_cast<int>(Spots.size());
    Spots.push_back(static_cast<double>(FReading.points[i].frequency));
  }
  ReadingPanel->SetSpotFrequencies(Spots, Selected);
}

std::string TfmLCR::CalibrationKey() const {
  // What a calibration holds for: both devices, their sources and the rate.
  std::string Key = cbOut->currentText().toLatin1().toStdString() + "|" +
                    cbOutSrc->currentText().toLatin1().toStdString() + "|" +
                    cbIn->currentText().toLatin1().toStdString() + "|" +
                    cbInSrc->currentText().toLatin1().toStdString();
  if (SignalIn()) Key += "|" + std::to_string(SignalIn()->GetSampleRate());
  return Key;
}

reading::Calibration TfmLCR::CalibrationState() const {
  if (FCalibrationSerial == 0) return reading::Calibration::None;
  return CalibrationKey() == FCalibrationKey ? reading::Calibration::Current
                                             : reading::Calibration::Other;
}

std::string TfmLCR::CalibrationText() const {
  switch (CalibrationState()) {
    case reading::Calibration::None: return "Not calibrated";
    case reading::Calibration::Other:
      return "Calibrated " + FCalibrationTime + " for other devices, sources or rate";
    case reading::Calibration::Current: break;
  }
  std::string Text = "Calibrated " + FCalibrationTime + ": " +
                     cbIn->currentText().toLatin1().toStdString();
  if (SignalIn()) Text += ", " + std::to_string(SignalIn()->GetSampleRate()) + " Hz";
  return Text;
}

void TfmLCR::OnCalibrated(const std::string& When) {
  ++FCalibrationSerial;
  FCalibrationKey = CalibrationKey();
  FCalibrationTime = When.empty() ? TimeOfDay("%H:%M") : When;
  RefreshReading();
}

reading::Options TfmLCR::ReadingOptions() const {
  reading::Options O;
  O.model = FModel;
  O.spotHz = FSpotHz;
  O.calibration = CalibrationState();
  return O;
}
