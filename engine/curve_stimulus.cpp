#include "engine/curve_stimulus.h"

#include <algorithm>
#include <cmath>

#include "engine/circuit.h"

namespace curve {

namespace {

constexpr long double kPi = 3.141592653589793238L;
constexpr long double kLevel = 0.45L;
constexpr std::uint32_t kMinPeriod = 2048;
constexpr std::uint32_t kMaxPeriod = 1u << 20;
constexpr int kRefineRounds = 30;
constexpr double kFirstNorm = 4, kLastNorm = 64;
constexpr long double kStep = 0.15L;  // radians, for the tone with the steepest gradient

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Schroeder's rule read as a sweep: every tone gets an equal share of the period, the tones
// pass one after the other, and each phase is minus the integral of the passing time over
// frequency. On a uniform grid this is the classic -pi k^2 / K.
std::vector<long double> SweepPhases(const std::vector<std::size_t>& bins) {
  const std::size_t count = bins.size();
  std::vector<long double> phases(count, 0.0L);
  for (std::size_t k = 1; k < count; ++k) {
    const long double passing = (static_cast<long double>(k) - 0.5L) / count;
    phases[k] = phases[k - 1] - 2 * kPi * static_cast<long double>(bins[k] - bins[k - 1]) * passing;
  }
  return phases;
}

long double Peak(const TDataVector& x) {
  long double peak = 0;
  for (long double v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// Descends on the p-norm of the period, which tends to its peak as p grows: the gradient of
// sum |x/rms|^p over tone k's phase is the imaginary part of a product with the transform of
// the weighted period at the tone's bin, so each step costs two transforms. p rises from 4 to
// 64 as the phases settle; the best period seen is kept.
std::vector<long double> Refine(std::uint32_t period, const std::vector<std::size_t>& bins,
                                std::vector<long double> phases) {
  const long double rms = std::sqrt(bins.size() / 2.0L);
  TDataVector x = TonesPeriod(period, bins, phases);
  long double best = CrestFactor(x);
  std::vector<long double> bestPhases = phases;
  double p = kFirstNorm;
  TDataVector weighted(period);
  std::vector<long double> gradient(bins.size());
  for (int round = 0; round < kRefineRounds; ++round) {
    for (std::uint32_t n = 0; n < period; ++n) {
      const double u = static_cast<double>(x[n] / rms);
      weighted[n] = std::copysign(std::pow(std::fabs(u), p - 1), u);
    }
    const std::vector<circuit::Complex> spectrum = circuit::HalfSpectrum(weighted);
    long double largest = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
      gradient[k] = -(std::polar(1.0L, phases[k]) * std::conj(spectrum[bins[k]])).imag();
      largest = std::max(largest, std::fabs(gradient[k]));
    }
    if (!(largest > 0) || !std::isfinite(largest)) break;
    for (std::size_t k = 0; k < bins.size(); ++k) phases[k] -= kStep * gradient[k] / largest;
    x = TonesPeriod(period, bins, phases);
    const long double crest = CrestFactor(x);
    if (crest < best) {
      best = crest;
      bestPhases = phases;
    }
    if (round % 5 == 4) p = std::min(p * 1.6, kLastNorm);
  }
  return bestPhases;
}

}  // namespace

long double Stimulus::Frequency(std::size_t tone) const {
  return static_cast<long double>(bins[tone]) * sampleRate / period;
}

long double CrestFactor(const TDataVector& samples) {
  long double sum = 0;
  for (long double v : samples) sum += v * v;
  if (samples.empty() || sum == 0) return 0;
  return Peak(samples) / std::sqrt(sum / samples.size());
}

TDataVector TonesPeriod(std::uint32_t period, const std::vector<std::size_t>& bins,
                        const std::vector<long double>& phases) {
  std::vector<circuit::Complex> spectrum(period / 2 + 1);
  const long double half = period / 2.0L;
  for (std::size_t k = 0; k < bins.size(); ++k) spectrum[bins[k]] = std::polar(half, phases[k]);
  TDataVector x;
  circuit::Synthesise(spectrum, period, x);
  return x;
}

std::string LowestFrequencyText() {
  return "the lowest frequency must be at least 5 Hz: a sound card's inputs are AC-coupled and "
         "pass next to nothing below a few hertz";
}

bool MakeStimulus(const StimulusRequest& request, Stimulus& out, std::string* error) {
  const long double rate = request.sampleRate;
  const int n = request.perOctave;
  if (request.sampleRate == 0) return Fail(error, "no sampling rate");
  if (n != 3 && n != 6 && n != 12 && n != 24)
    return Fail(error, "the resolution must be 1/3, 1/6, 1/12 or 1/24 octave");
  const long double to = request.to > 0 ? request.to : 0.45L * rate;
  if (!(request.from > 0) || !std::isfinite(request.from) || !std::isfinite(to))
    return Fail(error, "the lowest frequency must be positive");
  if (request.from < kLowestFrequency) return Fail(error, LowestFrequencyText());
  if (to >= rate / 2) return Fail(error, "the highest frequency must lie below half the rate");
  if (request.from >= to) return Fail(error, "the lowest frequency must lie below the highest");

  // Neighbours at the low end are closest: one bin apart there keeps every pair apart.
  const long double ratio = std::pow(2.0L, 1.0L / n);
  const long double needed = rate / (request.from * (ratio - 1));
  std::uint32_t period = kMinPeriod;
  while (period < needed && period < kMaxPeriod) period *= 2;
  if (period < needed)
    return Fail(error, "the lowest frequency is too low for this resolution at this rate");

  Stimulus s;
  s.sampleRate = request.sampleRate;
  s.period = period;
  for (int k = 0;; ++k) {
    const long double f = request.from * std::pow(ratio, static_cast<long double>(k));
    if (f > to * (1 + 1E-12L)) break;
    const auto bin = static_cast<std::size_t>(std::llrint(f * period / rate));
    if (bin >= 1 && bin < period / 2 && (s.bins.empty() || bin > s.bins.back()))
      s.bins.push_back(bin);
  }
  if (s.bins.size() < 2) return Fail(error, "the range holds fewer than two tones");

  s.samples = TonesPeriod(period, s.bins, Refine(period, s.bins, SweepPhases(s.bins)));
  const long double peak = Peak(s.samples);
  s.amplitude = kLevel / peak;
  for (long double& v : s.samples) v *= s.amplitude;
  s.crestFactor = CrestFactor(s.samples);
  out = std::move(s);
  return true;
}

}  // namespace curve
