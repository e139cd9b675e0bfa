#include "platform/drivers/sim/sim_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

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

constexpr long double kTwoPi = 6.283185307179586477L;
using circuit::Complex;

const Complex kOpen{std::numeric_limits<long double>::infinity(), 0.0L};

// a || b, an open branch left out.
Complex Parallel(Complex a, Complex b) {
  if (circuit::IsOpen(a)) return b;
  if (circuit::IsOpen(b)) return a;
  const Complex sum = a + b;
  if (sum == Complex(0)) return 0;
  return a * b / sum;
}

// An input's own load: its resistance in parallel with its capacitance; open when neither.
Complex InputImpedance(long double r, long double c, long double f) {
  Complex y = 0;
  if (r > 0) y += 1 / r;
  if (c > 0) y += Complex(0, kTwoPi * f * c);
  if (y == Complex(0)) return kOpen;
  return 1.0L / y;
}

// Butterworth low pass of order n at x = f / corner: poles evenly on the left unit half circle.
Complex Butterworth(int n, long double x) {
  const Complex s(0, x);
  Complex h = 1;
  for (int k = 1; k <= n; ++k) {
    const Complex p = std::polar(1.0L, kTwoPi * (2 * k + n - 1) / (4 * n));
    h *= -p / (s - p);
  }
  return h;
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
  swap_ = config.swapInputs;
  front_ = config;
  loaded_ = false;
  for (int c = 0; c < 2; ++c)
    loaded_ = loaded_ || config.inputResistance[c] > 0 || config.inputCapacitance[c] > 0;
  ++generation_;
  return zx.has_value();
}

void Fixture::SetOutputPathGain(int channel, long double gain) {
  if (outGain_[channel & 1] != gain) {
    outGain_[channel & 1] = gain;
    ++generation_;
  }
}

// The output stage's curvature: x + a2 x^2 + a3 x^3 makes harmonics of a full-scale sine of
// a2 / 2 and a3 / 4.
long double Fixture::Distort(long double x) const {
  if (front_.distortion2 == 0 && front_.distortion3 == 0) return x;
  return x + 2 * front_.distortion2 * x * x + 4 * front_.distortion3 * x * x * x;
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
    drive[i] = (Distort(outGain_[0] * left) + Distort(outGain_[1] * right)) / 2;
  }
  return drive;
}

// The voltages at the top of Zx and across R, relative to the source. The input that reads a
// point loads it: the top input in parallel with the whole branch, the node input across R.
Fixture::Pins Fixture::Circuit(long double f) const {
  const long double rs = rout_ / 2;
  const Complex zx = circuit::Impedance(zx_, f);
  if (!loaded_) {
    const circuit::DividerGains d = circuit::Divider(zx, r_, rs);
    return {d.top, d.node};
  }
  const int top = swap_ ? 1 : 0;
  const Complex zt = InputImpedance(front_.inputResistance[top], front_.inputCapacitance[top], f);
  const Complex zn = Parallel(
      r_, InputImpedance(front_.inputResistance[1 - top], front_.inputCapacitance[1 - top], f));
  const Complex zb = circuit::IsOpen(zx) ? kOpen : zx + zn;
  const Complex load = Parallel(zb, zt);
  if (circuit::IsOpen(load)) return {1, 0};
  const Complex total = rs + load;
  if (total == Complex(0)) return {0, 0};
  const Complex vt = load / total;
  if (circuit::IsOpen(zb)) return {vt, 0};
  if (zb == Complex(0)) return {vt, vt};
  return {vt, vt * zn / zb};
}

// One input's front end between its pin and its converter: AC coupling, a pole, the anti-alias
// filter, input R's sampling delay, and the optional band limit of both.
Complex Fixture::Shaping(int channel, long double f, long double rate) const {
  Complex h = 1;
  if (front_.highPass[channel] > 0) {
    const Complex jx(0, f / front_.highPass[channel]);
    h *= jx / (1.0L + jx);
  }
  if (front_.pole[channel] > 0) h /= Complex(1, f / front_.pole[channel]);
  if (front_.lowPass[channel] > 0)
    h *= Butterworth(front_.lowPassOrder, f / front_.lowPass[channel]);
  if (channel == 1 && front_.delay != 0) h *= std::polar(1.0L, -kTwoPi * f * front_.delay);
  const long double corner = edge_ * rate;
  if (bandLimit_ && corner > 0) {
    const long double x = f / corner;  // second-order Butterworth low pass
    h *= Complex(1) / Complex(1 - x * x, std::sqrt(2.0L) * x);
  }
  return h;
}

Fixture::Gains Fixture::At(long double f, long double rate) const {
  const Pins p = Circuit(f);
  // Input L reads the top, input R the node, unless the wires are crossed.
  const Complex pin[2] = {swap_ ? p.node : p.top, swap_ ? p.top : p.node};
  Gains g;
  for (int c = 0; c < 2; ++c) {
    const Complex v = front_.crosstalk == 0 ? pin[c] : pin[c] + front_.crosstalk * pin[1 - c];
    g.in[c] = v * Shaping(c, f, rate);
  }
  return g;
}

// The steady state of the drive repeated for ever, through the frequency domain of the period.
void Fixture::Period(const WAVEFORMATEX& format, const std::vector<long double>& drive,
                     std::vector<long double>& left, std::vector<long double>& right) const {
  const std::size_t n = drive.size();
  if (n == 0) {
    left.clear();
    right.clear();
    return;
  }
  const long double rate = format.nSamplesPerSec;
  const long double spacing = rate / static_cast<long double>(n);
  std::vector<Complex> y[2];
  y[0] = circuit::HalfSpectrum(drive);
  y[1] = y[0];
  for (std::size_t k = 0; k < y[0].size(); ++k) {
    const Gains g = At(static_cast<long double>(k) * spacing, rate);
    for (int c = 0; c < 2; ++c) {
      y[c][k] *= g.in[c];
      if (k == 0 || 2 * k == n) y[c][k] = y[c][k].real();
    }
  }
  circuit::Synthesise(y[0], n, left);
  circuit::Synthesise(y[1], n, right);
}

void Fixture::Respond(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t count,
                      std::size_t fromHeaders, const std::vector<unsigned char>* pass,
                      std::size_t offset, std::vector<long double>& left,
                      std::vector<long double>& right) {
  left.assign(count, 0);
  right.assign(count, 0);
  if (fromHeaders == 0) return;
  const std::size_t align = format.nBlockAlign;
  if (pass == nullptr) {
    std::vector<long double> l, r;
    Period(format, Drive(format, frames, fromHeaders), l, r);
    std::copy(l.begin(), l.end(), left.begin());
    std::copy(r.begin(), r.end(), right.begin());
    return;
  }
  if (cachedGeneration_ != generation_ || cachedPass_ != *pass ||
      std::memcmp(&cachedFormat_, &format, sizeof format) != 0) {
    Period(format, Drive(format, pass->data(), pass->size() / align), cachedLeft_, cachedRight_);
    cachedPass_ = *pass;
    cachedFormat_ = format;
    cachedGeneration_ = generation_;
  }
  const std::size_t period = cachedLeft_.size();
  if (period == 0) return;
  std::size_t phase = (offset / align) % period;
  for (std::size_t i = 0; i < fromHeaders; ++i) {
    left[i] = cachedLeft_[phase];
    right[i] = cachedRight_[phase];
    if (++phase == period) phase = 0;
  }
}

void InputConverter::Configure(const Config& config) {
  for (int c = 0; c < 2; ++c) {
    gain_[c] = config.inputGain[c];
    offset_[c] = config.inputOffset[c];
  }
  noise_ = config.noise;
  hum_ = config.hum;
  humFrequency_ = config.humFrequency;
  random_.seed(config.seed);
  normal_.reset();
}

void InputConverter::Convert(const WAVEFORMATEX& format, const std::vector<long double>& left,
                             const std::vector<long double>& right, std::size_t count,
                             unsigned char* out) {
  const int bits = format.wBitsPerSample;
  const std::size_t step = bits / 8;
  // The hum by a rotating phasor, exact again at the start of every call.
  const long double turn = humFrequency_ / format.nSamplesPerSec;
  double c = std::cos(kTwoPi * humPhase_), s = std::sin(kTwoPi * humPhase_);
  const double cd = std::cos(kTwoPi * turn), sd = std::sin(kTwoPi * turn);
  for (std::size_t i = 0; i < count; ++i) {
    const long double in[2] = {i < left.size() ? left[i] : 0, i < right.size() ? right[i] : 0};
    long double hum = 0;
    if (hum_ > 0) {
      hum = hum_ * s;
      const double next = s * cd + c * sd;
      c = c * cd - s * sd;
      s = next;
    }
    for (int ch = 0; ch < format.nChannels && ch < 2; ++ch) {
      long double x = wired_ ? in[ch] * pathGain_[ch] : 0;
      x = x * gain_[ch] + offset_[ch] + hum;
      if (noise_ > 0) x += noise_ * normal_(random_);
      WriteSample(out + i * format.nBlockAlign + ch * step, bits, x);
    }
  }
  if (hum_ > 0) humPhase_ = std::fmod(humPhase_ + turn * static_cast<long double>(count), 1.0L);
}

}  // namespace sim
