// The program as a user meets it, on the simulated card: start-up, calibration, measurement,
// level control, settings and the two-step close.
#include "tests/e2e/e2e_support.h"

#include <QImage>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/comma_locale.h"
#include "tests/support/file_text.h"

namespace {

using testsupport::ReadAll;

}  // namespace

// Drives the real window through its buttons and boxes on a free-running simulated card, and
// judges it by its log, reading, chart, saved files and what it leaves behind. Start makes the
// card with shorted terminals, so a test calibrates first and then puts in a component. After a
// full start-up the first close shuts the chains down and returns false, and the second closes the
// window. Tests that end with W.reset() have closed the window themselves, and the reset keeps the
// fixture from closing it again.
TEST_F(Program, StartsUpOnTheSimulatedCard) {
  Start();
  EXPECT_TRUE(LoggedInOrder({"SaveMixerToFile", "MixerOut: Creating ...", "SignalOut: Created.",
                             "MixerIn: Creating ...", "CalibrIn: Creating ...",
                             "SignalIn: Created.", "- Creation is done. -"}))
      << Dump();
  // LoggedInOrder lets other lines lie between, so this adds that nothing is logged after the
  // creation.
  EXPECT_EQ(Log().back(), "- Creation is done. -");
  EXPECT_TRUE(W->btnStart->isEnabled());
  EXPECT_EQ(W->cbOut->count(), 1);
  EXPECT_EQ(W->cbIn->count(), 1);
  EXPECT_EQ(W->cbOut->currentText(), "Simulated sound card");
  EXPECT_GT(W->cbInSrc->count(), 0);
  EXPECT_EQ(W->cbInSrc->currentText(), "Line");
  EXPECT_EQ(W->cbOutSrc->currentText(), "Wave");
  // The end mark shows that the report was written through to its end.
  EXPECT_NE(ReadAll(Files.MixerReport).find("------ End ------"), std::string::npos);
  ASSERT_NE(W->SimPanel, nullptr);
}

TEST_F(Program, WithoutAnyDeviceStopsStartUpButStillCloses) {
  sim::Config C = Shorted();
  C.devices = false;
  Start(C);
  // Start-up ends early without throwing, which leaves a window that can still be asked to close.
  // Here the first close already returns true, unlike after a full start-up.
  EXPECT_TRUE(W->StartupStopped());
  EXPECT_FALSE(W->btnStart->isEnabled());
  EXPECT_FALSE(Logged("- Creation is done. -"));
  EXPECT_TRUE(W->close()) << Dump();  // what shutdown there is, then the window closes
  EXPECT_TRUE(Logged("WaveOut destroyed.")) << Dump();
  EXPECT_TRUE(EndsTheLog({"- Destruction is done. -", "Close the window again to quit."}));
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  W.reset();
}

TEST_F(Program, CalibratesWithTheTerminalsShortedThenMeasuresAnInductor) {
  Start();
  Calibrate();
  EXPECT_TRUE(
      LoggedInOrder({"Offset calibration...", "Amplitude calibration...", "Calibration done."}))
      << Dump();
  // A finished calibration moves the run mode from 0 to 1 by itself. Measure relies on this, as it
  // asserts that the next click starts a measurement.
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 1);
  EXPECT_TRUE(W->ShCC->isHidden());
  EXPECT_EQ(W->btnStart->text(), "Start");

  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  Measure();
  EXPECT_EQ(Result(), "Lx= 2.2 mH") << Dump();
  // The displayed text is rounded, so the fit is checked as well: L is X / (2 pi f), within 0.2 %,
  // or 4.4 uH of 2.2 mH.
  EXPECT_NEAR(FittedL(), 2.2e-3, 2.2e-3 * 0.002);
  EXPECT_EQ(W->btnStart->text(), "Stop");
  EXPECT_EQ(W->shLED->Brush(), QColor(Qt::red));
  // Noted during the run, to be compared after the stop: stopping must not clear or extend the
  // series.
  const int Points = W->Chart1->Series(1)->data()->size();
  EXPECT_GE(Points, 9);

  // The same button stops a run, so this click ends the measurement.
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return W->btnStart->text() == "Start"; }, 5));
  EXPECT_EQ(CountLogged("Stop measurement."), 1);
  EXPECT_EQ(Result(), "Lx= 2.2 mH");  // the results stay
  EXPECT_EQ(W->Chart1->Series(1)->data()->size(), Points);
}

TEST_F(Program, SavesTheChartAsPngAndTheLastWindowsPointsAsCsv) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  Measure(2);  // the first window after the start may hold one block: no uncertainty
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return W->btnStart->text() == "Start"; }, 5));
  EXPECT_TRUE(W->actSaveCsv->isEnabled());

  // Names without an extension get theirs; each save says so in the log.
  const QString Png = Dir.path() + "/chart";
  const QString Csv = Dir.path() + "/points";
  ASSERT_TRUE(W->SaveChartPng(Png));
  ASSERT_TRUE(W->SavePointsCsv(Csv));
  EXPECT_TRUE(Logged("Saved the chart as " + (Png + ".png").toStdString() + "."));
  EXPECT_TRUE(Logged("Saved the points as " + (Csv + ".csv").toStdString() + "."));
  const QImage Image(Png + ".png", "PNG");
  EXPECT_FALSE(Image.isNull());
  // The whole instrument view, larger than the chart on the screen.
  EXPECT_GT(Image.width(), W->Chart1->width());
  EXPECT_GE(Image.width(), 1200);

  std::istringstream Text(ReadAll((Csv + ".csv").toStdString()));
  std::string Line;
  std::vector<std::string> Header;
  while (std::getline(Text, Line) && Line.rfind("# ", 0) == 0) Header.push_back(Line);
  EXPECT_NE(std::find(Header.begin(), Header.end(), "# R: 10 Ohm"), Header.end());
  EXPECT_NE(std::find(Header.begin(), Header.end(), "# Model: R+L"), Header.end()) << Text.str();
  EXPECT_NE(std::find(Header.begin(), Header.end(), "# Result: " + Result()), Header.end());
  // The loop that gathers the header ends on the first line without a leading "# " and leaves it
  // in Line, so this is the line with the column titles.
  EXPECT_EQ(Line.rfind("Frequency (Hz),Re Z (Ohm),Im Z (Ohm),|Z| (Ohm),Phase (deg)", 0), 0u)
      << Line;
  std::vector<double> Frequencies;
  while (std::getline(Text, Line)) {
    std::vector<std::string> Cells;
    std::istringstream Row(Line);
    for (std::string Cell; std::getline(Row, Cell, ',');) Cells.push_back(Cell);
    // Cell 10 is read below without another check. Splitting with getline yields no cell after a
    // trailing comma, so a row with an empty last column fails here.
    ASSERT_GE(Cells.size(), 11u) << Line;
    // The reading's uncertainties and its in-range flag.
    EXPECT_FALSE(Cells[7].empty()) << Line;
    EXPECT_TRUE(Cells[9] == "0" || Cells[9] == "1") << Line;
    const double F = std::stod(Cells[0]), Im = std::stod(Cells[2]), Z = std::stod(Cells[3]);
    const double Fit = std::stod(Cells[10]);
    // The fitted column must follow 2 pi f L: at 1500 Hz that is 20.73 Ohm, with 0.04 Ohm allowed.
    EXPECT_NEAR(Fit, 2 * M_PI * F * 2.2e-3, 2 * M_PI * F * 2.2e-3 * 0.002) << Line;
    // The measured points scatter more than the fit. The fixed 0.01 Ohm matters at the low end,
    // where 46.875 Hz gives only 0.65 Ohm and 5 % of it is 0.03 Ohm.
    EXPECT_NEAR(Im, Fit, std::fabs(Fit) * 0.05 + 0.01) << Line;
    // This bounds Re Z too: |Z| may exceed |Im Z| by about 5 %, which a real part of roughly a
    // third of Im Z would use up.
    EXPECT_NEAR(Z, std::fabs(Im), std::fabs(Im) * 0.05 + 0.01) << Line;
    Frequencies.push_back(F);
  }
  // One line per plotted bin, in rising frequency; the lowest bin, without a tone of its own at
  // this period, may be too weak to be plotted.
  EXPECT_EQ(static_cast<int>(Frequencies.size()), W->Chart1->Series(1)->data()->size());
  EXPECT_GE(Frequencies.size(), 9u);
  // Bin walks the ten frequencies from 23.4375 Hz to 12000 Hz, each double the one before. The
  // inner loop skips bins that were not plotted, so a first row of 46.875 Hz moves Bin from 0 to
  // 1. Bin also steps past each match, so a repeated or falling frequency finds no partner and
  // runs it up to 10. Exact comparison works because these values have exact binary forms.
  for (std::size_t i = 0, Bin = 0; i < Frequencies.size(); ++i, ++Bin) {
    while (Bin < 10 && Frequencies[i] != 23.4375 * (1 << Bin)) ++Bin;
    EXPECT_LT(Bin, 10u) << Frequencies[i] << " is no bin frequency, or out of order";
  }
}

TEST_F(Program, MeasuresACapacitor) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("470nF"));
  Measure();
  EXPECT_EQ(Result(), "Cx= 470 nF") << Dump();
  // A capacitor's reactance is negative, so FittedC takes -1 / (2 pi f X). The tolerance of 0.2 %
  // is 0.94 nF.
  EXPECT_NEAR(FittedC(), 470e-9, 470e-9 * 0.002);
}

TEST_F(Program, SwapWithTheWiresSwappedGivesTheSameReading) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  // The wires are crossed only after the calibration, and the click on Swap has to cancel the
  // crossing.
  W->SimPanel->SetWiresSwapped(true);
  W->cbSwap->click();
  Measure();
  EXPECT_EQ(Result(), "Lx= 2.2 mH") << Dump();
  EXPECT_NEAR(FittedL(), 2.2e-3, 2.2e-3 * 0.002);
}

// The reading as its panel shows it, one line per text.
std::string ReadingLine(const TfmLCR& W) { return PanelTextLines(W.ReadingPanel->Texts()); }

TEST_F(Program, TheReadingSaysNotCalibratedUntilACalibrationForTheRateInUse) {
  Start();
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH"));
  // Choosing the mode by hand skips the calibration that would otherwise come first.
  W->Run().RunModeClick(1);
  Measure(2);
  // The leading newline asks for the notice at the start of a line below the first one. The later
  // check for its absence leaves the newline out and so covers the whole text.
  EXPECT_NE(ReadingLine(*W).find("\nNot calibrated"), std::string::npos) << ReadingLine(*W);
  ClickStart();
  WaitIdle();

  // Mode 0 makes the next click a calibration again, as Calibrate asserts, and the terminals must
  // be shorted before it starts.
  W->Run().RunModeClick(0);
  ASSERT_TRUE(W->SimPanel->SetComponent("short"));
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH"));
  Measure(2);
  EXPECT_EQ(ReadingLine(*W).find("Not calibrated"), std::string::npos) << ReadingLine(*W);
  // 1 mH to the digits that R's default tolerance of 1 % leaves.
  const std::string Line = ReadingLine(*W);
  EXPECT_EQ(Line.substr(0, Line.find('\n')), "L = 1.00 mH") << Line;
  ClickStart();
  WaitIdle();

  // Another rate than the calibration's: its correction table no longer applies.
  W->SignalIn()->SetSampleRate(44100);
  Measure(2);
  // Only the sample rate has changed here, yet the notice speaks of other devices: one message
  // covers both cases.
  EXPECT_NE(ReadingLine(*W).find("Not calibrated: the calibration was made with other devices"),
            std::string::npos)
      << ReadingLine(*W);
}

TEST_F(Program, CrossedInputWiresWithoutSwapAreToldInTheReading) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH"));
  // The crossing is the same as in the swap test, but Swap stays unticked, so the program has to
  // report it instead of correcting it.
  W->SimPanel->SetWiresSwapped(true);
  Measure(2);
  EXPECT_NE(ReadingLine(*W).find("Re Z < 0: input wires crossed (tick Swap)"), std::string::npos)
      << ReadingLine(*W);
}

TEST_F(Program, LevelControlRecoversFromASaturatedAndThenAWeakInput) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  sim::Config C = sim::Card()->GetConfig();
  // A gain of 4 is about 12 dB. C is a copy of the card's settings, so the change takes effect
  // only through SetConfig.
  C.inputGain[0] = C.inputGain[1] = 4;
  sim::Card()->SetConfig(C);
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return Logged("Saturation. Channel: 0"); }, 10)) << Dump();
  W->SetResultText("");
  ASSERT_TRUE(RunUntil([this] { return !W->lblZ->text().isEmpty(); }, 20)) << Dump();
  TSignalIn* In = W->SignalIn();
  // The step reached under saturation is kept as the mark that the weak input must later bring the
  // control below.
  const int Raised = In->GetAttenuationStep(0);
  EXPECT_GT(Raised, 0);

  C.inputGain[0] = C.inputGain[1] = 1;  // now weak at the raised steps
  sim::Card()->SetConfig(C);
  ASSERT_TRUE(RunUntil([&] { return In->GetAttenuationStep(0) < Raised; }, 20)) << Dump();
  // The text is emptied before each wait, so the reading checked below is the second new one after
  // the step came down, not one left over from before.
  for (int i = 0; i < 2; ++i) {
    W->SetResultText("");
    ASSERT_TRUE(RunUntil([this] { return !W->lblZ->text().isEmpty(); }, 20)) << Dump();
  }
  EXPECT_EQ(Result(), "Lx= 2.2 mH") << Dump();
  EXPECT_NEAR(FittedL(), 2.2e-3, 2.2e-3 * 0.002);
}

struct MixerKind {
  const char* name;
  sim::SimMixerOptions options;
};

void PrintTo(const MixerKind& k, std::ostream* os) { *os << k.name; }

// The arguments are in the order uniform, mono, dB, and each kind below sets at most one, so a
// failure points to a single mixer trait.
sim::SimMixerOptions MixerWith(bool uniform, bool mono, bool db) {
  sim::SimMixerOptions o;
  o.uniformVolumes = uniform;
  o.monoSources = mono;
  o.dbRecording = db;
  o.recordingSelected = 0;  // "Line", as a user picks it
  return o;
}

class ProgramOnMixer : public Program, public ::testing::WithParamInterface<MixerKind> {};

TEST_P(ProgramOnMixer, AnInput15dBTooHotSettlesAndReadsTheComponent) {
  // The options reach the mixer before its values are noted and before the window is made, so
  // start-up already meets this kind of mixer.
  Start(Shorted(), &GetParam().options);
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  sim::Config C = sim::Card()->GetConfig();
  // 15 dB is a factor of 10^(15/20), about 5.6.
  C.inputGain[0] = C.inputGain[1] = std::pow(10.0L, 15 / 20.0L);
  sim::Card()->SetConfig(C);
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return Logged("Saturation. Channel: 0"); }, 10)) << Dump();
  // Two windows after the last level change: the reading of settled levels.
  int Quiet = 0;
  // Starting at the present end of the log leaves out the saturation line just waited for.
  std::size_t Seen = Log().size();
  // The condition keeps state between calls. Each new result is taken by emptying the text, and
  // the log lines added since the last one are searched for a saturation on either channel. One
  // such line sets Quiet back to 0, so the results "saturated, quiet, quiet" end the wait at the
  // third.
  ASSERT_TRUE(RunUntil(
      [&] {
        if (W->lblZ->text().isEmpty()) return false;
        W->SetResultText("");
        const std::vector<std::string> L = Log();
        bool Changed = false;
        for (std::size_t i = Seen; i < L.size(); ++i) Changed |= L[i].rfind("Saturation.", 0) == 0;
        Seen = L.size();
        Quiet = Changed ? 0 : Quiet + 1;
        return Quiet >= 2;
      },
      40))
      << Dump();
  // The wait above has emptied the text of the last quiet result, so the next one must arrive
  // before it can be read.
  ASSERT_TRUE(RunUntil([this] { return !W->lblZ->text().isEmpty(); }, 20)) << Dump();
  EXPECT_GT(W->SignalIn()->GetAttenuationStep(0), 0);
  EXPECT_EQ(Result(), "Lx= 2.2 mH") << Dump();
  EXPECT_NEAR(FittedL(), 2.2e-3, 2.2e-3 * 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProgramOnMixer,
    ::testing::Values(MixerKind{"TwoChannelVolumes", MixerWith(false, false, false)},
                      MixerKind{"OneValueForBothChannels", MixerWith(true, false, false)},
                      MixerKind{"MonoSourceLines", MixerWith(false, true, false)},
                      MixerKind{"DbStepsOf1point5dB", MixerWith(false, false, true)}),
    [](const ::testing::TestParamInfo<MixerKind>& info) { return std::string(info.param.name); });

TEST_F(Program, AFirstStartWritesAllSevenKeysAtTheFirstClose) {
  Start();
  EXPECT_FALSE(W->close());
  // The file is complete after the first close, while the window still exists. The whole text is
  // compared, so the order of the keys counts too.
  EXPECT_EQ(ReadAll(Files.Settings),
            "[Varnel]\nOutput=0\nSourceOut=0\nInput=0\nSourceIn=0\nReference resistor=10\n"
            "Swap L<->R=0\nRun mode=0\n");
}

TEST_F(Program, AStoredResistorOfFourPointSevenIsShownAndUsedUnderACommaLocale) {
  // Comma has to live through the whole test. Under such a locale, C number parsing would stop at
  // the point and read 4.7 as 4.
  TCommaLocale Comma;
  if (!Comma.Active()) GTEST_SKIP() << "no comma locale could be made";
  {
    // The inner block closes the stream, so the text is on disk before the program reads it.
    std::ofstream Out(Files.Settings);
    Out << "[Varnel]\nReference resistor=4.7\n";
  }
  sim::Config C = Shorted();
  // The card gets the same resistor as the settings, so that the program's reading and the
  // simulated circuit agree.
  C.r = 4.7L;
  Start(C);
  EXPECT_EQ(W->edR->text(), "4.7");
  // The expected value is the double 4.7 widened, which differs from 4.7L in its last digits.
  EXPECT_EQ(W->RefResistor(), static_cast<long double>(4.7));
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  Measure();
  EXPECT_EQ(Result(), "Lx= 2.2 mH") << Dump();
  EXPECT_NEAR(FittedL(), 2.2e-3, 2.2e-3 * 0.002);
}

TEST_F(Program, GarbageInTheSettingsGivesTheDefaults) {
  {
    std::ofstream Out(Files.Settings);
    // The values fail in different ways: no number, a negative index, an index beyond the only
    // device, and hexadecimal.
    Out << "[Varnel]\nOutput=abc\nSourceOut=-3\nInput=7\nSourceIn=0x99\n"
           "Reference resistor=ten\nSwap L<->R=maybe\nRun mode=1\n";
  }
  Start();
  EXPECT_EQ(W->cbOut->currentIndex(), 0);
  EXPECT_EQ(W->cbOutSrc->currentText(), "Wave");
  EXPECT_EQ(W->cbIn->currentIndex(), 0);
  EXPECT_EQ(W->cbInSrc->currentText(), "Line");
  EXPECT_EQ(W->edR->text(), "10");
  EXPECT_FALSE(W->cbSwap->isChecked());
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 0);  // the run mode is never read back
  EXPECT_TRUE(Logged("- Creation is done. -"));
}

TEST_F(Program, EveryStoredValueThatIsNotUsedIsSaidInRedWithItsLine) {
  {
    std::ofstream Out(Files.Settings);
    Out << "[Varnel]\nOutput=abc\n  Reference resistor=1e-12\nSwap L<->R=maybe\n";
  }
  Start();
  const std::string File = "Settings file " + Files.Settings + ", line ";
  const std::vector<std::string> Lines = {
      File + "2: 'Output=abc' is not a whole number; the current choice is kept",
      File +
          "3: 'Reference resistor=1e-12' is refused: R must lie between 1 mOhm and 10 MOhm; "
          "R stays 10 Ohm",
      File + "4: 'Swap L<->R=maybe' is not 0 or 1; Swap stays as it is"};
  EXPECT_TRUE(LoggedInOrder(Lines)) << Dump();
  // The colour is read from the first fragment of each matching line. Should no line match, the
  // loop checks nothing, and the order check above is what fails.
  for (QTextBlock B = W->reMes->document()->firstBlock(); B.isValid(); B = B.next()) {
    if (B.text().startsWith("Settings file")) {
      EXPECT_EQ(B.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
    }
  }
  EXPECT_EQ(W->edR->text(), "10");
  EXPECT_EQ(W->RefResistor(), 10);
}

TEST_F(Program, TheFirstCloseLeavesOnlyTheLogAndTheSecondCloses) {
  Start();
  EXPECT_FALSE(W->close());
  EXPECT_TRUE(EndsTheLog({"- Destruction is done. -", "Close the window again to quit."}));
  EXPECT_TRUE(LoggedInOrder({"WaveIn destroyed.", "MixerIn destroyed.", "CalibrIn destroyed.",
                             "WaveOut destroyed.", "MixerOut destroyed."}))
      << Dump();
  EXPECT_EQ(W->SignalIn(), nullptr);
  EXPECT_EQ(W->SignalOut(), nullptr);
  // With the chains gone, the log fills the whole window.
  EXPECT_EQ(W->reMes->geometry(), W->rect());
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(platform::Accounts().allocations, 0);
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_TRUE(W->close());
  W.reset();
}

TEST_F(Program, ACloseDuringASourceSwitchWaitsForTheSwitchToReturn) {
  Start();
  // The switch probes the new source's volume and lets pending messages in meanwhile: the
  // close request arrives inside it.
  QTimer::singleShot(0, W.get(), [this] { W->close(); });
  W->cbInSrc->setCurrentIndex(2);
  W->cbInSrcChange();
  EXPECT_NE(W->SignalIn(), nullptr) << "the chains outlive the handler";
  EXPECT_EQ(W->cbInSrc->currentIndex(), W->SignalIn()->GetSource());
  // The close held back during the switch is carried out from the event loop, so it needs a wait.
  // It counts as the first close, and the one below then succeeds.
  ASSERT_TRUE(RunUntil([this] { return Logged("- Destruction is done. -"); }, 5)) << Dump();
  EXPECT_EQ(W->SignalIn(), nullptr);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_TRUE(W->close());
  W.reset();
}

TEST_F(Program, ACloseDuringAStartThatAlignsTheRatesWaitsForTheStartToReturn) {
  Start();
  W->rgRunMode->Button(1)->click();
  // The input, at 48000 Hz, goes down to the output's rate with a test open, which lets
  // pending messages in: the close request arrives inside the start.
  W->SignalOut()->SetSampleRate(44100);
  QTimer::singleShot(0, W.get(), [this] { W->close(); });
  ClickStart();
  // This stops the test on a null chain, since the next line reads through it.
  ASSERT_NE(W->SignalIn(), nullptr) << "the chains outlive the handler";
  EXPECT_EQ(W->SignalIn()->GetSampleRate(), 44100u);
  ASSERT_TRUE(RunUntil([this] { return Logged("- Destruction is done. -"); }, 5)) << Dump();
  EXPECT_EQ(W->SignalIn(), nullptr);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(platform::Accounts().allocations, 0);
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_TRUE(W->close());
  W.reset();
}

TEST_F(Program, EveryMixerControlIsGivenBackAfterARun) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  Measure(1);
  CloseTwice();
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(platform::Accounts().allocations, 0);
}

TEST_F(Program, ClosingDuringAMeasurementStopsItAndGivesEverythingBack) {
  Start();
  Calibrate();
  ASSERT_TRUE(W->SimPanel->SetComponent("2.2mH"));
  Measure(1);
  EXPECT_FALSE(W->close());
  EXPECT_TRUE(EndsTheLog({"- Destruction is done. -", "Close the window again to quit."}));
  EXPECT_TRUE(Logged("WaveIn: Stop.")) << Dump();
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(platform::Accounts().allocations, 0);
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_TRUE(W->close());
  W.reset();
}

TEST_F(Program, ClosingDuringACalibrationEndsItWithoutStartingTheNextStage) {
  Start();
  ClickStart();
  // The button says Stop once the first stage is running, so the close falls before the amplitude
  // stage.
  ASSERT_TRUE(RunUntil([this] { return W->btnStart->text() == "Stop"; }, 5)) << Dump();
  EXPECT_FALSE(W->close());
  EXPECT_FALSE(Logged("Amplitude calibration...")) << Dump();
  EXPECT_TRUE(EndsTheLog({"- Destruction is done. -", "Close the window again to quit."}));
  EXPECT_EQ(platform::Accounts().OpenHandles(), 0);
  EXPECT_EQ(sim::Mixer()->Values(), MixerBefore);
  EXPECT_TRUE(W->close());
  W.reset();
}
