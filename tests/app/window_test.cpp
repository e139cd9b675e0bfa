// The main window without chains: creation, layout, the message box, the run-mode switch, the
// Swap labels, the chart options and the R entry.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFocusEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>

#include <algorithm>
#include <cstdlib>

#include "app/uVarnel.h"
#include "tests/app/window_fixture.h"
#include "tests/support/comma_locale.h"

namespace {

// Adds shorthands for the message box and the R entry. The window's members are reached directly,
// so the tests can call handlers and read child widgets without going through the screen.
class Window : public WindowWithoutChains {
 protected:
  // An empty document still has one block, so a count of 1 does not tell an empty box from a box
  // with one line. Tests that need the difference also check isEmpty() or the colour of the last
  // line.
  int Lines() const { return W->reMes->document()->blockCount(); }
  QTextBlock LastLine() const { return W->reMes->document()->lastBlock(); }
  // Judges a line by the character format of its first text fragment. The block must hold text: an
  // empty one has no fragment and yields a default colour.
  static QColor Color(const QTextBlock& Block) {
    return Block.begin().fragment().charFormat().foreground().color();
  }
  // Types the text and presses Enter.
  void Type(const char* Text) {
    W->edR->setText(Text);
    // Setting the text alone commits nothing to the window, so the signal that Enter would raise
    // is emitted by hand.
    emit W->edR->editingFinished();
  }
};

}  // namespace

// The fixture stopped DelayTimer before any event ran, so these are the values set by the
// constructor alone. Later tests start from them, above all from R = 10.
TEST_F(Window, CreationPreparesTheWindowForCalibration) {
  EXPECT_EQ(W->windowTitle(), "Varnel free");
  EXPECT_EQ(W->lblZ->y(), (161 + 183) / 2);
  // isHidden() is used rather than isVisible() because the window has not been shown: until then
  // isVisible() is false for every child, whatever its own state.
  EXPECT_TRUE(W->lblR->isHidden());
  EXPECT_TRUE(W->lblZ->isHidden());
  EXPECT_FALSE(W->ShCC->isHidden());
  EXPECT_EQ(W->shpR->PenStyle(), Qt::DotLine);
  EXPECT_FALSE(W->btnStart->isEnabled());
  EXPECT_EQ(W->btnStart->text(), "Start");
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 0);
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
  EXPECT_TRUE(W->reMes->isReadOnly());
  EXPECT_TRUE(W->reMes->document()->isEmpty());
  EXPECT_FALSE(W->Chart1->yAxis2->grid()->visible());
  EXPECT_TRUE(W->Chart1->yAxis->grid()->visible());
  EXPECT_TRUE(W->Chart1->BottomLogarithmic());
  EXPECT_EQ(W->RefResistor(), 10);
  EXPECT_EQ(W->DelayTimer->interval(), 500);
}

// The second size shows which edges each control follows. At 900 x 560 the chart must be 587 x
// 489, the panel must start at x = 592, and the message box must start at y = 516 with its height
// still 44.
TEST_F(Window, TheLayoutFollowsTheDesignAndItsAnchors) {
  struct Case {
    int Width, Height;
  } Cases[] = {{TfmLCR::kClientWidth, TfmLCR::kClientHeight}, {900, 560}};
  W->show();
  for (const Case& C : Cases) {
    W->resize(C.Width, C.Height);
    QApplication::processEvents();
    EXPECT_EQ(W->Chart1->geometry(), QRect(0, 0, C.Width - 313, C.Height - 71));
    EXPECT_EQ(W->PnlDeviceConnection->geometry(), QRect(C.Width - 308, 0, 306, 297));
    EXPECT_EQ(W->reMes->geometry(), QRect(0, C.Height - 44, C.Width, 44));
    EXPECT_EQ(W->cbGraphScale->geometry(), QRect(2, C.Height - 67, 97, 17));
    EXPECT_EQ(W->cbFixAxis->geometry(), QRect(114, C.Height - 67, 65, 17));
  }
  // Checked once, after the loop, with the window still at 900 x 560. These boxes are relative to
  // their parents and must have kept their designed place and size.
  EXPECT_EQ(W->btnStart->geometry(), QRect(226, 7, 75, 25));
  EXPECT_EQ(W->edR->geometry(), QRect(44, 239, TfmLCR::kREntryWidth, 21));
  EXPECT_EQ(W->cbInSrc->geometry(), QRect(152, 85, 153, 22));
  EXPECT_EQ(W->Shape4->geometry(), QRect(272, 109, 1, 111));
  EXPECT_EQ(W->reMes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Only a text made wholly of blanks, tabs and line breaks is dropped. The leading blank of "
// Stop." must survive, so trimming may decide whether to add a line but must not change what is
// added.
TEST_F(Window, BlankMessagesAddNothingAndOthersKeepTheirBlanks) {
  for (const char* Blank : {"", "   ", " \t\r\n "}) W->AddMessage(Blank, true);
  EXPECT_TRUE(W->reMes->document()->isEmpty());
  W->AddMessage(" Stop.", true);
  W->AddMessage("WaveIn: Start.", true);
  // The first message fills the block that an empty document already has, so two messages give two
  // blocks. A blank message that had slipped in would raise the count.
  EXPECT_EQ(Lines(), 2);
  EXPECT_EQ(W->reMes->document()->firstBlock().text(), " Stop.");
  EXPECT_EQ(LastLine().text(), "WaveIn: Start.");
}

TEST_F(Window, ErrorLinesAreRedAndTheNextInformationLineIsNot) {
  W->AddMessage("Saturation. Channel: 1", false);
  EXPECT_EQ(Color(LastLine()), QColor(Qt::red));
  W->AddMessage("Stop measurement.", true);
  EXPECT_EQ(Color(LastLine()), W->palette().color(QPalette::WindowText));
  // The first line is read again at the end: setting the colour for the new line must not repaint
  // the older ones.
  EXPECT_EQ(Color(W->reMes->document()->firstBlock()), QColor(Qt::red));
}

TEST_F(Window, MessagesStayInViewWithoutTakingTheFocusFromTheREntry) {
  W->show();
  W->activateWindow();
  QApplication::processEvents();
  // Focus needs a shown, active window, hence the show, the activation and the event passes around
  // this line. The assertion below stops the test if the platform did not grant it.
  W->edR->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(W->edR->hasFocus());
  // Fifty lines are far more than a box 44 pixels high can show, so the scroll bar gets a range
  // and its value can prove that the last line is in view.
  for (int i = 0; i < 50; ++i) W->AddMessage("line " + std::to_string(i), true);
  QApplication::processEvents();
  EXPECT_TRUE(W->edR->hasFocus());
  QScrollBar* Bar = W->reMes->verticalScrollBar();
  EXPECT_GT(Bar->maximum(), 0);
  EXPECT_EQ(Bar->value(), Bar->maximum());
  // The R entry is the exception: when the focus is on another control, here the Swap box, a new
  // message does move it to the message box.
  W->cbSwap->setFocus();
  W->AddMessage("next", true);
  EXPECT_TRUE(W->reMes->hasFocus());
}

// The buttons are really clicked, so the path from the radio group to the run control and the
// drawing is covered. Going back to mode 0 must undo each change, not only set the start action.
TEST_F(Window, TheRunModeSwitchRedrawsTheCircuit) {
  W->rgRunMode->Button(1)->click();
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartMeasurement);
  EXPECT_TRUE(W->ShCC->isHidden());
  EXPECT_FALSE(W->lblZ->isHidden());
  EXPECT_EQ(W->lblZ->text(), "Zx");
  for (TShape* S : {W->shpR, W->shpRGnd, W->shpRUp}) EXPECT_EQ(S->PenStyle(), Qt::SolidLine);
  W->rgRunMode->Button(0)->click();
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
  EXPECT_FALSE(W->ShCC->isHidden());
  EXPECT_TRUE(W->lblZ->isHidden());
  for (TShape* S : {W->shpR, W->shpRGnd, W->shpRUp}) EXPECT_EQ(S->PenStyle(), Qt::DotLine);
}

// ShowRunning is called directly, with no run behind it, so only the display side is tested. Input
// source, Swap and R must stay usable during a run, while mode and devices are locked.
TEST_F(Window, RunningLightsTheLedAndLocksTheModeAndDevices) {
  W->ShowRunning(true);
  EXPECT_EQ(W->shLED->Brush(), QColor(Qt::red));
  EXPECT_EQ(W->btnStart->text(), "Stop");
  EXPECT_FALSE(W->rgRunMode->isEnabled());
  EXPECT_FALSE(W->cbIn->isEnabled());
  EXPECT_FALSE(W->cbOut->isEnabled());
  EXPECT_TRUE(W->cbInSrc->isEnabled());
  EXPECT_TRUE(W->cbSwap->isEnabled());
  EXPECT_TRUE(W->edR->isEnabled());
  W->ShowRunning(false);
  EXPECT_EQ(W->shLED->Brush(), W->palette().color(QPalette::Button));
  EXPECT_EQ(W->btnStart->text(), "Start");
  EXPECT_TRUE(W->rgRunMode->isEnabled() && W->cbIn->isEnabled() && W->cbOut->isEnabled());
}

// The two labels trade their x positions, 172 and 260. The second click must restore them exactly,
// so the exchange may not accumulate an offset.
TEST_F(Window, SwapExchangesTheInputJackLabels) {
  W->cbSwap->click();
  EXPECT_EQ(W->lblLeft->x(), 260);
  EXPECT_EQ(W->lblRight->x(), 172);
  W->cbSwap->click();
  EXPECT_EQ(W->lblLeft->x(), 172);
  EXPECT_EQ(W->lblRight->x(), 260);
}

TEST_F(Window, AClickOnAVerticalAxisMovesTheGridToIt) {
  TChart* C = W->Chart1;
  struct Step {
    QCPAxis* Axis;
    bool Left, Right;
  } Steps[] = {{C->yAxis2, false, true}, {C->xAxis, false, true}, {C->yAxis, true, false}};
  // The order of the steps matters. The click on the bottom axis comes while the grid is on the
  // right, so "unchanged" differs from the initial state, where the grid is on the left.
  for (const Step& S : Steps) {
    W->Chart1ClickAxis(S.Axis);
    EXPECT_EQ(C->yAxis->grid()->visible(), S.Left);
    EXPECT_EQ(C->yAxis2->grid()->visible(), S.Right);
  }
  // With all series on the left axis, a click on the right one must still move the grid there.
  W->cbGraphScale->click();
  W->Chart1ClickAxis(C->yAxis2);
  EXPECT_TRUE(C->yAxis2->grid()->visible());
  EXPECT_FALSE(C->yAxis->grid()->visible());
}

TEST_F(Window, LeftAxisForAllMovesSeriesTwoAndThreeAndBack) {
  TChart* C = W->Chart1;
  // The grid is put on the right first. Otherwise it would already be on the left and the test
  // could not see that ticking the box moves it.
  W->Chart1ClickAxis(C->yAxis2);
  W->cbGraphScale->click();
  EXPECT_EQ(C->Series(2)->valueAxis(), C->yAxis);
  EXPECT_EQ(C->Series(3)->valueAxis(), C->yAxis);
  EXPECT_TRUE(C->yAxis->grid()->visible());
  EXPECT_FALSE(C->yAxis2->grid()->visible());
  // The left axis is red while it belongs to one series and takes the neutral text colour once it
  // serves all of them. Unticking must bring the red back.
  EXPECT_EQ(C->yAxis->tickLabelColor(), W->palette().color(QPalette::WindowText));
  W->cbGraphScale->click();
  EXPECT_EQ(C->Series(2)->valueAxis(), C->yAxis2);
  EXPECT_EQ(C->Series(3)->valueAxis(), C->yAxis2);
  EXPECT_EQ(C->yAxis->tickLabelColor(), QColor(Qt::red));
  EXPECT_TRUE(C->yAxis->grid()->visible());  // the grids stay as they are
  EXPECT_FALSE(C->yAxis2->grid()->visible());
}

TEST_F(Window, AFixedScaleKeepsTheVerticalRangesButNotTheBottomOne) {
  TChart* C = W->Chart1;
  // Series 1 runs from 1 to 10 on the left axis and series 2 from -1 to -10 on the right. The two
  // ranges thus differ, and a mix-up of the axes would show.
  for (int i = 1; i <= 10; ++i) {
    W->AddPoint(1, i * 100.0, i);
    W->AddPoint(2, i * 100.0, -i);
  }
  C->Flush();
  const QCPRange Left = C->yAxis->range(), Right = C->yAxis2->range();
  // Strict comparisons: the automatic range has to leave some room beyond the lowest and highest
  // points, not end on them.
  EXPECT_LT(Left.lower, 1);
  EXPECT_GT(Left.upper, 10);
  W->cbFixAxis->click();
  // These points lie outside the old ranges in both directions. The vertical ranges must ignore
  // them exactly, while the bottom axis must still grow to reach 5000.
  W->AddPoint(1, 5000, 1000);
  W->AddPoint(2, 5000, -1000);
  C->Flush();
  EXPECT_EQ(C->yAxis->range(), Left);
  EXPECT_EQ(C->yAxis2->range(), Right);
  EXPECT_GE(C->xAxis->range().upper, 5000);
  W->cbFixAxis->click();
  // No point is added after the box is unticked, so the new range must come from the points
  // already plotted, including those that arrived while the scale was fixed.
  C->Flush();
  EXPECT_GT(C->yAxis->range().upper, 1000);
  EXPECT_LT(C->yAxis2->range().lower, -1000);
}

TEST_F(Window, TheChartIsRedrawnOncePerBatchOfPoints) {
  TChart* C = W->Chart1;
  const int Before = C->Redraws();
  // No event is handled between these calls, so a redraw deferred to the event loop cannot run
  // here. A count that moved would mean that AddPoint itself redraws, a thousand times in this
  // loop.
  for (int i = 1; i <= 1000; ++i) W->AddPoint(1, i, i);
  EXPECT_EQ(C->Redraws(), Before);
  EXPECT_TRUE(C->RedrawPending());
  C->Flush();
  EXPECT_EQ(C->Redraws(), Before + 1);
  EXPECT_FALSE(C->RedrawPending());
}

// The chart paints its one buffer without a background beneath it: what the window shows must
// still be the whole picture, and a redraw with less on it must leave nothing of the last one.
// (The library's cached tick labels differ from its direct drawing in a few edge pixels.)
TEST_F(Window, TheChartOnTheWindowIsThePictureTheChartDrawsWithNothingLeftOver) {
  TChart* C = W->Chart1;
  // Counts the pixels in which the chart as shown by the widget differs from a picture drawn
  // afresh. Both are converted to the same format first, so that only their content is compared.
  const auto Differing = [C] {
    const QImage Shown = C->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage Drawn =
        C->toPixmap(C->width(), C->height()).toImage().convertToFormat(QImage::Format_RGB32);
    // Pictures of different sizes cannot be compared pixel by pixel. Returning the whole area as
    // the count exceeds the bound of one percent and so fails the test.
    if (Shown.size() != Drawn.size()) return Shown.width() * Shown.height();
    int Count = 0;
    for (int y = 0; y < Shown.height(); ++y)
      for (int x = 0; x < Shown.width(); ++x) {
        const QColor A = Shown.pixelColor(x, y), B = Drawn.pixelColor(x, y);
        // A pixel counts when its largest channel difference is over 64 of 255. Slight differences
        // in edge smoothing stay below that, while a leftover line on a light ground does not.
        Count += std::max({std::abs(A.red() - B.red()), std::abs(A.green() - B.green()),
                           std::abs(A.blue() - B.blue())}) > 64;
      }
    return Count;
  };
  const int Bound = C->width() * C->height() / 100;
  // A zigzag across the whole plot, so that anything left of it shows.
  for (int i = 1; i <= 60; ++i) W->AddPoint(1, 100.0 * i, i % 2);
  C->Flush();
  EXPECT_LT(Differing(), Bound) << "with points";
  // One point replaces the sixty of the zigzag, so nearly all of the old curve must be gone. If
  // the buffer were not cleared, the widget would still show it and the fresh picture would not.
  C->ClearSeries(1);
  W->AddPoint(1, 100, 0.5);
  C->Flush();
  EXPECT_LT(Differing(), Bound) << "after a redraw with one point";
}

// Above zero is not enough: 1e-12 and 1e99 are refused too, while 0.001 and 1e7 are taken. An
// empty text is the quiet case, in which the old value stays and no message is written.
TEST_F(Window, TheREntryTakesOnlyNumbersAboveZero) {
  struct Case {
    const char* Text;
    long double R;  // R afterwards, starting from 10
    bool Error;
  } Cases[] = {
      {"4.7", 4.7, false}, {"", 10, false},         {"abc", 10, true},    {"4,7", 10, true},
      {"0", 10, true},     {"-1", 10, true},        {"1e3", 1000, false}, {"1e99", 10, true},
      {"1e-12", 10, true}, {"0.001", 0.001, false}, {"1e7", 1e7, false},
  };
  for (const Case& C : Cases) {
    Type("10");
    // Cleared after the reset to 10 and before the case itself, so that a message found afterwards
    // can only come from the text under test.
    W->reMes->clear();
    Type(C.Text);
    // The comparison is exact, so the expected value passes through double as the entry's does.
    // 4.7 has no exact binary form, and its long double value would differ from the widened
    // double.
    EXPECT_EQ(W->RefResistor(), static_cast<long double>(static_cast<double>(C.R))) << C.Text;
    EXPECT_EQ(!W->reMes->document()->isEmpty(), C.Error) << C.Text;
    if (C.Error) {
      EXPECT_EQ(Color(LastLine()), QColor(Qt::red)) << C.Text;
    }
  }
}

TEST_F(Window, TheREntryTakesItsTextOnEnterOrFocusOutOnly) {
  Type("10");
  W->reMes->clear();
  // Keystroke by keystroke, "4,7" and "1e99" pass through 4 and 1: none of them is taken.
  for (const char* Text : {"4", "4,", "4,7", "1", "1e", "1e9", "1e99"}) {
    W->edR->setText(Text);
    // A half-typed text must neither change R nor be marked as wrong. The tooltip only says that
    // Enter is still needed.
    EXPECT_EQ(W->RefResistor(), 10) << Text;
    EXPECT_TRUE(W->edR->styleSheet().isEmpty()) << Text;
    EXPECT_TRUE(W->edR->toolTip().contains("Press Enter")) << Text;
  }
  EXPECT_TRUE(W->reMes->document()->isEmpty());
  emit W->edR->editingFinished();  // Enter
  // Enter followed by leaving the box raises the signal twice for the same text, but the refusal
  // may be reported once only.
  emit W->edR->editingFinished();  // and the focus leaving afterwards
  EXPECT_EQ(W->RefResistor(), 10);
  // A count of 1 would also fit an empty box. The red colour checked next proves that there really
  // is a message.
  EXPECT_EQ(Lines(), 1);
  EXPECT_EQ(Color(LastLine()), QColor(Qt::red));
  EXPECT_TRUE(W->edR->toolTip().contains("R = 10 Ohm")) << W->edR->toolTip().toStdString();

  W->edR->setText("4.7");
  EXPECT_EQ(W->RefResistor(), 10);
  QFocusEvent Leaving(QEvent::FocusOut, Qt::TabFocusReason);  // leaving the box takes the text
  // The event is sent straight to the edit, so the window need not be shown or hold the real
  // focus. The edit answers it by finishing the entry, as Enter does.
  QApplication::sendEvent(W->edR, &Leaving);
  EXPECT_EQ(W->RefResistor(), static_cast<long double>(4.7));
}

TEST_F(Window, TheREntryReadsAPointUnderACommaLocale) {
  // Made after the window, so the locale changes under a running program, and restored when the
  // object goes at the end of the test. A conversion that follows the C locale would stop at the
  // point and read 4.
  TCommaLocale Comma;
  if (!Comma.Active()) GTEST_SKIP() << "no comma locale could be made";
  Type("4.7");
  EXPECT_EQ(W->RefResistor(), static_cast<long double>(4.7));
}

TEST_F(Window, TheResultLabelShowsTheEstimatorsText) {
  W->SetResultText("Lx= 2.2 mH");
  EXPECT_EQ(W->lblZ->text(), "Lx= 2.2 mH");
  // The micro sign arrives as the single Latin-1 byte B5 and must reach the label as the right
  // character. The literal is split because F is a hex digit and would otherwise become part of
  // the escape.
  W->SetResultText(
      "Cx= 470 \xB5"
      "F");
  EXPECT_EQ(W->lblZ->text(), QString::fromUtf8("Cx= 470 \xC2\xB5"
                                               "F"));
}

TEST_F(Window, TheReadingPanelShowsTheReadingsValuesAndStatusAtEverySize) {
  reading::Reading R;
  R.model = reading::Model::R;
  R.r = 10;
  // The panel shows the expanded uncertainty, twice the given one, relative to the value: 2 x
  // 0.0001 / 47 = 0.00043 %.
  R.main = {"R", "Ohm", {47, 0.0001L}, true};
  R.status.push_back({reading::Status::NotCalibrated, "Not calibrated"});
  // The same reading as one line of text. The panel below has to spread these parts over separate
  // labels, so the expected strings there match the pieces of this one.
  ASSERT_EQ(R.MainLine(),
            "R = 47.0000 Ohm \xB1"
            "0.00043 % | Not calibrated");
  W->show();
  W->resize(900, 560);
  QApplication::processEvents();
  W->ShowReading(R);
  const TReadingPanel* P = W->ReadingPanel;
  EXPECT_FALSE(P->Compact());
  EXPECT_EQ(P->lblMain->text(), "R = 47.0000 Ohm");
  EXPECT_TRUE(
      P->lblUncertainty->text().startsWith(QString::fromUtf8("\xC2\xB1"
                                                             "0.00043")))
      << P->lblUncertainty->text().toStdString();
  EXPECT_EQ(P->lblStatus->text(), "Not calibrated");
  EXPECT_TRUE(P->lblMade->text().startsWith("R = 10 Ohm"));
  // Smallest: the value and the status in two lines; the log is not used.
  const int Lines = W->reMes->document()->blockCount();
  // The reading is not shown again after the resize. The panel must keep what it was given and lay
  // it out anew in its compact form.
  W->resize(TfmLCR::kClientWidth, TfmLCR::kClientHeight);
  QApplication::processEvents();
  EXPECT_TRUE(P->Compact());
  EXPECT_TRUE(P->lblMain->isVisible());
  EXPECT_TRUE(P->lblStatus->isVisible());
  EXPECT_EQ(P->lblStatus->text(), "Not calibrated");
  EXPECT_EQ(W->reMes->document()->blockCount(), Lines);
}

TEST_F(Window, ACloseBeforeStartUpHasFinishedIsRefused) {
  // Starts as true, so the false checked below must have been written by the handler.
  bool CanClose = true;
  W->FormCloseQuery(W.get(), CanClose);
  EXPECT_FALSE(CanClose);
  // The refusal is silent: nothing is written to the message box.
  EXPECT_TRUE(W->reMes->document()->isEmpty());
  // The same rule through the real close request, which returns false when the window does not
  // accept it.
  EXPECT_FALSE(W->close());
}

TEST_F(Window, TheChartMenuSavesPointsOnlyOnceAWindowHasClosed) {
  ASSERT_EQ(W->Chart1->contextMenuPolicy(), Qt::CustomContextMenu);
  ASSERT_EQ(W->ChartMenu->actions().size(), 4);
  EXPECT_EQ(W->ChartMenu->actions()[0]->text(), "Save chart as PNG...");
  EXPECT_EQ(W->ChartMenu->actions()[1]->text(), "Save points as CSV...");
  EXPECT_EQ(W->ChartMenu->actions()[3], W->actCalibration);
  EXPECT_TRUE(W->actSavePng->isEnabled());
  EXPECT_FALSE(W->actSaveCsv->isEnabled());
  const QString Csv = Dir.path() + "/points.csv";
  EXPECT_FALSE(W->SavePointsCsv(Csv));
  // A refused save must not leave an empty file behind, so the check for points has to come before
  // the file is opened.
  EXPECT_FALSE(QFile::exists(Csv));
  EXPECT_FALSE(W->SaveChartPng(Dir.path() + "/no such folder/chart.png"));
}

TEST_F(Window, TheChartMenuOpensOneCurveWindowThatGoesBeforeTheChains) {
  ASSERT_EQ(W->ChartMenu->actions()[2], W->actCurve);
  EXPECT_EQ(W->actCurve->text(), "Impedance curve...");
  EXPECT_EQ(W->CurveView(), nullptr);
  W->actCurve->trigger();
  ASSERT_NE(W->CurveView(), nullptr);
  TCurveView* First = W->CurveView();
  EXPECT_TRUE(First->isVisible());
  // A second trigger must bring back the existing window. A new one would replace the pointer and
  // could lose the curve it shows.
  W->actCurve->trigger();
  EXPECT_EQ(W->CurveView(), First);
  // Without chains the curve cannot start; the window says so in its message box.
  EXPECT_FALSE(First->StartClick());
  EXPECT_EQ(LastLine().text(), "Curve: stop the running measurement or calibration first.");
  W.reset();  // the curve window lets go of the instrument first
}

namespace {

// The window's own widgets that lie side by side (not nested), in window coordinates.
std::vector<std::pair<const char*, QRect>> Placed(TfmLCR& W) {
  std::vector<std::pair<const char*, QRect>> Out = {
      {"Chart1", W.Chart1->geometry()},
      {"reMes", W.reMes->geometry()},
      {"cbGraphScale", W.cbGraphScale->geometry()},
      {"cbFixAxis", W.cbFixAxis->geometry()},
      {"cbMagPhase", W.cbMagPhase->geometry()},
  };
  // The geometry of a child is relative to its parent. Adding the panel's position gives window
  // coordinates, the same as those of the other boxes here and of the reading panel.
  const QPoint Panel = W.PnlDeviceConnection->pos();
  // Inside the panel, every control and label the reading could cover.
  for (QWidget* C : W.PnlDeviceConnection->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Hidden controls take no room, and the shapes of the circuit drawing are left out, so an
    // overlap with a shape is not detected.
    if (C->isHidden() || dynamic_cast<TShape*>(C)) continue;
    Out.push_back({"panel child", C->geometry().translated(Panel)});
  }
  return Out;
}

}  // namespace

TEST_F(Window, TheReadingFitsWithoutOverlapAtTheMinimumAndGrowsWithTheWindow) {
  struct Case {
    const char* Name;
    int Width, Height;
    bool Compact;
  } Cases[] = {{"minimum", TfmLCR::kClientWidth, TfmLCR::kClientHeight, true},
               {"1280x900", 1280, 900, false},
               {"1920x1080", 1920, 1080, false}};
  // In measurement mode the result label is visible, so it counts among the controls that the
  // reading must not cover.
  W->rgRunMode->Button(1)->click();
  W->SetResultText("Lx= 2.2 mH");
  W->show();
  int LastPixel = 0;
  // The sizes must stay in rising order, because each case compares its digit size with that of
  // the case before.
  for (const Case& C : Cases) {
    W->resize(C.Width, C.Height);
    QApplication::processEvents();
    TReadingPanel* P = W->ReadingPanel;
    EXPECT_EQ(P->Compact(), C.Compact) << C.Name;
    EXPECT_TRUE(W->rect().contains(P->geometry())) << C.Name;
    for (const auto& [What, Box] : Placed(*W))
      EXPECT_FALSE(Box.intersects(P->geometry())) << C.Name << ": " << What;
    // The main value is never cut, and its digits grow with the room.
    const QLabel* Main = P->lblMain;
    EXPECT_LE(Main->fontMetrics().horizontalAdvance(Main->text()), Main->width()) << C.Name;
    EXPECT_GE(Main->font().pixelSize(), LastPixel) << C.Name;
    LastPixel = Main->font().pixelSize();
  }
  EXPECT_GT(LastPixel, 2 * W->font().pixelSize());
}

TEST_F(Window, TheREntryIsWideEnoughAndMarksARefusedText) {
  // The longest text expected must fit with 8 pixels to spare for the frame and margins of the
  // edit.
  EXPECT_LE(W->edR->fontMetrics().horizontalAdvance("100000.5") + 8, W->edR->width());
  // right() is the last pixel column inside the entry, so the label beside it may follow directly
  // but not start within it.
  EXPECT_GE(W->Label6->x(), W->edR->geometry().right());
  struct Case {
    const char* Text;
    bool Marked;
    const char* InUse;
  } Cases[] = {{"47", false, "R = 47 Ohm"},
               {"abc", true, "R = 47 Ohm"},
               {"1e99", true, "R = 47 Ohm"},
               {"", true, "R = 47 Ohm"},
               {"100000.5", false, "R = 100.0005 kOhm"}};
  // The cases build on each other without a reset: 47 is taken first, and each refused text after
  // it must leave 47 in use. The empty text is marked here although it writes no message.
  for (const Case& C : Cases) {
    Type(C.Text);
    EXPECT_EQ(!W->edR->styleSheet().isEmpty(), C.Marked) << C.Text;
    EXPECT_TRUE(W->edR->toolTip().contains(C.InUse))
        << C.Text << ": " << W->edR->toolTip().toStdString();
  }
  // 100000.5 is exact in binary, so it can be compared directly, with no detour through double as
  // for 4.7.
  EXPECT_EQ(W->RefResistor(), 100000.5L);
}

TEST_F(Window, TheLogsMenuClearsTheLog) {
  ASSERT_EQ(W->reMes->contextMenuPolicy(), Qt::CustomContextMenu);
  W->AddMessage("one", true);
  W->AddMessage("two", false);
  ASSERT_EQ(W->LogMenu->actions().size(), 2);
  EXPECT_EQ(W->actClearLog->text(), "Clear log");
  W->actClearLog->trigger();
  EXPECT_TRUE(W->reMes->document()->isEmpty());
  W->AddMessage("three", true);
  // The new message must fill the one empty block left by clearing. A count of 2 would mean that a
  // blank line stayed at the top.
  EXPECT_EQ(Lines(), 1);
}

TEST_F(Window, TheMagnitudeAndPhaseViewReplacesReAndIm) {
  TChart* C = W->Chart1;
  const double F[] = {750, 1500};
  W->AddPoint(1, F[0], 3);
  W->AddPoint(2, F[0], 4);
  W->AddPoint(1, F[1], -1);
  W->AddPoint(2, F[1], 0);
  // The view is switched after the points were plotted, so magnitude and phase must be worked out
  // from the stored Re and Im, not only from points that arrive later.
  W->cbMagPhase->click();
  C->Flush();
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(C->Series(i)->visible());
  ASSERT_EQ(C->MagnitudeSeries()->data()->size(), 2);
  // 3 + 4j gives the magnitude 5 and the phase atan2(4, 3) = 53.13 degrees. The second point, -1 +
  // 0j, must give 180: an arctangent of Im/Re alone would lose the sign and give 0.
  EXPECT_DOUBLE_EQ(C->MagnitudeSeries()->data()->at(0)->value, 5);
  EXPECT_NEAR(C->PhaseSeries()->data()->at(0)->value, 53.130102, 1e-6);
  EXPECT_DOUBLE_EQ(C->PhaseSeries()->data()->at(1)->value, 180);
  EXPECT_EQ(C->yAxis->label(), "|Z| (Ohm)");
  EXPECT_EQ(C->yAxis2->label(), "Phase (deg)");
  EXPECT_EQ(C->legend->itemCount(), 2);
  W->cbMagPhase->click();
  C->Flush();
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(C->Series(i)->visible());
  EXPECT_FALSE(C->MagnitudeSeries()->visible());
  EXPECT_EQ(C->yAxis->label(), "Re Z (Ohm)");
  EXPECT_EQ(C->legend->itemCount(), 3);
}

TEST_F(Window, TheChartsAxesNameTheirUnitsInBothViews) {
  TChart* C = W->Chart1;
  // The raw view plots samples over time, so its axes are in parts of full scale and its curve has
  // no markers. Switching to frequency must replace labels and style together.
  W->SetBottomAxis(false, "ms");
  EXPECT_EQ(C->xAxis->label(), "ms");
  EXPECT_TRUE(C->yAxis->label().contains("full scale"));
  EXPECT_TRUE(C->yAxis2->label().contains("full scale"));
  EXPECT_EQ(C->Series(1)->scatterStyle().shape(), QCPScatterStyle::ssNone);
  W->SetBottomAxis(true, "Hz");
  EXPECT_EQ(C->yAxis->label(), "Re Z (Ohm)");
  EXPECT_EQ(C->yAxis2->label(), "Im Z (Ohm)");
  // Markers on the measured points, the fit dashed so that Im shows through it.
  EXPECT_NE(C->Series(1)->scatterStyle().shape(), QCPScatterStyle::ssNone);
  EXPECT_NE(C->Series(2)->scatterStyle().shape(), QCPScatterStyle::ssNone);
  EXPECT_EQ(C->Series(3)->pen().style(), Qt::DashLine);
}

TEST_F(Window, FrequencyLabelsSitAtTheTestFrequenciesAndNeverRunTogether) {
  struct Case {
    const char* Name;
    int Width;
    int FirstBin, Bins;
  } Cases[] = {{"minimum, ten bins", TfmLCR::kClientWidth, 0, 10},
               {"wide, ten bins", 1600, 0, 10},
               {"under a decade", TfmLCR::kClientWidth, 5, 3}};
  W->show();
  TChart* C = W->Chart1;
  for (const Case& K : Cases) {
    W->resize(K.Width, TfmLCR::kClientHeight);
    QApplication::processEvents();
    // Without this the points of the case before would stay plotted and add their ticks to this
    // one.
    for (int s = 1; s <= 2; ++s) W->ClearSeries(s);
    for (int i = K.FirstBin; i < K.FirstBin + K.Bins; ++i) {
      // The test frequencies double from 23.4375 Hz: bin 5 is 750 Hz and bin 9 is 12000 Hz.
      W->AddPoint(1, 23.4375 * (1 << i), 1);
      W->AddPoint(2, 23.4375 * (1 << i), 2);
    }
    C->Flush();
    C->Flush();  // the second pass sees the laid-out axis
    auto Text = C->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
    ASSERT_TRUE(Text) << K.Name;
    // Each plotted frequency keeps its tick even where there is no room for a label. Such a tick
    // has an empty text, which the loop below skips.
    EXPECT_EQ(Text->ticks().size(), K.Bins) << K.Name;
    double LastRight = -1e9;
    int Labelled = 0;
    // The ticks are kept sorted by frequency, so the loop runs from left to right and each label
    // need only be compared with the one before it.
    for (auto It = Text->ticks().constBegin(); It != Text->ticks().constEnd(); ++It) {
      if (It.value().isEmpty()) continue;
      ++Labelled;
      const double X = C->xAxis->coordToPixel(It.key());
      const double Half =
          QFontMetrics(C->xAxis->tickLabelFont()).horizontalAdvance(It.value()) / 2.0;
      EXPECT_GT(X - Half, LastRight) << K.Name << ": " << It.value().toStdString();
      LastRight = X + Half;
    }
    // At least every third tick must be labelled: (10 + 2) / 3 = 4 of ten bins, and (3 + 2) / 3 =
    // 1 of three.
    EXPECT_GE(Labelled, (K.Bins + 2) / 3) << K.Name;
    if (K.Width == 1600) {
      EXPECT_EQ(Labelled, K.Bins);
    }
    // When the bins reach 12 kHz, the highest one must be among the labelled. The case with bins 5
    // to 7 ends at 3 kHz and is exempt.
    EXPECT_TRUE(Text->ticks().values().contains("12k") || K.FirstBin + K.Bins < 10);
  }
}

TEST_F(Window, TheReadingsMenuCopiesItsTexts) {
  TPanelTexts T;
  T.Main = "L = 1.0000 mH";
  // The plus-minus sign is a Latin-1 byte. The literal is split after it because the digits that
  // follow would be read as part of the hex escape.
  T.Uncertainty =
      "\xB1"
      "0.02 % (k = 2), model R+L";
  T.Status = "In range";
  T.Made = "R = 10 Ohm, 05:12:03";
  W->ReadingPanel->Show(T);
  ASSERT_EQ(W->ReadingPanel->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(W->ReadingPanel->actCopy->text(), "Copy reading");
  W->ReadingPanel->actCopy->trigger();
  // The copy holds the texts in the order of the panel, one to a line, with a line break after the
  // last as well.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString::fromLatin1("L = 1.0000 mH\n\xB1"
                                "0.02 % (k = 2), model R+L\nIn range\n"
                                "R = 10 Ohm, 05:12:03\n"));
}

TEST_F(Window, ALongStatusShowsItsHeadlineWholeInTheCompactReadingAndAllInItsTooltip) {
  TPanelTexts T;
  T.Main = "Cp = 469.811 nF";
  T.Status = "Out of range at 5 of 10 frequencies; R = 1.0 kOhm would suit this part";
  T.Level = TStatusLevel::Warning;
  W->show();
  W->ReadingPanel->Show(T);
  QApplication::processEvents();
  ASSERT_TRUE(W->ReadingPanel->Compact());
  const QLabel* S = W->ReadingPanel->lblStatus;
  // The headline is the part before the semicolon. It must fit whole rather than be cut off
  // somewhere in the middle.
  EXPECT_EQ(S->text(), "Out of range at 5 of 10 frequencies");
  EXPECT_LE(QFontMetrics(S->font()).horizontalAdvance(S->text()), S->width());
  EXPECT_EQ(S->toolTip(), QString::fromLatin1(T.Status.c_str()));
  W->resize(1280, 900);
  QApplication::processEvents();
  // The full text returns on a resize alone, without another Show, so shortening it for the
  // compact form must not overwrite the stored status.
  EXPECT_EQ(S->text(), QString::fromLatin1(T.Status.c_str()));
}

TEST(TickLabels, EachTickIsWrittenExactlyAndDistinctFromItsNeighbours) {
  struct Case {
    double Step, Largest;
    int Precision;
  } Cases[] = {
      {0.00025, 47.0125, 7}, {0.0002, 9.9986, 5}, {0.0001, 0.0013, 2}, {0.00005, 0.00125, 3},
      {5000, 22000, 5},      {0.5, 3, 2},         {2, 8, 1},           {0.2, 0.8, 1},
  };
  // Precision counts significant digits. A step of 0.00025 needs five decimals, and 47.0125 has
  // two digits before the point, which makes 7. For 22000 it is 5 although the step needs only two
  // digits, because the 'g' format would otherwise switch to an exponent.
  for (const Case& C : Cases)
    EXPECT_EQ(TickLabelPrecision(C.Step, C.Largest), C.Precision) << C.Step << " " << C.Largest;
  // Whatever the step and offset, neighbouring ticks read as different numbers one step apart.
  for (double Step : {1e-5, 2.5e-4, 0.02, 0.5, 250.0})
    for (double Base : {0.0, 0.3, 9.99, 47.01, 1234.5}) {
      // Rounds the base up to a whole multiple of the step, where an axis puts its ticks: 47.01
      // with a step of 0.02 starts at 47.02.
      const double First = std::ceil(Base / Step) * Step;
      const int Precision = TickLabelPrecision(Step, First + 5 * Step);
      for (int k = 0; k < 5; ++k) {
        // The label is read back as a number. Two neighbours that were written alike would differ
        // by 0 instead of one step.
        const double A = QString::number(First + k * Step, 'g', Precision).toDouble();
        const double B = QString::number(First + (k + 1) * Step, 'g', Precision).toDouble();
        EXPECT_NEAR(B - A, Step, Step * 1e-6) << Step << " from " << First;
      }
    }
}

TEST_F(Window, AnEmptyChartShowsNoTicksAndNoLegendUntilSomethingIsPlotted) {
  W->Chart1->Flush();
  EXPECT_FALSE(W->Chart1->xAxis->tickLabels());
  EXPECT_FALSE(W->Chart1->yAxis->tickLabels());
  EXPECT_FALSE(W->Chart1->legend->visible());
  W->SetSeriesTitle(1, "Re Zx");
  // A blank title counts as none: series 2 gets a point below and is drawn, but must not appear in
  // the legend.
  W->SetSeriesTitle(2, " ");
  W->AddPoint(1, 750, 1.5);
  W->AddPoint(1, 1500, 1.6);
  W->AddPoint(2, 750, 0.5);
  W->Chart1->Flush();
  EXPECT_TRUE(W->Chart1->xAxis->tickLabels());
  EXPECT_TRUE(W->Chart1->yAxis->tickLabels());
  EXPECT_TRUE(W->Chart1->legend->visible());
  // Only the named series shows an entry.
  for (int i = 1; i <= 3; ++i) {
    // Each series keeps its legend item, and only the item's visibility changes, so a missing item
    // is a failure too.
    const QCPPlottableLegendItem* Item = W->Chart1->legend->itemWithPlottable(W->Chart1->Series(i));
    EXPECT_TRUE(Item && Item->visible() == (i == 1)) << i;
  }
}

TEST_F(Window, TheFrequencyAxisSpansTheAudioBandUntilPointsArriveAfterTheRawView) {
  W->SetBottomAxis(false, "ms");
  // A point at 0 is fine on the linear time axis but cannot lie on a logarithmic one, so the range
  // of the raw view must not carry over to the frequency view.
  W->AddPoint(1, 0, 0.1);
  W->AddPoint(1, 9.98, 0.2);
  W->Chart1->Flush();
  W->SetBottomAxis(true, "Hz");
  for (int s = 1; s <= 3; ++s) W->ClearSeries(s);
  W->Chart1->Flush();
  // Compared exactly: with nothing plotted the range is the fixed band from 10 to 24000, without
  // the margin that a range fitted to points gets.
  EXPECT_EQ(W->Chart1->xAxis->range().lower, 10);
  EXPECT_EQ(W->Chart1->xAxis->range().upper, 24000);
}

TEST_F(Window, TheTenToneLabelIsGreyedAndItsFitHiddenWhereTheReadingSaysOtherwise) {
  struct Case {
    const char* Label;
    reading::Model Model;
    bool Grey, FitShown;
  } Cases[] = {
      {"Cx= 25 nF", reading::Model::ParallelRC, true, true},
      {"Cx= 470 nF", reading::Model::SeriesRC, false, true},
      {"Lx= 1 mH", reading::Model::SeriesRL, false, true},
      {"Lx= 43.1 nH", reading::Model::R, true, false},
      {"Cx= 25 nF", reading::Model::SeriesRL, true, true},
  };
  W->rgRunMode->Button(1)->click();
  // The label stays plain only beside a series model of its own kind, Cx with SeriesRC or Lx with
  // SeriesRL. The fit curve is hidden only where the reading is a plain resistance, and the text
  // itself is left as it is in each case.
  for (const Case& C : Cases) {
    reading::Reading R;
    R.model = C.Model;
    R.r = 10;
    W->SetResultText(C.Label);
    W->ShowReading(R);
    EXPECT_EQ(W->lblZ->styleSheet().contains("gray"), C.Grey) << C.Label;
    EXPECT_EQ(W->Chart1->Series(3)->visible(), C.FitShown) << C.Label;
    EXPECT_EQ(W->lblZ->text(), C.Label);
  }
  EXPECT_EQ(W->lblZCaption->text(), "ten-tone fit");
}

TEST_F(Window, TheFaceGrowsWithTheWindowAndTheDesignedSizeIsTheSmallest) {
  EXPECT_EQ(W->minimumSize(), QSize(TfmLCR::kClientWidth, TfmLCR::kClientHeight));
  W->show();
  W->resize(900, 560);
  QApplication::processEvents();
  const int PanelWidth = W->ReadingPanel->width();
  // QFontInfo reports the size really used in pixels. QFont::pixelSize() would return -1 for a
  // font whose size was set in points.
  const int ChartFont = QFontInfo(W->Chart1->xAxis->tickLabelFont()).pixelSize();
  const int PanelFont = QFontInfo(W->ReadingPanel->lblSecondary->font()).pixelSize();
  W->resize(1920, 1080);
  QApplication::processEvents();
  // The message box is 44 pixels high at the designed size and must reach at least 132 here. The
  // other bounds ask for half as much again as at 900 x 560.
  EXPECT_GE(W->reMes->height(), 3 * 44);
  EXPECT_GE(W->ReadingPanel->width(), PanelWidth * 3 / 2);
  EXPECT_GE(QFontInfo(W->Chart1->xAxis->tickLabelFont()).pixelSize(), ChartFont * 3 / 2);
  EXPECT_GE(QFontInfo(W->ReadingPanel->lblSecondary->font()).pixelSize(), PanelFont * 3 / 2);
  EXPECT_GE(QFontInfo(W->ReadingPanel->cbModel->font()).pixelSize(), PanelFont * 3 / 2);
}

TEST_F(Window, TheCalibrationsProgressTextIsNeverCut) {
  const std::string Text = "Amplitude calibration: step 3 of 6";
  W->show();
  for (QSize Size :
       {QSize(TfmLCR::kClientWidth, TfmLCR::kClientHeight), QSize(900, 560), QSize(1920, 1080)}) {
    W->resize(Size);
    QApplication::processEvents();
    // Shown anew at each size, so that the font and width of the label are those of the present
    // layout.
    W->ShowProgress(Text, 3, 6);
    const QLabel* L = W->ReadingPanel->lblProgress;
    EXPECT_TRUE(L->isVisible());
    EXPECT_LE(QFontMetrics(L->font()).horizontalAdvance(L->text()), L->width())
        << Size.width() << "x" << Size.height();
    // A label wide enough for its text could still reach over the edge of the panel, so its box is
    // checked as well.
    EXPECT_TRUE(W->ReadingPanel->rect().contains(L->geometry())) << Size.width();
  }
}

TEST_F(Window, TheCalibrationButtonAndMenuOpenOnePanelWithEveryStepAndTheBudgetsFields) {
  // The panel is made on first use. The button and the menu entry must then share it, which the
  // pointer comparison below checks.
  EXPECT_EQ(W->CalibrationPanel, nullptr);
  EXPECT_EQ(W->btnCalibration->parentWidget(), W->PnlDeviceConnection);
  W->btnCalibration->click();
  TCalibrationPanel* Panel = W->CalibrationPanel;
  ASSERT_NE(Panel, nullptr);
  EXPECT_TRUE(Panel->isVisible());
  W->actCalibration->trigger();
  EXPECT_EQ(W->CalibrationPanel, Panel);
  EXPECT_EQ(Panel->Connect(TCalibrationStep::Short)->text(), "Short the terminals of Zx");
  EXPECT_EQ(Panel->Connect(TCalibrationStep::Open)->text(),
            "Open the terminals of Zx (nothing connected)");
  EXPECT_EQ(Panel->lblCalibration->text(), "Not calibrated");
  // The budget's inputs as in use: the default tolerance, no input impedance entered.
  EXPECT_EQ(Panel->lblRTolerance->text(), "R tolerance:");
  EXPECT_EQ(Panel->edRTolerance->text(), "1");
  EXPECT_EQ(Panel->edInputImpedance->text(), "");
  EXPECT_EQ(Panel->lblInputImpedance->text(),
            "not measured (no load step), none entered: the budget bounds it");
  // The load's value goes to the run control with the open's choice.
  Panel->cbOpen->setChecked(true);
  Panel->cbLoad->setChecked(true);
  Panel->edLoad->setText("47");
  // Ticking boxes and typing change only the panel. ApplySteps hands the choice to the run
  // control, where the next lines read it back.
  EXPECT_TRUE(Panel->ApplySteps());
  EXPECT_TRUE(W->Run().VectorSteps().Open);
  EXPECT_EQ(W->Run().VectorSteps().LoadOhm, 47);
  EXPECT_EQ(Panel->Connect(TCalibrationStep::Load)->text().toStdString(),
            "Connect the load of 47 ohm as Zx");
  // A load that is no resistance is refused, and the steps in use stay.
  for (const char* Bad : {"abc", "0", "-5", "4,7"}) {
    Panel->edLoad->setText(Bad);
    // The load is checked before anything is passed on. A refused text shows an error in the panel
    // and leaves the 47 ohm applied earlier in use, and "4,7" must not be taken as 4.
    EXPECT_FALSE(Panel->CalibrateClick()) << Bad;
    EXPECT_FALSE(Panel->lblError->text().isEmpty()) << Bad;
    EXPECT_EQ(W->Run().VectorSteps().LoadOhm, 47) << Bad;
  }
  // Without chains nothing starts.
  Panel->edLoad->setText("47");
  // True means that the inputs were accepted, not that a calibration is running: the start action
  // still offers to start one. The accepted value must also clear the error left by the refused
  // texts.
  EXPECT_TRUE(Panel->CalibrateClick());
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
  EXPECT_TRUE(Panel->lblError->text().isEmpty());
}
