#include "input/input_check.h"

#include <cmath>

namespace input {

std::string ChannelName(int channel) {
  if (channel == 0) return "0 (left)";
  if (channel == 1) return "1 (right)";
  return std::to_string(channel);
}

const char* const kOneChannelHint =
    "the terminals of Zx may be open (no current flows through R), or this input is not wired "
    "to the fixture.";

const char* const kInputHint =
    "choose the line input of the card, not a monitor or a microphone; it must be stereo.";

void BlockLevels::Start(std::size_t channels) {
  channels_.assign(channels, Channel{});
  identical_ = false;
}

BlockLevels BlockLevels::Of(const TDataMatrix& data) {
  BlockLevels levels;
  levels.Start(data.size());
  for (std::size_t c = 0; c < data.size(); ++c)
    for (long double x : data[c]) levels.Add(c, x);
  levels.SetIdentical(data.size() >= 2 && !data[0].empty() && data[0] == data[1]);
  return levels;
}

long double BlockLevels::Peak(std::size_t channel) const {
  const Channel& c = channels_[channel];
  return c.high > -c.low ? c.high : -c.low;
}

long double BlockLevels::AcLevel(std::size_t channel) const {
  const Channel& c = channels_[channel];
  if (c.count == 0) return 0;
  const double n = static_cast<double>(c.count);
  const double spread = c.squares - c.sum * c.sum / n;
  return spread > 0 ? std::sqrt(spread / n) : 0;
}

long double SilenceThreshold(unsigned bits) {
  // Four steps of the converter: above what an unconnected input or a digital zero gives, far
  // below any test signal the level control lets through. A wider format does not lower it
  // below the 16-bit figure: an unconnected input's analogue noise (about -100 dBFS on a good
  // card) lies far above four steps of 24 bits, and a server's floats carry a 16-bit card's
  // noise as it is.
  const unsigned b = bits == 0 || bits > 16 ? 16 : bits;
  return 4 * std::ldexp(1.0L, -static_cast<int>(b - 1));
}

BlockVerdict JudgeBlock(const TDataMatrix& data, unsigned bits) {
  return JudgeBlock(BlockLevels::Of(data), bits);
}

BlockVerdict JudgeBlock(const BlockLevels& levels, unsigned bits) {
  BlockVerdict verdict;
  const long double threshold = SilenceThreshold(bits);
  for (std::size_t c = 0; c < levels.Channels() && c < 2; ++c)
    if (levels.AcLevel(c) < threshold) {
      verdict.fault = InputFault::Silent;
      verdict.channel = verdict.channel < 0 ? static_cast<int>(c) : kBothChannels;
    }
  if (verdict.fault == InputFault::Silent) return verdict;
  if (levels.Identical()) verdict.fault = InputFault::Identical;
  return verdict;
}

void InputWatch::Reset() {
  silentSaid_[0] = silentSaid_[1] = false;
  identicalSaid_ = false;
  lastFault_ = InputFault::None;
  lastChannel_ = -1;
  faultFrames_ = 0;
}

std::string InputWatch::Inspect(const TDataMatrix& data, unsigned bits, unsigned rate) {
  return Inspect(BlockLevels::Of(data), bits, rate);
}

std::string InputWatch::Inspect(const BlockLevels& levels, unsigned bits, unsigned rate) {
  const BlockVerdict v = JudgeBlock(levels, bits);
  if (v.fault != lastFault_ || v.channel != lastChannel_) faultFrames_ = 0;
  lastFault_ = v.fault;
  lastChannel_ = v.channel;
  faultFrames_ += levels.Frames();
  if (faultFrames_ < static_cast<std::size_t>(kPersistSeconds) * rate) return "";
  if (v.fault == InputFault::Silent && v.channel == kBothChannels &&
      !(silentSaid_[0] && silentSaid_[1])) {
    silentSaid_[0] = silentSaid_[1] = true;
    return std::string("No signal on input channels 0 (left) and 1 (right): ") + kInputHint;
  }
  if (v.fault == InputFault::Silent && v.channel != kBothChannels && !silentSaid_[v.channel]) {
    silentSaid_[v.channel] = true;
    // The other channel hears the stimulus, so the card's input is the right one: what is
    // missing is the current through R (open terminals) or this input's wire.
    return "No signal on input channel " + ChannelName(v.channel) + ", though channel " +
           ChannelName(1 - v.channel) + " has one: " + kOneChannelHint;
  }
  if (v.fault == InputFault::Identical && !identicalSaid_) {
    identicalSaid_ = true;
    return std::string("Input channels 0 and 1 are identical to the last bit (a mono source): ") +
           kInputHint;
  }
  return "";
}

}  // namespace input
