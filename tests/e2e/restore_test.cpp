// What the settings file holds is what the program starts with: the devices, the mixer sources
// and Swap stored at the last close, and the number locale given back at the close.
#include <QTextBlock>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/drivers/sim/sim_driver.h"
#include "platform/registry.h"
#include "tests/app/comma_locale.h"
#include "tests/e2e/e2e_support.h"

namespace {

// A second card after the simulated one: wave devices that open and move no frames, no mixer.
class QuietStream : public platform::WaveStream {
 public:
  MMRESULT Start() override { return MMSYSERR_NOERROR; }
  MMRESULT Stop() override { return MMSYSERR_NOERROR; }
};

class SecondCard : public platform::Driver {
 public:
  std::string Name() const override { return "Second card"; }
  unsigned WaveInCount() override { return 1; }
  unsigned WaveOutCount() override { return 1; }
  MMRESULT WaveInCaps(unsigned, WAVEINCAPSA& caps) override { return Caps(caps); }
  MMRESULT WaveOutCaps(unsigned, WAVEOUTCAPSA& caps) override { return Caps(caps); }
  MMRESULT OpenWaveIn(unsigned, const WAVEFORMATEX&, DWORD, platform::WaveSink&,
                      std::unique_ptr<platform::WaveStream>& stream) override {
    stream = std::make_unique<QuietStream>();
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenWaveOut(unsigned, const WAVEFORMATEX&, DWORD, platform::WaveSource&,
                       std::unique_ptr<platform::WaveStream>& stream) override {
    stream = std::make_unique<QuietStream>();
    return MMSYSERR_NOERROR;
  }
  unsigned MixerCount() override { return 0; }
  platform::MixerDevice* Mixer(unsigned) override { return nullptr; }
  int MixerOfWaveIn(unsigned) override { return -1; }
  int MixerOfWaveOut(unsigned) override { return -1; }

 private:
  template <class TCaps>
  static MMRESULT Caps(TCaps& caps) {
    caps = {};
    std::snprintf(caps.szPname, sizeof caps.szPname, "Second card");
    caps.dwFormats = 0xFFF;
    caps.wChannels = 2;
    return MMSYSERR_NOERROR;
  }
};

class Restore : public Program {
 protected:
  void Store(const std::string& Keys) { std::ofstream(Files.Settings) << "[Varnel]\n" << Keys; }
};

}  // namespace

TEST_F(Restore, TheStoredDevicesAreChosenOverTheChainsOwnChoice) {
  Store("Output=1\nInput=1\n");
  std::vector<std::unique_ptr<platform::Driver>> Drivers;
  Drivers.push_back(sim::MakeSimDriver(Shorted()));
  Drivers.push_back(std::make_unique<SecondCard>());
  platform::SetDrivers(std::move(Drivers));
  W = std::make_unique<TfmLCR>(Files);
  W->DelayTimer->stop();
  W->OnDelayTimer();
  EXPECT_EQ(W->SignalOut()->GetDevice(), 1) << Dump();
  EXPECT_EQ(W->SignalIn()->GetDevice(), 1) << Dump();
  EXPECT_EQ(W->cbOut->currentIndex(), 1);
  EXPECT_EQ(W->cbIn->currentIndex(), 1);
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
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_FALSE(W->close());
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
  W.reset();
}

TEST_F(Restore, WhereTheSettingsNowLiveIsSaidAtStartUp) {
  Files.Note = "Settings: /opt/varnel/varnel.ini cannot be written; the settings are read from "
               "and saved to " + Files.Settings + ".";
  Start();
  EXPECT_TRUE(LoggedInOrder({Files.Note, "- Creation is done. -"})) << Dump();
}
