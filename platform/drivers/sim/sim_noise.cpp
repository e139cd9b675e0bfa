/*
 * Seeds the generator, builds the layer tables once and settles the draws that the header's fast
 * path cannot accept. Each writes its local state back before calling Rare, because Uniform
 * advances the member state.
 */
#include "platform/drivers/sim/sim_noise.h"

#include <cmath>
#include <limits>

namespace sim {
namespace {

constexpr int kLayers = 128;
constexpr double kTail = 3.442619855899;       // the base layer's right edge
constexpr double kArea = 9.91256303526217e-3;  // of every layer

std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// Expands the seed into four well-mixed words, as xoshiro must not start from all zeros.
void Gaussian::Seed(std::uint64_t seed, unsigned stream) {
  std::uint64_t state = seed * 0x100000001B3ull + stream * 0xD1B54A32D192ED03ull + stream;
  for (std::uint64_t& word : s_) word = SplitMix(state);
}

const Gaussian::Layers& Gaussian::Tables() {
  static const Layers layers = [] {
    Layers t{};
    double f = std::exp(-0.5 * kTail * kTail);
    // Wider than kTail, so that this width times the height f equals the area of a layer.
    t.x[0] = kArea / f;
    t.x[1] = kTail;
    t.x[kLayers] = 0;
    for (int i = 2; i < kLayers; ++i) {
      t.x[i] = std::sqrt(-2 * std::log(kArea / t.x[i - 1] + f));
      f = std::exp(-0.5 * t.x[i] * t.x[i]);
    }
    // Needs all edges first. The last ratio is 0, so the top layer always goes to Rare.
    for (int i = 0; i < kLayers; ++i) {
      const double ratio = t.x[i + 1] / t.x[i];
      t.ratio2[i] = ratio * ratio;
    }
    return t;
  }();
  return layers;
}

double Gaussian::Rare(unsigned layer, double u) {
  const Layers& t = Tables();
  if (layer == 0) {
    // Marsaglia's tail method beyond kTail.
    double x, y;
    // Uniform never returns 0, so both logarithms are finite.
    do {
      x = std::log(Uniform()) / kTail;
      y = std::log(Uniform());
    } while (-2 * y < x * x);
    return u < 0 ? x - kTail : kTail - x;
  }
  const double x = u * t.x[layer];
  const double f0 = std::exp(-0.5 * (t.x[layer] * t.x[layer] - x * x));
  const double f1 = std::exp(-0.5 * (t.x[layer + 1] * t.x[layer + 1] - x * x));
  if (f1 + Uniform() * (f0 - f1) < 1.0) return x;
  // NaN fails the caller's g == g test and makes it draw again.
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace sim
