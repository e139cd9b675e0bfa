// A message window that records what is posted to it, and a wave buffer with its own memory: for
// tests that drive the multimedia calls directly.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/msgwindow.h"

namespace testsupport {

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class Recorder : public MessageWindow {
 public:
  std::vector<Message> received;
  std::function<void(const Message&)> onMessage;  // called for each message as it arrives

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
    if (onMessage) onMessage(received.back());
  }
};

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

}  // namespace testsupport
