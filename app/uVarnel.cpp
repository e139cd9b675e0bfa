#include "app/uVarnel.h"

#include <QApplication>
#include <QFileDialog>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>

#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/drivers/sim/sim.h"

namespace {

TInstrumentControls WindowControls(TfmLCR* Window) {
  TInstrumentControls C;
  C.SwapChannels = [Window] { return Window->cbSwap->isChecked(); };
  C.RefResistor = [Window] { return Window->RefResistor(); };
  return C;
}

bool IsBlank(const std::string& Text) {
  for (unsigned char c : Text)
    if (c > ' ') return false;
  return true;
}

}  // namespace

TfmLCR::TfmLCR(const TProgramFiles& Files, QWidget* Parent)
    : QWidget(Parent),
      FFiles(Files),
      FInstrument(this, *this, LogSink(), WindowControls(this)) {
  setWindowTitle("Varnel debug 2");
  QFont Font("MS Sans Serif");
  Font.setPixelSize(11);
  setFont(Font);
  // The designed boxes were sized for small check marks close to their captions.
  setStyleSheet("QCheckBox, QRadioButton { spacing: 3px; }"
                "QCheckBox::indicator, QRadioButton::indicator { width: 11px; height: 11px; }");
  CreateComponents();
  resize(kClientWidth, kClientHeight);
  if (QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());
  Layout();
  FormCreate();
  ConnectEvents();
  DelayTimer->start();
}

TfmLCR::~TfmLCR() {
  // No signal may reach a window that is going away while its chains are freed.
  FSignals.reset();
  FCurveView.reset();
  FInstrument.FreeChains();
}

void TfmLCR::ShowCurveView() {
  if (FShutDown) return;
  if (!FCurveView) FCurveView = std::make_unique<TCurveView>(FInstrument, LogSink(), this);
  FCurveView->show();
  FCurveView->raise();
}

TfmLCR::TBusy::TBusy(TfmLCR& Window) : W(Window) { ++W.FBusy; }

TfmLCR::TBusy::~TBusy() {
  if (--W.FBusy > 0 || !W.FCloseHeld) return;
  // Asked again from the event loop, once the handler's callers have returned too.
  W.FCloseHeld = false;
  QTimer::singleShot(0, &W, [Window = &W] { Window->close(); });
}

void TfmLCR::Guarded(void (TRunControl::*Handler)()) {
  const TBusy Busy(*this);
  (Run().*Handler)();
}

QColor TfmLCR::ButtonFace() const { return palette().color(QPalette::Button); }
QColor TfmLCR::WindowText() const { return palette().color(QPalette::WindowText); }

QLabel* TfmLCR::MakeLabel(QWidget* Parent, const char* Text, int Left, int Top,
                          const QColor& Color, bool Bold) {
  auto* L = new QLabel(QString::fromLatin1(Text), Parent);
  if (Color.isValid()) {
    QPalette P = L->palette();
    P.setColor(QPalette::WindowText, Color);
    L->setPalette(P);
  }
  if (Bold) {
    QFont F = L->font();
    F.setBold(true);
    L->setFont(F);
  }
  L->move(Left, Top);
  L->adjustSize();
  return L;
}

QComboBox* TfmLCR::MakeList(int Left, int Top) {
  auto* C = new QComboBox(PnlDeviceConnection);
  C->setGeometry(Left, Top, 153, 22);
  C->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return C;
}

void TfmLCR::CreateComponents() {
  Chart1 = new TChart(this);
  Chart1->setGeometry(0, 0, 298, 275);
  PnlDeviceConnection = new QWidget(this);
  PnlDeviceConnection->setGeometry(303, 0, 306, 297);

  QWidget* P = PnlDeviceConnection;
  rgRunMode = new TRadioGroup(P, {"Calibration", "Measurement"}, 2);
  rgRunMode->setGeometry(0, 0, 185, 33);
  rgRunMode->SetItemIndex(0);
  shLED = new TShape(P, 192, 7, 28, 25);
  shLED->SetBrush(ButtonFace());
  btnStart = new QPushButton("Start", P);
  btnStart->setGeometry(226, 7, 75, 25);
  btnStart->setEnabled(false);
  Label2 = MakeLabel(P, "Output", 52, 45);
  Label3 = MakeLabel(P, "Input", 208, 45);
  cbOut = MakeList(0, 63);
  cbIn = MakeList(152, 63);
  cbOutSrc = MakeList(0, 85);
  cbInSrc = MakeList(152, 85);
  Label4 = MakeLabel(P, "L", 21, 116, Qt::red);
  Label5 = MakeLabel(P, "R", 109, 116, Qt::blue);
  lblLeft = MakeLabel(P, "L", 172, 116, Qt::red);
  lblRight = MakeLabel(P, "R", 260, 116, Qt::blue);
  cbSwap = new QCheckBox("Swap", P);
  cbSwap->setGeometry(201, 116, 48, 17);
  CreateCircuit();
  lblZ = MakeLabel(P, "Zx", 25, 161, QColor(), true);
  lblR = MakeLabel(P, "Rx", 25, 183, QColor(), true);
  edR = new QLineEdit("10", P);
  edR->setGeometry(44, 239, 35, 21);
  Label6 = MakeLabel(P, "Ohm", 81, 243);
  Label7 = MakeLabel(P, "Varnel free", 152, 237);
  Label8 = MakeLabel(P, "Sound-card LCR meter", 152, 253);
  Label1 = MakeLabel(P, "Qt 6 and QCustomPlot", 152, 269);

  cbGraphScale = new QCheckBox("Left axis for all", this);
  cbGraphScale->setGeometry(2, 279, 97, 17);
  cbFixAxis = new QCheckBox("Fix scale", this);
  cbFixAxis->setGeometry(114, 279, 65, 17);
  lblReading = new QLabel(this);
  lblReading->setObjectName("lblReading");

  reMes = new QTextEdit(this);
  reMes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reMes->setAcceptRichText(false);

  DelayTimer = new QTimer(this);
  DelayTimer->setInterval(500);

  ChartMenu = new QMenu(Chart1);
  actSavePng = ChartMenu->addAction("Save chart as PNG...");
  actSaveCsv = ChartMenu->addAction("Save points as CSV...");
  actSaveCsv->setEnabled(false);
  actCurve = ChartMenu->addAction("Impedance curve...");
  Chart1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TfmLCR::CreateCircuit() {
  QWidget* P = PnlDeviceConnection;
  using K = TShape::TKind;
  Shape29 = new TShape(P, 32, 108, 1, 36);
  Shape2 = new TShape(P, 120, 109, 1, 27);
  Shape3 = new TShape(P, 184, 109, 1, 27);
  Shape1 = new TShape(P, 32, 136, 153, 1);
  Shape14 = new TShape(P, 28, 140, 9, 17, K::Circle);
  Shape9 = new TShape(P, 28, 203, 9, 17, K::Circle);
  ShCC = new TShape(P, 32, 152, 1, 55);
  shpRUp = new TShape(P, 32, 215, 1, 15);
  Shape8 = new TShape(P, 33, 220, 240, 1);
  Shape4 = new TShape(P, 272, 109, 1, 111);
  shpR = new TShape(P, 25, 229, 15, 40);
  shpRGnd = new TShape(P, 32, 269, 1, 12);
  Shape23 = new TShape(P, 21, 281, 23, 2);
  Shape27 = new TShape(P, 25, 285, 15, 2);
  Shape28 = new TShape(P, 29, 289, 7, 2);
  for (TShape* S : {Shape23, Shape27, Shape28}) S->SetBrush(Qt::black);
  // The terminals are drawn over the wires that meet them.
  Shape14->raise();
  Shape9->raise();
}

void TfmLCR::ConnectEvents() {
  connect(btnStart, &QPushButton::clicked, this, [this] { Guarded(&TRunControl::StartClick); });
  connect(cbIn, &QComboBox::activated, this, [this] { cbInChange(); });
  connect(cbOut, &QComboBox::activated, this, [this] { cbOutChange(); });
  connect(cbInSrc, &QComboBox::activated, this, [this] { cbInSrcChange(); });
  connect(cbOutSrc, &QComboBox::activated, this, [this] { cbOutSrcChange(); });
  rgRunMode->OnClick = [this] { rgRunModeClick(); };
  connect(cbSwap, &QCheckBox::clicked, this, [this] { cbSwapClick(); });
  connect(edR, &QLineEdit::textChanged, this, [this] { edRChange(); });
  connect(Chart1, &QCustomPlot::axisClick, this,
          [this](QCPAxis* Axis, QCPAxis::SelectablePart, QMouseEvent*) { Chart1ClickAxis(Axis); });
  connect(cbGraphScale, &QCheckBox::clicked, this, [this] { cbGraphScaleClick(); });
  connect(cbFixAxis, &QCheckBox::clicked, this, [this] { cbFixAxisClick(); });
  connect(DelayTimer, &QTimer::timeout, this, [this] { OnDelayTimer(); });
  connect(Chart1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { ChartMenu->popup(Chart1->mapToGlobal(At)); });
  connect(actSavePng, &QAction::triggered, this, [this] { Chart1SavePngClick(); });
  connect(actSaveCsv, &QAction::triggered, this, [this] { Chart1SaveCsvClick(); });
  connect(actCurve, &QAction::triggered, this, [this] { ShowCurveView(); });
  FInstrument.SetOnWindowClosed([this](int) { OnWindowClosed(); });
}

void TfmLCR::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  Layout();
}

void TfmLCR::Layout() {
  // Anchors of the design: the chart keeps its distances to all four sides, the panel to the
  // top right, the two check boxes to the bottom left; the message box runs along the bottom,
  // or fills the window once the program has shut down.
  const int W = width(), H = height();
  Chart1->setGeometry(0, 0, W - (kClientWidth - 298), H - (kClientHeight - 275));
  PnlDeviceConnection->move(W - (kClientWidth - 303), 0);
  cbGraphScale->move(2, H - (kClientHeight - 279));
  cbFixAxis->move(114, H - (kClientHeight - 279));
  lblReading->setGeometry(185, H - (kClientHeight - 277), Chart1->width() - 185, 17);
  ShowReadingLine();
  if (FShutDown)
    reMes->setGeometry(0, 0, W, H);
  else
    reMes->setGeometry(0, H - 44, W, 44);
}

void TfmLCR::AddMessage(const std::string& Text, bool IsInfo) {
  if (IsBlank(Text)) return;
  QTextCursor Cursor(reMes->document());
  Cursor.movePosition(QTextCursor::End);
  QTextCharFormat Format;
  Format.setForeground(IsInfo ? WindowText() : QColor(Qt::red));
  if (!reMes->document()->isEmpty()) Cursor.insertBlock(QTextBlockFormat(), Format);
  Cursor.insertText(QString::fromLatin1(Text.data(), static_cast<int>(Text.size())), Format);
  reMes->setTextCursor(Cursor);
  reMes->ensureCursorVisible();
  reMes->verticalScrollBar()->setValue(reMes->verticalScrollBar()->maximum());
  // Someone typing R keeps the keyboard; otherwise the log takes it, as it always did.
  if (!edR->hasFocus()) reMes->setFocus();
}

namespace {

// The device chosen in Devices goes to the chain; the list then shows the device the chain really
// uses, and Sources lists that device's source lines with the chain's choice selected.
template <class TChain>
void ApplyDevice(QComboBox* Devices, QComboBox* Sources, TChain& Chain) {
  Chain.SetDevice(Devices->currentIndex());
  if (Chain.GetDevice() != Devices->currentIndex()) Devices->setCurrentIndex(Chain.GetDevice());
  Sources->clear();
  for (int i = 0; i < Chain.GetSourceCount(); ++i) {
    std::string Name;
    Chain.GetSourceName(i, Name);
    Sources->addItem(QString::fromLatin1(Name.c_str()));
  }
  Sources->setCurrentIndex(Chain.GetSource());
}

}  // namespace

void TfmLCR::cbInChange() {
  const TBusy Busy(*this);
  TSignalIn* const In = SignalIn();
  if (!In || cbIn->currentIndex() < 0) return;
  ApplyDevice(cbIn, cbInSrc, *In);
  UpdateSimPanel();
}

void TfmLCR::cbOutChange() {
  const TBusy Busy(*this);
  TSignalOut* const Out = SignalOut();
  if (!Out || cbOut->currentIndex() < 0) return;
  ApplyDevice(cbOut, cbOutSrc, *Out);
  UpdateSimPanel();
}

void TfmLCR::UpdateSimPanel() {
  sim::SimCard* Card = sim::Card();
  // Device names are cut to 31 characters by the capability records.
  const QString Name = Card ? QString::fromLatin1(Card->GetConfig().name.c_str()).left(31) : "";
  const bool Chosen = Card && !FShutDown &&
                      (cbOut->currentText() == Name || cbIn->currentText() == Name);
  if (Chosen && !SimPanel) {
    SimPanel = new TSimPanel(FFiles.Settings, this);
    SimPanel->move(frameGeometry().right() + 8, y());
  }
  if (!SimPanel) return;
  if (Chosen) SimPanel->Refresh();
  SimPanel->setVisible(Chosen && isVisible());
}

void TfmLCR::cbInSrcChange() {
  const TBusy Busy(*this);
  TSignalIn* const In = SignalIn();
  if (!In || cbInSrc->currentIndex() < 0) return;
  In->SetSource(cbInSrc->currentIndex());
  cbInSrc->setCurrentIndex(In->GetSource());
}

void TfmLCR::cbOutSrcChange() {
  const TBusy Busy(*this);
  TSignalOut* const Out = SignalOut();
  if (!Out || cbOutSrc->currentIndex() < 0) return;
  Out->SetSource(cbOutSrc->currentIndex());
  cbOutSrc->setCurrentIndex(Out->GetSource());
}

void TfmLCR::rgRunModeClick() { Run().RunModeClick(rgRunMode->ItemIndex()); }

void TfmLCR::ShowRunMode(int Index) {
  if (Index != 0 && Index != 1) return;
  rgRunMode->SetItemIndex(Index);
  const bool Calibration = Index == 0;
  ShCC->setVisible(Calibration);
  lblZ->setVisible(!Calibration);
  const Qt::PenStyle Pen = Calibration ? Qt::DotLine : Qt::SolidLine;
  for (TShape* S : {shpR, shpRGnd, shpRUp}) S->SetPen(Qt::black, Pen);
}

void TfmLCR::ShowRunning(bool Running) {
  shLED->SetBrush(Running ? QColor(Qt::red) : ButtonFace());
  btnStart->setText(Running ? "Stop" : "Start");
  for (QWidget* W : {static_cast<QWidget*>(rgRunMode), static_cast<QWidget*>(cbIn),
                     static_cast<QWidget*>(cbOut)})
    W->setEnabled(!Running);
}

void TfmLCR::SetResultText(const std::string& Text) {
  lblZ->setText(QString::fromLatin1(Text.c_str()));
  lblZ->adjustSize();
  FRecorder.SetResultText(Text);
}

void TfmLCR::ShowReading(const reading::Reading& Reading) {
  FReadingLine = QString::fromLatin1(Reading.MainLine().c_str());
  ShowReadingLine();
}

void TfmLCR::ShowReadingLine() {
  lblReading->setToolTip(FReadingLine);
  lblReading->setText(
      lblReading->fontMetrics().elidedText(FReadingLine, Qt::ElideRight, lblReading->width()));
}

void TfmLCR::cbSwapClick() {
  const bool Swapped = cbSwap->isChecked();
  lblLeft->move(Swapped ? FRightLabelPos : FLeftLabelPos, lblLeft->y());
  lblRight->move(Swapped ? FLeftLabelPos : FRightLabelPos, lblRight->y());
}

void TfmLCR::edRChange() {
  const std::string Text = edR->text().toLatin1().toStdString();
  if (Text.empty()) return;
  double Value = 0;
  if (!TextToFloat(Text, Value)) {
    AddMessage("'" + Text + "' is not a valid floating point value.", false);
    return;
  }
  if (!RefResistorUsable(Value)) {
    AddMessage("Reference resistor '" + Text + "' refused: R must lie " + RefResistorRangeText() + ".",
               false);
    return;
  }
  FRefResistor = Value;
}

void TfmLCR::Chart1ClickAxis(QCPAxis* Axis) { Chart1->ClickAxis(Axis); }

void TfmLCR::cbGraphScaleClick() {
  Chart1->SetLeftAxisForAll(cbGraphScale->isChecked(), WindowText());
}

void TfmLCR::cbFixAxisClick() { Chart1->SetFixedScale(cbFixAxis->isChecked()); }

void TfmLCR::OnWindowClosed() {
  // Everything the estimator shows of a window is drawn within the block that closed it, so the
  // recorder holds exactly that window now, whatever a calibration drew before.
  FLastWindow = FRecorder.Window();
  FHaveWindow = true;
  actSaveCsv->setEnabled(true);
}

bool TfmLCR::SaveChartPng(const QString& Path) {
  Chart1->Flush();
  return Chart1->savePng(Path);
}

bool TfmLCR::SavePointsCsv(const QString& Path) {
  if (!FHaveWindow) return false;
  const std::string Csv = ExportWindowCsv(FLastWindow);
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly)) return false;
  File.write(QString::fromLatin1(Csv.data(), static_cast<int>(Csv.size())).toUtf8());
  return File.commit();
}

void TfmLCR::SaveWithDialog(const char* Title, const char* Filter, const char* What,
                            bool (TfmLCR::*Save)(const QString&)) {
  const QString Path = QFileDialog::getSaveFileName(this, Title, "", Filter);
  if (Path.isEmpty()) return;
  if (!(this->*Save)(Path))
    AddMessage(std::string("Can not write the ") + What + " file " +
                   Path.toLatin1().toStdString() + ".",
               false);
}

void TfmLCR::Chart1SavePngClick() {
  SaveWithDialog("Save chart as PNG", "PNG images (*.png)", "chart", &TfmLCR::SaveChartPng);
}

void TfmLCR::Chart1SaveCsvClick() {
  SaveWithDialog("Save points as CSV", "CSV files (*.csv)", "points", &TfmLCR::SavePointsCsv);
}
