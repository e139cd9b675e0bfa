#include "platform/drivers/sim/sim_fixture.h"

#include <cmath>
#include <cstring>

namespace sim {
namespace {

// The DAC and ADC of the card: 16-bit samples are signed with full scale 32768, 8-bit samples
// unsigned around 128.
long double ReadSample(const unsigned char* p, int bits) {
  if (bits == 8) return (static_cast<int>(p[0]) - 128) / 128.0L;
  std::int16_t s;
  std::memcpy(&s, p, 2);
  return s / 32768.0L;
}

void WriteSample(unsigned char* p, int bits, long double x) {
  if (bits == 8) {
    long long v = std::llrint(x * 128.0L + 128.0L);
    p[0] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    return;
  }
  long long v = std::llrint(x * 32768.0L);
  const std::int16_t s = static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  std::memcpy(p, &s, 2);
}

}  // namespace

Fixture::Fixture() { zx_.kind = circuit::Element::Kind::Short; }

bool Fixture::Configure(const Config& config) {
  auto zx = circuit::Parse(config.zx);
  if (zx) zx_ = *zx;
  r_ = config.r;
  rout_ = config.rout;
  bandLimit_ = config.bandLimit;
  edge_ = config.bandEdge;
  ++generation_;
  return zx.has_value();
}

void Fixture::SetOutputPathGain(int channel, long double gain) {
  if (outGain_[channel & 1] != gain) {
    outGain_[channel & 1] = gain;
    ++generation_;
  }
}

// Both outputs drive the top through Rout each: a source of (VL + VR) / 2 behind Rout / 2.
std::vector<long double> Fixture::Drive(const WAVEFORMATEX& format, const unsigned char* frames,
                                        std::size_t count) const {
  const int bits = format.wBitsPerSample;
  const std::size_t step = bits / 8;
  std::vector<long double> drive(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* f = frames + i * format.nBlockAlign;
    const long double left = ReadSample(f, bits);
    const long double right = format.nChannels > 1 ? ReadSample(f + step, bits) : left;
    drive[i] = (outGain_[0] * left + outGain_[1] * right) / 2;
  }
  return drive;
}

void Fixture::Period(const WAVEFORMATEX& format, const std::vector<long double>& drive,
                     std::vector<long double>& top, std::vector<long double>& node) const {
  const long double rate = format.nSamplesPerSec;
  const long double corner = edge_ * rate;
  auto band = [&](long double f) {
    if (!bandLimit_ || corner <= 0) return circuit::Complex(1);
    const long double x = f / corner;  // second-order Butterworth low pass
    return circuit::Complex(1) / circuit::Complex(1 - x * x, std::sqrt(2.0L) * x);
  };
  const long double rs = rout_ / 2;
  circuit::PeriodicResponse(drive, rate, [&](long double f) {
    return circuit::Divider(zx_, r_, rs, f).top * band(f);
  }, top);
  circuit::PeriodicResponse(drive, rate, [&](long double f) {
    return circuit::Divider(zx_, r_, rs, f).node * band(f);
  }, node);
}

void Fixture::Respond(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t count,
                      std::size_t fromHeaders, const std::vector<unsigned char>* pass,
                      std::size_t offset, std::vector<long double>& top,
                      std::vector<long double>& node) {
  top.assign(count, 0);
  node.assign(count, 0);
  if (fromHeaders == 0) return;
  const std::size_t align = format.nBlockAlign;
  if (pass == nullptr) {
    std::vector<long double> t, n;
    Period(format, Drive(format, frames, fromHeaders), t, n);
    std::copy(t.begin(), t.end(), top.begin());
    std::copy(n.begin(), n.end(), node.begin());
    return;
  }
  if (cachedGeneration_ != generation_ || cachedPass_ != *pass ||
      std::memcmp(&cachedFormat_, &format, sizeof format) != 0) {
    Period(format, Drive(format, pass->data(), pass->size() / align), cachedTop_, cachedNode_);
    cachedPass_ = *pass;
    cachedFormat_ = format;
    cachedGeneration_ = generation_;
  }
  const std::size_t period = cachedTop_.size();
  if (period == 0) return;
  std::size_t phase = (offset / align) % period;
  for (std::size_t i = 0; i < fromHeaders; ++i) {
    top[i] = cachedTop_[phase];
    node[i] = cachedNode_[phase];
    if (++phase == period) phase = 0;
  }
}

void InputConverter::Configure(const Config& config) {
  for (int c = 0; c < 2; ++c) {
    gain_[c] = config.inputGain[c];
    offset_[c] = config.inputOffset[c];
  }
  noise_ = config.noise;
  swap_ = config.swapInputs;
  random_.seed(config.seed);
  normal_.reset();
}

void InputConverter::Convert(const WAVEFORMATEX& format, const std::vector<long double>& top,
                             const std::vector<long double>& node, std::size_t count,
                             unsigned char* out) {
  const int bits = format.wBitsPerSample;
  const std::size_t step = bits / 8;
  for (std::size_t i = 0; i < count; ++i) {
    const long double t = i < top.size() ? top[i] : 0;
    const long double n = i < node.size() ? node[i] : 0;
    for (int c = 0; c < format.nChannels && c < 2; ++c) {
      const bool readsTop = (c == 0) != swap_;
      long double x = wired_ ? (readsTop ? t : n) * pathGain_[c] : 0;
      x = x * gain_[c] + offset_[c];
      if (noise_ > 0) x += noise_ * normal_(random_);
      WriteSample(out + i * format.nBlockAlign + c * step, bits, x);
    }
  }
}

}  // namespace sim
