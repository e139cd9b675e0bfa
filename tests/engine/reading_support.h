// Synthetic blocks for the reading tests: channel A a sum of cosines at the ten test
// frequencies, channel B the same tones through R / (R + Zx), optionally with white noise; and
// an estimator that closes a window every Blocks blocks.
#pragma once

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/circuit.h"
#include "engine/uEstimator.h"

namespace readingtest {

constexpr long double kTwoPi = 6.283185307179586477L;
constexpr std::size_t kN = 2048;
constexpr long double kRate = 48000;
constexpr double kMs = 1.0 / 86400000.0;

inline long double BinFrequency(int i) { return (1 << i) * kRate / kN; }

// Tone amplitudes that give every bin about the same weight, scaled to stay below full scale.
inline TDataMatrix CleanBlock(const std::string& zx, long double r, bool crossed = false) {
  const circuit::Element e = *circuit::Parse(zx);
  TDataMatrix block(2, TDataVector(kN, 0.0L));
  for (int i = 0; i < 10; ++i) {
    const std::complex<long double> h = circuit::Divider(e, r, 0, BinFrequency(i)).node;
    long double amp = 0.002L / std::max(std::abs(1.0L - h) * std::abs(h), 1e-3L);
    amp = std::min(amp, 0.08L);
    for (std::size_t n = 0; n < kN; ++n) {
      const long double arg =
          kTwoPi * static_cast<long double>(((std::size_t{1} << i) * n) % kN) / kN;
      block[0][n] += amp * std::cos(arg);
      block[1][n] += amp * std::abs(h) * std::cos(arg + std::arg(h));
    }
  }
  if (crossed) std::swap(block[0], block[1]);
  return block;
}

class Windows {
 public:
  explicit Windows(long double r = 10) : r_(r) {}

  // Closes one window of `blocks` copies of `clean`, each with fresh noise of this rms.
  const reading::Reading& Window(const TDataMatrix& clean, long double noise, int blocks = 12) {
    for (int b = 0; b < blocks; ++b) {
      TDataMatrix block = clean;
      if (noise > 0)
        for (TDataVector& v : block)
          for (long double& s : v) s += noise * fNoise(fRng);
      fNow += (b + 1 == blocks ? 1000.0 : 1.0) * kMs;
      fEstimator.MeasureBlock(block);
    }
    fNow += 1 * kMs;
    return fEstimator.LastReading();
  }
  reading::Options options;

 private:
  long double r_;
  double fNow = 0.5;
  std::mt19937 fRng{7};
  std::normal_distribution<double> fNoise{0, 1};
  TImpedanceEstimator fEstimator{nullptr,
                                 {[] { return false; }, [this] { return r_; },
                                  [] { return static_cast<std::uint32_t>(kRate); },
                                  [] { return static_cast<std::uint32_t>(kN); }},
                                 [this] { return fNow; }};
  bool fWired = [this] {
    fEstimator.SetReadingOptions([this] { return options; });
    // The estimator closes a window at its very first block; start on a fresh one.
    TDataMatrix silent(2, TDataVector(kN, 0.0L));
    fEstimator.MeasureBlock(silent);
    return true;
  }();
};

}  // namespace readingtest
