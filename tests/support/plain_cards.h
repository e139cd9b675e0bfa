// Two plain sound cards for the tests that need a second device to choose: each has one wave
// input and one wave output that open in any format and start, but never move a frame, and no
// mixer. The platform core keeps the queues and notifications as for any driver.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/driver.h"
#include "platform/registry.h"

namespace testsupport {

class PlainCard : public platform::Driver {
 public:
  explicit PlainCard(std::string name) : name_(std::move(name)) {}

  std::string Name() const override { return name_; }
  unsigned WaveInCount() override { return 1; }
  unsigned WaveOutCount() override { return 1; }
  MMRESULT WaveInCaps(unsigned, WAVEINCAPSA& caps) override { return Fill(caps); }
  MMRESULT WaveOutCaps(unsigned, WAVEOUTCAPSA& caps) override { return Fill(caps); }
  MMRESULT OpenWaveIn(unsigned, const WAVEFORMATEX&, DWORD, platform::WaveSink&,
                      std::unique_ptr<platform::WaveStream>& stream) override {
    stream = std::make_unique<Idle>();
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenWaveOut(unsigned, const WAVEFORMATEX&, DWORD, platform::WaveSource&,
                       std::unique_ptr<platform::WaveStream>& stream) override {
    stream = std::make_unique<Idle>();
    return MMSYSERR_NOERROR;
  }
  unsigned MixerCount() override { return 0; }
  platform::MixerDevice* Mixer(unsigned) override { return nullptr; }
  int MixerOfWaveIn(unsigned) override { return -1; }
  int MixerOfWaveOut(unsigned) override { return -1; }

 private:
  struct Idle : platform::WaveStream {
    MMRESULT Start() override { return MMSYSERR_NOERROR; }
    MMRESULT Stop() override { return MMSYSERR_NOERROR; }
  };
  template <typename Caps>
  MMRESULT Fill(Caps& caps) const {
    std::strncpy(caps.szPname, name_.c_str(), sizeof(caps.szPname) - 1);
    caps.dwFormats = 0xFFF;
    caps.wChannels = 2;
    return MMSYSERR_NOERROR;
  }
  std::string name_;
};

// Devices 0 and 1 of both directions, instead of the simulated card; nothing may be open.
inline void UsePlainCards() {
  std::vector<std::unique_ptr<platform::Driver>> drivers;
  drivers.push_back(std::make_unique<PlainCard>("First card"));
  drivers.push_back(std::make_unique<PlainCard>("Second card"));
  platform::SetDrivers(std::move(drivers));
}

}  // namespace testsupport
