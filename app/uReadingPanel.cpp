/*
 * Shows a set of ready-made texts and lays the child widgets out by hand in a full or a compact
 * form. Show stores the texts and Paint puts them into the labels with their colours; Paint, a
 * resize, a change of form and calibration progress all end in Arrange, which decides visibility,
 * fonts and positions from the stored state. Arrange reads FTexts again because the compact form
 * replaces the status label's text with a shortened one. The user's choices leave through
 * OnSpotChange and OnModelChange, from the lists or from the context menu.
 */
#include "app/uReadingPanel.h"

#include "app/uFontScale.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QLabel* NewLabel(QWidget* Parent) {
  auto* L = new QLabel(Parent);
  L->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // With this policy Qt passes a right click on to the parent, so the panel's own menu opens
  // instead of the label's.
  L->setContextMenuPolicy(Qt::NoContextMenu);
  return L;
}

QColor LevelColor(TStatusLevel Level) {
  switch (Level) {
    case TStatusLevel::Error: return QColor(0xC0, 0, 0);
    case TStatusLevel::Warning: return QColor(0xB0, 0x50, 0);
    case TStatusLevel::Good: break;
  }
  return QColor(0, 0x70, 0);
}

// Each byte becomes one character, so the texts must be Latin-1, with the plus-minus sign as the
// single byte 0xB1.
QString Latin1(const std::string& Text) {
  return QString::fromLatin1(Text.data(), static_cast<int>(Text.size()));
}

// A value, its uncertainty and its unit stay on one line when the text wraps.
QString Unbroken(const std::string& Text) {
  QString T = Latin1(Text);
  T.replace(QString(" \u00B1"), QString("\u00A0\u00B1")).replace(" %", "\u00A0%");
  T.replace(" = ", "\u00A0=\u00A0");
  return T;
}

}  // namespace

TReadingPanel::TReadingPanel(QWidget* Parent) : QWidget(Parent) {
  lblMain = NewLabel(this);
  lblUncertainty = NewLabel(this);
  lblSecondary = NewLabel(this);
  lblStatus = NewLabel(this);
  lblMade = NewLabel(this);
  lblCalibration = NewLabel(this);
  lblProgress = NewLabel(this);
  lblSpot = new QLabel("Spot", this);
  lblModel = new QLabel("Model", this);
  cbSpot = new QComboBox(this);
  cbModel = new QComboBox(this);
  // The order fixes the index OnModelChange hands on: 0, 1, 2.
  cbModel->addItems({"Auto", "Series", "Parallel"});
  pbCalibration = new QProgressBar(this);
  pbCalibration->setTextVisible(false);
  lblUncertainty->setWordWrap(true);
  lblSecondary->setWordWrap(true);
  lblStatus->setWordWrap(true);
  lblCalibration->setWordWrap(true);
  cbSpot->setToolTip("The test frequency of the secondary values and of the reading's spot");
  cbModel->setToolTip(
      "Equivalent circuit: chosen from the part's loss (Auto), or series or "
      "parallel");
  lblMain->setToolTip("The main value of the last reading");
  lblStatus->setToolTip("What the reading says about the part, the wiring and the calibration");

  Menu = new QMenu(this);
  actCopy = Menu->addAction("Copy reading");
  setContextMenuPolicy(Qt::CustomContextMenu);
  // The spot and model choices are in the menu too: the compact form has no room for the lists.
  mnuSpot = Menu->addMenu("Spot");
  mnuModel = Menu->addMenu("Model");
  // The submenus are refilled at each opening, so they show the lists' present items and
  // selection.
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    FillChoiceMenu(mnuSpot, cbSpot, OnSpotChange);
    FillChoiceMenu(mnuModel, cbModel, OnModelChange);
    Menu->popup(mapToGlobal(At));
  });
  // activated fires for the user's choices alone; setting the index from code, as
  // SetSpotFrequencies does, calls nothing back.
  connect(cbSpot, &QComboBox::activated, this, [this](int I) {
    if (OnSpotChange) OnSpotChange(I);
  });
  connect(cbModel, &QComboBox::activated, this, [this](int I) {
    if (OnModelChange) OnModelChange(I);
  });
  // Kept as the base for SetFaceScale: each scale is applied to this font, so repeated changes do
  // not multiply.
  FDesignedFont = font();
  Show(TPanelTexts{});
}

void TReadingPanel::FillChoiceMenu(QMenu* Into, QComboBox* From,
                                   const std::function<void(int)>& OnChange) {
  Into->clear();
  Into->setEnabled(From->count() > 0);
  for (int i = 0; i < From->count(); ++i) {
    QAction* A = Into->addAction(From->itemText(i));
    A->setCheckable(true);
    A->setChecked(i == From->currentIndex());
    // setCurrentIndex does not emit activated, so the menu has to call OnChange itself after
    // moving the list's selection.
    connect(A, &QAction::triggered, this, [From, OnChange, i] {
      From->setCurrentIndex(i);
      if (OnChange) OnChange(i);
    });
  }
}

// The texts are kept because SetFaceScale paints them again and Arrange takes the status from
// them.
void TReadingPanel::Show(const TPanelTexts& Texts) {
  FTexts = Texts;
  Paint();
}

void TReadingPanel::Paint() {
  const TPanelTexts& T = FTexts;
  lblMain->setText(Latin1(T.Main.empty() ? std::string("No reading") : T.Main));
  lblUncertainty->setText(Unbroken(T.Uncertainty));
  lblUncertainty->setToolTip(T.Budget.empty() ? QString()
                                              : "The expanded uncertainty's terms (k as shown):\n" +
                                                    Latin1(T.Budget));
  lblSecondary->setText(Unbroken(T.Secondary));
  lblStatus->setText(Latin1(T.Status));
  lblMade->setText(Latin1(T.Made));
  lblCalibration->setText(Latin1(T.Calibration));
  // A stale reading is grey: it no longer answers to what is set now.
  QPalette Value = palette();
  if (T.Stale) Value.setColor(QPalette::WindowText, Qt::gray);
  for (QLabel* L : {lblMain, lblUncertainty, lblSecondary}) L->setPalette(Value);
  // Starts from the panel's palette again, so the status keeps its level's colour even when the
  // reading is stale.
  QPalette Status = palette();
  Status.setColor(QPalette::WindowText, LevelColor(T.Level));
  lblStatus->setPalette(Status);
  QFont Bold = font();
  Bold.setBold(T.Level != TStatusLevel::Good);
  lblStatus->setFont(Bold);
  Arrange();
}

void TReadingPanel::SetCompact(bool Compact) {
  FCompact = Compact;
  Arrange();
}

void TReadingPanel::SetFaceScale(double Scale, int MaxDigits) {
  // Compared with the scale last applied, so small steps add up: from 1.00, a change to 1.01 is
  // skipped and one to 1.03 is taken, if MaxDigits is unchanged.
  if (std::fabs(Scale - FScale) < 0.02 && MaxDigits == FMaxDigits) return;
  FScale = Scale;
  FMaxDigits = std::max(MaxDigits, 96);
  // Set on every child: under the window's style sheet a parent's font does not pass down.
  setFont(ScaledFont(FDesignedFont, Scale));
  for (QWidget* Child : findChildren<QWidget*>()) Child->setFont(font());
  // The loop gave the status and the digits the plain font too; Paint, through Arrange, gives them
  // back their own.
  Paint();
}

void TReadingPanel::SetSpotFrequencies(const std::vector<double>& Hz, int Selected) {
  QStringList Items;
  for (double F : Hz) Items << Latin1(ShortFrequency(F) + " Hz");
  QStringList Now;
  for (int i = 0; i < cbSpot->count(); ++i) Now << cbSpot->itemText(i);
  // The list is rebuilt only if its texts differ; the selection is set either way.
  if (Now != Items) {
    cbSpot->clear();
    cbSpot->addItems(Items);
  }
  cbSpot->setCurrentIndex(Selected);
}

void TReadingPanel::ShowProgress(const std::string& Text, int Done, int Total) {
  FProgress = Total > 0;
  lblProgress->setText(Latin1(Text));
  // With Total 0 the range becomes 0 to 1, since Qt shows a bar with the range 0 to 0 as busy.
  pbCalibration->setRange(0, std::max(Total, 1));
  // QProgressBar ignores a value outside its range; clamped, 5 of 3 shows a full bar.
  pbCalibration->setValue(std::clamp(Done, 0, std::max(Total, 1)));
  Arrange();
}

void TReadingPanel::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  Arrange();
}

int TReadingPanel::WrappedHeight(QLabel* L, int W) {
  // A label seen for the first time gets an entry of width -1, which matches no real width, so it
  // is measured. Wrapping is part of the comparison because the compact form turns it off for the
  // status.
  TWrapped& Known = FWrapped[L];
  if (Known.Width == W && Known.Wrap == L->wordWrap() && Known.Text == L->text() &&
      Known.Font == L->font())
    return Known.Height;
  Known = {L->text(), L->font(), W, L->wordWrap(), L->heightForWidth(W)};
  return Known.Height;
}

// The compact form returns early. Whatever it changes on the shared labels (visibility, font,
// wrapping, text) has to be set again in the full part, or it would linger after a switch.
void TReadingPanel::Arrange() {
  // Placed by hand: the two forms differ in what they show and in the size of the digits.
  const int W = width(), H = height();
  const QFont Base = font();
  const int Line = QFontMetrics(Base).height();
  for (QWidget* Full : {static_cast<QWidget*>(lblUncertainty), static_cast<QWidget*>(lblSecondary),
                        static_cast<QWidget*>(lblMade), static_cast<QWidget*>(lblCalibration),
                        static_cast<QWidget*>(lblSpot), static_cast<QWidget*>(lblModel),
                        static_cast<QWidget*>(cbSpot), static_cast<QWidget*>(cbModel)})
    Full->setVisible(!FCompact);
  lblProgress->setVisible(FProgress);
  pbCalibration->setVisible(FProgress);
  QFont Big = Base;
  Big.setBold(true);
  if (FCompact) {
    // Two lines: the value above the status, or the calibration's progress above its bar.
    lblMain->setVisible(!FProgress);
    lblStatus->setVisible(!FProgress);
    lblMain->setFont(Big);
    const int Half = H / 2;
    lblMain->setGeometry(0, 0, W, Half);
    QFont Progress = Base;
    // Shrinks in steps of 5% of the base font, each taken from Base and not from the last try, and
    // gives up near half size.
    for (double F = 0.95;
         F > 0.5 && QFontMetrics(Progress).horizontalAdvance(lblProgress->text()) > W; F -= 0.05)
      Progress = ScaledFont(Base, F);
    lblProgress->setFont(Progress);
    lblProgress->setGeometry(0, 0, W, Half);
    // Leaves 3 pixels above and below the bar: with H 40 it starts at 23 and is 14 high, ending at
    // 37.
    pbCalibration->setGeometry(0, Half + 3, W, H - Half - 6);
    lblStatus->setWordWrap(false);
    lblStatus->setGeometry(0, Half, W, H - Half);
    // One line: the status's headline (up to its first ';'), in a smaller font where that
    // makes it fit; the whole status is the tooltip.
    const QString Status = Latin1(FTexts.Status);
    const QString Headline = Status.section(';', 0, 0).trimmed();
    QFont Full = Base;
    Full.setBold(FTexts.Level != TStatusLevel::Good);
    QFont Font = Full;
    for (double F = 0.95; F > 0.7 && QFontMetrics(Font).horizontalAdvance(Headline) > W; F -= 0.05)
      Font = ScaledFont(Full, F);
    lblStatus->setFont(Font);
    // Cuts with an ellipsis what is still too wide after shrinking to about 70%. Measured with the
    // font just set, as another would cut at the wrong place.
    lblStatus->setText(QFontMetrics(Font).elidedText(Headline, Qt::ElideRight, W));
    lblStatus->setToolTip(Status);
    return;
  }
  lblMain->setVisible(true);
  lblStatus->setVisible(true);
  {
    QFont Status = Base;
    Status.setBold(FTexts.Level != TStatusLevel::Good);
    lblStatus->setFont(Status);
  }
  lblProgress->setFont(Base);
  // Wrapping, font and full text must be in place before Rows measures the label below.
  lblStatus->setWordWrap(true);
  lblStatus->setText(Latin1(FTexts.Status));
  // Wrapped rows take the lines their text needs at this width: nothing is cut.
  const auto Rows = [this, W, Line](QLabel* L, int AtLeast) {
    return std::max(AtLeast * Line, WrappedHeight(L, W));
  };
  const int Box = Line + 8;
  // Two lines at least, so a text going from one line to two does not move the rows under it.
  const int SecondaryH = Rows(lblSecondary, 2), StatusH = Rows(lblStatus, 2);
  const int CalibrationH = Rows(lblCalibration, 1);
  const int UncertaintyH = Rows(lblUncertainty, 1);
  const int Below = UncertaintyH + 2 + SecondaryH + 2 + StatusH + 2 + Box + 4 + Line +
                    CalibrationH + 2 + (FProgress ? 2 * Line + 4 : 0);
  // The digits take what the rows below leave, but no more than the width lets the text fit.
  int Pixel = std::clamp(H - Below, Line, FMaxDigits);
  Big.setPixelSize(Pixel);
  const QString MainText = lblMain->text();
  // Takes off a tenth at a time, rounding down: 96, 86, 77, 69. The last step may end just under
  // Line, as 17 gives 15 when Line is 16.
  while (Pixel > Line && QFontMetrics(Big).horizontalAdvance(MainText) > W - 4) {
    Pixel = Pixel * 9 / 10;
    Big.setPixelSize(Pixel);
  }
  lblMain->setFont(Big);
  int Y = 0;
  const int MainH = QFontMetrics(Big).height();
  lblMain->setGeometry(0, Y, W, MainH);
  Y += MainH;
  lblUncertainty->setGeometry(0, Y, W, UncertaintyH);
  Y += UncertaintyH + 2;
  lblSecondary->setGeometry(0, Y, W, SecondaryH);
  Y += SecondaryH + 2;
  lblStatus->setGeometry(0, Y, W, StatusH);
  Y += StatusH + 2;
  // Both captions get the width of "Model", so the lists start equally far into their halves. With
  // Label 46 and W 300 the spot list runs from 46 to 144, 6 pixels short of the middle.
  const int Label = QFontMetrics(Base).horizontalAdvance("Model") + 6;
  const int Half = W / 2;
  lblSpot->setGeometry(0, Y, Label, Box);
  cbSpot->setGeometry(Label, Y, Half - Label - 6, Box);
  lblModel->setGeometry(Half, Y, Label, Box);
  cbModel->setGeometry(Half + Label, Y, W - Half - Label, Box);
  Y += Box + 4;
  lblMade->setGeometry(0, Y, W, Line);
  Y += Line;
  lblCalibration->setGeometry(0, Y, W, CalibrationH);
  Y += CalibrationH + 2;
  // The progress gets rows of its own: its text over the whole width, the bar below it; at
  // small heights it sits at the bottom, over what it pushes out.
  const int PY = std::min(Y, H - 2 * Line - 4);
  lblProgress->setGeometry(0, PY, W, Line);
  pbCalibration->setGeometry(0, PY + Line + 2, W, Line - 2);
  // Where the progress overlaps other rows it must be drawn above them.
  if (FProgress) {
    lblProgress->raise();
    pbCalibration->raise();
  }
}
