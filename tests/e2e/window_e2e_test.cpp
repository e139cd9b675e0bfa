// The window as an instrument's face, on the simulated card in free-running time: the fixture's
// panel, the check of the short after a calibration, the reading panel during a run.
#include "tests/e2e/e2e_support.h"

#include <QTextBlock>

#include <fstream>
#include <regex>

#include "tests/support/file_text.h"

using testsupport::ReadAll;

namespace {

// The value of "Name = 999.999 \xB5H ..." in the panel's text, in base units; NaN when absent.
double QuantityOf(const std::string& Text, const std::string& Name) {
  const std::size_t At = Text.find(Name);
  if (At == std::string::npos) return NAN;
  char* End = nullptr;
  const double V = std::strtod(Text.c_str() + At + Name.size(), &End);
  const std::string Unit(End);
  const std::pair<const char*, double> Prefixes[] = {
      {" m", 1e-3}, {" \xB5", 1e-6}, {" n", 1e-9}, {" k", 1e3}, {" M", 1e6}};
  for (const auto& [P, Scale] : Prefixes)
    if (Unit.rfind(P, 0) == 0) return V * Scale;
  return V;
}

}  // namespace

TEST_F(Program, TheFixturesPanelCanBeReopenedAndSetsTheFixturesR) {
  Start();
  ASSERT_NE(W->SimPanel, nullptr);
  EXPECT_FALSE(W->btnFixture->isHidden());
  W->SimPanel->close();
  EXPECT_FALSE(W->SimPanel->isVisible());
  W->show();
  W->btnFixture->click();
  EXPECT_TRUE(W->SimPanel->isVisible());
  EXPECT_EQ(W->SimPanel->edFixtureR->text(), "10");
  EXPECT_TRUE(W->SimPanel->SetFixtureR("4.7"));
  EXPECT_EQ(static_cast<double>(sim::Card()->GetConfig().r), 4.7);
  EXPECT_FALSE(W->SimPanel->SetFixtureR("abc"));
  EXPECT_FALSE(W->SimPanel->SetFixtureR("-1"));
  EXPECT_EQ(static_cast<double>(sim::Card()->GetConfig().r), 4.7);
  // Kept for the next start, in the simulator's own section.
  CloseTwice();
  EXPECT_NE(ReadAll(Files.Settings).find("R=4.7"), std::string::npos) << ReadAll(Files.Settings);
}

TEST_F(Program, CalibratingWithAPartConnectedFailsTheCheckOfTheShort) {
  sim::Config Card = Shorted();
  Card.zx = "1mH";
  Start(Card);
  // As on a real card, where nobody switches the terminals (the Start button shorts the
  // simulated card's fixture).
  W->btnStartCalibrationClick();
  ASSERT_TRUE(RunUntil([this] {
    for (const std::string& L : Log())
      if (L.rfind("The terminals do not look shorted: |Z| = ", 0) == 0) return true;
    return Logged("Calibration done.");
  })) << Dump();
  WaitIdle();
  EXPECT_FALSE(Logged("Calibration done.")) << Dump();
  EXPECT_TRUE(LoggedInOrder(
      {"Offset calibration...", "Amplitude calibration...", "Checking the short..."}));
  QTextBlock Line = W->reMes->document()->firstBlock();
  while (Line.isValid() && !Line.text().startsWith("The terminals do not look shorted"))
    Line = Line.next();
  ASSERT_TRUE(Line.isValid());
  EXPECT_TRUE(Line.text().endsWith("Short them and calibrate again.")) << Dump();
  EXPECT_EQ(Line.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 0);
  EXPECT_FALSE(W->ShCC->isHidden());
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::None);
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration, "Not calibrated");
  EXPECT_TRUE(W->ReadingPanel->pbCalibration->isHidden());
}

// A calibration made with a part still connected fails its check: the calibration before it
// stays in use, under its own name, and measurements read with it.
TEST_F(Program, AFailedCheckLeavesTheEarlierCalibrationInUseAndNamed) {
  Start();
  Calibrate();
  const std::string Before = W->ReadingPanel->Texts().Calibration;
  ASSERT_EQ(Before.rfind("Calibrated ", 0), 0u) << Before;
  ASSERT_TRUE(W->SimPanel->SetComponent("1mH+2R"));
  W->rgRunMode->Button(0)->click();
  W->btnStartCalibrationClick();  // on the fixture as it is, as on a real card
  ASSERT_TRUE(RunUntil([this] {
    for (const std::string& L : Log())
      if (L.rfind("The terminals do not look shorted: |Z| = ", 0) == 0) return true;
    return CountLogged("Calibration done.") > 1;
  })) << Dump();
  WaitIdle();
  EXPECT_EQ(CountLogged("Calibration done."), 1) << Dump();
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 0);
  EXPECT_EQ(W->Run().StartAction(), TStartAction::StartCalibration);
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration, Before);

  W->rgRunMode->Button(1)->click();
  Measure(2);
  const TPanelTexts Reading = W->ReadingPanel->Texts();
  EXPECT_NEAR(QuantityOf(Reading.Main, "L = "), 1e-3, 1e-3 * 0.002) << Reading.Main;
  EXPECT_NEAR(QuantityOf(Reading.Secondary, "Rs = "), 2, 2 * 0.002) << Reading.Secondary;
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration, Before);
}

TEST_F(Program, TheReadingPanelShowsTheRunsReadingAndGoesStaleWhenItStops) {
  Start();
  ClickStart();
  // The calibration's progress shows while it runs.
  ASSERT_TRUE(RunUntil([this] { return !W->ReadingPanel->pbCalibration->isHidden(); }, 5));
  EXPECT_EQ(W->ReadingPanel->lblProgress->text().left(19), "Offset calibration:");
  ASSERT_TRUE(RunUntil([this] { return Logged("Calibration done."); })) << Dump();
  WaitIdle();
  EXPECT_TRUE(W->ReadingPanel->pbCalibration->isHidden());
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration.rfind("Calibrated ", 0), 0u);

  ASSERT_TRUE(W->SimPanel->SetComponent("1mH+2R"));
  Measure(2);
  const TPanelTexts Running = W->ReadingPanel->Texts();
  EXPECT_NEAR(QuantityOf(Running.Main, "L = "), 1e-3, 1e-3 * 0.002) << Running.Main;
  EXPECT_NEAR(QuantityOf(Running.Secondary, "Rs = "), 2, 2 * 0.002) << Running.Secondary;
  EXPECT_EQ(Running.Made.rfind("R = 10 Ohm", 0), 0u);
  EXPECT_FALSE(Running.Stale);
  EXPECT_EQ(W->ReadingPanel->lblMain->text().toLatin1().toStdString(), Running.Main);

  W->edR->setText("4.7");  // a reading made with another R
  emit W->edR->editingFinished();
  EXPECT_TRUE(W->ReadingPanel->Texts().Stale);
  W->edR->setText("10");
  emit W->edR->editingFinished();
  EXPECT_FALSE(W->ReadingPanel->Texts().Stale);
  ClickStart();
  ASSERT_TRUE(RunUntil([this] { return W->btnStart->text() == "Start"; }, 5));
  EXPECT_TRUE(W->ReadingPanel->Texts().Stale);
  EXPECT_EQ(W->ReadingPanel->Texts().Main, Running.Main);
}

TEST_F(Program, ACalibrationIsKeptForTheNextStartAndADamagedOneIsIgnored) {
  Start();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::None);
  Calibrate();
  ASSERT_EQ(W->CalibrationState(), reading::Calibration::Current);
  const std::string File = W->CalibrationFile();
  CloseTwice();
  const std::string Saved = ReadAll(File);
  ASSERT_FALSE(Saved.empty());

  // The next program object starts calibrated, for the same card, sources, rate and format.
  Start();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current) << Dump();
  EXPECT_EQ(CountLogged("- Creation is done. -"), 1);
  EXPECT_TRUE(LoggedInOrder({"SignalIn: Created.", "- Creation is done. -"}));
  bool Loaded = false;
  for (const std::string& L : Log())
    Loaded =
        Loaded || (L.rfind("Calibration of ", 0) == 0 && L.find(" loaded.") != std::string::npos);
  EXPECT_TRUE(Loaded) << Dump();
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration.rfind("Calibrated ", 0), 0u);
  // The line names the date the file was made, which the instrument read with it.
  const std::regex Dated(R"(Calibration of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d loaded\.)");
  int DatedLines = 0;
  for (const std::string& L : Log()) DatedLines += std::regex_match(L, Dated);
  EXPECT_EQ(DatedLines, 1) << Dump();
  CloseTwice();

  // A damaged file: one red line, and the program starts uncalibrated.
  {
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out << Saved.substr(0, Saved.size() / 2) << "garbage\n";
  }
  Start();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::None);
  int Lines = 0;
  for (const std::string& L : Log())
    Lines += L.rfind("The saved calibration is not used: ", 0) == 0;
  EXPECT_EQ(Lines, 1) << Dump();
  EXPECT_EQ(W->ReadingPanel->Texts().Calibration, "Not calibrated");
}

TEST_F(Program, AShortPassesItsCheckOnATypicalCard) {
  // The channels' different filters and sampling instants leave more than noise after the
  // gain calibration; a real short must still pass.
  sim::Config Card = Shorted();
  sim::ApplyProfile(sim::Profile::Typical, Card);
  Start(Card);
  Calibrate();
  EXPECT_EQ(W->CalibrationState(), reading::Calibration::Current);
  EXPECT_EQ(W->rgRunMode->ItemIndex(), 1);
}
