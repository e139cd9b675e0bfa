// Start-up and shutdown of the main window.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLocale>
#include <QSignalBlocker>
#include <QTimer>

#include <clocale>
#include <exception>
#include <string>

#include "app/uFontScale.h"
#include "app/uVarnel.h"
#include "engine/uNumText.h"
#include "input/uSignalIn.h"
#include "mixer/uMixerLog.h"
#include "output/uSignalOut.h"

namespace {

template <class TChain>
void FillDeviceList(QComboBox* List, TChain& Chain) {
  List->clear();
  for (int i = 0; i < Chain.GetDeviceCount(); ++i) {
    std::string Name;
    Chain.GetDeviceName(i, Name);
    List->addItem(QString::fromLatin1(Name.c_str()));
  }
  List->setCurrentIndex(Chain.GetDevice());
}

}  // namespace

void TfmLCR::FormCreate() {
  setWindowTitle("Varnel free");
  lblZ->move(lblZ->x(), (lblZ->y() + lblR->y()) / 2);
  {
    lblZCaption->setFont(ScaledFont(lblZCaption->font(), 0.8));
    lblZCaption->adjustSize();
    lblZCaption->move(lblZ->x(), lblZ->y() - lblZCaption->height() + 1);
  }
  lblR->hide();
  DelayTimer->setInterval(500);
  // Every number the program prints or parses uses "."; the C library and Qt's default locale
  // agree with that while the window lives.
  const char* Numeric = std::setlocale(LC_NUMERIC, nullptr);
  FSavedNumericLocale = Numeric ? Numeric : "C";
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  Chart1->setLocale(QLocale::c());
  Chart1->legend->setBrush(ButtonFace());
  edRChange();
  FLeftLabelPos = lblLeft->x();
  FRightLabelPos = lblRight->x();
  rgRunModeClick();
  Chart1->yAxis2->grid()->setVisible(false);
  reMes->clear();
  reMes->setReadOnly(true);
  FCanClose = false;
}

bool TfmLCR::CreateChains() {
  // Each list is filled as soon as its chain exists; the wiring waits for both.
  if (!FInstrument.CreateOutput()) return false;
  FillDeviceList(cbOut, *SignalOut());
  cbOutChange();
  if (!FInstrument.CreateInputChain()) return false;
  FillDeviceList(cbIn, *SignalIn());
  cbInChange();
  FInstrument.WireChains();
  return true;
}

void TfmLCR::OnDelayTimer() {
  DelayTimer->stop();
  // The chains' constructors pump messages (test opens): a signal handled meanwhile waits.
  FCreating = true;
  struct TLeave {
    bool& Creating;
    ~TLeave() { Creating = false; }
  } Leave{FCreating};
  AddMessage("SaveMixerToFile", true);
  try {
    SaveMixerToFile(FFiles.MixerReport);
  } catch (const std::exception& E) {
    // A report that cannot be written is no reason to give up the start.
    AddMessage(std::string("SaveMixerToFile: ") + E.what(), false);
  }
  if (!CreateChains()) {
    FStartupStopped = true;
    return;
  }
  if (cbIn->count() == 0 || cbOut->count() == 0) {
    btnStart->setEnabled(false);
    AddMessage("Sound card not found.", false);
  }
  RestoreSettings();
  LoadCalibration();
  AddMessage("- Creation is done. -", true);
  btnStart->setEnabled(true);
}

void TfmLCR::RestoreSettings() {
  TSignalOut& Out = *SignalOut();
  TSignalIn& In = *SignalIn();
  if (!FFiles.Note.empty()) AddMessage(FFiles.Note, true);
  TSettings Settings(FFiles.Settings);
  // A stored index that names no device or line leaves the chain's own choice.
  int Value = Settings.ReadIndex(TSettings::KeyOutput, Out.GetDevice(), Out.GetDeviceCount());
  if (Value >= 0) Out.SetDevice(Value);
  cbOut->setCurrentIndex(Out.GetDevice());
  cbOutChange();
  Value = Settings.ReadIndex(TSettings::KeySourceOut, Out.GetSource(), Out.GetSourceCount());
  if (Value >= 0) Out.SetSource(Value);
  cbOutSrc->setCurrentIndex(Out.GetSource());
  cbOutSrcChange();
  Value = Settings.ReadIndex(TSettings::KeyInput, In.GetDevice(), In.GetDeviceCount());
  if (Value >= 0) In.SetDevice(Value);
  cbIn->setCurrentIndex(In.GetDevice());
  cbInChange();
  Value = Settings.ReadIndex(TSettings::KeySourceIn, In.GetSource(), In.GetSourceCount());
  if (Value >= 0) In.SetSource(Value);
  cbInSrc->setCurrentIndex(In.GetSource());
  cbInSrcChange();
  // Through the box, which checks the stored value like a typed one.
  const double Stored = Settings.ReadRefResistor(static_cast<double>(FRefResistor));
  {
    const QSignalBlocker Quiet(edR);
    edR->setText(QString::fromLatin1(FloatToText(Stored).c_str()));
  }
  edRChange();
  cbSwap->setChecked(Settings.ReadSwap(cbSwap->isChecked()));
  cbSwapClick();
  RestoreCurveChoice(Settings);
  FBudget.SetChoice(Settings.ReadBudgetChoice(FBudget.Choice()));
  if (CalibrationPanel) CalibrationPanel->ShowBudgetTexts();
  Settings.CheckKeys();
  for (const std::string& Line : Settings.Problems()) AddMessage(Line, false);
}

void TfmLCR::RestoreCurveChoice(TSettings& Settings) {
  const TCurveChoice Choice = Settings.ReadCurveChoice(CurveChoice());
  if (!Choice.Curve) return;
  cbMeasure->setCurrentIndex(1);
  ShowCurveView();
  if (!FCurveView) return;
  FCurveView->cbResolution->setCurrentIndex(Choice.Resolution);
  FCurveView->edFrom->setText(QString::fromLatin1(Choice.From.c_str()));
  FCurveView->edTo->setText(QString::fromLatin1(Choice.To.c_str()));
  // Before the saved calibration is read: its curve steps must match these tones. A stimulus not
  // made before is made on the worker while the window answers; once it is set, SetupChanged
  // loads the curve's own calibration, and Start then measures with it as with one loaded here.
  FCurveView->ApplyCurveModeThen([this] {
    if (!FCreating && !Run().Running() && FInstrument.CalibratedForTones()) Run().RunModeClick(1);
  });
}

void TfmLCR::Shutdown() {
  // Freeing the chains pumps messages: a signal that arrives meanwhile waits for the shutdown.
  const TBusy Busy(*this);
  if (!FStartupStopped) {
    TSettingsValues Values;
    Values.Output = SignalOut()->GetDevice();
    Values.SourceOut = SignalOut()->GetSource();
    Values.Input = SignalIn()->GetDevice();
    Values.SourceIn = SignalIn()->GetSource();
    Values.RefResistor = static_cast<double>(FRefResistor);
    Values.Swap = cbSwap->isChecked();
    Values.RunMode = rgRunMode->ItemIndex();
    if (!TSettings::Save(FFiles.Settings, Values) ||
        !TSettings::SaveCurveChoice(FFiles.Settings, CurveChoice()) ||
        !TSettings::SaveBudgetChoice(FFiles.Settings, FBudget.Choice()))
      AddMessage("Can not write the settings file " + FFiles.Settings + ".", false);
  }
  FCurveView.reset();
  if (CalibrationPanel) CalibrationPanel->hide();
  FInstrument.FreeChains();
  FShutDown = true;
  UpdateSimPanel();
  reMes->raise();
  Layout();
  reMes->setFocus();
  AddMessage("- Destruction is done. -", true);
  // The window is still there, showing only the log: say what the next close does.
  AddMessage("Close the window again to quit.", true);
}

void TfmLCR::FormCloseQuery(QObject*, bool& CanClose) {
  CanClose = false;
  // Until start-up has finished no close is granted; a start-up that stopped on a chain that
  // could not be made is finished too, and closes after what shutdown it can do.
  if (!btnStart->isEnabled() && !FStartupStopped) return;
  if (!FCanClose) {
    try {
      Shutdown();
    } catch (...) {
      FCanClose = true;
    }
  }
  std::setlocale(LC_NUMERIC, FSavedNumericLocale.c_str());
  CanClose = FCanClose || FStartupStopped;
  FCanClose = true;
}

void TfmLCR::CatchSignals() {
  FSignals = std::make_unique<TSignalCatcher>();
  FSignals->Notify(this, [this](int Signal) {
    AddMessage("Signal " + std::to_string(Signal) + ": closing.", true);
    CloseOnSignal(Signal);
  });
}

void TfmLCR::CloseOnSignal(int Signal) {
  if (FBusy > 0 || FCreating) {
    // As for a close request: the waiting handler returns first.
    QTimer::singleShot(10, this, [this, Signal] { CloseOnSignal(Signal); });
    return;
  }
  DelayTimer->stop();
  const bool Started = btnStart->isEnabled() || FStartupStopped;
  if (!FShutDown && Started) {
    try {
      Shutdown();
    } catch (...) {
      // Whatever the shutdown could not do, the chains go with the window.
    }
  }
  FInstrument.FreeChains();
  std::setlocale(LC_NUMERIC, FSavedNumericLocale.c_str());
  FCanClose = true;
  QCoreApplication::exit(128 + Signal);
}

void TfmLCR::closeEvent(QCloseEvent* Event) {
  if (FBusy > 0) {
    // Freeing the chains now would pull them from under the handler that is waiting.
    Event->ignore();
    FCloseHeld = true;
    return;
  }
  bool CanClose = false;
  FormCloseQuery(this, CanClose);
  if (CanClose)
    Event->accept();
  else
    Event->ignore();
}
