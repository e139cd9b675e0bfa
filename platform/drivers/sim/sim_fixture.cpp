#include "platform/drivers/sim/sim_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Rounds to the nearest integer, halves to even, without a library call: adding 1.5 x 2^52
// leaves the integer in the low bits of the sum. |x| stays far below 2^51 here.
inline long long RoundToInt(double x) {
  const double shifted = x + 6755399441055744.0;
  std::int64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  return static_cast<std::int32_t>(bits & 0xFFFFFFFF);
}

inline void WriteSample(unsigned char* p, int bits, double x) {
  if (bits == 8) {
    const double v = std::min(std::max(x * 128.0 + 128.0, 0.0), 255.0);
    p[0] = static_cast<unsigned char>(RoundToInt(v));
    return;
  }
  if (bits == 16) {
    const double v = std::min(std::max(x * 32768.0, -32768.0), 32767.0);
    const std::int16_t s = static_cast<std::int16_t>(RoundToInt(v));
    std::memcpy(p, &s, 2);
    return;
  }
  // 24 and 32 bits, little-endian, full scale 2^(bits-1).
  const double full = bits == 24 ? 8388608.0 : 2147483648.0;
  const double v = std::min(std::max(x * full, -full), full - 1);
  const auto s = static_cast<std::uint32_t>(RoundToInt(v));
  for (int i = 0; i < bits / 8; ++i) p[i] = static_cast<unsigned char>(s >> (8 * i));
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
  ++circuit_;
  return zx.has_value();
}

void Fixture::SetOutputPathGain(int channel, long double gain) {
  if (outGain_[channel & 1] != gain) {
    outGain_[channel & 1] = gain;
    ++levels_;
  }
}

// The output stage's curvature: x + a2 x^2 + a3 x^3 makes harmonics of a full-scale sine of
// a2 / 2 and a3 / 4. Both outputs drive the top through Rout each: a source of (VL + VR) / 2
// behind Rout / 2, so a term x^p of one output at path gain g weighs g^p times this.
long double Fixture::Weight(int power, long double gain) const {
  switch (power) {
    case 1: return gain / 2;
    case 2: return front_.distortion2 * gain * gain;
    case 3: return 2 * front_.distortion3 * gain * gain * gain;
    default: return 0;
  }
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

// The steady state of each term of the drive repeated for ever, through the frequency domain of
// the period. The circuit is linear, so the response to the whole drive is the sum of the terms'
// responses at the outputs' path gains: a level change only weighs them anew.
void Fixture::Parts(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t n,
                    bool folded, std::vector<Part>& parts) const {
  parts.clear();
  if (n == 0) return;
  const int bits = format.wBitsPerSample;
  const std::size_t step = bits / 8;
  std::vector<long double> x[2] = {std::vector<long double>(n), std::vector<long double>(n)};
  bool equal = true;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* f = frames + i * format.nBlockAlign;
    x[0][i] = ReadSample(f, bits);
    x[1][i] = format.nChannels > 1 ? ReadSample(f + step, bits) : x[0][i];
    equal = equal && x[0][i] == x[1][i];
  }
  const long double rate = format.nSamplesPerSec;
  const long double spacing = rate / static_cast<long double>(n);
  std::vector<Gains> gains(n / 2 + 1);
  for (std::size_t k = 0; k < gains.size(); ++k)
    gains[k] = At(static_cast<long double>(k) * spacing, rate);

  std::vector<long double> drive(n), out;
  const auto respond = [&](Part part) {
    const std::vector<circuit::Complex> spectrum = circuit::HalfSpectrum(drive);
    std::vector<circuit::Complex> y(spectrum.size());
    for (int c = 0; c < 2; ++c) {
      for (std::size_t k = 0; k < y.size(); ++k) {
        y[k] = spectrum[k] * gains[k].in[c];
        if (k == 0 || 2 * k == n) y[k] = y[k].real();
      }
      circuit::Synthesise(y, n, out);
      part.in[c].assign(out.begin(), out.end());
    }
    parts.push_back(std::move(part));
  };
  if (folded) {
    for (std::size_t i = 0; i < n; ++i) {
      drive[i] = 0;
      for (int c = 0; c < 2; ++c) {
        const long double v = outGain_[c] * x[c][i];
        for (int p = 1; p <= 3; ++p)
          drive[i] += Weight(p, 1) * (p == 1 ? v : p == 2 ? v * v : v * v * v);
      }
    }
    Part part;
    part.channel = -2;
    respond(std::move(part));
    return;
  }
  for (int p = 1; p <= 3; ++p) {
    if (Weight(p, 1) == 0) continue;
    for (int c = 0; c < (equal ? 1 : 2); ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        const long double v = x[c][i];
        drive[i] = p == 1 ? v : p == 2 ? v * v : v * v * v;
      }
      Part part;
      part.power = p;
      part.channel = equal ? -1 : c;
      respond(std::move(part));
    }
  }
}

void Fixture::Combine(const std::vector<Part>& parts, std::vector<double>& left,
                      std::vector<double>& right) const {
  const std::size_t n = parts.empty() ? 0 : parts.front().in[0].size();
  left.assign(n, 0);
  right.assign(n, 0);
  for (const Part& part : parts) {
    const long double w = part.channel == -2 ? 1
                          : part.channel == -1
                              ? Weight(part.power, outGain_[0]) + Weight(part.power, outGain_[1])
                              : Weight(part.power, outGain_[part.channel]);
    const double weight = static_cast<double>(w);
    if (weight == 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      left[i] += weight * part.in[0][i];
      right[i] += weight * part.in[1][i];
    }
  }
}

void Fixture::Respond(const WAVEFORMATEX& format, const unsigned char* frames, std::size_t count,
                      std::size_t fromHeaders, const Loop* loop, std::vector<double>& left,
                      std::vector<double>& right) {
  // Each frame is written once: the response, then silence after the headers' frames.
  left.resize(count);
  right.resize(count);
  std::fill(left.begin() + fromHeaders, left.end(), 0);
  std::fill(right.begin() + fromHeaders, right.end(), 0);
  if (fromHeaders == 0) return;
  const std::size_t align = format.nBlockAlign;
  if (loop == nullptr) {
    std::vector<Part> parts;
    std::vector<double> l, r;
    Parts(format, frames, fromHeaders, true, parts);
    Combine(parts, l, r);
    std::copy(l.begin(), l.end(), left.begin());
    std::copy(r.begin(), r.end(), right.begin());
    std::fill(left.begin() + l.size(), left.begin() + fromHeaders, 0);
    std::fill(right.begin() + r.size(), right.begin() + fromHeaders, 0);
    return;
  }
  if (loop->generation != passGeneration_ ||
      std::memcmp(&passFormat_, &format, sizeof format) != 0) {
    if (loop->pass) pass_ = *loop->pass;
    passGeneration_ = loop->generation;
    passFormat_ = format;
    partsCircuit_ = 0;
  }
  if (partsCircuit_ != circuit_) {
    Parts(format, pass_.data(), pass_.size() / align, false, parts_);
    partsCircuit_ = circuit_;
    sumLevels_ = 0;
  }
  if (sumLevels_ != levels_) {
    Combine(parts_, sumLeft_, sumRight_);
    sumLevels_ = levels_;
  }
  const std::size_t period = sumLeft_.size();
  if (period == 0) {
    std::fill_n(left.begin(), fromHeaders, 0);
    std::fill_n(right.begin(), fromHeaders, 0);
    return;
  }
  std::size_t phase = (loop->offset / align) % period;
  for (std::size_t done = 0; done < fromHeaders;) {
    const std::size_t n = std::min(fromHeaders - done, period - phase);
    std::copy_n(sumLeft_.begin() + phase, n, left.begin() + done);
    std::copy_n(sumRight_.begin() + phase, n, right.begin() + done);
    done += n;
    phase = 0;
  }
}

void InputConverter::Configure(const Config& config) {
  for (int c = 0; c < 2; ++c) {
    gain_[c] = config.inputGain[c];
    offset_[c] = config.inputOffset[c];
    random_[c].Seed(config.seed, c);
  }
  noise_ = config.noise;
  hum_ = config.hum;
  humFrequency_ = config.humFrequency;
}

namespace {

// x plus the noise, quantised and clipped, into every `align`-th byte of `out`.
template <int Bits>
void Quantise(const double* x, std::size_t count, double noise, Gaussian& random, std::size_t align,
              unsigned char* out) {
  if (noise > 0)
    random.Each(count, [&](std::size_t i, double g) {
      WriteSample(out + i * align, Bits, x[i] + noise * g);
    });
  else
    for (std::size_t i = 0; i < count; ++i, out += align) WriteSample(out, Bits, x[i]);
}

}  // namespace

void InputConverter::Convert(const WAVEFORMATEX& format, const std::vector<double>& left,
                             const std::vector<double>& right, std::size_t count,
                             unsigned char* out) {
  const int bits = format.wBitsPerSample;
  const std::size_t step = bits / 8;
  const int channels = format.nChannels < 2 ? format.nChannels : 2;
  // The hum, the same on both inputs, by rotating phasors that are exact again at the start of
  // every call: four of them, each a frame apart and turning four frames a step, so that no
  // frame waits for the one before.
  const double* hum = nullptr;
  const long double turn = humFrequency_ / format.nSamplesPerSec;
  if (hum_ > 0) {
    constexpr std::size_t kLanes = 4;
    humBuffer_.resize(count);
    double c[kLanes], s[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) {
      const double angle =
          static_cast<double>(kTwoPi * (humPhase_ + static_cast<long double>(j) * turn));
      c[j] = std::cos(angle);
      s[j] = std::sin(angle);
    }
    const double cd = std::cos(static_cast<double>(kTwoPi * kLanes * turn));
    const double sd = std::sin(static_cast<double>(kTwoPi * kLanes * turn));
    const double amplitude = static_cast<double>(hum_);
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
      for (std::size_t j = 0; j < kLanes; ++j) {
        humBuffer_[i + j] = amplitude * s[j];
        const double next = s[j] * cd + c[j] * sd;
        c[j] = c[j] * cd - s[j] * sd;
        s[j] = next;
      }
    for (std::size_t j = 0; i < count; ++i, ++j) humBuffer_[i] = amplitude * s[j];
    hum = humBuffer_.data();
    humPhase_ = std::fmod(humPhase_ + turn * static_cast<long double>(count), 1.0L);
  }
  const std::vector<double>* in[2] = {&left, &right};
  sum_.resize(count);
  double* x = sum_.data();
  for (int ch = 0; ch < channels; ++ch) {
    // The signal at its gain, the offset and the hum in passes of their own, then the noise as
    // each sample is quantised (in the order of one sum per sample).
    const double scale = wired_ ? static_cast<double>(pathGain_[ch] * gain_[ch]) : 0;
    const double offset = static_cast<double>(offset_[ch]);
    const std::size_t have = std::min(count, in[ch]->size());
    const double* signal = in[ch]->data();
    for (std::size_t i = 0; i < have; ++i) x[i] = signal[i] * scale + offset;
    for (std::size_t i = have; i < count; ++i) x[i] = 0.0 + offset;
    if (hum)
      for (std::size_t i = 0; i < count; ++i) x[i] += hum[i];
    const auto quantise = bits == 8    ? Quantise<8>
                          : bits == 24 ? Quantise<24>
                          : bits == 32 ? Quantise<32>
                                       : Quantise<16>;
    quantise(x, count, static_cast<double>(noise_), random_[ch], format.nBlockAlign,
             out + ch * step);
  }
}

}  // namespace sim
