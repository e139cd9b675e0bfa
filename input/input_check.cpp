#include "input/input_check.h"

#include <cmath>

namespace input {
namespace {

// Root mean square about the mean.
long double AcLevel(const TDataVector& x) {
  if (x.empty()) return 0;
  long double mean = 0;
  for (long double v : x) mean += v;
  mean /= x.size();
  long double sum = 0;
  for (long double v : x) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / x.size());
}

}  // namespace

std::string ChannelName(int channel) {
  if (channel == 0) return "0 (left)";
  if (channel == 1) return "1 (right)";
  return std::to_string(channel);
}

const char* const kInputHint =
    "choose the line input of the card, not a monitor or a microphone; it must be stereo.";

long double SilenceThreshold(unsigned bits) {
  // Four steps of the converter: above what an unconnected input or a digital zero gives, far
  // below any test signal the level control lets through.
  const unsigned b = bits == 0 ? 16 : bits;
  return 4 * std::ldexp(1.0L, -static_cast<int>(b - 1));
}

BlockVerdict JudgeBlock(const TDataMatrix& data, unsigned bits) {
  BlockVerdict verdict;
  const long double threshold = SilenceThreshold(bits);
  for (std::size_t c = 0; c < data.size() && c < 2; ++c)
    if (AcLevel(data[c]) < threshold) {
      verdict.fault = InputFault::Silent;
      verdict.channel = verdict.channel < 0 ? static_cast<int>(c) : kBothChannels;
    }
  if (verdict.fault == InputFault::Silent) return verdict;
  if (data.size() >= 2 && !data[0].empty() && data[0] == data[1])
    verdict.fault = InputFault::Identical;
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
  const BlockVerdict v = JudgeBlock(data, bits);
  if (v.fault != lastFault_ || v.channel != lastChannel_) faultFrames_ = 0;
  lastFault_ = v.fault;
  lastChannel_ = v.channel;
  faultFrames_ += data.empty() ? 0 : data[0].size();
  if (faultFrames_ < static_cast<std::size_t>(kPersistSeconds) * rate) return "";
  if (v.fault == InputFault::Silent && v.channel == kBothChannels &&
      !(silentSaid_[0] && silentSaid_[1])) {
    silentSaid_[0] = silentSaid_[1] = true;
    return std::string("No signal on input channels 0 (left) and 1 (right): ") + kInputHint;
  }
  if (v.fault == InputFault::Silent && v.channel != kBothChannels && !silentSaid_[v.channel]) {
    silentSaid_[v.channel] = true;
    return std::string("No signal on input channel ") + ChannelName(v.channel) + ": " + kInputHint;
  }
  if (v.fault == InputFault::Identical && !identicalSaid_) {
    identicalSaid_ = true;
    return std::string("Input channels 0 and 1 are identical to the last bit (a mono source): ") +
           kInputHint;
  }
  return "";
}

}  // namespace input
