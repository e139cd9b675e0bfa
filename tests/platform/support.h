// Shared set-up of the platform tests: a Qt application for the whole run, a window that records
// what is posted to it, and a stepped simulated card with the fixture wired straight through.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/drivers/sim/sim.h"
#include "platform/msgwindow.h"

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class Recorder : public MessageWindow {
 public:
  std::vector<Message> received;
  std::vector<WAVEHDR*> Headers(UINT message) const {
    std::vector<WAVEHDR*> result;
    for (const Message& m : received)
      if (m.message == message) result.push_back(reinterpret_cast<WAVEHDR*>(m.lParam));
    return result;
  }
  std::size_t Count(UINT message) const { return Headers(message).size(); }

 protected:
  void WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    received.push_back({message, wParam, lParam});
  }
};

// A prepared-able buffer with its own memory.
struct Buffer {
  explicit Buffer(std::size_t bytes, DWORD flags = 0, DWORD loops = 0) : data(bytes) {
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(bytes);
    header.dwFlags = flags;
    header.dwLoops = loops;
  }
  std::vector<char> data;
  WAVEHDR header{};
};

WAVEFORMATEX Format(DWORD rate = 48000, WORD bits = 16, WORD channels = 2);

// Noise off, offsets 0, unit path gains, fixture wired to the input, stepped clock.
sim::Config QuietConfig();
sim::SimCard& UseQuietCard(const sim::Config& config = QuietConfig());
