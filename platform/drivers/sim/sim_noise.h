// The simulated card's white noise: standard normal deviates in double from xoshiro256++,
// transformed by a 128-layer ziggurat (Marsaglia and Tsang, in Doornik's form with the layer
// and the abscissa drawn from disjoint bits of one output). One generator per input channel,
// each seeded from the card's seed and its channel, so the channels are independent and the
// same seed gives the same run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class Gaussian {
 public:
  explicit Gaussian(std::uint64_t seed = 1, unsigned stream = 0) { Seed(seed, stream); }
  void Seed(std::uint64_t seed, unsigned stream);

  double operator()() {
    double deviate = 0;
    Each(1, [&deviate](std::size_t, double g) { deviate = g; });
    return deviate;
  }

  // Use(i, deviate) for i < n: the same deviates as n calls, with the state in registers (a
  // store through a pointer could otherwise alias it), for a caller that consumes each deviate
  // as it comes.
  template <class F>
  void Each(std::size_t n, F&& Use) {
    std::uint64_t s[4] = {s_[0], s_[1], s_[2], s_[3]};
    const Layers& t = *layers_;
    for (std::size_t i = 0; i < n; ++i) {
      double g;
      for (;;) {
        const std::uint64_t r = Next(s);
        const unsigned layer = static_cast<unsigned>(r & 0x7F);
        const double u = 2 * static_cast<double>(r >> 11) * 0x1.0p-53 - 1;
        if (u * u < t.ratio2[layer]) {
          g = u * t.x[layer];
          break;
        }
        for (int k = 0; k < 4; ++k) s_[k] = s[k];
        g = Rare(layer, u);
        for (int k = 0; k < 4; ++k) s[k] = s_[k];
        if (g == g) break;
      }
      Use(i, g);
    }
    for (int k = 0; k < 4; ++k) s_[k] = s[k];
  }

 private:
  struct Layers {
    double x[129];       // the layers' right edges, x[0] the base's equivalent width
    double ratio2[128];  // (x[i + 1] / x[i])^2: below it the point lies inside the next layer
  };
  static const Layers& Tables();

  static std::uint64_t Next(std::uint64_t (&s)[4]) {
    const std::uint64_t result = Rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  double Uniform() { return (static_cast<double>(Next(s_) >> 11) + 0.5) * 0x1.0p-53; }
  // The tail beyond the base, or the wedge of a layer; NaN when the point is rejected.
  double Rare(unsigned layer, double u);

  std::uint64_t s_[4];
  const Layers* layers_ = &Tables();
};

}  // namespace sim
