/*
 * Builds the main window in code and ties its controls to the measuring engine. The constructor
 * creates the controls, lays them out, connects them and starts the timer, in that order, since
 * the later steps use what the earlier ones made. User events go to the run control or the signal
 * chains, and the Show methods, SetResultText and AddMessage put state on the screen. Handlers
 * that change the setup or start a run hold a TBusy, which delays a held close request. The curve
 * window and the two panels are made on first use, so their pointers can be null.
 */
#include "app/uVarnel.h"

#include "app/uFontScale.h"

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/drivers/sim/sim.h"

namespace {

// Hands the engine functions instead of values: each one reads its control when called. The struct
// is built in the constructor's initializer list, before CreateComponents has made any control, so
// nothing may be read here.
TInstrumentControls WindowControls(TfmLCR* Window) {
  TInstrumentControls C;
  C.SwapChannels = [Window] { return Window->cbSwap->isChecked(); };
  C.RefResistor = [Window] { return Window->RefResistor(); };
  C.ReadingOptions = [Window] { return Window->ReadingChoices(); };
  C.RTolerance = [Window] { return Window->Budget().Tolerance(); };
  C.InputImpedance = [Window] { return Window->Budget().Input(); };
  return C;
}

// Spaces and control characters up to code 32 count as blank, and so does an empty text. The loop
// uses unsigned char because Latin-1 letters above 127 could be negative as plain char and pass
// for blanks.
bool IsBlank(const std::string& Text) {
  for (unsigned char c : Text)
    if (c > ' ') return false;
  return true;
}

}  // namespace

TfmLCR::TfmLCR(const TProgramFiles& Files, QWidget* Parent)
    : QWidget(Parent), FFiles(Files), FInstrument(this, *this, LogSink(), WindowControls(this)) {
  setWindowTitle("Varnel debug 2");
  QFont Font("MS Sans Serif");
  Font.setPixelSize(11);
  setFont(Font);
  // The designed boxes were sized for small check marks close to their captions.
  setStyleSheet(
      "QCheckBox, QRadioButton { spacing: 3px; }"
      "QCheckBox::indicator, QRadioButton::indicator { width: 11px; height: 11px; }");
  CreateComponents();
  resize(kClientWidth, kClientHeight);
  // The designed size is the smallest at which every control is in reach.
  setMinimumSize(kClientWidth, kClientHeight);
  // Centres the window on the part of the primary screen left free by task bars; without a screen
  // the position is left alone.
  if (QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());
  Layout();
  FormCreate();
  ConnectEvents();
  // Started last, so the first tick finds the window complete and its events connected.
  DelayTimer->start();
}

TfmLCR::~TfmLCR() {
  // No signal may reach a window that is going away while its chains are freed; the R box
  // would finish its edit as it loses the focus.
  disconnect(edR, nullptr, this, nullptr);
  FSignals.reset();
  // The curve window was given a reference to FInstrument, so it goes before the chains are freed.
  FCurveView.reset();
  FInstrument.FreeChains();
}

// Makes the curve window at the first call and reuses it afterwards. After shutdown it returns
// without making one, so callers have to test FCurveView before using it.
void TfmLCR::ShowCurveView() {
  if (FShutDown) return;
  if (!FCurveView) {
    FCurveView = std::make_unique<TCurveView>(FInstrument, LogSink(), this);
    FCurveView->OnCurveModeSet = [this] { SetupChanged(); };
  }
  FCurveView->show();
  FCurveView->raise();
}

// Counts handlers that are running inside each other. With one handler inside another the count
// goes 1, 2, 1, 0, and only the step to 0 acts on a held close request.
TfmLCR::TBusy::TBusy(TfmLCR& Window) : W(Window) { ++W.FBusy; }

TfmLCR::TBusy::~TBusy() {
  if (--W.FBusy > 0 || !W.FCloseHeld) return;
  // Asked again from the event loop, once the handler's callers have returned too.
  W.FCloseHeld = false;
  // The window is the timer's context object, so the call is dropped if the window is destroyed
  // first.
  QTimer::singleShot(0, &W, [Window = &W] { Window->close(); });
}

// Runs one of the run control's methods under a TBusy, so a held close request waits for it to
// return.
void TfmLCR::Guarded(void (TRunControl::*Handler)()) {
  const TBusy Busy(*this);
  (Run().*Handler)();
}

QColor TfmLCR::ButtonFace() const { return palette().color(QPalette::Button); }
QColor TfmLCR::WindowText() const { return palette().color(QPalette::WindowText); }

QLabel* TfmLCR::MakeLabel(QWidget* Parent, const char* Text, int Left, int Top, const QColor& Color,
                          bool Bold) {
  auto* L = new QLabel(QString::fromLatin1(Text), Parent);
  // An invalid colour means the inherited text colour is kept.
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
  // Sized last, because a bold font makes the text wider.
  L->adjustSize();
  return L;
}

QComboBox* TfmLCR::MakeList(int Left, int Top) {
  auto* C = new QComboBox(PnlDeviceConnection);
  C->setGeometry(Left, Top, 153, 22);
  C->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return C;
}

// Creates the controls at their designed places; Layout later moves those that follow the window's
// size. Positions inside PnlDeviceConnection count from the panel's own corner, which sits at x
// 303 of the window.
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
  // Start begins disabled, and the calibration panel's actions also test this state before they
  // run.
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
  lblZCaption = MakeLabel(P, "ten-tone fit", 25, 150);
  lblR = MakeLabel(P, "Rx", 25, 183, QColor(), true);
  edR = new QLineEdit("10", P);
  // Wide enough for "100000.5"; the unit follows the box.
  edR->setGeometry(44, 239, kREntryWidth, 21);
  Label6 = MakeLabel(P, "Ohm", 44 + kREntryWidth + 2, 243);
  Label7 = MakeLabel(P, "Varnel free", 152, 237);
  Label8 = MakeLabel(P, "Sound-card LCR meter", 152, 253);
  Label1 = MakeLabel(P, "Qt 6 and QCustomPlot", 152, 269);

  cbGraphScale = new QCheckBox("Left axis for all", this);
  cbGraphScale->setGeometry(2, 279, 97, 17);
  cbFixAxis = new QCheckBox("Fix scale", this);
  cbFixAxis->setGeometry(114, 279, 65, 17);

  reMes = new QTextEdit(this);
  reMes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reMes->setAcceptRichText(false);

  // Has to come after reMes and edR: the log's menu is attached to reMes, and SetToolTips ends in
  // ShowREntry, which reads and styles edR.
  CreateAdditions();

  DelayTimer = new QTimer(this);
  DelayTimer->setInterval(500);

  ChartMenu = new QMenu(Chart1);
  actSavePng = ChartMenu->addAction("Save chart as PNG...");
  actSaveCsv = ChartMenu->addAction("Save points as CSV...");
  actSaveCsv->setEnabled(false);
  actCurve = ChartMenu->addAction("Impedance curve...");
  actCalibration = ChartMenu->addAction("Calibration...");
  // With this policy a right click only sends a signal; ConnectEvents opens ChartMenu from it.
  Chart1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TfmLCR::CreateAdditions() {
  ReadingPanel = new TReadingPanel(this);
  cbMagPhase = new QCheckBox("|Z|, phase", this);
  cbMagPhase->setGeometry(184, 279, 80, 17);
  // In the row of the device lists' captions, right of "Input".
  btnFixture = new QPushButton("Fixture...", PnlDeviceConnection);
  btnFixture->setGeometry(246, 41, 58, 20);
  btnFixture->hide();
  // Right of the program's name, below the circuit.
  btnCalibration = new QPushButton("Calibration...", PnlDeviceConnection);
  btnCalibration->setGeometry(214, 234, 88, 19);
  // Between the captions of the device lists.
  cbMeasure = new QComboBox(PnlDeviceConnection);
  // The order matters: other methods test for index 1 to mean a curve.
  cbMeasure->addItems({"Ten tones", "Curve"});
  cbMeasure->setGeometry(96, 41, 100, 20);
  LogMenu = new QMenu(reMes);
  actCopyLog = LogMenu->addAction("Copy");
  actClearLog = LogMenu->addAction("Clear log");
  reMes->setContextMenuPolicy(Qt::CustomContextMenu);
  SetToolTips();
}

void TfmLCR::SetToolTips() {
  rgRunMode->setToolTip(
      "Calibration: with the terminals shorted. Measurement: with the part "
      "connected");
  btnStart->setToolTip("Starts or stops a calibration or a measurement");
  shLED->setToolTip("Red while the input is capturing");
  cbOut->setToolTip("The sound card that plays the test signal");
  cbIn->setToolTip("The sound card that records both ends of the part");
  cbOutSrc->setToolTip("The output's mixer line");
  cbInSrc->setToolTip("The input's recording source");
  cbSwap->setToolTip("The input wires are crossed: input R reads the top of Zx");
  cbGraphScale->setToolTip("One vertical scale for all curves");
  cbFixAxis->setToolTip("Keeps the vertical scales where they are");
  cbMagPhase->setToolTip("Shows |Z| and the phase instead of Re and Im");
  cbMeasure->setToolTip(
      "Ten tones, or a fine impedance curve with the resolution and range of "
      "the curve window");
  btnFixture->setToolTip("Shows the simulated card's fixture: the part, the short, R");
  btnCalibration->setToolTip(
      "Every calibration step with what to connect and what it found; open and load steps");
  Chart1->setToolTip("Right click: save the chart or the points");
  ReadingPanel->setToolTip("Right click: copy the reading");
  ShowREntry();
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
  // Bridges the two terminals: it runs from y 152 to 207, while the upper circle ends at 157 and
  // the lower one starts at 203. ShowRunMode shows it for calibration only.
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

// The lists and check boxes use activated and clicked, which only the user's actions send.
// Handlers can therefore set an index themselves, as ApplyDevice does, without being called again.
// edR's textChanged is different and also follows changes made by code.
void TfmLCR::ConnectEvents() {
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(cbMeasure, &QComboBox::activated, this, [this] { cbMeasureChange(); });
  connect(cbIn, &QComboBox::activated, this, [this] { cbInChange(); });
  connect(cbOut, &QComboBox::activated, this, [this] { cbOutChange(); });
  connect(cbInSrc, &QComboBox::activated, this, [this] { cbInSrcChange(); });
  connect(cbOutSrc, &QComboBox::activated, this, [this] { cbOutSrcChange(); });
  rgRunMode->OnClick = [this] { rgRunModeClick(); };
  connect(cbSwap, &QCheckBox::clicked, this, [this] { cbSwapClick(); });
  // R is taken on Enter or when the box loses focus, never keystroke by keystroke: "4,7" would
  // otherwise measure with R = 4 on its way to being refused.
  connect(edR, &QLineEdit::textChanged, this, [this] { ShowREntry(); });
  connect(edR, &QLineEdit::editingFinished, this, [this] { edRChange(); });
  connect(Chart1, &QCustomPlot::axisClick, this,
          [this](QCPAxis* Axis, QCPAxis::SelectablePart, QMouseEvent*) { Chart1ClickAxis(Axis); });
  connect(cbGraphScale, &QCheckBox::clicked, this, [this] { cbGraphScaleClick(); });
  connect(cbFixAxis, &QCheckBox::clicked, this, [this] { cbFixAxisClick(); });
  connect(DelayTimer, &QTimer::timeout, this, [this] { OnDelayTimer(); });
  connect(Chart1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { ChartMenu->popup(Chart1->mapToGlobal(At)); });
  connect(actSavePng, &QAction::triggered, this, [this] { Chart1SavePngClick(); });
  connect(actSaveCsv, &QAction::triggered, this, [this] { Chart1SaveCsvClick(); });
  connect(cbMagPhase, &QCheckBox::clicked, this, [this] { cbMagPhaseClick(); });
  connect(btnFixture, &QPushButton::clicked, this, [this] { btnFixtureClick(); });
  connect(reMes, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    actCopyLog->setEnabled(reMes->textCursor().hasSelection());
    LogMenu->popup(reMes->mapToGlobal(At));
  });
  connect(actCopyLog, &QAction::triggered, reMes, &QTextEdit::copy);
  connect(actClearLog, &QAction::triggered, this, [this] { ClearLog(); });
  connect(ReadingPanel->actCopy, &QAction::triggered, this, [this] { CopyReading(); });
  FInstrument.SetOnCalibrationInUse([this] { OnCalibrated(""); });
  FInstrument.SetOnCalibrated([this] {
    // The calibration is saved first, and the curve window, if there is one, shows it afterwards.
    SaveCalibration();
    if (FCurveView) FCurveView->ShowCalibration();
  });
  // Index 1 is series and 2 is parallel; any other index falls back to automatic choice.
  ReadingPanel->OnModelChange = [this](int Index) {
    FModel = Index == 1   ? reading::ModelChoice::Series
             : Index == 2 ? reading::ModelChoice::Parallel
                          : reading::ModelChoice::Auto;
  };
  // Index counts the plotted points only. With points A, B and C where B is not plotted, index 1
  // means C. Seen advances only on plotted points because && stops early, and an index with no
  // match leaves FSpotHz as it was.
  ReadingPanel->OnSpotChange = [this](int Index) {
    int Seen = 0;
    for (const reading::Point& P : FReading.points)
      if (P.plotted && Seen++ == Index) FSpotHz = static_cast<double>(P.frequency);
  };
  connect(actCurve, &QAction::triggered, this, [this] { ShowCurveView(); });
  connect(actCalibration, &QAction::triggered, this, [this] { ShowCalibrationPanel(); });
  connect(btnCalibration, &QPushButton::clicked, this, [this] { ShowCalibrationPanel(); });
  // Either panel may not have been opened yet, hence the tests for null.
  Run().SetOnReport([this] {
    if (CalibrationPanel) CalibrationPanel->Refresh();
    if (SimPanel) SimPanel->Refresh();
  });
  FInstrument.SetOnWindowClosed([this](int) { OnWindowClosed(); });
}

void TfmLCR::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  Layout();
}

namespace {

// The face's proportions beyond the designed size: the right column's width, the log's
// height, and how much larger the texts get.
int FaceColumnWidth(int Width) {
  // Takes 28 percent of the width, 560 of 2000 pixels for example, unless the designed column is
  // wider.
  return std::max(TfmLCR::kClientWidth - 303, static_cast<int>(Width * 0.28));
}

// The log gets a quarter of the height beyond 600 pixels on top of its 44: a height of 1000 gives
// 144.
int FaceLogHeight(int Height) { return 44 + std::max(0, Height - 600) / 4; }

double FaceScale(int Width, int Height) {
  // The tighter direction decides: 1800 by 840 gives 2.0 and 1.5, so the scale is 1.5. It never
  // drops below 1 or goes past 2.5.
  return std::clamp(std::min(Width / 900.0, Height / 560.0), 1.0, 2.5);
}

}  // namespace

void TfmLCR::Layout() {
  // Anchors of the design: the chart keeps its distances to all four sides, the panel to the
  // top right, the two check boxes to the bottom left; the message box runs along the bottom,
  // or fills the window once the program has shut down. Beyond the designed size the face
  // grows too: a wider column for the reading, more lines of log, larger chart fonts.
  const int W = width(), H = height();
  // Everything below is worked out from the present size and not from earlier positions, so
  // repeated calls don't drift. The controls must exist already, which is why the constructor
  // calls this after CreateComponents.
  const int Column = FaceColumnWidth(W);
  const int Log = FaceLogHeight(H);
  // With the designed height and a log of 44 this gives back 279, the row's place in
  // CreateComponents.
  const int Bottom = H - Log - (kClientHeight - 44 - 279);  // the check boxes' row
  Chart1->setGeometry(0, 0, W - Column - 5, Bottom - 4);
  // Text grows by 60 percent of the face's growth, so a face scale of 2 gives a text scale of 1.6.
  const double TextScale = 1 + (FaceScale(W, H) - 1) * 0.6;
  Chart1->SetFontScale(TextScale);
  reMes->setFont(ScaledFont(font(), TextScale));
  // The panel keeps its designed width and hugs the right edge, even where Column has grown wider
  // than it.
  PnlDeviceConnection->move(W - (kClientWidth - 303), 0);
  cbGraphScale->move(2, Bottom);
  cbFixAxis->move(114, Bottom);
  cbMagPhase->move(184, Bottom);
  // The reading takes the room below the panel once there is enough of it; until then its
  // compact form sits inside the circuit drawing, below the result label.
  const int PanelLeft = W - Column;
  const int Top = PnlDeviceConnection->height() + 4;
  const int Room = H - Log - 4 - Top;
  const bool Full = Room >= TReadingPanel::kFullHeight;
  ReadingPanel->SetCompact(!Full);
  ReadingPanel->SetFaceScale(FaceScale(W, H), H / 6);
  if (Full)
    ReadingPanel->setGeometry(PanelLeft + 4, Top, Column - 10, Room);
  else
    ReadingPanel->setGeometry(W - (kClientWidth - 303) + 42, 187, 228, 31);
  ReadingPanel->setVisible(!FShutDown);
  // The compact form lies over PnlDeviceConnection, which is its sibling and not its parent. It
  // must therefore stay on top, and its x is counted from the window's edge.
  ReadingPanel->raise();
  if (FShutDown) {
    reMes->setGeometry(0, 0, W, H);
    reMes->raise();
  } else {
    reMes->setGeometry(0, H - Log, W, Log);
  }
}

// Adds one line at the end of the log, red unless it is information; blank texts are dropped. It
// writes through a cursor of its own, so a selection the user has made is not overwritten.
void TfmLCR::AddMessage(const std::string& Text, bool IsInfo) {
  if (IsBlank(Text)) return;
  QTextCursor Cursor(reMes->document());
  Cursor.movePosition(QTextCursor::End);
  QTextCharFormat Format;
  Format.setForeground(IsInfo ? WindowText() : QColor(Qt::red));
  // The first message goes into the empty block that a new document already has, which avoids a
  // blank line at the top.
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
  // The chain may settle on another device than the one asked for, so its answer is read back. The
  // source list is then filled from that device, and its old entries are removed because they
  // belonged to the previous one.
  if (Chain.GetDevice() != Devices->currentIndex()) Devices->setCurrentIndex(Chain.GetDevice());
  Sources->clear();
  for (int i = 0; i < Chain.GetSourceCount(); ++i) {
    std::string Name;
    Chain.GetSourceName(i, Name);
    Sources->addItem(QString::fromLatin1(Name.c_str()));
  }
  // Setting the index in code doesn't send activated, so the source handler is not run from here.
  Sources->setCurrentIndex(Chain.GetSource());
}

}  // namespace

void TfmLCR::cbInChange() {
  const TBusy Busy(*this);
  TSignalIn* const In = SignalIn();
  // An index below 0 means that nothing is chosen, as in an empty list.
  if (!In || cbIn->currentIndex() < 0) return;
  ApplyDevice(cbIn, cbInSrc, *In);
  // The new device may be the simulated card, or no longer be it, so the fixture panel follows
  // before SetupChanged runs.
  UpdateSimPanel();
  SetupChanged();
}

void TfmLCR::cbOutChange() {
  const TBusy Busy(*this);
  TSignalOut* const Out = SignalOut();
  if (!Out || cbOut->currentIndex() < 0) return;
  ApplyDevice(cbOut, cbOutSrc, *Out);
  UpdateSimPanel();
  SetupChanged();
}

void TfmLCR::UpdateSimPanel() {
  sim::SimCard* Card = sim::Card();
  // Device names are cut to 31 characters by the capability records.
  const QString Name = Card ? QString::fromLatin1(Card->GetConfig().name.c_str()).left(31) : "";
  // One side is enough: the panel belongs to the card whether it is the output, the input or both.
  // The full name would not match a list entry that was cut, so both are compared at 31
  // characters.
  const bool Chosen =
      Card && !FShutDown && (cbOut->currentText() == Name || cbIn->currentText() == Name);
  if (Chosen && !SimPanel) {
    SimPanel = new TSimPanel(FFiles.Settings, this);
    PlaceSimPanel();
  }
  if (!SimPanel) return;
  if (Chosen) SimPanel->Refresh();
  // The isVisible test keeps the panel from appearing while the main window itself is not shown.
  SimPanel->setVisible(Chosen && isVisible());
  btnFixture->setVisible(Chosen);
}

// Tries the right side, then the left, then clamps. On a screen ending at x 1919, with the
// window's frame from 1000 to 1700 and a panel 240 wide, the right side would reach 1948, so the
// panel goes to 1000 - 8 - 240 = 752.
void TfmLCR::PlaceSimPanel() {
  // Beside the window where the screen has room, otherwise inside it: never off the screen.
  QRect Free = QRect(0, 0, 1 << 15, 1 << 15);
  if (QScreen* Screen = this->screen()) Free = Screen->availableGeometry();
  // The size hint is included because a panel that has not been shown yet may not have its final
  // size.
  const QSize Size = SimPanel->sizeHint().expandedTo(SimPanel->size());
  int X = frameGeometry().right() + 8;
  if (X + Size.width() > Free.right()) X = frameGeometry().left() - 8 - Size.width();
  // The inner max keeps the upper bound from falling below the lower one when the panel is wider
  // than the screen; std::clamp is undefined in that case.
  X = std::clamp(X, Free.left(), std::max(Free.left(), Free.right() - Size.width()));
  const int Y = std::clamp(y(), Free.top(), std::max(Free.top(), Free.bottom() - Size.height()));
  SimPanel->move(X, Y);
}

void TfmLCR::btnFixtureClick() {
  if (!SimPanel) return;
  SimPanel->Refresh();
  SimPanel->show();
  SimPanel->raise();
  SimPanel->activateWindow();
}

void TfmLCR::cbInSrcChange() {
  const TBusy Busy(*this);
  TSignalIn* const In = SignalIn();
  if (!In || cbInSrc->currentIndex() < 0) return;
  In->SetSource(cbInSrc->currentIndex());
  // Shows the source that the chain reports, which need not be the one just picked.
  cbInSrc->setCurrentIndex(In->GetSource());
  SetupChanged();
}

void TfmLCR::cbOutSrcChange() {
  const TBusy Busy(*this);
  TSignalOut* const Out = SignalOut();
  if (!Out || cbOutSrc->currentIndex() < 0) return;
  Out->SetSource(cbOutSrc->currentIndex());
  cbOutSrc->setCurrentIndex(Out->GetSource());
  SetupChanged();
}

void TfmLCR::rgRunModeClick() { Run().RunModeClick(rgRunMode->ItemIndex()); }

void TfmLCR::cbMeasureChange() {
  if (cbMeasure->currentIndex() == 1) {
    ShowCurveView();
  } else {
    // A curve started from the curve window keeps running until it is stopped there.
    if (FInstrument.Curve() && !Run().Running()) FInstrument.ClearCurveMode();
    if (FCurveView) FCurveView->ShowCalibration();
  }
  SetupChanged();
}

// True when a run may go ahead with the chosen kind of measurement. Ten tones need nothing more; a
// curve needs the curve window, and its ApplyCurveMode must succeed. After shutdown there may be
// no such window, and the answer is then false.
bool TfmLCR::ApplyMeasureChoice() {
  if (cbMeasure->currentIndex() != 1) return true;
  ShowCurveView();
  return FCurveView && FCurveView->ApplyCurveMode();
}

void TfmLCR::btnStartClick() {
  const TBusy Busy(*this);
  // A calibration switches the simulated card's fixture for its steps, as the panel's does.
  const auto Click = [this] {
    if (Run().StartAction() == TStartAction::StartCalibration)
      Run().StartCalibrationOnShort();
    else
      Run().StartClick();
  };
  // Only a start takes this path. During a run the press goes straight to Click, even with Curve
  // chosen.
  if (!Run().Running() && cbMeasure->currentIndex() == 1) {
    ShowCurveView();
    // A stimulus not made before is made off this thread; the run starts once it is ready.
    if (FCurveView) FCurveView->ApplyCurveModeThen(Click);
    return;
  }
  Click();
  if (FCurveView) FCurveView->Follow();
}

// The panel reaches the window only through the hooks, which are set once when it is made. Later
// calls refresh that same panel and bring it to the front.
void TfmLCR::ShowCalibrationPanel() {
  if (FShutDown) return;
  if (!CalibrationPanel) {
    TCalibrationPanel::THooks Hooks;
    Hooks.CalibrationText = [this] { return CalibrationText(); };
    Hooks.Calibrate = [this] { CalibrateFromPanel(); };
    Hooks.Redo = [this](TCalibrationStep Step) { RedoFromPanel(Step); };
    Hooks.Budget = &FBudget;
    Hooks.LogError = [this](const std::string& Line) { AddMessage(Line, false); };
    CalibrationPanel = new TCalibrationPanel(FInstrument, std::move(Hooks), this);
  }
  CalibrationPanel->Refresh();
  CalibrationPanel->show();
  CalibrationPanel->raise();
  CalibrationPanel->activateWindow();
}

void TfmLCR::CalibrateFromPanel() {
  const TBusy Busy(*this);
  // ApplyMeasureChoice stands last because it acts as well as tests: it can open the curve window
  // and set the curve mode. The cheaper tests must have passed before that happens.
  if (!SignalIn() || Run().Running() || !btnStart->isEnabled() || !ApplyMeasureChoice()) return;
  // Index 0 is the calibration mode of rgRunMode, chosen here so that the run starts as a
  // calibration whatever mode was set.
  Run().RunModeClick(0);
  Run().StartCalibrationOnShort();
}

void TfmLCR::RedoFromPanel(TCalibrationStep Step) {
  const TBusy Busy(*this);
  // Passes the same tests as a full calibration, but then repeats a single step and doesn't switch
  // the run mode itself.
  if (!SignalIn() || Run().Running() || !btnStart->isEnabled() || !ApplyMeasureChoice()) return;
  FInstrument.RedoStep(Step);
}

TCurveChoice TfmLCR::CurveChoice() const {
  TCurveChoice Choice;
  Choice.Curve = cbMeasure->currentIndex() == 1;
  // Before the curve window has been made, resolution and range keep the defaults of TCurveChoice.
  if (!FCurveView) return Choice;
  Choice.Resolution = FCurveView->cbResolution->currentIndex();
  Choice.From = FCurveView->edFrom->text().toLatin1().toStdString();
  Choice.To = FCurveView->edTo->text().toLatin1().toStdString();
  return Choice;
}

void TfmLCR::ShowRunMode(int Index) {
  // Any other index is ignored, so the drawing and the buttons stay in step.
  if (Index != 0 && Index != 1) return;
  rgRunMode->SetItemIndex(Index);
  const bool Calibration = Index == 0;
  ShCC->setVisible(Calibration);
  lblZ->setVisible(!Calibration);
  lblZCaption->setVisible(!Calibration);
  // In calibration the reference resistor and its wires are dotted, and the result label gives way
  // to the short; a measurement reverses both.
  const Qt::PenStyle Pen = Calibration ? Qt::DotLine : Qt::SolidLine;
  for (TShape* S : {shpR, shpRGnd, shpRUp}) S->SetPen(Qt::black, Pen);
  // The end of every calibration comes here once its run is over: the panel's buttons follow.
  if (CalibrationPanel) CalibrationPanel->Refresh();
}

// Switches the face between running and idle. The mode, device and measurement choices are locked
// during a run, while btnStart stays usable because it now stops the run.
void TfmLCR::ShowRunning(bool Running) {
  FRunning = Running;
  RefreshReading();
  if (CalibrationPanel) CalibrationPanel->Refresh();
  shLED->SetBrush(Running ? QColor(Qt::red) : ButtonFace());
  btnStart->setText(Running ? "Stop" : "Start");
  for (QWidget* W : {static_cast<QWidget*>(rgRunMode), static_cast<QWidget*>(cbIn),
                     static_cast<QWidget*>(cbOut), static_cast<QWidget*>(cbMeasure)})
    W->setEnabled(!Running);
  if (FCurveView) FCurveView->Follow();
}

void TfmLCR::SetResultText(const std::string& Text) {
  lblZ->setText(QString::fromLatin1(Text.c_str()));
  lblZ->adjustSize();
  ShowFitAgreement();
  // The recorder gets the same text as the label.
  FRecorder.SetResultText(Text);
}

// Only moves the two letters, by exchanging their x positions. The measurement learns of the swap
// through SwapChannels, which reads the box itself.
void TfmLCR::cbSwapClick() {
  const bool Swapped = cbSwap->isChecked();
  lblLeft->move(Swapped ? FRightLabelPos : FLeftLabelPos, lblLeft->y());
  lblRight->move(Swapped ? FLeftLabelPos : FRightLabelPos, lblRight->y());
}

void TfmLCR::edRChange() {
  const std::string Text = edR->text().toLatin1().toStdString();
  // Enter followed by a focus change finishes the same text twice; it is judged once.
  if (FREntered && Text == FREnteredText) return ShowREntry();
  FREntered = true;
  FREnteredText = Text;
  const TREntry::TState State = FREntry.Enter(Text);
  if (State == TREntry::TState::Invalid) AddMessage(FREntry.Error(), false);
  // The value comes from FREntry and not from the text, so after a refused entry R is whatever
  // FREntry still reports as in use.
  FRefResistor = FREntry.InUse();
  ShowREntry();
  SetupChanged();
}

void TfmLCR::ShowREntry() {
  // Text that differs from the last one judged is still being typed and is not marked as wrong.
  // After "10" was taken, typing "100" only changes the tip until Enter; a refused text turns red
  // and loses the colour at the next keystroke.
  const bool Pending = FREntered && edR->text().toLatin1().toStdString() != FREnteredText;
  const bool Bad = !Pending && FREntry.State() != TREntry::TState::Valid;
  edR->setStyleSheet(Bad ? "QLineEdit { background: #ffd0d0; color: #b00000; }" : "");
  const std::string Tip =
      Pending
          ? "Press Enter to take this R; still measuring with R = " + OhmText(FREntry.InUse()) + "."
          : FREntry.ToolTip();
  edR->setToolTip(QString::fromLatin1(Tip.c_str()));
}

void TfmLCR::Chart1ClickAxis(QCPAxis* Axis) { Chart1->ClickAxis(Axis); }

void TfmLCR::cbGraphScaleClick() {
  // The window's text colour goes along with the switch.
  Chart1->SetLeftAxisForAll(cbGraphScale->isChecked(), WindowText());
}

void TfmLCR::cbFixAxisClick() { Chart1->SetFixedScale(cbFixAxis->isChecked()); }

void TfmLCR::cbMagPhaseClick() { Chart1->SetMagnitudePhase(cbMagPhase->isChecked()); }

void TfmLCR::ShowProgress(const std::string& Text, int Done, int Total) {
  ReadingPanel->ShowProgress(Text, Done, Total);
}

void TfmLCR::ClearLog() { reMes->clear(); }

void TfmLCR::CopyReading() {
  // Copies the texts the panel holds at this moment, joined into lines. The size is passed to the
  // conversion so that it doesn't depend on a closing null.
  const std::string Text = PanelTextLines(ReadingPanel->Texts());
  QGuiApplication::clipboard()->setText(
      QString::fromLatin1(Text.data(), static_cast<int>(Text.size())));
}
