// Looks at captured blocks for the two wiring faults that otherwise only show as empty readings:
// an input channel without signal (a silent source, an idle monitor, the wrong input), and two
// channels equal to the last bit (a mono source doubled to stereo). Each fault is said once per
// run. Namespaced module in the style of platform/ and engine/.
#pragma once

#include <cstddef>
#include <string>

#include "engine/types.h"

namespace input {

enum class InputFault { None, Silent, Identical };

struct BlockVerdict {
  InputFault fault = InputFault::None;
  int channel = -1;  // the silent channel; kBothChannels when both are
};

constexpr int kBothChannels = 2;

// A channel is silent when its level about its mean stays within a few quantisation steps of a
// converter of `bits` bits, the floor that an input without signal shows.
long double SilenceThreshold(unsigned bits);
// The first fault of the block: silent channels first, then identical channels 0 and 1.
BlockVerdict JudgeBlock(const TDataMatrix& data, unsigned bits);

// "0 (left)", "1 (right)", or the number of any other channel.
std::string ChannelName(int channel);

// What the user is told to do about either fault.
extern const char* const kInputHint;

// Says each fault once between two Reset calls, once it has lasted kPersistSeconds of blocks in
// a row: the first blocks of a run may be silent before the played signal comes round (a sound
// server takes up to two seconds).
class InputWatch {
 public:
  static constexpr unsigned kPersistSeconds = 3;

  void Reset();
  // The error line for the block's fault when it was not said before in this run, else "".
  std::string Inspect(const TDataMatrix& data, unsigned bits, unsigned rate);

 private:
  bool silentSaid_[2] = {false, false};
  bool identicalSaid_ = false;
  InputFault lastFault_ = InputFault::None;
  int lastChannel_ = -1;
  std::size_t faultFrames_ = 0;  // frames in a row with the same fault
};

}  // namespace input
