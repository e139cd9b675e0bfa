// What the settings file holds is what the program starts with: the devices, the mixer sources
// and Swap stored at the last close, and the number locale given back at the close.
#include <QTextBlock>

#include <clocale>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/drivers/sim/sim_driver.h"
#include "platform/registry.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/plain_cards.h"

namespace {

// Writes a settings file before the window exists, then checks what start-up made of it in both
// the chains and the boxes that show them. The order matters, because the file is read during
// start-up and later changes would go unseen.
class Restore : public Program {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // Keys must bring their own line ends.
  void Store(const std::string& Keys) { std::ofstream(Files.Settings) << "[Varnel]\n" << Keys; }
};

}  // namespace

TEST_F(Restore, TheStoredDevicesAreChosenOverTheChainsOwnChoice) {
  Store("Output=1\nInput=1\n");
  std::vector<std::unique_ptr<platform::Driver>> Drivers;
  Drivers.push_back(sim::MakeSimDriver(Shorted()));
  // The position in the list is the device number, so the stored 1 means this card and 0 the
  // simulator.
  Drivers.push_back(std::make_unique<testsupport::PlainCard>("Second card"));  // no mixer
  platform::SetDrivers(std::move(Drivers));
  W = std::make_unique<TfmLCR>(Files);
  W->DelayTimer->stop();
  W->OnDelayTimer();
  EXPECT_EQ(W->SignalOut()->GetDevice(), 1) << Dump();
  EXPECT_EQ(W->SignalIn()->GetDevice(), 1) << Dump();
  EXPECT_EQ(W->cbOut->currentIndex(), 1);
  EXPECT_EQ(W->cbIn->currentIndex(), 1);
  // The window must let go of its devices before the drivers are reset; the fixture's destructor
  // would come too late.
  CloseTwice();
  platform::ResetDrivers();
}

TEST_F(Restore, TheStoredSourcesAndSwapAreApplied) {
  Store("SourceOut=1\nSourceIn=2\nSwap L<->R=1\n");
  Start();
  EXPECT_EQ(W->SignalOut()->GetSource(), 1);
  EXPECT_EQ(W->cbOutSrc->currentIndex(), 1);
  EXPECT_EQ(W->SignalIn()->GetSource(), 2);
  EXPECT_EQ(W->cbInSrc->currentText(), "Aux");
  EXPECT_TRUE(W->cbSwap->isChecked());
}

TEST_F(Restore, TheNumberLocaleIsGivenBackAtTheClose) {
  TCommaLocale Comma;
  if (!Comma.Active()) GTEST_SKIP() << "no comma locale could be made";
  Start();
  // A null name only asks for the current locale and changes nothing.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_FALSE(W->close());
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
  W.reset();
}

TEST_F(Restore, WhereTheSettingsNowLiveIsSaidAtStartUp) {
  Files.Note =
      "Settings: /opt/varnel/varnel.ini cannot be written; the settings are read from "
      "and saved to " +
      Files.Settings + ".";
  Start();
  EXPECT_TRUE(LoggedInOrder({Files.Note, "- Creation is done. -"})) << Dump();
}
