// The wave output device under test on the simulated card, with counting event handlers and
// the bytes its buffers must hold.
#pragma once

#include <memory>
#include <vector>

#include "output/uWaveOut.h"
#include "tests/input/wave_test_support.h"

namespace wavetest {

class WaveOutTest : public WaveFixture {
 protected:
  void TearDown() override {
    out.reset();
    WaveFixture::TearDown();
  }

  // A card whose negotiation ends at 44100 Hz.
  void Use44100(DWORD formats = 0xFFF) {
    sim::Config config = SteppedConfig();
    config.rates = {11025, 22050, 44100};
    config.outFormats = formats;
    UseCard(config);
  }

  TWaveOut& Create() {
    out = std::make_unique<TWaveOut>(nullptr, success, Sink());
    out->FOnStart = [this](void*) { ++starts; };
    out->FOnStop = [this](void*) { ++stops; };
    return *out;
  }

  TWaveOut& Playing() {
    if (!out) Create();
    out->MultiSin(9, 1, 1024);
    Pump();
    return *out;
  }

  // The bytes a buffer must hold: period frames 1, 2, ..., L-1, 0, converted per channel.
  std::vector<unsigned char> PeriodBytes(TSampleWriter convert) const {
    const std::size_t L = out->FData[0].size(), channels = out->FData.size();
    const std::size_t bytes = out->FFormat.wBitsPerSample / 8u;
    std::vector<unsigned char> b(L * channels * bytes);
    for (std::size_t n = 0; n < L; ++n)
      for (std::size_t c = 0; c < channels; ++c)
        convert(&b[(channels * n + c) * bytes], out->FData[c][(n + 1) % L]);
    return b;
  }
  static std::vector<unsigned char> Bytes(const WAVEHDR& h) {
    return std::vector<unsigned char>(h.lpData, h.lpData + h.dwBufferLength);
  }

  std::unique_ptr<TWaveOut> out;
  bool success = false;
  int starts = 0, stops = 0;
};

}  // namespace wavetest
