// Start-up and shutdown of the main window.
#include <QCloseEvent>
#include <QLocale>

#include <clocale>
#include <exception>

#include "app/uChainPorts.h"
#include "app/uVarnel.h"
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
  bool Success = false;
  FSignalOut = std::make_unique<TSignalOut>(this, Success, LogSink());
  if (!Success) return false;
  FillDeviceList(cbOut, *FSignalOut);
  cbOutChange();
  FSignalIn = std::make_unique<TSignalIn>(this, Success, LogSink());
  if (!Success) return false;
  FillDeviceList(cbIn, *FSignalIn);
  cbInChange();
  FSignalOut->SetOnMixerChange([this](void* Sender) {
    if (FSignalIn) FSignalIn->Invalidate(Sender);
  });
  FSignalIn->AddBlockHandler([this](TDataMatrix& Data) { return MeasureBlock(Data); });
  FSignalIn->FOnStart = [this](void* Sender) { OnStart(Sender); };
  FSignalIn->SetOnStop([this](void* Sender) { OnStop(Sender); });
  FSignalIn->BlockSize = static_cast<std::int32_t>(FSignalIn->GetSampleRate() / 10);
  FInPort = std::make_unique<TSignalInPort>(*FSignalIn);
  FOutPort = std::make_unique<TSignalOutPort>(*FSignalOut);
  FRun.SetChains(FInPort.get(), FOutPort.get());
  return true;
}

void TfmLCR::OnDelayTimer() {
  DelayTimer->stop();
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
  AddMessage("- Creation is done. -", true);
  btnStart->setEnabled(true);
}

void TfmLCR::RestoreSettings() {
  const TSettings Settings(FFiles.Settings);
  // A stored index that names no device or line leaves the chain's own choice.
  int Value = Settings.ReadIndex(TSettings::KeyOutput, FSignalOut->GetDevice(),
                                 FSignalOut->GetDeviceCount());
  if (Value >= 0) FSignalOut->SetDevice(Value);
  cbOut->setCurrentIndex(FSignalOut->GetDevice());
  cbOutChange();
  Value = Settings.ReadIndex(TSettings::KeySourceOut, FSignalOut->GetSource(),
                             FSignalOut->GetSourceCount());
  if (Value >= 0) FSignalOut->SetSource(Value);
  cbOutSrc->setCurrentIndex(FSignalOut->GetSource());
  cbOutSrcChange();
  Value = Settings.ReadIndex(TSettings::KeyInput, FSignalIn->GetDevice(),
                             FSignalIn->GetDeviceCount());
  if (Value >= 0) FSignalIn->SetDevice(Value);
  cbIn->setCurrentIndex(FSignalIn->GetDevice());
  cbInChange();
  Value = Settings.ReadIndex(TSettings::KeySourceIn, FSignalIn->GetSource(),
                             FSignalIn->GetSourceCount());
  if (Value >= 0) FSignalIn->SetSource(Value);
  cbInSrc->setCurrentIndex(FSignalIn->GetSource());
  cbInSrcChange();
  FRefResistor = Settings.ReadRefResistor(static_cast<double>(FRefResistor));
  edR->setText(QString::fromLatin1(FloatToText(static_cast<double>(FRefResistor)).c_str()));
  cbSwap->setChecked(Settings.ReadSwap(cbSwap->isChecked()));
  cbSwapClick();
}

void TfmLCR::FreeChains() {
  // A run still going would carry on from the stop notifications that the destructors wait
  // for: the input chain gets the plain stop handler first.
  if (FSignalIn) {
    FSignalIn->SetOnStop([this](void* Sender) { OnStop(Sender); });
    FSignalIn->SetOnSaturation(nullptr);
    FSignalIn->SetOnLowSignal(nullptr);
  }
  FRun.SetChains(nullptr, nullptr);
  FInPort.reset();
  FOutPort.reset();
  FSignalIn.reset();
  FSignalOut.reset();
}

void TfmLCR::Shutdown() {
  if (!FStartupStopped) {
    TSettingsValues Values;
    Values.Output = FSignalOut->GetDevice();
    Values.SourceOut = FSignalOut->GetSource();
    Values.Input = FSignalIn->GetDevice();
    Values.SourceIn = FSignalIn->GetSource();
    Values.RefResistor = static_cast<double>(FRefResistor);
    Values.Swap = cbSwap->isChecked();
    Values.RunMode = rgRunMode->ItemIndex();
    if (!TSettings::Save(FFiles.Settings, Values))
      AddMessage("Can not write the settings file " + FFiles.Settings + ".", false);
  }
  FreeChains();
  FShutDown = true;
  UpdateSimPanel();
  reMes->raise();
  Layout();
  reMes->setFocus();
  AddMessage("- Destruction is done. -", true);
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

void TfmLCR::closeEvent(QCloseEvent* Event) {
  bool CanClose = false;
  FormCloseQuery(this, CanClose);
  if (CanClose)
    Event->accept();
  else
    Event->ignore();
}
