// The window's exports: the whole instrument view as PNG, the last window's points as CSV.
#include <QFileDialog>
#include <QPainter>
#include <QSaveFile>

#include <ctime>

#include "app/uVarnel.h"
#include "input/uSignalIn.h"

namespace {

// The picture: the chart on the left, the reading beside it, at a size that reads well on a
// page or a screen.
constexpr int kImageWidth = 1600, kImageHeight = 900;
// Of the 1600 pixels of width the chart takes 1080; the text column starts 30 pixels further right
// and keeps a 20 pixel margin, which leaves 470 for wrapped text.
constexpr int kChartWidth = 1080;
// The chart is laid out at 1080 / 1.5 = 720 by 900 / 1.5 = 600 and then drawn 1.5 times larger, so
// its fonts and lines grow with it and the pixmap still fills 1080 by 900.
constexpr double kChartScale = 1.5;

std::tm LocalNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  return Local;
}

// Texts built here hold one byte per character (see toLatin1 in DevicesText), so they must be
// decoded the same way; reading them as UTF-8 would garble any character above 127.
QString Latin1(const std::string& Text) {
  return QString::fromLatin1(Text.data(), static_cast<int>(Text.size()));
}

}  // namespace

// The sample rate is left out while there is no input chain to ask.
std::string TfmLCR::DevicesText() const {
  std::string Text = "output " + cbOut->currentText().toLatin1().toStdString() + ", input " +
                     cbIn->currentText().toLatin1().toStdString();
  if (SignalIn()) Text += ", " + std::to_string(SignalIn()->GetSampleRate()) + " Hz";
  return Text;
}

// The copy from the recorder replaces the whole of FLastWindow, so the reading and the header have
// to be added after it. The header freezes R, devices and panel texts as they are now; a later CSV
// save uses these, not the settings of that moment.
void TfmLCR::OnWindowClosed() {
  // Everything the estimator shows of a window is drawn within the block that closed it, so the
  // recorder holds exactly that window now, whatever a calibration drew before.
  FLastWindow = FRecorder.Window();
  if (FHaveReading) AddReading(FLastWindow, FReading);
  const TPanelTexts& T = ReadingPanel->Texts();
  FLastWindow.Header = {{"Date", LocalTimeText("%Y-%m-%d %H:%M:%S")},
                        {"R", OhmText(static_cast<double>(FRefResistor))},
                        {"Devices", DevicesText()}};
  if (FHaveReading && FReading.model != reading::Model::None)
    FLastWindow.Header.emplace_back("Model", reading::ModelName(FReading.model));
  FLastWindow.Header.emplace_back("Uncertainties", "standard (k = 1)");
  // The pairs point at the panel's own strings, which outlive the loop; emplace_back makes the
  // copy that is kept. Empty texts get no header line.
  for (const auto& [Key, Line] : {std::pair<const char*, const std::string*>{"Main", &T.Main},
                                  {"Uncertainty", &T.Uncertainty},
                                  {"Secondary", &T.Secondary},
                                  {"Status", &T.Status},
                                  {"Calibration", &T.Calibration}})
    if (!Line->empty()) FLastWindow.Header.emplace_back(Key, *Line);
  FHaveWindow = true;
  actSaveCsv->setEnabled(true);
}

QImage TfmLCR::InstrumentImage() {
  Chart1->Flush();
  QImage Image(kImageWidth, kImageHeight, QImage::Format_RGB32);
  Image.fill(Qt::white);
  QPainter P(&Image);
  P.drawPixmap(0, 0,
               Chart1->toPixmap(static_cast<int>(kChartWidth / kChartScale),
                                static_cast<int>(kImageHeight / kChartScale), kChartScale));
  const TPanelTexts& T = ReadingPanel->Texts();
  const int X = kChartWidth + 30, W = kImageWidth - X - 20;
  int Y = 40;
  // Draws one wrapped paragraph and moves Y below it by half the font size, for example 26 pixels
  // after the 52 pixel main value. An empty text takes no space. The font must be set before
  // boundingRect, which measures with it.
  const auto Line = [&](const std::string& Text, int Pixel, bool Bold, const QColor& Color) {
    if (Text.empty()) return;
    QFont F("DejaVu Sans");
    F.setPixelSize(Pixel);
    F.setBold(Bold);
    P.setFont(F);
    P.setPen(Color);
    const QRect Box = P.boundingRect(QRect(X, Y, W, kImageHeight), Qt::TextWordWrap, Latin1(Text));
    P.drawText(Box, Qt::TextWordWrap, Latin1(Text));
    Y = Box.bottom() + Pixel / 2;
  };
  // Grey marks a reading that no longer answers to the current settings; the status line keeps its
  // own colour.
  const QColor Value = T.Stale ? QColor(Qt::gray) : QColor(Qt::black);
  Line(T.Main.empty() ? std::string("No reading") : T.Main, 52, true, Value);
  Line(T.Uncertainty, 24, false, Value);
  Line(T.Secondary, 24, false, Value);
  Line(T.Status, 24, true, T.Level == TStatusLevel::Good ? QColor(0, 0x70, 0) : QColor(0xC0, 0, 0));
  Y += 20;
  // R, devices and date are those of the moment of export, unlike the CSV header, which keeps
  // those of the window's close.
  Line("R = " + OhmText(static_cast<double>(FRefResistor)), 20, false, Qt::black);
  Line(T.Made, 20, false, Qt::black);
  Line(T.Calibration, 20, false, Qt::black);
  Line(DevicesText(), 20, false, Qt::black);
  Line(LocalTimeText("%Y-%m-%d %H:%M:%S"), 20, false, Qt::black);
  Line("Varnel free", 20, true, Qt::darkGray);
  return Image;
}

bool TfmLCR::SaveChartPng(const QString& Path) {
  const QString File = QString::fromStdString(WithExtension(Path.toStdString(), ".png"));
  const bool Saved = InstrumentImage().save(File, "PNG");
  ReportSave("chart", File, Saved);
  return Saved;
}

bool TfmLCR::SavePointsCsv(const QString& Path) {
  const QString Name = QString::fromStdString(WithExtension(Path.toStdString(), ".csv"));
  // Checked before the file is opened, so an existing file of that name stays untouched.
  if (!FHaveWindow) {
    AddMessage("No reading to save yet: measure first.", false);
    return false;
  }
  const std::string Csv = ExportWindowCsv(FLastWindow);
  // QSaveFile writes to a temporary file and replaces the target only on commit. If opening or
  // writing fails, commit is skipped and an earlier file survives. The Latin-1 text is converted
  // to UTF-8 on the way.
  QSaveFile File(Name);
  const bool Saved =
      File.open(QIODevice::WriteOnly) &&
      File.write(QString::fromLatin1(Csv.data(), static_cast<int>(Csv.size())).toUtf8()) >= 0 &&
      File.commit();
  ReportSave("points", Name, Saved);
  return Saved;
}

void TfmLCR::ReportSave(const char* What, const QString& File, bool Saved) {
  const std::string Name = File.toLocal8Bit().toStdString();
  if (Saved)
    AddMessage(std::string("Saved the ") + What + " as " + Name + ".", true);
  else
    AddMessage(std::string("Can not write the ") + What + " file " + Name + ".", false);
}

QString TfmLCR::DefaultExportPath(const char* What, const char* Extension) const {
  const QString Folder = FLastExportFolder.isEmpty() ? QDir::homePath() : FLastExportFolder;
  return Folder + "/" + QString::fromStdString(ExportFileName(What, LocalNow(), Extension));
}

void TfmLCR::SaveWithDialog(const char* Title, const char* Filter, const char* What,
                            const char* Extension, bool (TfmLCR::*Save)(const QString&)) {
  // The export data is gathered only after the dialog returns, by the Save member passed in.
  const QString Path =
      QFileDialog::getSaveFileName(this, Title, DefaultExportPath(What, Extension), Filter);
  // An empty path means the dialog was cancelled.
  if (Path.isEmpty()) return;
  // Remembered before the save runs, so the next dialog opens in this folder even if writing
  // fails.
  FLastExportFolder = QFileInfo(Path).absolutePath();
  (this->*Save)(Path);
}

void TfmLCR::Chart1SavePngClick() {
  SaveWithDialog("Save chart as PNG", "PNG images (*.png)", "chart", ".png", &TfmLCR::SaveChartPng);
}

void TfmLCR::Chart1SaveCsvClick() {
  SaveWithDialog("Save points as CSV", "CSV files (*.csv)", "points", ".csv",
                 &TfmLCR::SavePointsCsv);
}
