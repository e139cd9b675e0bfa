// Looks at captured blocks for the two wiring faults that otherwise only show as empty readings:
// an input channel without signal (a silent source, an idle monitor, the wrong input), and two
// channels equal to the last bit (a mono source doubled to stereo). Each fault is said once per
// run. Namespaced module in the style of platform/ and engine/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/types.h"

namespace input {

enum class InputFault { None, Silent, Identical };

// What the level test and the input watch need of a block, gathered in the pass that converts
// it: per channel the peak and the level about the mean, and whether channels 0 and 1 are equal
// to the last bit. Sized once per open; a block allocates nothing.
class BlockLevels {
 public:
  // One channel's figures, gathered sample by sample.
  struct Channel {
    std::size_t count = 0;
    long double reference = 0, low = 0, high = 0;
    // About the first sample, so that a large offset does not swamp a small level; in double,
    // which holds the sums of a 16-bit block exactly.
    double sum = 0, squares = 0;
    void Add(long double x) {
      if (count++ == 0) reference = low = high = x;
      if (x > high) high = x;
      if (x < low) low = x;
      const double d = static_cast<double>(x - reference);
      sum += d;
      squares += d * d;
    }
  };

  void Start(std::size_t channels);
  void Add(std::size_t channel, long double x) { channels_[channel].Add(x); }
  void Put(std::size_t channel, const Channel& figures) { channels_[channel] = figures; }
  void SetIdentical(bool identical) { identical_ = identical; }
  // The same figures from a whole block, channel by channel.
  static BlockLevels Of(const TDataMatrix& data);

  std::size_t Channels() const { return channels_.size(); }
  std::size_t Frames() const { return channels_.empty() ? 0 : channels_[0].count; }
  long double Peak(std::size_t channel) const;
  // Root mean square about the mean.
  long double AcLevel(std::size_t channel) const;
  bool Identical() const { return identical_; }

 private:
  std::vector<Channel> channels_;
  bool identical_ = false;
};

struct BlockVerdict {
  InputFault fault = InputFault::None;
  int channel = -1;  // the silent channel; kBothChannels when both are
};

constexpr int kBothChannels = 2;

// A channel is silent when its level about its mean stays within a few quantisation steps of a
// converter of `bits` bits, the floor that an input without signal shows; for formats wider
// than 16 bits, the 16-bit floor.
long double SilenceThreshold(unsigned bits);
// The first fault of the block: silent channels first, then identical channels 0 and 1.
BlockVerdict JudgeBlock(const TDataMatrix& data, unsigned bits);
BlockVerdict JudgeBlock(const BlockLevels& levels, unsigned bits);

// "0 (left)", "1 (right)", or the number of any other channel.
std::string ChannelName(int channel);

// What the user is told to do about either fault.
extern const char* const kInputHint;
// What to check when one channel is silent and the other hears the stimulus: open terminals (a
// reading of OPEN) leave the node between Zx and R without signal, and the source is the right one.
extern const char* const kOneChannelHint;

// Says each fault once between two Reset calls, once it has lasted kPersistSeconds of blocks in
// a row: the first blocks of a run may be silent before the played signal comes round (a sound
// server takes up to two seconds).
class InputWatch {
 public:
  static constexpr unsigned kPersistSeconds = 3;

  void Reset();
  // The error line for the block's fault when it was not said before in this run, else "".
  std::string Inspect(const TDataMatrix& data, unsigned bits, unsigned rate);
  std::string Inspect(const BlockLevels& levels, unsigned bits, unsigned rate);

 private:
  bool silentSaid_[2] = {false, false};
  bool identicalSaid_ = false;
  InputFault lastFault_ = InputFault::None;
  int lastChannel_ = -1;
  std::size_t faultFrames_ = 0;  // frames in a row with the same fault
};

}  // namespace input
