// The window as an instrument's face, on the simulated card in free-running time: the fixture's
// panel, the check of the short after a calibration, the reading panel during a run.
#include "tests/e2e/e2e_support.h"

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
