#include "engine/step_tones.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/real_fft.h"

namespace steptones {

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;
constexpr long double kLevel = 0.45L;    // the largest sample, as the measurement's multi-sine
constexpr long double kSeconds = 0.6L;   // the shortest period in seconds,
constexpr std::uint32_t kBase = 2048;    // and in frames
constexpr long double kHighest = 0.45L;  // of the rate: below a converter's band edge
// Hz: above the mains' hum and its strongest harmonics, which a tone's bin would take for its own.
constexpr long double kLowest = 1000;

constexpr int kPasses = 40;
constexpr long double kClip = 1.4L;  // of the rms

bool PowerOfTwo(std::size_t n) { return n >= 4 && (n & (n - 1)) == 0; }

}  // namespace

Stimulus Make(std::uint32_t sampleRate) {
  Stimulus s;
  if (sampleRate == 0) return s;
  std::uint32_t n = kBase;
  while (n < kSeconds * sampleRate && n < (1u << 24)) n *= 2;
  s.period = n;
  // Two bins of every three in the band: a comb on every m-th bin would repeat m times a
  // period, and only a period's own samples average the rounding; the bins left empty (a
  // power of two has no third) tell the noise that the tones' bins hold as well.
  const std::size_t lowest = static_cast<std::size_t>(std::ceil(kLowest * n / sampleRate));
  const std::size_t highest = static_cast<std::size_t>(kHighest * n);
  for (std::size_t b = lowest; b <= highest; ++b)
    if (b % 3 != 0) s.bins.push_back(b);
  // Random phases (a fixed sequence), so that the period passes through its values as noise
  // does; then clipped and given back its tones a number of times, which takes the crest factor
  // from about 4 to about 2 and keeps it noise-like.
  std::vector<std::complex<long double>> spectrum(n / 2 + 1);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t b : s.bins) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const long double phase = 2 * kPi * static_cast<long double>(state >> 11) / 9007199254740992.0L;
    spectrum[b] = std::polar(0.5L, phase);
  }
  fft::RealPlan<long double>& plan = fft::PlanFor<long double>(n);
  s.samples.assign(n, 0);
  for (int pass = 0; pass < kPasses; ++pass) {
    plan.Inverse(spectrum.data(), s.samples.data());
    long double power = 0;
    for (long double v : s.samples) power += v * v;
    const long double clip = kClip * std::sqrt(power / n);
    for (long double& v : s.samples) v = std::clamp(v, -clip, clip);
    std::vector<std::complex<long double>> clipped(n / 2 + 1);
    plan.Forward(s.samples.data(), clipped.data());
    for (std::size_t b : s.bins) {
      const long double m = std::abs(clipped[b]);
      spectrum[b] = m > 0 ? clipped[b] * (0.5L / m) : spectrum[b];
    }
  }
  plan.Inverse(spectrum.data(), s.samples.data());
  long double peak = 0;
  for (long double v : s.samples) peak = std::max(peak, std::fabs(v));
  if (peak > 0)
    for (long double& v : s.samples) v *= kLevel / peak;
  return s;
}

long double Level(const TDataVector& block, const std::vector<std::size_t>& bins) {
  const std::size_t n = block.size();
  if (!PowerOfTwo(n) || bins.empty()) return 0;
  for (std::size_t b : bins)
    if (b >= n / 2) return 0;
  std::vector<std::complex<long double>> spectrum(n / 2 + 1);
  fft::PlanFor<long double>(n).Forward(block.data(), spectrum.data());
  long double tones = 0, empty = 0;
  std::size_t emptyBins = 0, next = 0;
  for (std::size_t b = bins.front(); b <= bins.back(); ++b) {
    if (next < bins.size() && bins[next] == b) {
      tones += std::norm(spectrum[b]);
      ++next;
    } else {
      empty += std::norm(spectrum[b]);
      ++emptyBins;
    }
  }
  // The noise in the tones' bins, as much on average as in the empty ones, is no tone.
  if (emptyBins > 0) tones -= empty * static_cast<long double>(bins.size()) / emptyBins;
  return tones > 0 ? std::sqrt(tones) : 0;
}

}  // namespace steptones
