// The wave input device under test on the simulated card, with counting event handlers.
#pragma once

#include <memory>

#include "input/uWaveIn.h"
#include "tests/input/wave_test_support.h"

namespace wavetest {

class WaveInTest : public WaveFixture {
 protected:
  void TearDown() override {
    in.reset();
    WaveFixture::TearDown();
  }

  TWaveIn& Create() {
    in = std::make_unique<TWaveIn>(nullptr, success, Sink());
    return *in;
  }

  // Opens (creating the device first if need be) and delivers the open notification; blocks go
  // to a counting handler.
  TWaveIn& Capturing(std::uint32_t blockSize = 1024) {
    if (!in) Create();
    in->SetBlockSize(blockSize);
    in->FOnData = [this](TDataMatrix& Data) {
      ++blocks;
      lastBlock = Data;
      return dataResult;
    };
    in->FOnStart = [this](void*) { ++starts; };
    in->FOnStop = [this](void*) { ++stops; };
    in->FOnRestart = [this](void*) { ++restarts; };
    in->Open();
    Pump();
    return *in;
  }

  // Frames until the next capture buffer is filled, counted from a (re)start.
  std::size_t FirstBlock() const { return in->FFalseLength + in->FBlockSize; }

  std::unique_ptr<TWaveIn> in;
  bool success = false;
  int blocks = 0, starts = 0, stops = 0, restarts = 0;
  std::int32_t dataResult = 0;
  TDataMatrix lastBlock;
};

}  // namespace wavetest
